/*
 * Checks the countdown text, the parsing of ISO moments, the TIME tag that sets the countdown, and
 * the clock reading it is compared with. Moments are whole seconds since 1970 in UTC.
 * ReadCountdownMoment writes a tag's settings into the engine's countdownArea, and FormatCountdown
 * turns that area and a given time into text, so most tests pass the time in and need no clock.
 * Only the zone test reads a time, from a headless platform with a fixed epoch.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/engine.h"
#include "platform/platform.h"
#include "render/status.h"

namespace kel {
namespace {

constexpr int64_t kTarget = 1217059219;

std::string Countdown(const CountdownArea& area, int64_t now) {
    char text[kCountdownTextSize];
    FormatCountdown(area, now, text);
    return text;
}

// The boundaries are half open: at the target itself the party is on, and 691200 seconds (8 days)
// later it is over. 90061 is 86400 + 3600 + 60 + 1, which puts a one in every field.
TEST(Countdown, TextsAroundThePartyMoment) {
    const struct {
        int64_t now;
        const char* text;
    } cases[] = {
        {kTarget - 1, "0 dayz 00:00:01"},
        {kTarget - 90061, "1 dayz 01:01:01"},
        {kTarget - 864000, "10 dayz 00:00:00"},
        {kTarget - 86399, "0 dayz 23:59:59"},
        {0, "14086 dayz 08:00:19"},  // a failed clock counts from 1970
        {kTarget, "In progress ..."},
        {kTarget + 691199, "In progress ..."},
        {kTarget + 691200, "End ..."},
        {kTarget + 100000000, "End ..."},
    };
    // Left at its defaults, so the expected texts also pin the default moment, length and wording.
    const CountdownArea area;
    for (const auto& c : cases) EXPECT_EQ(Countdown(area, c.now), c.text) << c.now;
}

// Offsets are subtracted to reach UTC: 10:00:19+02:00 and 03:30:19-0430 both give 08:00:19.
TEST(Countdown, IsoMoments) {
    const struct {
        const char* text;
        bool ok;
        int64_t seconds;
    } cases[] = {
        {"2008-07-26T08:00:19Z", true, kTarget},     {"2008-07-26T10:00:19+02:00", true, kTarget},
        {"2008-07-26T03:30:19-0430", true, kTarget}, {"1970-01-01T00:00:00Z", true, 0},
        {"2024-02-29T00:00:00Z", true, 1709164800},  {"2027-08-20T18:00:00Z", true, 1818784800},
        {"2023-02-29T00:00:00Z", false, 0},  // no such day
        {"2027-13-01T00:00:00Z", false, 0},          {"2027-08-20T24:00:00Z", false, 0},
        {"2027-08-20T18:00:00", false, 0},  // no zone
        {"2027-08-20T18:00:00Zjunk", false, 0},      {"2027-08-20 18:00:00Z", false, 0},
        {"2027-8-20T18:00:00Z", false, 0},           {"", false, 0},
        {"2027-08-20T18:00:00+2", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so a parser that reports success without storing a
        // result fails, even for the 1970 case whose answer is 0.
        int64_t seconds = -1;
        EXPECT_EQ(ParseIsoMoment(c.text, seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

struct TimeTagCase {
    const char* tag;
    int64_t now;
    const char* text;
};

TEST(Countdown, TimeAttributesChooseMomentLengthAndTexts) {
    const int64_t at = 1818784800;  // 2027-08-20T18:00:00Z
    const TimeTagCase cases[] = {
        {"<TIME at=2027-08-20T18:00:00Z>", at - 3661, "0 dayz 01:01:01"},
        {"<TIME at=2027-08-20T20:00:00+02:00>", at - 1, "0 dayz 00:00:01"},
        {"<TIME at=2027-08-20T18:00:00Z>", at + 691199, "In progress ..."},
        {"<TIME at=2027-08-20T18:00:00Z lasts=3600>", at + 3599, "In progress ..."},
        {"<TIME at=2027-08-20T18:00:00Z lasts=3600>", at + 3600, "End ..."},
        {"<TIME at=2027-08-20T18:00:00Z lasts=0>", at, "End ..."},
        {"<TIME at=2027-08-20T18:00:00Z during=\"Party on!\">", at + 5, "Party on!"},
        {"<TIME at=2027-08-20T18:00:00Z after=\"See you next year\">", at + 691200,
         "See you next year"},
        {"<TIME at=tomorrow>", kTarget - 1, "0 dayz 00:00:01"},
        {"<TIME x=5>", kTarget + 691200, "End ..."},
    };
    for (const auto& c : cases) {
        // A new engine for each case keeps one tag's settings out of the next.
        Engine engine(nullptr, nullptr);
        ReadCountdownMoment(engine, c.tag);
        EXPECT_EQ(Countdown(engine.countdownArea, c.now), c.text) << c.tag;
    }
}

TEST(Countdown, ATimeTagWithoutMomentRestoresTheDefaults) {
    Engine engine(nullptr, nullptr);
    ReadCountdownMoment(engine, "<TIME at=2027-08-20T18:00:00Z lasts=5 during=x after=y>");
    ReadCountdownMoment(engine, "<TIME x=10>");
    // The 2027 moment would still be counting down here, and a leftover during text would show x.
    EXPECT_EQ(Countdown(engine.countdownArea, kTarget), "In progress ...");
    EXPECT_EQ(Countdown(engine.countdownArea, kTarget + 691200), "End ...");
}

class ZoneGuard {
  public:
    explicit ZoneGuard(const char* zone) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        // An unset TZ and an empty one can mean different zones, so had_ decides between restoring
        // and removing.
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

TEST(Countdown, CurrentTimeIsTheSameInEveryZone) {
    // Zones as POSIX rules, so no time zone database is needed; the second moment
    // lies in the hour a clock skips when summer time begins.
    const int64_t moments[] = {kTarget - 90061, 1711846800};
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3",
                             "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        // TZ belongs to the whole process; the guard restores it at the end of each pass, even
        // when an ASSERT or exception leaves early.
        ZoneGuard guard(zone);
        for (const int64_t moment : moments) {
            HeadlessSettings settings;
            settings.epoch = moment;
            HeadlessPlatform platform(settings);
            Engine engine(&platform, nullptr);
            EXPECT_EQ(CurrentTime(engine), moment) << zone;
        }
        HeadlessSettings settings;
        settings.epoch = kTarget - 90061;
        HeadlessPlatform platform(settings);
        Engine engine(&platform, nullptr);
        // A zone offset leaking into the clock would show in the hours: one hour too early would
        // read 02:01:01.
        EXPECT_EQ(Countdown(engine.countdownArea, CurrentTime(engine)), "1 dayz 01:01:01") << zone;
    }
}

}  // namespace
}  // namespace kel
