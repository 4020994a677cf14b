#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "gfx/surface.h"
#include "platform/platform.h"
#include "render/status.h"
#include "tests/support/ink.h"

namespace kel {
namespace {

constexpr uint32_t kBackground = 0xFF203040u;

using testing::Ink;
using testing::InkOf;

TEST(StatusStrip, NewTextRedrawsFromTheBackgroundAndRestartsTheFade) {
    HeadlessPlatform platform;
    Engine e(&platform, nullptr);
    e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    FillRect(e.backgroundSurface, 0, 0, kClientWidth, kClientHeight, kBackground);
    e.statusArea = {100, 900, 300, 24, 0, 0xFFFFFF};
    e.statusSurface = CreateDibSurface(300, 24);
    FillRect(e.statusSurface, 0, 0, 300, 24, 0x12345678u);

    char first[68] = "Hello";
    char twin[68] = "Hello";
    e.statusFadeLevel = 200;
    ShowStatusText(e, first);
    EXPECT_EQ(e.statusFadeLevel, 0);
    EXPECT_EQ(e.statusSurface.At(299, 23), kBackground);
    const Ink ink = InkOf(e.statusSurface, kBackground);
    ASSERT_GE(ink.right, 0);
    EXPECT_LT(ink.right, 100);  // one short line from the strip's left
    for (const uint32_t pixel : e.statusSurface.pixels) {
        if (pixel != kBackground) {
            EXPECT_EQ(pixel >> 24, 0u);  // text leaves alpha 0
        }
    }

    // The same stored text: nothing is redrawn and the fade goes on.
    e.statusSurface.At(299, 23) = 1;
    e.statusFadeLevel = 100;
    ShowStatusText(e, first);
    EXPECT_EQ(e.statusSurface.At(299, 23), 1u);
    EXPECT_EQ(e.statusFadeLevel, 100);
    // Another stored text with the same words is a new text.
    ShowStatusText(e, twin);
    EXPECT_EQ(e.statusSurface.At(299, 23), kBackground);
    EXPECT_EQ(e.statusFadeLevel, 0);
    // The same storage holding other words, as a reused button slot does, is new too.
    std::strcpy(twin, "Other words");
    e.statusFadeLevel = 100;
    ShowStatusText(e, twin);
    EXPECT_EQ(e.statusFadeLevel, 0);
    EXPECT_GT(InkOf(e.statusSurface, kBackground).right, ink.right);
}

TEST(Countdown, DrawnAtItsPlaceOnTheBackBuffer) {
    HeadlessSettings settings;
    settings.epoch = 1217059219 - 1;
    HeadlessPlatform platform(settings);
    Engine e(&platform, nullptr);
    e.backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
    FillRect(e.backBuffer, 0, 0, kClientWidth, kClientHeight, kBackground);
    e.countdownArea.x = 50;
    e.countdownArea.y = 60;
    e.countdownArea.colour = 0xFFFFFF;
    DrawCountdown(e);
    const Ink ink = InkOf(e.backBuffer, kBackground);
    ASSERT_GE(ink.right, 0);
    EXPECT_GE(ink.left, 49);
    EXPECT_GE(ink.top, 60);  // the y is the top of the text's cell
    EXPECT_LT(ink.bottom, 60 + 30);
    EXPECT_GT(ink.right, 50 + 60);  // "0 dayz 00:00:01" is a good many pixels long
}

}  // namespace
}  // namespace kel
