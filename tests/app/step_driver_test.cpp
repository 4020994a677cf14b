// The frame step driven at other rates than one call per step period, over the packed
// demo: whatever the rate, the engine is where the 21 ms driver has it at the same
// moment, and a late caller catches up in whole steps up to the cap.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "archive/archive.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "render/jumpy.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStart = 50000;        // tick of the first call
constexpr double kSeconds = 20.0;         // of the demo
constexpr uint32_t kPageTurn = 21 * 240;  // a step's tick, from kStart: "next page" by key
constexpr uint32_t kPageBack = 21 * 600;  // and back again
constexpr int32_t kScreenEvery = 7;       // steps between compared pictures

fs::path DemoData() {
    return fs::path(KEL_BINARY_DIR) / "demo" / "kel.dat";
}

uint64_t Hash(const std::vector<uint32_t>& pixels) {
    uint64_t h = 1469598103934665603ull;
    for (const uint32_t p : pixels) h = (h ^ p) * 1099511628211ull;
    return h;
}

// Where the effects stand after a call.
struct Moment {
    int32_t steps = 0;
    uint32_t tick = 0;  // of the call
    ptrdiff_t scrollerCursor = 0;
    int32_t scrollerCountdown = 0;
    uint64_t scrollerWork = 0;
    int32_t letters = 0;
    float firstX = 0, firstHeight = 0, lastX = 0, lastHeight = 0;
    int32_t slideAlpha = 0;
    int32_t pageFade = 0;
    uint64_t screen = 0;  // every kScreenEvery steps
};

bool SameEffects(const Moment& a, const Moment& b, bool pageFade) {
    if (pageFade && a.pageFade != b.pageFade) return false;
    return a.scrollerCursor == b.scrollerCursor && a.scrollerCountdown == b.scrollerCountdown &&
           a.scrollerWork == b.scrollerWork && a.letters == b.letters && a.firstX == b.firstX &&
           a.firstHeight == b.firstHeight && a.lastX == b.lastX && a.lastHeight == b.lastHeight;
}

std::string Describe(const Moment& m) {
    return "step " + std::to_string(m.steps) + " at " + std::to_string(m.tick - kStart) +
           " ms: scroller " + std::to_string(m.scrollerCursor) + "/" +
           std::to_string(m.scrollerCountdown) + ", " + std::to_string(m.letters) +
           " letters, first at " + std::to_string(m.firstX) + "/" + std::to_string(m.firstHeight) +
           ", slide alpha " + std::to_string(m.slideAlpha) + ", page fade " +
           std::to_string(m.pageFade);
}

class Demo {
  public:
    explicit Demo(bool withPageKeys = true) : pageKeys(withPageKeys) {
        HeadlessSettings settings;
        settings.frames = 1 << 30;
        settings.startMs = kStart;
        platform = std::make_unique<HeadlessPlatform>(settings);
        engine = std::make_unique<Engine>(platform.get(), nullptr);
        StartOptions options;
        options.dataFile = DemoData().string();
        std::string error;
        started = StartUp(*engine, options, source, error);
        EXPECT_TRUE(started) << error;
    }
    ~Demo() {
        if (started) ShutDown(*engine);
    }

    // One call at `tick` (from kStart): the page keys pushed once their moment has come,
    // the input taken, then the steps due. As RunFrame does, without its watcher.
    Moment Call(uint32_t tick) {
        if (pageKeys && !turned && tick >= kPageTurn) {
            platform->PushEvent({EventKind::Key, 0, 0, vk::Right});
            turned = true;
        }
        if (pageKeys && !back && tick >= kPageBack) {
            platform->PushEvent({EventKind::Key, 0, 0, vk::Left});
            back = true;
        }
        platform->SetTick(kStart + tick);
        PlatformEvent event;
        while (platform->PollEvent(event)) HandleWindowEvent(*engine, event);
        steps += RunDueSteps(*engine, kStart + tick);
        return Take(kStart + tick);
    }

    Moment Take(uint32_t tick) const {
        Moment m;
        m.steps = steps;
        m.tick = tick;
        const ScrollerState& s = engine->scroller;
        if (s.text && s.cursor) m.scrollerCursor = s.cursor - TextOf(s.text);
        m.scrollerCountdown = s.countdown;
        if (s.workSurface.HasPixels()) m.scrollerWork = Hash(s.workSurface.pixels);
        m.letters = LettersInFlight(*engine);
        if (m.letters > 0) {
            const JumpyLetter& firstLetter = engine->letterTable[0];
            const JumpyLetter& lastLetter = engine->letterTable[m.letters - 1];
            m.firstX = firstLetter.x;
            m.firstHeight = firstLetter.height;
            m.lastX = lastLetter.x;
            m.lastHeight = lastLetter.height;
        }
        m.slideAlpha = engine->slideshow.alpha;
        m.pageFade = engine->pageFadeLevel;
        if (steps % kScreenEvery == 0 && !platform->Screen().empty())
            m.screen = Hash(platform->Screen());
        return m;
    }

    std::unique_ptr<HeadlessPlatform> platform;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EntrySource> source;
    bool pageKeys = true;
    bool started = false;
    bool turned = false;
    bool back = false;
    int32_t steps = 0;
};

// The ticks of the calls, from 0: a steady period, accumulated as a real clock would give
// them (whole milliseconds of a fractional pace).
std::vector<uint32_t> Calls(double period, double seconds) {
    std::vector<uint32_t> ticks;
    for (double t = 0; t <= seconds * 1000.0; t += period)
        ticks.push_back(static_cast<uint32_t>(std::floor(t)));
    return ticks;
}

// The 21 ms driver: one call, one step, each period. Moment i is the one after step i + 1.
std::vector<Moment> Reference(double seconds) {
    Demo demo;
    std::vector<Moment> moments;
    if (!demo.started) return moments;
    for (const uint32_t tick : Calls(21.0, seconds)) moments.push_back(demo.Call(tick));
    return moments;
}

const std::vector<Moment>& ReferenceRun() {
    static const std::vector<Moment> run = Reference(kSeconds + 3.0);
    return run;
}

// `m` is where the 21 ms driver was after as many steps; with `pictures`, the slideshow
// and the picture shown too.
void ExpectAtReference(const Moment& m, const std::vector<Moment>& reference, bool pageFade,
                       bool pictures) {
    ASSERT_GE(m.steps, 1);
    ASSERT_LE(static_cast<size_t>(m.steps), reference.size());
    const Moment& r = reference[static_cast<size_t>(m.steps) - 1];
    ASSERT_EQ(r.steps, m.steps);
    EXPECT_TRUE(SameEffects(m, r, pageFade))
        << Describe(m) << "; the 21 ms driver at " << Describe(r);
    if (!pictures) return;
    EXPECT_EQ(m.slideAlpha, r.slideAlpha) << Describe(m);
    if (m.screen != 0 && r.screen != 0) {
        EXPECT_EQ(m.screen, r.screen) << "picture of " << Describe(m);
    }
}

TEST(StepDriver, TheDemoMovesInRealTimeAtAnyDisplayRate) {
#if !defined(KEL_HAVE_DEMO)
    GTEST_SKIP() << "this build packs no demo";
#endif
    ASSERT_TRUE(fs::exists(DemoData())) << "build the demo target first";
    const std::vector<Moment>& reference = ReferenceRun();
    ASSERT_FALSE(reference.empty());
    // The reference runs every effect, the page turn and its fade.
    EXPECT_GT(reference.back().letters, 10);
    EXPECT_NE(reference.front().scrollerWork, reference.back().scrollerWork);
    bool fadedAfterTurn = false;
    for (const Moment& r : reference) {
        if (r.tick - kStart > kPageTurn && r.pageFade < kFadeOpaque) fadedAfterTurn = true;
    }
    EXPECT_TRUE(fadedAfterTurn);

    for (const double period : {16.67, 13.33, 8.33, 6.94}) {
        SCOPED_TRACE(std::to_string(period) + " ms a call");
        Demo demo;
        ASSERT_TRUE(demo.started);
        for (const uint32_t tick : Calls(period, kSeconds)) {
            const Moment m = demo.Call(tick);
            // The same moment: as many steps as the 21 ms driver has made by this tick.
            ASSERT_EQ(m.steps, static_cast<int32_t>(tick / 21) + 1) << "at " << tick;
            ExpectAtReference(m, reference, true, true);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(StepDriver, LateCallsCatchUpInWholeStepsUpToTheCap) {
#if !defined(KEL_HAVE_DEMO)
    GTEST_SKIP() << "this build packs no demo";
#endif
    ASSERT_TRUE(fs::exists(DemoData())) << "build the demo target first";
    const std::vector<Moment>& reference = ReferenceRun();
    ASSERT_FALSE(reference.empty());
    struct Case {
        const char* label;
        std::vector<uint32_t> ticks;
        // The slide's level follows the steps; after a stall the slideshow's interval,
        // which counts milliseconds, falls due steps earlier than in the reference.
        bool slideAsReference = true;
    };
    std::vector<uint32_t> stall = Calls(21.0, 5.0);
    const uint32_t stalledAt = stall.back() + 2000;
    for (const uint32_t tick : Calls(21.0, 3.0)) stall.push_back(stalledAt + tick);
    const Case cases[] = {
        {"40 ms a call", Calls(40.0, kSeconds)},
        {"100 ms a call", Calls(100.0, kSeconds)},
        {"a 2 s stall", stall, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A key waits for the next step, which a late call runs early: no page keys here,
        // and the page fade is compared until the reference turns the page.
        Demo demo(false);
        ASSERT_TRUE(demo.started);
        int32_t before = 0;
        uint32_t clock = 0;  // the frame clock after the last call, from kStart
        for (const uint32_t tick : c.ticks) {
            const Moment m = demo.Call(tick);
            if (before > 0) {
                const int32_t due = static_cast<int32_t>((tick - clock) / 21);
                EXPECT_EQ(m.steps - before, std::min(due, kMaxStepsPerFrame)) << "at " << tick;
            }
            clock = static_cast<uint32_t>(demo.engine->frameClock) - kStart;
            // Caught up to the last whole step, or resynced to the call after a stall.
            EXPECT_LT(tick - clock, 21u) << "at " << tick;
            ExpectAtReference(m, reference, m.steps <= static_cast<int32_t>(kPageTurn / 21), false);
            if (c.slideAsReference) {
                EXPECT_EQ(m.slideAlpha, reference[static_cast<size_t>(m.steps) - 1].slideAlpha)
                    << Describe(m);
            }
            if (::testing::Test::HasFailure()) return;
            before = m.steps;
        }
    }
}

}  // namespace
}  // namespace kel
