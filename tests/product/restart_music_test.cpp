// A restart while an AHX tune plays on its own thread: the old engine's music stops
// with it, and the fresh engine plays whatever its own scripts start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/app.h"
#include "app/presentation.h"
#include "fixture.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "tests/support/tunes.h"

namespace kel {
namespace {

using namespace kel::testing;

// One held square-wave note at full volume.
std::string SquareTune() {
    const std::vector<uint8_t> bytes = HeldSquareTune(25, 4);
    return {bytes.begin(), bytes.end()};
}

// 16-bit stereo samples of a recorder's canonical WAV file.
std::vector<int16_t> ReadWavSamples(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The canonical header takes 44 bytes; a file shorter than that yields no samples.
    if (bytes.size() < 44) return {};
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

double Rms(const std::vector<int16_t>& samples, double fromSeconds, double toSeconds) {
    const size_t first = size_t(fromSeconds * 44100) * 2;
    const size_t last = std::min(samples.size(), size_t(toSeconds * 44100) * 2);
    double sum = 0;
    for (size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
    return last > first ? std::sqrt(sum / double(last - first)) : 0.0;
}

TEST(RestartWithMusic, OldTuneStopsAndTheFreshScriptsDecide) {
    struct Case {
        const char* what;
        std::string documentAfter;  // kel.txt as the restart finds it
        bool soundAfter;
    };
    const Case cases[] = {
        {"same scripts: the tune starts again", "<PLAYAHX name=held.ahx>Music\r\n", true},
        {"tune taken out: silence", "No music now\r\n", false},
    };
    constexpr int32_t kRestartFrame = 60;
    // The restart comes before frame 60 runs, after 59 frames of 21 ms: 1.239 s into the
    // recording.
    constexpr double kRestartSeconds = (kRestartFrame - 1) * 0.021;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder folder;
        Files files = SamplePresentation();
        // Entry 1 of the sample is kel.txt.
        files[1].second = "<PLAYAHX name=held.ahx>Music\r\n";
        files.push_back({"held.ahx", SquareTune()});
        WriteFolder(folder.path(), files);

        HeadlessSettings settings;
        // 120 frames of 21 ms last 2.52 s, which covers the last measured moment, 2.4 s.
        settings.frames = 120;
        settings.input = {Restart(kRestartFrame)};
        ProbePlatform platform(settings);
        // The folder is not watched, so this edit waits 30 frames for the restart to read it.
        platform.atFrameEnd[30] = [&] { WriteFile(folder.path() / "kel.txt", c.documentAfter); };
        const std::unique_ptr<AudioDevice> device = CreateNullAudioDevice();
        const fs::path wav = folder.path() / "out.wav";
        ASSERT_TRUE(device->StartRecording(wav.string()));
        platform.AttachAudio(device.get());

        StartOptions options;
        options.folder = folder.path().string();
        std::string error;
        ASSERT_TRUE(RunPresentation(platform, options, error)) << error;
        // The device is declared after the platform and so is destroyed first; detaching it leaves
        // the platform no pointer to it.
        platform.AttachAudio(nullptr);
        ASSERT_TRUE(device->StopRecording());

        const std::vector<int16_t> samples = ReadWavSamples(wav);
        // The margins keep the start of the tune and the restart itself out of both measurements:
        // this one covers 0.3 to 1.189 s, the next 1.439 to 2.4 s.
        EXPECT_GT(Rms(samples, 0.3, kRestartSeconds - 0.05), 1000.0);
        const double after = Rms(samples, kRestartSeconds + 0.2, 2.4);
        if (c.soundAfter) {
            EXPECT_GT(after, 1000.0);
        } else {
            // Squares cannot cancel each other out, so a single leftover sample of the old tune in
            // the range would fail this.
            EXPECT_EQ(after, 0.0);
        }
    }
}

}  // namespace
}  // namespace kel
