// The ahx2wav tool, run as a separate process on tunes written here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "music/ahx/ahx.h"
#include "song.h"
#include "tune_support.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class Ahx2Wav : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the directory name keeps test processes that run at the same time from
        // overwriting or removing each other's files.
        dir = fs::path(KEL_BINARY_DIR) / "tests" / "ahx" / ("ahx2wav-" + std::to_string(getpid()));
        fs::create_directories(dir);
        tool = (fs::path(KEL_BINARY_DIR) / "tools" / "ahx2wav" / "ahx2wav").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const fs::path path = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the tool is started on the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // istreambuf_iterator takes raw bytes and skips no whitespace. A file that cannot be
        // opened gives an empty vector, which the size checks of the callers then catch.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs the tool; returns its exit code and what it printed.
    int Run(const std::string& args, std::string& output) {
        // The command goes through the shell, so callers put single quotes around each path in
        // args. Standard error is merged into the pipe because the tests also look at the tool's
        // messages.
        const std::string command = "'" + tool + "' " + args + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        // A negative result cannot be mistaken for an exit code, which lies in 0 to 255. The same
        // value stands for a tool ended by a signal.
        if (!pipe) return -1;
        output.clear();
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
        // pclose waits for the tool to end and returns a wait status, which has to be unpacked to
        // get the exit code.
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir;
    std::string tool;
};

// Reads n bytes, at most 4, as a little-endian number by starting from the last one: 44 AC 00 00
// becomes 0xAC44, or 44100. The caller must make sure that at + n lies within b.
uint32_t Le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// What the tool must produce: blocks rendered in process, converted, cut to length.
Bytes RenderInProcess(const Bytes& module, int32_t subsong, int32_t bits, size_t samples) {
    AhxSequencer seq;
    seq.PrepareWaveforms(&test::SharedBank());
    EXPECT_TRUE(seq.LoadTune(module.data(), module.size()));
    EXPECT_TRUE(seq.StartSubsong(subsong));
    PcmOutput out;
    EXPECT_TRUE(out.Configure(44100, bits, 2, 1.0f));
    out.sequencer = &seq;
    Bytes pcm;
    // Two bytes for each sum are enough for 16-bit output. With 8 bits only part of the block is
    // filled, so the loop appends just the n bytes that ConvertSums reports.
    Bytes block(out.mixBuffer.size() * 2);
    const size_t width = static_cast<size_t>(bits / 8);
    // Only whole blocks can be rendered, so the loop may run past the wanted length and the resize
    // below cuts off the rest.
    while (pcm.size() < samples * width) {
        out.RenderBlock();
        const size_t n =
            ConvertSums(out.mixBuffer.data(), out.mixBuffer.size(), bits, block.data());
        pcm.insert(pcm.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    pcm.resize(samples * width);
    return pcm;
}

TEST_F(Ahx2Wav, RendersTheDemoTuneAudiblyAndRepeatably) {
    const Bytes module = MakeDemoTune();
    const std::string in = Write("demo.ahx", module);
    std::string output;
    ASSERT_EQ(Run("'" + in + "' -o '" + (dir / "a.wav").string() + "' --seconds 20", output), 0)
        << output;
    ASSERT_EQ(Run("'" + in + "' -o '" + (dir / "b.wav").string() + "' --seconds 20", output), 0)
        << output;
    const Bytes a = Read((dir / "a.wav").string());
    EXPECT_EQ(Read((dir / "b.wav").string()), a);

    // A 44-byte header and 20 seconds of mono 16-bit samples: 44 + 1764000 = 1764044 bytes.
    ASSERT_EQ(a.size(), 44u + 20 * 44100 * 2);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "RIFF");
    // The RIFF size field leaves out the tag and the field itself, 8 bytes together.
    EXPECT_EQ(Le(a, 4, 4), a.size() - 8);
    EXPECT_EQ(std::string(a.begin() + 8, a.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le(a, 20, 2), 1u);      // PCM
    EXPECT_EQ(Le(a, 22, 2), 1u);      // mono
    EXPECT_EQ(Le(a, 24, 4), 44100u);  // rate
    EXPECT_EQ(Le(a, 28, 4), 88200u);  // bytes a second
    EXPECT_EQ(Le(a, 34, 2), 16u);
    EXPECT_EQ(std::string(a.begin() + 36, a.begin() + 40), "data");
    EXPECT_EQ(Le(a, 40, 4), 20u * 44100 * 2);
    EXPECT_EQ(Bytes(a.begin() + 44, a.end()), RenderInProcess(module, 0, 16, 20 * 44100));

    // Audible in every second, and never at full scale.
    for (size_t second = 0; second < 20; ++second) {
        double energy = 0;
        int32_t peak = 0;
        for (size_t k = 0; k < 44100; ++k) {
            // Le returns an unsigned value, so the cast to int16_t restores the sign: 0xFFFF is
            // read as 65535 and becomes -1.
            const int32_t v = static_cast<int16_t>(Le(a, 44 + 2 * (second * 44100 + k), 2));
            energy += double(v) * v;
            peak = std::max(peak, std::abs(v));
        }
        // The root mean square over one second. Testing each second apart catches a tune that
        // falls silent halfway, which an average over the whole file could hide.
        EXPECT_GT(std::sqrt(energy / 44100), 1000.0) << "second " << second;
        EXPECT_LT(peak, 32767) << "second " << second;
    }
}

TEST_F(Ahx2Wav, OptionsForLengthSubsongAndDepth) {
    const Bytes module = MakeDemoTune();
    const std::string in = Write("demo.ahx", module);
    const std::string out = (dir / "o.wav").string();
    std::string output;
    ASSERT_EQ(Run("'" + in + "' -o '" + out + "' --seconds 0.5 --subsong 1 --bits 8", output), 0)
        << output;
    const Bytes wav = Read(out);
    // Half a second is 22050 samples, and at 8 bits each takes one byte.
    ASSERT_EQ(wav.size(), 44u + 22050);
    EXPECT_EQ(Le(wav, 34, 2), 8u);
    EXPECT_EQ(Le(wav, 28, 4), 44100u);
    EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), RenderInProcess(module, 1, 8, 22050));
    // Shows that the two sub-songs differ; if they were equal, the comparison above would pass
    // even with --subsong ignored.
    EXPECT_NE(RenderInProcess(module, 1, 8, 22050), RenderInProcess(module, 0, 8, 22050));

    ASSERT_EQ(Run("'" + in + "' -o '" + out + "'", output), 0) << output;
    EXPECT_EQ(Read(out).size(), 44u + 60 * 44100 * 2) << "60 seconds by default";
}

TEST_F(Ahx2Wav, FailuresPrintOneLineAndExit1) {
    const std::string good = Write("demo.ahx", MakeDemoTune());
    Bytes truncated = MakeDemoTune();
    truncated.resize(100);
    const std::string out = (dir / "x.wav").string();
    // A run of the tool that has to fail; mentions is a piece of text its message must contain.
    struct Case {
        const char* name;
        std::string args;
        const char* mentions;
    };
    // The Write calls run while this list is built, so all input files exist before the first run.
    const std::vector<Case> cases = {
        {"not a module",
         "'" +
             Write("text.ahx", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!',
                                     '!', '!', '!'}) +
             "' -o '" + out + "'",
         "THX"},
        {"too short", "'" + Write("short.ahx", Bytes{'T', 'H', 'X'}) + "' -o '" + out + "'",
         "shorter"},
        {"truncated", "'" + Write("cut.ahx", truncated) + "' -o '" + out + "'", "truncated"},
        {"missing file", "'" + (dir / "none.ahx").string() + "' -o '" + out + "'", "none.ahx"},
        {"no such sub-song", "'" + good + "' -o '" + out + "' --subsong 5", "sub-song 5"},
        {"bad bits", "'" + good + "' -o '" + out + "' --bits 12", "--bits"},
        {"bad seconds", "'" + good + "' -o '" + out + "' --seconds -1", "--seconds"},
        {"no output", "'" + good + "'", "usage"},
        {"unwritable output", "'" + good + "' -o '" + (dir / "no" / "dir.wav").string() + "'",
         "dir.wav"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Run(c.args, output), 1) << c.name;
        // Run collects both output streams, so one newline in total means the message is the only
        // thing printed.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << c.name << ": " << output;
        EXPECT_NE(output.find(c.mentions), std::string::npos) << c.name << ": " << output;
        // Nearly all cases name the same output path, so a file left by one failed run would also
        // make the later cases fail. The unwritable case aims at a directory that does not exist.
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
}

}  // namespace
}  // namespace kel
