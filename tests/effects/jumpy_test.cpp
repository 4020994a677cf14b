/*
 * Checks the jumping letters on two levels: ReleaseLetter and MoveLetter on a single letter with
 * hand-made settings, and whole frames on an engine, where the release countdown, the text cursor
 * and the letter table work together. A letter starts at the right edge of the box and takes its
 * character, colour, font and acceleration with it, but its travel follows the box settings of the
 * moment. Its x counts from the box's left edge and its height upwards from the resting line at y
 * + sizey. The engine tests call StartJumpy before the first JumpyFrame, and the table holds the
 * oldest letter at index 0.
 */
#include "render/jumpy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"

namespace kel {
namespace {

using testing::EffectsFixture;
using testing::JumpyFrame;
using testing::MakeText;
using testing::Rgb;

// Settings as JUMPY leaves them, without a text.
JumpyState Box(int32_t x, int32_t y, int32_t sizex, int32_t sizey) {
    JumpyState state;
    state.x = x;
    state.y = y;
    state.sizex = sizex;
    state.sizey = sizey;
    state.speed = 2;
    // Puts the gravity boundary at the box's left edge, so a letter is right of the zone until it
    // has crossed the whole box. Tests that need the zone move gforcex.
    state.gforcex = x;
    return state;
}

// Installs settings and text as a new ticker. The settings go in first, since that assignment
// replaces the whole state, and the cursor is set last because it points into the text the engine
// now holds. A countdown of 0 makes the next step release a letter at once. The letter table is
// left alone, so letters already in flight stay.
void StartJumpy(Engine& engine, const std::string& text, JumpyState settings) {
    engine.jumpy = std::move(settings);
    engine.jumpy.text = MakeText(text);
    engine.jumpy.cursor = TextOf(engine.jumpy.text);
    engine.jumpy.countdown = 0;
}

TEST(JumpyMotion, RightOfTheZoneFollowsTheTableFrameByFrame) {
    const JumpyState state = Box(100, 500, 600, 40);
    JumpyLetter letter = ReleaseLetter(state, 'A');
    EXPECT_FLOAT_EQ(letter.x, 600.0f);
    // Height after the move and vy after gravity, frame by frame after release.
    const struct {
        // The rows follow from a release at height 30 with vy -10 and a gravity of 1.956 a frame:
        // 30 - 10 = 20, then -10 - 1.956 = -11.956. In row three the height becomes 8.044 - 13.912
        // = -5.868, at or below the resting line while falling, so vy is set to 10 and gravity
        // leaves 8.044. The height itself is not pulled back to 0.
        float height, vy;
    } table[] = {
        {20.0f, -11.956f},  {8.044f, -13.912f}, {-5.868f, 8.044f}, {2.176f, 6.088f},
        {8.264f, 4.132f},   {12.396f, 2.176f},  {14.572f, 0.22f},  {14.792f, -1.736f},
        {13.056f, -3.692f}, {9.364f, -5.648f},  {3.716f, -7.604f}, {-3.888f, 8.044f},
    };
    int frame = 0;
    for (const auto& expected : table) {
        ++frame;
        ASSERT_TRUE(MoveLetter(letter, state, nullptr)) << "frame " << frame;
        EXPECT_NEAR(letter.height, expected.height, 1e-3) << "frame " << frame;
        EXPECT_NEAR(letter.vy, expected.vy, 1e-3) << "frame " << frame;
        // The horizontal travel is the speed alone and takes no part in the hops.
        EXPECT_FLOAT_EQ(letter.x, 600.0f - 2.0f * frame);
    }
}

TEST(JumpyMotion, LeftOfTheZoneHopsHigherAndUsesItsOwnGravity) {
    JumpyState state = Box(100, 500, 600, 40);
    state.gforcex = 800;  // the whole box lies left of the boundary
    state.gforce = 2;
    JumpyLetter letter = ReleaseLetter(state, 'A');
    // Inside the zone gravity is 9.78 divided by gforce, so a larger gforce pulls less; here it is
    // 4.89 a frame.
    const float accel = -(9.78f / 2.0f);
    EXPECT_FLOAT_EQ(letter.accel, accel);
    float vy = letter.vy;
    float height = letter.height;
    bool hopped = false;
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_TRUE(MoveLetter(letter, state, nullptr));
        height += vy;
        // Both conditions are needed. From height 30 and vy -10 the third move ends at -14.67 and
        // vy becomes 15 - 4.89 = 10.11. The fourth ends at -4.56, still below the line but rising,
        // and must not hop again.
        if (height <= 0 && vy < 0) {
            vy = 15.0f;
            hopped = true;
        }
        vy += accel;
        ASSERT_NEAR(letter.height, height, 1e-4);
        ASSERT_NEAR(letter.vy, vy, 1e-4);
    }
    // Without this the loop could agree on a plain fall and never have tried the hop.
    EXPECT_TRUE(hopped);
}

TEST(JumpyMotion, BouncesOffSolidBackgroundPixelsOnlyLeftOfTheZone) {
    // A background that is opaque black except one grey row at window row 480.
    Surface background = CreateDibSurface(kClientWidth, kClientHeight);
    // With the rest of the surface at kJumpyClearPixel, row 480 is the only one that can turn a
    // letter back.
    std::fill(background.pixels.begin(), background.pixels.end(), kJumpyClearPixel);
    for (int32_t x = 0; x < kClientWidth; ++x) background.At(x, 480) = 0xFF808080u;

    struct Case {
        const char* name;
        int32_t gforcex;
        float vy;
        bool bounces;
    } const cases[] = {
        {"falling left of the boundary", 1000, -3.0f, true},
        {"rising left of the boundary", 1000, 3.0f, false},
        {"falling right of the boundary", 200, -3.0f, false},
    };
    for (const Case& c : cases) {
        JumpyState state = Box(100, 400, 600, 100);  // resting line at window row 500
        state.gforcex = c.gforcex;
        state.gforce = 10;
        JumpyLetter letter = ReleaseLetter(state, 'A');
        // Window column 500, or 498 after the move: left of a boundary at 1000 and right of one at
        // 200, so gforcex alone chooses the zone in each case.
        letter.x = 400.0f;
        // After the move the baseline lies on row 480: 20 above the resting line.
        letter.height = 20.0f - c.vy;
        letter.vy = c.vy;
        ASSERT_TRUE(MoveLetter(letter, state, &background)) << c.name;
        // With gforce 10 the acceleration is -0.978. The falling letter in the zone therefore ends
        // at 15 - 0.978 = 14.022, the rising one at 3 - 0.978 = 2.022, and the one right of the
        // boundary at -3 - 1.956 = -4.956, with no bounce.
        const float expected = c.bounces         ? 15.0f + letter.accel
                               : c.gforcex > 400 ? c.vy + letter.accel
                                                 : c.vy - kJumpyRightGravity;
        EXPECT_FLOAT_EQ(letter.vy, expected) << c.name;
    }
}

TEST(JumpyMotion, PictureTestStaysInsideTheBackground) {
    // A box above the window puts the tested row above the surface; a box to the
    // left puts it beside it. Neither may read outside the pixels.
    Surface background = CreateDibSurface(kClientWidth, kClientHeight);
    const struct {
        int32_t x, y, sizex, sizey;
    } boxes[] = {{100, -2000, 600, 100}, {-5000, 100, 6000, 100}, {0, 1000, 600, 200}};
    for (const auto& box : boxes) {
        JumpyState state = Box(box.x, box.y, box.sizex, box.sizey);
        // The boundary at 1280 keeps the letters in the zone, and the vy of -1 below makes them
        // fall; only such letters look at the picture.
        state.gforcex = 1280;
        state.gforce = 5;
        for (float height : {-50.0f, 0.5f, 50.0f, 1900.0f}) {
            JumpyLetter letter = ReleaseLetter(state, 'A');
            // x counts from the box, so this puts the letter at window column 600 whatever the
            // box. The row varies: the first box rests at -1900, and a letter at height 50 falls
            // to 49 and asks for row -1949.
            letter.x = static_cast<float>(600 - state.x);
            letter.height = height;
            letter.vy = -1.0f;
            MoveLetter(letter, state, &background);
        }
    }
}

TEST(JumpyMotion, InfiniteGravityRemovesTheLetterInTheZone) {
    JumpyState state = Box(100, 500, 600, 40);
    // 9.78 divided by 0 is infinite in floating point. The value is stored at release but applied
    // only in the zone, so the letter flies normally until its column, taken after the move, is
    // left of gforcex.
    state.gforce = 0;
    state.gforcex = 300;
    JumpyLetter letter = ReleaseLetter(state, 'A');
    EXPECT_TRUE(std::isinf(letter.accel));
    letter.x = 250.0f;  // wx 350: right of the boundary, ordinary gravity
    EXPECT_TRUE(MoveLetter(letter, state, nullptr));
    letter.x = 150.0f;  // wx 248 after the move: inside the zone
    EXPECT_FALSE(MoveLetter(letter, state, nullptr));
}

TEST(JumpyMotion, LeavesOnceItPassedTheLeftEdgeByOneLetterWidth) {
    JumpyState state = Box(100, 500, 600, 40);
    state.charwidth = 16;
    state.speed = 3;
    state.gforce = 1;  // gforce 0 would remove it the moment it enters the zone
    JumpyLetter letter = ReleaseLetter(state, 'A');
    LetterPoint last{};
    int32_t frames = 0;
    while (true) {
        // The position is taken before the move, so last holds the final place the letter was seen
        // and not the one where it was removed. At 3 pixels a frame x runs 600, 597 and so on to
        // -15; the next value, -18, is beyond the 16 pixels of charwidth, and the last position is
        // 100 - 15 = 85.
        last = LetterPosition(letter, state);
        ++frames;
        ASSERT_LT(frames, 1000);
        if (!MoveLetter(letter, state, nullptr)) break;
    }
    // Drawn for the last time from x - charwidth up to x - charwidth + speed.
    EXPECT_GE(last.x, 100 - 16);
    EXPECT_LT(last.x, 100 - 16 + 3);
}

TEST(JumpyRelease, OneLetterEveryCharwidthOverSpeedFrames) {
    struct Case {
        int16_t speed, charwidth;
        // Charwidth over speed, rounded up and at least 1: 16 / 3 gives 6, 17 / 4 gives 5, and a
        // charwidth of 0 still gives a letter each frame.
        int32_t period;
    } const cases[] = {{2, 16, 8}, {2, 0, 1}, {2, 2, 1}, {3, 16, 6}, {4, 17, 5}};
    for (const Case& c : cases) {
        EffectsFixture f;
        JumpyState settings = Box(100, 500, 600, 40);
        settings.speed = c.speed;
        settings.charwidth = c.charwidth;
        StartJumpy(*f.engine, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", std::move(settings));
        std::vector<int32_t> releases;
        for (int32_t frame = 1; frame <= 40; ++frame) {
            // A rise in the count marks a release. No letter leaves meanwhile, since 40 frames at
            // the highest speed, 4, cover only 160 of the 600 pixels.
            const int32_t before = LettersInFlight(*f.engine);
            JumpyFrame(*f.engine);
            if (LettersInFlight(*f.engine) > before) releases.push_back(frame);
        }
        ASSERT_GE(releases.size(), 3u) << c.speed << "/" << c.charwidth;
        EXPECT_EQ(releases[0], 1);
        for (size_t i = 1; i < releases.size(); ++i) {
            EXPECT_EQ(releases[i] - releases[i - 1], c.period) << c.speed << "/" << c.charwidth;
        }
        // Letters follow each other about charwidth pixels apart.
        const auto& table = f.engine->letterTable;
        if (c.charwidth > c.speed) {
            // The rounding widens the spacing: at speed 3 and charwidth 16 the letters stand 6 * 3
            // = 18 pixels apart.
            EXPECT_NEAR(table[1].x - table[0].x, c.period * c.speed, 0.001f);
        }
        EXPECT_EQ(table[0].character, 'A');
        EXPECT_EQ(table[1].character, 'B');
    }
}

TEST(JumpyRelease, TagsChangeSettingsAndLeaveAOneLetterGap) {
    EffectsFixture f;
    JumpyState settings = Box(100, 500, 600, 40);
    settings.charwidth = 10;
    StartJumpy(*f.engine, "A<x color=FF0000 font=3 gforce=4>BC<x speed=5 charwidth=20>D",
               std::move(settings));
    // The period is 10 / 2 = 5 frames: A leaves on frame 1, the tag is read on 6, B leaves on 11
    // and C on 16. The second tag is not due until frame 21, so speed and charwidth are still the
    // old ones here.
    for (int i = 0; i < 20; ++i) JumpyFrame(*f.engine);
    const auto& table = f.engine->letterTable;
    ASSERT_EQ(LettersInFlight(*f.engine), 3);
    EXPECT_EQ(table[0].character, 'A');
    // A tag reaches only letters released after it; A keeps the colour it left with.
    EXPECT_EQ(table[0].colour, 0);
    EXPECT_EQ(table[1].character, 'B');
    EXPECT_EQ(table[1].colour, 0xFF0000);
    EXPECT_EQ(table[1].font, 3);
    EXPECT_FLOAT_EQ(table[1].accel, -(9.78f / 4.0f));
    EXPECT_EQ(table[2].character, 'C');
    // The tag took one release period: A and B are two letter widths apart.
    EXPECT_FLOAT_EQ(table[1].x - table[0].x, 20.0f);
    EXPECT_FLOAT_EQ(table[2].x - table[1].x, 10.0f);

    for (int i = 0; i < 20; ++i) JumpyFrame(*f.engine);
    EXPECT_EQ(f.engine->jumpy.speed, 5);
    EXPECT_EQ(f.engine->jumpy.charwidth, 20);
    EXPECT_EQ(f.engine->jumpy.gforce, 4);
}

TEST(JumpyRelease, TheTextRepeatsAndLineBreaksAreLetters) {
    EffectsFixture f;
    StartJumpy(*f.engine, "a\nb", Box(100, 500, 600, 40));
    // One letter leaves each frame, as Box sets no charwidth. Five frames over three characters
    // show that the text starts again without a gap.
    for (int i = 0; i < 5; ++i) JumpyFrame(*f.engine);
    std::string released;
    for (int i = 0; i < LettersInFlight(*f.engine); ++i) {
        released += static_cast<char>(f.engine->letterTable[i].character);
    }
    EXPECT_EQ(released, "a\nba\n");
}

TEST(JumpyDraw, LineEndsFlyAsGapsWithoutABox) {
    // A ticker text ending in CR LF: the line-end letters take their place in the row
    // but ink nothing, so the frames equal those of a text ending in two spaces.
    EffectsFixture withLineEnd;
    EffectsFixture withSpaces;
    const auto settings = [] {
        JumpyState state = Box(100, 500, 300, 40);
        state.colour = 0xFFFFFF;
        state.charwidth = 20;
        return state;
    };
    StartJumpy(*withLineEnd.engine, "Ab\r\n", settings());
    StartJumpy(*withSpaces.engine, "Ab  ", settings());
    for (int frame = 0; frame < 60; ++frame) {
        JumpyFrame(*withLineEnd.engine);
        JumpyFrame(*withSpaces.engine);
    }
    // Equal counts show that the line ends are released like other letters and not skipped.
    EXPECT_EQ(LettersInFlight(*withLineEnd.engine), LettersInFlight(*withSpaces.engine));
    EXPECT_EQ(withLineEnd.engine->backBuffer.pixels, withSpaces.engine->backBuffer.pixels);
    int32_t ink = 0;
    for (const uint32_t p : withLineEnd.engine->backBuffer.pixels) ink += Rgb(p) != 0;
    // Two blank pictures would also be equal, so some ink must be there.
    EXPECT_GT(ink, 0);
}

TEST(JumpyRelease, RemovalKeepsTheOrderOfRelease) {
    EffectsFixture f;
    JumpyState settings = Box(100, 500, 64, 40);
    settings.charwidth = 4;
    settings.gforce = 3;
    StartJumpy(*f.engine, "abcdefghijklmnopqrstuvwxyz", std::move(settings));
    // A letter is gone after some 35 frames (64 + 4 pixels at 2 a frame) and a new one comes every
    // second frame, so 200 frames see many removals and several passes through the alphabet.
    for (int i = 0; i < 200; ++i) {
        JumpyFrame(*f.engine);
        const auto& table = f.engine->letterTable;
        const int32_t n = LettersInFlight(*f.engine);
        for (int32_t k = 1; k < n; ++k) {
            ASSERT_GT(table[k].x, table[k - 1].x) << "frame " << i;
            const char expected = table[k - 1].character == 'z' ? 'a' : table[k - 1].character + 1;
            ASSERT_EQ(table[k].character, expected) << "frame " << i;
        }
        // Removal closes the gap at the front and must clear the slots it frees, or an old letter
        // would remain behind the last one.
        for (int32_t k = n; k < kLetterTableSize; ++k) ASSERT_EQ(table[k].character, 0);
        // Every letter left is still within one letter width of the box.
        if (n > 0) {
            ASSERT_GE(100 + table[0].x, 100 - 4) << "frame " << i;
        }
    }
}

TEST(JumpyRelease, AFullTableSkipsTheReleaseAndKeepsTheLetter) {
    EffectsFixture f;
    JumpyState settings = Box(100, 500, 600, 40);
    settings.speed = 0;  // nothing ever leaves
    StartJumpy(*f.engine, "xy", std::move(settings));
    for (int i = 0; i < kLetterTableSize + 10; ++i) JumpyFrame(*f.engine);
    EXPECT_EQ(LettersInFlight(*f.engine), kLetterTableSize);
    const char* waiting = f.engine->jumpy.cursor;
    JumpyFrame(*f.engine);
    // Exactly one frame is compared: with a text of two letters, a cursor that wrongly moved on
    // would be back in the same place after two. The waiting letter is held, not lost.
    EXPECT_EQ(f.engine->jumpy.cursor, waiting);
}

TEST(JumpyDraw, EarlierLettersFlyOnWithTheirOwnColourAfterANewJumpy) {
    EffectsFixture f;
    JumpyState settings = Box(200, 300, 400, 60);
    settings.colour = 0x00FF00;
    settings.charwidth = 30;
    StartJumpy(*f.engine, "HHHH", std::move(settings));
    for (int i = 0; i < 40; ++i) JumpyFrame(*f.engine);
    const int32_t before = LettersInFlight(*f.engine);
    ASSERT_GT(before, 1);

    JumpyState next = Box(200, 700, 400, 60);
    next.colour = 0x0000FF;
    StartJumpy(*f.engine, "H", std::move(next));
    // Wiped so that the green counted below can come only from the frame drawn after the change.
    std::fill(f.engine->backBuffer.pixels.begin(), f.engine->backBuffer.pixels.end(), 0u);
    JumpyFrame(*f.engine);
    // Old letters keep their colour; they now move with the new box's settings.
    EXPECT_EQ(f.engine->letterTable[0].colour, 0x00FF00);
    // The new ticker's first letter goes in behind those in flight, at the index equal to their
    // former count.
    EXPECT_EQ(f.engine->letterTable[before].colour, 0x0000FF);
    int32_t green = 0;
    for (const uint32_t p : f.engine->backBuffer.pixels) {
        if (p != 0 && (p & 0x0000FF00u) != 0 && (p & 0x00FF00FFu) == 0) ++green;
    }
    EXPECT_GT(green, 0) << "the letters in flight were drawn in their own colour";
}

TEST(JumpyDraw, DrawsWhereTheLetterWasBeforeItsMove) {
    EffectsFixture f;
    JumpyState settings = Box(300, 400, 200, 100);
    settings.colour = 0xFFFFFF;
    StartJumpy(*f.engine, "M", std::move(settings));
    JumpyFrame(*f.engine);
    // Released at the right edge, baseline 30 above the resting line at row 500.
    const Surface& back = f.engine->backBuffer;
    // Start values no drawn pixel can leave in place, so an empty picture fails both checks.
    int32_t left = kClientWidth, bottom = -1;
    for (int32_t y = 0; y < back.height; ++y) {
        for (int32_t x = 0; x < back.width; ++x) {
            if (Rgb(back.At(x, y)) != 0) {
                left = std::min(left, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_NEAR(left, 500, 3);
    // The row is what proves the order. After its first move the letter would stand at height 20
    // and its lowest ink near row 479, outside the tolerance, whereas a shift of 2 columns would
    // still pass the check on left.
    EXPECT_NEAR(bottom, 469, 2);
}

TEST(JumpyDraw, NothingMovesWithoutText) {
    EffectsFixture f;
    StartJumpy(*f.engine, "AB", Box(100, 500, 600, 40));
    for (int i = 0; i < 3; ++i) JumpyFrame(*f.engine);
    const float x = f.engine->letterTable[0].x;
    // The letters stay in the table but stand still while the state has no text.
    f.engine->jumpy = JumpyState{};  // a JUMPY whose text could not be loaded
    JumpyFrame(*f.engine);
    EXPECT_FLOAT_EQ(f.engine->letterTable[0].x, x);
}

TEST(JumpyDraw, BadSettingsNeverCrashOrHang) {
    struct Case {
        const char* text;
        int32_t x, y, sizex, sizey;
        int16_t speed, charwidth;
        int32_t gforce, gforcex;
    } const cases[] = {
        {"", 100, 100, 600, 40, 2, 0, 0, 100},
        {"<a><b speed=3>", 100, 100, 600, 40, 2, 0, 0, 100},
        {"<unclosed speed=9", 100, 100, 600, 40, 2, 0, 0, 100},
        {"abc", 100, 100, 600, 40, -4, 8, 0, 100},
        {"abc", 100, 100, 600, 40, 32767, -32768, 1, 100},
        {"abc", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 2, 0, -1, INT32_MIN},
        {"abc", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, -32768, 32767, INT32_MIN, INT32_MAX},
        {"abc", 100, 100, 600, 40, 2, 4, -1, 2000},  // letters fly up for ever
        {"\x80\xff\x01\t", 0, 0, 1280, 1024, 1, 1, 3, 640},
    };
    for (const Case& c : cases) {
        EffectsFixture f;
        // A background is supplied so that falling letters in the zone also run the picture test
        // with these extreme positions.
        f.engine->backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
        JumpyState settings = Box(c.x, c.y, c.sizex, c.sizey);
        settings.speed = c.speed;
        settings.charwidth = c.charwidth;
        settings.gforce = c.gforce;
        settings.gforcex = c.gforcex;
        StartJumpy(*f.engine, c.text, std::move(settings));
        for (int i = 0; i < 300; ++i) JumpyFrame(*f.engine);
        EXPECT_LE(LettersInFlight(*f.engine), kLetterTableSize);
    }
}

}  // namespace
}  // namespace kel
