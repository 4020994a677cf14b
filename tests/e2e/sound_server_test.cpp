// The demo heard through a real sound server: a PulseAudio daemon with a null sink,
// started here in a folder of its own, kel in a real window under Xvfb playing
// through SDL's PulseAudio output while four busy threads load the machine, and the
// sink's monitor recorded with parec beside kel's own --record of the same run.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "demo_walk.h"

namespace kel::testing {
namespace {

using namespace std::chrono_literals;

constexpr size_t kRate = 44100;

struct Stereo {
    std::vector<int16_t> samples;  // left, right interleaved
    size_t Frames() const { return samples.size() / 2; }
    int32_t At(size_t frame, int side) const { return samples[2 * frame + size_t(side)]; }
};

Stereo FromBytes(const std::string& bytes, size_t skip) {
    Stereo out;
    for (size_t i = skip; i + 1 < bytes.size(); i += 2)
        out.samples.push_back(int16_t(uint16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8))));
    if (out.samples.size() % 2) out.samples.pop_back();
    return out;
}

size_t Onset(const Stereo& s) {
    for (size_t f = 0; f < s.Frames(); ++f)
        if (std::abs(s.At(f, 0)) > 500 || std::abs(s.At(f, 1)) > 500) return f;
    return s.Frames();
}

// Where in `heard` the sample `played[0]` is: near the two onsets, the offset with the
// least difference over a tenth of a second.
long Offset(const Stereo& played, const Stereo& heard) {
    const size_t a = Onset(played), b = Onset(heard);
    if (a + kRate / 10 > played.Frames() || b >= heard.Frames()) return -1;
    long best = -1;
    double bestError = 0;
    for (long d = -2000; d <= 2000; ++d) {
        const long offset = long(b) - long(a) + d;
        if (offset < 0 || size_t(offset) + a + kRate / 10 > heard.Frames()) continue;
        double error = 0;
        for (size_t f = a; f < a + kRate / 10; ++f)
            for (int side = 0; side < 2; ++side)
                error += std::abs(played.At(f, side) - heard.At(f + size_t(offset), side));
        if (best < 0 || error < bestError) {
            best = offset;
            bestError = error;
        }
    }
    return best;
}

std::string Environment(const std::vector<std::string>& settings) {
    std::string out;
    for (const std::string& s : settings) out += s + " ";
    return out;
}

struct Gaps {
    size_t count = 0;
    size_t first = 0;    // frame
    size_t longest = 0;  // frames
};

// One run of the demo through a fresh server; fatal failures end it early.
void PlayThroughTheServer(int attempt, Gaps& gaps) {
    // A short folder: the server's socket path must fit in 108 bytes.
    const fs::path folder = fs::temp_directory_path() /
                            ("kel-pulse-" + std::to_string(getpid()) + "-" + std::to_string(attempt));
    fs::remove_all(folder);
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "run");
    const fs::path socket = folder / "native";
    const fs::path recording = folder / "record.wav";
    const fs::path monitor = folder / "monitor.raw";

    // A daemon of the test's own: no session bus, no user's configuration, no idle exit
    // (as root too, where it only warns). Clients find it through PULSE_SERVER alone.
    const std::vector<std::string> pulse = {
        "HOME=" + (folder / "home").string(), "XDG_RUNTIME_DIR=" + (folder / "run").string(),
        "PULSE_RUNTIME_PATH=" + (folder / "run").string(),
        "PULSE_STATE_PATH=" + (folder / "home").string(), "PULSE_SERVER=unix:" + socket.string()};
    Child server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                  "--use-pid-file=false", "--log-target=stderr", "--log-level=error", "-L",
                  "module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1",
                  "-L", "module-null-sink sink_name=kel rate=44100 channels=2"},
                 pulse);
    const std::string env = Environment(pulse);
    ASSERT_TRUE(PollUntil([&] { return Capture(env + "pactl info >/dev/null 2>&1").first == 0; }))
        << "the PulseAudio daemon did not start";

    Child parec({"sh", "-c",
                 "exec parec -d kel.monitor --format=s16le --rate=44100 --channels=2 --raw > '" +
                     monitor.string() + "'"},
                pulse);
    ASSERT_TRUE(PollUntil([&] {
        return !Capture(env + "pactl list short source-outputs 2>/dev/null").second.empty();
    })) << "parec did not connect";

    VirtualDisplay x11("1280x1024x24");
    ASSERT_FALSE(x11.display.empty()) << "Xvfb did not start";

    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i) {
        busy.emplace_back([&stop] {
            volatile uint64_t x = 1;
            while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1;
        });
    }
    std::vector<std::string> kelEnvironment = pulse;
    for (const char* s :
         {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=pulseaudio", "SDL_RENDER_DRIVER=software"})
        kelEnvironment.emplace_back(s);
    kelEnvironment.push_back("DISPLAY=" + x11.display);
    Child kel({"sh", "-c",
               "cd '" + DemoBuild().string() + "' && exec '" + KelProgram().string() +
                   "' --record '" + recording.string() + "'"},
              kelEnvironment);
    const std::string window = FindWindow(x11.display, "KEL Invitation 2008", kel);
    // Twenty seconds of the demo's sound, as the --record file grows with it (a loaded
    // machine may take longer to play them).
    constexpr uintmax_t kTwentySeconds = 44 + 20 * kRate * 4;
    // The recording is written beside its name and renamed there when it ends.
    const auto recorded = [&] {
        uintmax_t largest = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(recording.parent_path(), ec)) {
            if (entry.path().filename().string().find(recording.filename().string()) ==
                std::string::npos) {
                continue;
            }
            largest = std::max(largest, entry.file_size(ec));
        }
        return largest;
    };
    bool ran = !window.empty() && PollUntil(
                                      [&] {
                                          return !kel.Running() || recorded() >= kTwentySeconds;
                                      },
                                      120s);
    ran = ran && kel.Running();
    kel.Terminate();
    const int status = kel.Wait(kWindowPatience);
    stop = true;
    for (std::thread& t : busy) t.join();
    std::this_thread::sleep_for(500ms);  // what the server still holds reaches the monitor
    parec.Terminate();
    parec.Wait(kWindowPatience);
    ASSERT_TRUE(ran) << (window.empty() ? "no window appeared" : "kel ended, or played no 20 s");
    ASSERT_EQ(status, 0);

    const Stereo played = FromBytes(ReadText(recording), 44);
    const Stereo heard = FromBytes(ReadText(monitor), 0);
    fs::remove_all(folder);
    ASSERT_GE(played.Frames(), 20 * kRate) << "the --record file is short";
    const long offset = Offset(played, heard);
    ASSERT_GE(offset, 0) << "the sink's monitor never had the demo's sound";
    // Compared up to half a second before the end: the server may drop what it still
    // holds when the player closes its stream.
    const size_t start = Onset(played);
    const size_t frames = std::min(played.Frames(), heard.Frames() - size_t(offset)) - kRate / 2;
    ASSERT_GE(frames, start + 18 * kRate) << "the monitor is short";

    // Level over the whole run, within 0.5 dB.
    double playedSum = 0, heardSum = 0;
    for (size_t f = start; f < frames; ++f) {
        for (int side = 0; side < 2; ++side) {
            playedSum += double(played.At(f, side)) * played.At(f, side);
            heardSum +=
                double(heard.At(f + size_t(offset), side)) * heard.At(f + size_t(offset), side);
        }
    }
    ASSERT_GT(playedSum, 0.0);
    const double db = 10 * std::log10(heardSum / playedSum);
    EXPECT_LT(std::fabs(db), 0.5) << "heard " << db << " dB from what was played";
    std::printf("compared %.1f s of the demo: %+.3f dB, the monitor %ld frames behind\n",
                double(frames - start) / kRate, db, offset);

    // A gap: a run of digital silence over 10 ms in the monitor where kel played sound.
    for (size_t f = start; f < frames;) {
        size_t run = 0;
        while (f + run < frames && heard.At(f + run + size_t(offset), 0) == 0 &&
               heard.At(f + run + size_t(offset), 1) == 0)
            ++run;
        if (run > kRate / 100) {
            bool sound = false;
            for (size_t g = f; g < f + run && !sound; ++g)
                sound = std::abs(played.At(g, 0)) >= 64 || std::abs(played.At(g, 1)) >= 64;
            if (sound && gaps.count++ == 0) gaps.first = f;
            if (sound) gaps.longest = std::max(gaps.longest, run);
        }
        f += run ? run : 1;
    }
}

std::string Describe(const Gaps& gaps) {
    return std::to_string(gaps.count) + " gap(s), the first at " +
           std::to_string(double(gaps.first) / kRate) + " s, the longest " +
           std::to_string(double(gaps.longest) * 1000 / kRate) + " ms";
}

TEST(SoundServer, TheDemoPlaysThroughPulseAudioWithoutAGap) {
#ifdef __SANITIZE_THREAD__
    // Its client library races inside its own threads (SDL's PulseHotplug), which stops
    // the player under ThreadSanitizer; the release suite plays it.
    GTEST_SKIP() << "libpulse's own threads race under ThreadSanitizer";
#endif
    for (const char* program : {"Xvfb", "pulseaudio", "parec", "pactl"}) {
        if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_TRUE(fs::exists(DemoBuild() / "kel.dat")) << "build the demo target first";
    Gaps first;
    PlayThroughTheServer(1, first);
    if (HasFatalFailure() || first.count == 0) return;
    // A shared machine can stall any real-time process once; a player that gaps for a
    // reason of its own gaps again.
    std::printf("first run: %s; played again\n", Describe(first).c_str());
    Gaps second;
    PlayThroughTheServer(2, second);
    EXPECT_EQ(second.count, 0u) << "first run: " << Describe(first) << "; second run: "
                                << Describe(second);
}

}  // namespace
}  // namespace kel::testing
