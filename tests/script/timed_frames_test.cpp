// The timed script through whole frames: start-up order, then per frame the timed
// step and the composition, with the presented picture checked.
#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"
#include "frame/compose.h"
#include "script/document.h"
#include "script/script.h"

namespace kel {
namespace {

constexpr uint32_t kMsPerFrame = 21;

struct Box {
    int32_t x, y, w, h;
};

// Whether anything but the black background shows in the box of the last frame.
bool Ink(const HeadlessPlatform& platform, Box box) {
    const std::vector<uint32_t>& screen = platform.Screen();
    if (screen.size() != size_t{kClientWidth} * kClientHeight) return false;
    for (int32_t y = box.y; y < box.y + box.h; ++y) {
        for (int32_t x = box.x; x < box.x + box.w; ++x) {
            if (screen[size_t(y) * kClientWidth + x] & 0xFFFFFF) return true;
        }
    }
    return false;
}

void StartUp(Engine& engine) {
    TextBuffer config = LoadText(engine, "config.txt");
    RunScriptText(engine, TextOf(config));
    BuildSurfaces(engine);
    engine.firstPageButton = engine.buttonCount;
    OpenDocument(engine, "kel.txt", 0);
}

void Frame(testing::ScriptFixture& fixture, int frame) {
    fixture.platform().SetTick(100000 + uint32_t(frame) * kMsPerFrame);
    StepTimedScript(fixture.engine());
    StepLayers(fixture.engine());
    ComposeFrame(fixture.engine());
}

// The countdown text moves to where each line of the timed script puts it.
const Box kFirst{100, 100, 120, 20};
const Box kSecond{600, 600, 120, 20};
const Box kThird{1000, 900, 120, 20};

TEST(TimedScriptFrames, LinesStepAtFramesOneFiftyOneAndOneHundredOne) {
    testing::ScriptFixture fixture(testing::Entries{
        {"config.txt", "<SETENGINE text>\n<SCRIPT text=timed.txt delay=50>\n"},
        {"timed.txt", "<TIME x=100 y=100>\n<TIME x=600 y=600>\n<TIME x=1000 y=900>\n"},
        {"kel.txt", ""}});
    Engine& e = fixture.engine();
    StartUp(e);
    for (int frame = 1; frame <= 101; ++frame) {
        Frame(fixture, frame);
        SCOPED_TRACE(frame);
        EXPECT_EQ(Ink(fixture.platform(), kFirst), frame < 51);
        EXPECT_EQ(Ink(fixture.platform(), kSecond), frame >= 51 && frame < 101);
        EXPECT_EQ(Ink(fixture.platform(), kThird), frame == 101);
    }
    EXPECT_EQ(e.timedScript.text, nullptr);
}

TEST(TimedScriptFrames, PauseHoldsTheScriptUntilTheSlideshowEnds) {
    testing::ScriptFixture fixture(
        testing::Entries{{"config.txt",
                          "<SETENGINE text slideshow>\n<SCRIPT text=timed.txt delay=5>\n"
                          "<SLIDESHOW text=slides.txt x=1200 y=0 sizex=80 sizey=80 delay=200>\n"},
                         {"timed.txt", "<TIME x=100 y=100>\n<PAUSE>\n<TIME x=600 y=600>\n"},
                         {"slides.txt", "slide.bmp\n"},
                         {"slide.bmp", testing::SolidBmp(8, 8, 0x00FF00)},
                         {"kel.txt", ""}});
    Engine& e = fixture.engine();
    StartUp(e);
    int finishedAt = 0;
    int movedAt = 0;
    for (int frame = 1; frame <= 400 && !movedAt; ++frame) {
        Frame(fixture, frame);
        if (Ink(fixture.platform(), kSecond)) movedAt = frame;
        if (e.slideshow.finished && !finishedAt) finishedAt = frame;
    }
    ASSERT_GT(finishedAt, 11) << "the slideshow must end well after the PAUSE line";
    ASSERT_GT(movedAt, 0);
    // Held until the slideshow reported its end, then released within one delay.
    EXPECT_GT(movedAt, finishedAt);
    EXPECT_LE(movedAt, finishedAt + 5);
}

}  // namespace
}  // namespace kel
