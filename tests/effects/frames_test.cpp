// The effects inside whole frames: a configuration run as at start-up, the surfaces
// built, then frames of timed-script step and composition on the headless clock, with
// the presented picture probed.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "frame/compose.h"
#include "render/jumpy.h"
#include "script/script.h"

namespace kel {
namespace {

using testing::EffectsFixture;
using testing::Rgb;
using testing::SolidBmp;

class Presentation : public EffectsFixture {
  public:
    void Configure(const std::string& config) {
        source.Put("config.txt", config);
        size_t size = 0;
        auto text = source.Load("config.txt", size, 1);
        RunScriptText(*engine, reinterpret_cast<const char*>(text.get()));
        BuildSurfaces(*engine);
    }
    void Frame() {
        SetTick(Tick() + 21);
        StepTimedScript(*engine);
        StepLayers(*engine);
        ComposeFrame(*engine);
    }
    uint32_t Screen(int32_t x, int32_t y) {
        const auto& screen = platform.Screen();
        return Rgb(screen.at(static_cast<size_t>(y) * kClientWidth + x));
    }
};

TEST(EffectFrames, PauseHoldsTheTimedScriptUntilTheSlideshowHasFinished) {
    Presentation p;
    p.source.Put("a.bmp", SolidBmp(8, 8, 0xFF0000));
    p.source.Put("b.bmp", SolidBmp(8, 8, 0x00FF00));
    p.source.Put("list.txt", std::string("a.bmp\nb.bmp\n"));
    p.source.Put("timed.txt", std::string("<PAUSE delay=1>\n<SETENGINE text>\n"));
    p.Configure(
        "<SLIDESHOW text=list.txt x=40 y=40 sizex=8 sizey=8 delay=1000>\n"
        "<SETENGINE text slideshow>\n"
        "<SCRIPT text=timed.txt delay=1>\n");
    int32_t frame = 0;
    for (; frame < 1000 && !p.engine->slideshow.finished; ++frame) {
        p.Frame();
        ASSERT_EQ(p.engine->effectFlags, kEffectText | kEffectSlideshow) << "frame " << frame;
    }
    ASSERT_TRUE(p.engine->slideshow.finished);
    // Both slides were shown, each at least a second apart.
    EXPECT_GT(frame, 2 * 1000 / 21);
    // The text layer restores the box each frame: after the last fade-out it is empty.
    EXPECT_EQ(p.Screen(44, 44), 0u);
    // The waiting script looks again every frame (delay 1): the next line runs now.
    p.Frame();
    EXPECT_EQ(p.engine->effectFlags, kEffectText);
}

TEST(EffectFrames, AScrollerWithASlideshowBackdropFadesTheSlideTwiceAsFast) {
    Presentation p;
    p.source.Put("slide.bmp", SolidBmp(16, 16, 0x0000FF));
    p.source.Put("list.txt", std::string("slide.bmp\n"));
    p.source.Put("scroll.txt", std::string("\n"));
    p.Configure(
        "<SCROLL text=scroll.txt x=600 y=100 sizex=200 sizey=300>\n"
        "<SLIDESHOW text=list.txt x=100 y=100 sizex=16 sizey=16>\n"
        "<SETENGINE scroll slideshow>\n");
    std::vector<int32_t> levels;
    for (int32_t i = 0; i < 17; ++i) {
        p.Frame();
        levels.push_back(p.engine->slideshow.alpha);
    }
    EXPECT_EQ(levels.front(), 16);
    EXPECT_EQ(levels[15], 256);
    // Drawn on the back buffer at the box, and in the scroller's box at the same offset.
    EXPECT_EQ(p.Screen(108, 108), 0x0000FFu);
    EXPECT_EQ(p.Screen(708, 208), 0x0000FFu);
    EXPECT_EQ(p.Screen(708, 230), 0u);
}

TEST(EffectFrames, JumpyLettersMoveAndDrawOnlyWhileEnabled) {
    Presentation p;
    p.source.Put("jumpy.txt", std::string("WWWW"));
    p.Configure(
        "<JUMPY text=jumpy.txt x=100 y=300 sizex=400 sizey=60 charwidth=30 color=FFFFFF>\n");
    for (int32_t i = 0; i < 10; ++i) p.Frame();
    EXPECT_EQ(LettersInFlight(*p.engine), 0) << "bit 4 clear: nothing moves";
    RunScriptText(*p.engine, "<SETENGINE jumpy>\n");
    for (int32_t i = 0; i < 10; ++i) p.Frame();
    bool drawn = false;
    for (int32_t y = 300; y < 360 && !drawn; ++y) {
        for (int32_t x = 100; x < 520 && !drawn; ++x) drawn = p.Screen(x, y) != 0;
    }
    EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace kel
