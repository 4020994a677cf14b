// The threads of the playing demo: the main thread, SDL's audio thread and the one
// worker the program creates for background work. No layer below the program starts a
// thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/presentation.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "platform/worker.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

// The threads of this process as Linux lists them; 0 where it does not.
int ThreadCount() {
    std::error_code ec;
    int count = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return ec ? 0 : count;
}

// Notes the most threads seen at the end of any frame.
class CountingPlatform final : public HeadlessPlatform {
  public:
    using HeadlessPlatform::HeadlessPlatform;
    void WaitForFrame(uint32_t dueTick) override {
        most = std::max(most, ThreadCount());
        HeadlessPlatform::WaitForFrame(dueTick);
    }
    int most = 0;
};

TEST(Threads, ThePlayingDemoRunsOnTheMainThreadSdlsAudioThreadAndTheWorker) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer's runtime starts a thread of its own in the player";
#endif
#if !defined(KEL_HAVE_DEMO)
    GTEST_SKIP() << "this build packs no demo";
#endif
    const fs::path demo = fs::path(KEL_BINARY_DIR) / "demo" / "kel.dat";
    ASSERT_TRUE(fs::exists(demo)) << "build the demo target first";
    if (ThreadCount() == 0) GTEST_SKIP() << "no /proc/self/task here";
    // Alone, or with a sanitizer's own thread beside it.
    const int alone = ThreadCount();
    ASSERT_LE(alone, 2);
    std::string error;
    // SDL's dummy driver plays in real time on an audio thread of its own, as a sound
    // card's does.
    const std::unique_ptr<AudioDevice> audio = CreateSdlAudioDevice(error);
    if (!audio) GTEST_SKIP() << error;
    HeadlessSettings settings;
    settings.frames = 1500;
    settings.epoch = 1785000000;
    // Pages with each kind of music, back, the next document, and a restart.
    ASSERT_TRUE(
        ParseInputScript("60 move 60 310\n80 click 60 310\n200 key 39\n260 key 39\n"
                         "330 click 60 420\n460 click 60 470\n650 rclick\n"
                         "710 click 60 360\n900 restart\n1100 key 39\n",
                         settings.input, error))
        << error;
    CountingPlatform platform(std::move(settings));
    platform.AttachAudio(audio.get());
    {
        BackgroundWork work(WorkMode::Thread, true);
        platform.AttachWork(&work);
        StartOptions options;
        options.dataFile = demo.string();
        EXPECT_TRUE(RunPresentation(platform, options, error)) << error;
        platform.AttachWork(nullptr);
    }
    platform.AttachAudio(nullptr);
    EXPECT_EQ(platform.most, alone + 2) << "the main thread, SDL's audio thread and the worker";
}

}  // namespace
}  // namespace kel
