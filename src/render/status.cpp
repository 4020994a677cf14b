/*
 * Keeps the status strip and the countdown. ShowStatusText renders a text once into the engine's
 * status surface and resets the fade, and what it remembers of that text lets repeated calls
 * return early. ReadCountdownMoment fills the countdown area from a tag, using ParseIsoMoment for
 * the date. DrawCountdown then reads that area on each call, takes the time from CurrentTime and
 * has FormatCountdown choose between the remaining time and one of two phrases.
 */
#include "render/status.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "gfx/text.h"
#include "platform/system.h"
#include "render/style.h"
#include "tag/tag.h"

namespace kel {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Gives `size` when no zero byte lies within the first `size` bytes, so unterminated text is never
// read past that limit.
size_t BoundedLength(const char* text, size_t size) {
    const void* zero = std::memchr(text, 0, size);
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
}

// Keeps at most `size` - 1 bytes and always ends them with a zero, so `size` must be at least 1.
// The cut counts bytes and may split a multi-byte letter; callers that need whole letters trim
// afterwards.
void CopyText(char* target, size_t size, const char* source) {
    const size_t length = BoundedLength(source, size - 1);
    std::memcpy(target, source, length);
    target[length] = 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of its year.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero; taking off 399 first makes it round down for negative
    // years, which keeps yearOfEra within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0 for March, 306 for
    // January (m = 10).
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4 and
    // yearOfEra 369, so dayOfEra is 134685 + 92 - 3 + 306 = 135080; 584388 + 135080 - 719468 gives
    // 0.
    return era * 146097 + dayOfEra - 719468;
}

// `month` indexes the table unchecked and must be 1 to 12; ParseIsoMoment tests the month before
// it calls this.
int32_t DaysInMonth(int64_t year, int64_t month) {
    static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits.
bool Digits(const char*& p, int count, int64_t& value) {
    // On failure `p` stays at the character that is no digit. The closing zero is such a
    // character, so a short text ends the loop before anything behind it is read.
    value = 0;
    for (int i = 0; i < count; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

bool Expect(const char*& p, char c) {
    if (*p != c) return false;
    ++p;
    return true;
}

}  // namespace

void ShowStatusText(Engine& engine, const char* text, TextEncoding encoding) {
    if (text == nullptr || text[0] == 0) return;
    // The strip holds whole letters only.
    const size_t length = WholeLetters(text, BoundedLength(text, kStatusTextSize), encoding);
    // Identity decides; the words are compared too because a button slot or a page
    // entry is reused by the next layout with other words at the same address.
    if (text == engine.currentStatusText && encoding == engine.currentStatusEncoding &&
        std::strncmp(text, engine.currentStatusCopy, kStatusTextSize) == 0)
        return;
    // Only the pointer is kept here, for the identity test; the words themselves go into the copy,
    // since the memory behind the pointer may change.
    engine.currentStatusText = text;
    engine.currentStatusEncoding = encoding;
    CopyText(engine.currentStatusCopy, sizeof engine.currentStatusCopy, text);
    engine.statusFadeLevel = 0;

    const StatusArea& area = engine.statusArea;
    Surface& strip = engine.statusSurface;
    // The background is copied in first, which wipes the previous text; TextOut would otherwise
    // draw over it.
    BitBlt(strip, 0, 0, area.width, area.height, engine.backgroundSurface, area.x, area.y);
    SelectStyleFont(engine, strip, area.font, StyleRecord::SurfaceOnly);
    SetTextAlign(strip, TextAlign::Top);
    SetTextColour(strip, static_cast<uint32_t>(area.colour));
    TextOut(strip, 0, 0, text, static_cast<int32_t>(length), encoding);
}

// The conversion runs only when the calendar second differs from the remembered one. A failed
// conversion is remembered too, as 0, until the next second.
int64_t CurrentTime(Engine& engine) {
    const int64_t now = engine.platform != nullptr ? engine.platform->CalendarTime()
                                                   : static_cast<int64_t>(std::time(nullptr));
    LocalTimeMemo& memo = engine.localTime;
    if (now == memo.calendar) return memo.converted;
    std::tm local{};
    // Stays at -1 when ToLocalTime fails, the same value mktime returns for its own failure, so
    // one test below covers both.
    time_t back = static_cast<time_t>(-1);
    if (ToLocalTime(now, local)) back = std::mktime(&local);
    memo.calendar = now;
    memo.converted = back == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(back);
    return memo.converted;
}

// Three phases: the time left before the target, `during` from the target on for `lasts` seconds,
// then `after`. With 93784 seconds left, one day leaves 7384, which is 2 hours, 3 minutes and 4
// seconds: "1 dayz 02:03:04".
void FormatCountdown(const CountdownArea& area, int64_t now, char (&text)[kCountdownTextSize]) {
    if (now < area.target) {
        const int64_t left = area.target - now;
        const int64_t days = left / kSecondsPerDay;
        int64_t rest = left - days * kSecondsPerDay;
        const int hours = static_cast<int>(rest / 3600);
        rest -= hours * 3600;
        const int minutes = static_cast<int>(rest / 60);
        const int seconds = static_cast<int>(rest - minutes * 60);
        std::snprintf(text, sizeof text, "%lld dayz %.2d:%.2d:%.2d", static_cast<long long>(days),
                      hours, minutes, seconds);
        return;
    }
    // At the target itself the elapsed time is 0, so a `lasts` of 0 goes straight to `after`.
    const char* phase = now - area.target < area.lasts ? area.during : area.after;
    CopyText(text, sizeof text, phase);
}

void DrawCountdown(Engine& engine) {
    const CountdownArea& area = engine.countdownArea;
    Surface& target = engine.backBuffer;
    SelectStyleFont(engine, target, area.font, StyleRecord::SurfaceOnly);
    SetTextAlign(target, TextAlign::Top);
    SetTextColour(target, static_cast<uint32_t>(area.colour));
    char text[kCountdownTextSize];
    FormatCountdown(area, CurrentTime(engine), text);
    // The digits are ASCII, the same in either encoding.
    TextOut(target, area.x, area.y, text, static_cast<int32_t>(std::strlen(text)), area.encoding);
}

// Reads from left to right and stops at the first mismatch. `seconds` is written only on success,
// so a caller's earlier value survives a refused text.
bool ParseIsoMoment(const char* text, int64_t& seconds) {
    const char* p = text;
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(p, 4, year) || !Expect(p, '-') || !Digits(p, 2, month) || !Expect(p, '-') ||
        !Digits(p, 2, day))
        return false;
    if (*p != 'T' && *p != 't') return false;
    ++p;
    if (!Digits(p, 2, hour) || !Expect(p, ':') || !Digits(p, 2, minute) || !Expect(p, ':') ||
        !Digits(p, 2, second))
        return false;
    // The month is tested before DaysInMonth is reached, which keeps its table index in range. A
    // second of 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return false;

    int64_t offset = 0;
    if (*p == 'Z' || *p == 'z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const int64_t sign = *p == '-' ? -1 : 1;
        ++p;
        int64_t offsetHours = 0, offsetMinutes = 0;
        if (!Digits(p, 2, offsetHours)) return false;
        // The colon is optional: +02:00 and +0200 mean the same.
        if (*p == ':') ++p;
        if (!Digits(p, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) return false;
        // The offset is how far local time runs ahead of UTC, so it is subtracted below:
        // 20:00:00+02:00 gives 72000 - 7200 = 64800 seconds, which is 18:00 UTC.
        offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        // No zone: the moment would move with every reader's clock.
        return false;
    }
    // Anything left after the zone, even a space, makes the whole text invalid.
    if (*p != 0) return false;
    seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
              second - offset;
    return true;
}

void ReadCountdownMoment(Engine& engine, const char* tag, TextEncoding encoding) {
    CountdownArea& area = engine.countdownArea;
    // Every field is set from these defaults or from the tag, so nothing of an earlier TIME tag
    // remains.
    const CountdownArea defaults;
    area.encoding = encoding;
    area.target = defaults.target;
    // All string attributes are read through the one engine.lastString, so each value must be used
    // or copied before the next read.
    if (ReadAttribute(tag, "at", 0, AttributeKind::String, engine.lastString) != 0) {
        int64_t moment = 0;
        // An unreadable moment keeps the default one.
        if (ParseIsoMoment(engine.lastString.text, moment)) area.target = moment;
    }
    const int32_t lasts = ReadAttribute(tag, "lasts", static_cast<int32_t>(defaults.lasts),
                                        AttributeKind::Integer, engine.lastString);
    area.lasts = lasts < 0 ? 0 : lasts;  // a negative length is no event at all
    CopyText(area.during, sizeof area.during, defaults.during);
    if (ReadAttribute(tag, "during", 0, AttributeKind::String, engine.lastString) != 0)
        CopyText(area.during, sizeof area.during, engine.lastString.text);
    // Trimming has to follow the copy, whose cut at the field's size may have split a letter.
    TrimToWholeLetters(area.during, sizeof area.during, encoding);
    CopyText(area.after, sizeof area.after, defaults.after);
    if (ReadAttribute(tag, "after", 0, AttributeKind::String, engine.lastString) != 0)
        CopyText(area.after, sizeof area.after, engine.lastString.text);
    TrimToWholeLetters(area.after, sizeof area.after, encoding);
}

}  // namespace kel
