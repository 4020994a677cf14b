/*
 * Drives HeadlessPlatform through whole runs with a settings-driven clock and scripted input, and
 * checks what comes out. A run starts at frame 1; WaitForFrame completes the current frame, hands
 * the last presented picture to the sink and the capture, then moves on, so input is polled and
 * pictures are presented before it. A run ends after its configured frames, when the window closes
 * or when the sink refuses a frame, and polling then yields Quit. FrameLog keeps what a sink
 * received, while the CaptureTest fixture reads the written PNG files back from a folder of its
 * own.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

// Returns the kinds in delivery order, with Quit included as the last entry. Stopping at Quit ends
// the loop even if PollEvent would go on reporting it.
std::vector<EventKind> DrainEvents(Platform& platform) {
    std::vector<EventKind> kinds;
    PlatformEvent event;
    while (platform.PollEvent(event)) {
        kinds.push_back(event.kind);
        if (event.kind == EventKind::Quit) break;
    }
    return kinds;
}

TEST(HeadlessPlatform, ClockAdvancesOneStepPerFrame) {
    HeadlessSettings settings;
    settings.frames = 5;
    settings.msPerFrame = 21;
    settings.startMs = 4294967290u;  // the tick count wraps like the real one
    settings.epoch = 1200000000;
    HeadlessPlatform platform(settings);
    for (int32_t frame = 1; frame <= 5; ++frame) {
        EXPECT_EQ(platform.Frame(), frame);
        // Unsigned arithmetic wraps modulo 2^32, so the expected ticks are 4294967290, then 15,
        // 36, 57 and 78.
        EXPECT_EQ(platform.Tick(), static_cast<uint32_t>(4294967290u + 21u * (frame - 1)));
        platform.WaitForFrame(0);
    }
    HeadlessSettings slow;
    slow.frames = 200;
    slow.msPerFrame = 300;
    slow.epoch = 1200000000;
    HeadlessPlatform calendar(slow);
    // Milliseconds left over must carry from frame to frame: the fifth reading comes after 4 * 300
    // = 1200 ms and shows 1 second. Rounding each 300 ms step down on its own would leave the
    // calendar at 0.
    const int64_t expected[] = {0, 0, 0, 0, 1, 1, 1, 2};  // floor(300 * (n - 1) / 1000)
    for (int64_t seconds : expected) {
        EXPECT_EQ(calendar.CalendarTime(), 1200000000 + seconds);
        calendar.WaitForFrame(0);
    }
}

TEST(HeadlessPlatform, DeliversScriptedEventsBeforeTheirFrameAndQuitsAfterTheLast) {
    HeadlessSettings settings;
    settings.frames = 3;
    std::string error;
    // Frame 2 has no line on purpose, so the test can see that frame 3's input is not delivered
    // early.
    ASSERT_TRUE(ParseInputScript("1 key 65\n3 click 5 6\n3 rclick\n", settings.input, error));
    HeadlessPlatform platform(settings);
    ASSERT_TRUE(platform.CreateWindow(WindowStyle::Captioned));

    EXPECT_EQ(DrainEvents(platform), std::vector<EventKind>{EventKind::Key});
    platform.WaitForFrame(0);
    EXPECT_TRUE(DrainEvents(platform).empty());
    platform.WaitForFrame(0);
    // One click line with coordinates yields two events, the move and then the press, and the
    // rclick line of the same frame follows them.
    const std::vector<EventKind> frame3{EventKind::MouseMove, EventKind::LeftButton,
                                        EventKind::RightButton};
    EXPECT_EQ(DrainEvents(platform), frame3);
    // The last frame still belongs to the run until its WaitForFrame; only then does Finished turn
    // true and the frame number settle at 4, one past the end.
    EXPECT_FALSE(platform.Finished());
    platform.WaitForFrame(0);
    EXPECT_TRUE(platform.Finished());
    EXPECT_EQ(DrainEvents(platform), std::vector<EventKind>{EventKind::Quit});
    EXPECT_EQ(platform.Frame(), 4);
    platform.WaitForFrame(0);  // a finished run stays at its end
    EXPECT_EQ(platform.Frame(), 4);
}

TEST(HeadlessPlatform, ClosingTheWindowEndsTheRun) {
    HeadlessSettings settings;
    settings.frames = 100;
    HeadlessPlatform platform(settings);
    ASSERT_TRUE(platform.CreateWindow(WindowStyle::Borderless));
    EXPECT_TRUE(DrainEvents(platform).empty());
    // Closing takes effect at once: Quit arrives in frame 1 of 100 with no WaitForFrame in
    // between.
    platform.DestroyWindow();
    EXPECT_FALSE(platform.WindowOpen());
    EXPECT_EQ(DrainEvents(platform), std::vector<EventKind>{EventKind::Quit});
}

// Records what the platform hands over, and asks to stop at a chosen frame.
struct FrameLog : FrameSink {
    bool TakeFrame(int32_t frame, const FrameView& view) override {
        // The frame is logged before the answer is given, so a refused frame appears in the log
        // too.
        frames.push_back(frame);
        // 0xDEAD marks a missing picture or one of the wrong size, which keeps it distinct from a
        // black pixel, 0. The null test comes first because pixels[0] is read only when it passes.
        firstPixels.push_back(view.pixels && view.width == kClientWidth &&
                                      view.height == kClientHeight
                                  ? view.pixels[0]
                                  : 0xDEADu);
        return frame != stopAt;
    }
    std::vector<int32_t> frames;
    std::vector<uint32_t> firstPixels;
    // Frames count from 1, so the default of 0 matches none and the sink accepts them all.
    int32_t stopAt = 0;
};

TEST(HeadlessPlatform, HandsEveryFrameToTheSinkOnce) {
    HeadlessSettings settings;
    settings.frames = 3;
    HeadlessPlatform platform(settings);
    FrameLog log;
    platform.SetFrameSink(&log);
    ASSERT_TRUE(platform.CreateWindow(WindowStyle::Borderless));
    platform.WaitForFrame(0);  // nothing presented yet: a black frame
    std::vector<uint32_t> red(static_cast<size_t>(kClientWidth) * kClientHeight, 0xFFFF0000u);
    platform.Present({red.data(), kClientWidth, kClientHeight, kClientWidth});
    platform.WaitForFrame(0);
    platform.WaitForFrame(0);  // no new present: the same picture again
    platform.WaitForFrame(0);  // past the end
    // The run is already over after frame 3, so closing the window must not hand over a fourth
    // frame.
    platform.DestroyWindow();
    EXPECT_EQ(log.frames, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(log.firstPixels, (std::vector<uint32_t>{0u, 0xFFFF0000u, 0xFFFF0000u}));

    // The frame that closes the window counts, once.
    HeadlessSettings longer;
    longer.frames = 10;
    HeadlessPlatform closing(longer);
    FrameLog closed;
    closing.SetFrameSink(&closed);
    ASSERT_TRUE(closing.CreateWindow(WindowStyle::Borderless));
    closing.WaitForFrame(0);
    // The wait delivered frame 1, and this close delivers frame 2, which was still in progress.
    // The second close finds no open frame and adds nothing.
    closing.DestroyWindow();
    closing.DestroyWindow();
    EXPECT_EQ(closed.frames, (std::vector<int32_t>{1, 2}));
}

TEST(HeadlessPlatform, ASinkThatRefusesAFrameEndsTheRun) {
    HeadlessSettings settings;
    settings.frames = 10;
    HeadlessPlatform platform(settings);
    FrameLog log;
    log.stopAt = 2;
    platform.SetFrameSink(&log);
    ASSERT_TRUE(platform.CreateWindow(WindowStyle::Borderless));
    platform.WaitForFrame(0);
    EXPECT_FALSE(platform.Finished());
    platform.WaitForFrame(0);
    EXPECT_TRUE(platform.Finished());
    EXPECT_EQ(DrainEvents(platform), std::vector<EventKind>{EventKind::Quit});
    // Neither a further wait nor closing the window may reach the sink once it has refused frame
    // 2.
    platform.WaitForFrame(0);
    platform.DestroyWindow();
    EXPECT_EQ(log.frames, (std::vector<int32_t>{1, 2}));
}

TEST(HeadlessPlatform, PresentKeepsTheClippedFrameAndIgnoresBadOnes) {
    HeadlessPlatform platform;
    std::vector<uint32_t> small(4 * 3, 0xFF123456u);
    // Row 1, column 2 in a buffer of stride 4. It must land at row 1, column 2 of the screen,
    // which fails if rows are stepped by the width of 3 instead of the stride.
    small[1 * 4 + 2] = 0xFFABCDEFu;
    platform.Present({small.data(), 3, 3, 4});  // stride wider than the width
    ASSERT_EQ(platform.Screen().size(), static_cast<size_t>(kClientWidth) * kClientHeight);
    EXPECT_EQ(platform.Screen()[0], 0xFF123456u);
    EXPECT_EQ(platform.Screen()[1 * kClientWidth + 2], 0xFFABCDEFu);
    // Column 3 exists in the buffer only as padding beyond the width, so its colour must not reach
    // the screen; row 3 lies below the view.
    EXPECT_EQ(platform.Screen()[3], 0u);
    EXPECT_EQ(platform.Screen()[3 * kClientWidth], 0u);

    std::vector<uint32_t> huge(static_cast<size_t>(kClientWidth + 10) * (kClientHeight + 10),
                               0xFF00FF00u);
    platform.Present({huge.data(), kClientWidth + 10, kClientHeight + 10, kClientWidth + 10});
    EXPECT_EQ(platform.Screen().back(), 0xFF00FF00u);

    // Each view breaks one rule: null pixels, zero width, negative height, and a stride of 4
    // shorter than the width of 8.
    const FrameView bad[] = {{nullptr, 4, 4, 4},
                             {huge.data(), 0, 4, 4},
                             {huge.data(), 4, -1, 4},
                             {huge.data(), 8, 4, 4}};
    for (const FrameView& view : bad) platform.Present(view);
    EXPECT_EQ(platform.Screen().back(), 0xFF00FF00u);
    // The counter covers calls, not accepted pictures: two good views plus four bad ones.
    EXPECT_EQ(platform.Log().presents, 6);
}

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::path(KEL_BINARY_DIR) / "tests" / "platform" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Files from an earlier run would satisfy or spoil the existence checks, so each test
        // starts with an empty folder named after it.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // Reads a PNG back as 0xRRGGBB values.
    static std::vector<uint32_t> ReadPng(const fs::path& path, int& width, int& height) {
        SDL_Surface* loaded = IMG_Load(path.c_str());
        if (!loaded) return {};
        SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(loaded);
        if (!argb) return {};
        width = argb->w;
        height = argb->h;
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            // The pitch is in bytes and may exceed width * 4, so the row start is found on a byte
            // pointer before the cast.
            const auto* row = reinterpret_cast<const uint32_t*>(
                static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
            for (int x = 0; x < width; ++x) pixels[y * width + x] = row[x] & 0xFFFFFFu;
        }
        SDL_FreeSurface(argb);
        return pixels;
    }
    fs::path folder;
};

TEST_F(CaptureTest, WritesTheChosenFramesAsOpaqueRgb) {
    HeadlessSettings settings;
    settings.frames = 6;
    HeadlessPlatform platform(settings);
    // The interval 4 and the list {1, 3} add up: frames 1 and 3 come from the list, frame 4 from
    // the interval, and 2, 5 and 6 are skipped.
    platform.SetCapture({folder.string(), 4, {1, 3}});
    ASSERT_TRUE(platform.CreateWindow(WindowStyle::Borderless));
    std::vector<uint32_t> frame(static_cast<size_t>(kClientWidth) * kClientHeight);
    while (!platform.Finished()) {
        const auto n = static_cast<uint32_t>(platform.Frame());
        // alpha 0 as text leaves it; the picture must not turn transparent
        std::fill(frame.begin(), frame.end(), 0x00102030u * n);
        // Row 1, column 1 gets three different channel values, so swapped channels or shifted rows
        // would show in the file.
        frame[kClientWidth + 1] = 0xFFFF8001u;
        platform.Present({frame.data(), kClientWidth, kClientHeight, kClientWidth});
        platform.WaitForFrame(0);
    }
    EXPECT_TRUE(platform.CaptureOk());
    for (int32_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const fs::path path = folder / CaptureFileName(n);
        const bool wanted = n == 1 || n == 3 || n == 4;
        ASSERT_EQ(fs::exists(path), wanted);
        if (!wanted) continue;
        int width = 0, height = 0;
        const auto pixels = ReadPng(path, width, height);
        ASSERT_EQ(width, kClientWidth);
        ASSERT_EQ(height, kClientHeight);
        EXPECT_EQ(pixels[0], 0x102030u * n);
        EXPECT_EQ(pixels[kClientWidth + 1], 0xFF8001u);
        EXPECT_EQ(pixels.back(), 0x102030u * n);
    }
    EXPECT_EQ(CaptureFileName(1), "frame-000001.png");
}

TEST_F(CaptureTest, KeepsTheFrameThatClosedTheWindowAndBlackBeforeAnyPresent) {
    HeadlessSettings settings;
    settings.frames = 10;
    HeadlessPlatform platform(settings);
    // An interval of 1 with an empty list captures every frame.
    platform.SetCapture({folder.string(), 1, {}});
    ASSERT_TRUE(platform.CreateWindow(WindowStyle::Borderless));
    platform.WaitForFrame(0);  // frame 1 shows nothing yet
    std::vector<uint32_t> frame(static_cast<size_t>(kClientWidth) * kClientHeight, 0xFF0000FFu);
    platform.Present({frame.data(), kClientWidth, kClientHeight, kClientWidth});
    // Closing writes the unfinished frame 2 with the picture just presented, and no frame 3
    // follows.
    platform.DestroyWindow();
    int width = 0, height = 0;
    // Using at() makes an unreadable file, which gives an empty vector, throw and fail the test
    // instead of reading out of bounds.
    EXPECT_EQ(ReadPng(folder / CaptureFileName(1), width, height).at(5), 0u);
    EXPECT_EQ(ReadPng(folder / CaptureFileName(2), width, height).at(5), 0x0000FFu);
    EXPECT_FALSE(fs::exists(folder / CaptureFileName(3)));
}

TEST_F(CaptureTest, ReportsAFolderThatCannotBeWritten) {
    HeadlessSettings settings;
    settings.frames = 2;
    HeadlessPlatform platform(settings);
    // The capture does not create the folder, so the first frame's write fails and CaptureOk
    // reports it.
    platform.SetCapture({(folder / "missing").string(), 1, {}});
    platform.WaitForFrame(0);
    EXPECT_FALSE(platform.CaptureOk());
}

TEST(HeadlessPlatform, FullScreenFollowsTheDisplaysAnswer) {
    for (const bool works : {true, false}) {
        HeadlessSettings settings;
        settings.fullScreenWorks = works;
        HeadlessPlatform platform(settings);
        const DisplayMode request{1280, 1024, 32, kModeBitsPerPixel | kModeWidth | kModeHeight};
        EXPECT_EQ(platform.TestFullScreen(request), works);
        EXPECT_EQ(platform.EnterFullScreen(request), works);
        // Only a successful EnterFullScreen counts; the TestFullScreen call before it leaves the
        // log at 0.
        EXPECT_EQ(platform.Log().fullScreenEntries, works ? 1 : 0);
    }
}

}  // namespace
}  // namespace kel
