// ahx2wav FILE.ahx -o FILE.wav [--seconds S] [--subsong N] [--bits 16|8]
//
// Renders a tune block after block exactly as the wave-out pump does (44,100 Hz,
// blocks of two fiftieths, sums converted as a queued block is) into a mono WAV.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <kel_build_info.h>
#include "music/ahx/ahx.h"
#include "platform/system.h"

namespace {

// Turns an AHX module into a WAV file in one pass: main reads the options, ReadFile loads the
// module, the sequencer takes the tune and sub-song, and the mixer pulls blocks from it until the
// asked length is full. The samples are gathered in memory first, because the header carries their
// size and goes out ahead of them. Helpers report a fault as text in a string, and main passes it
// to Fail, whose result is the exit status.
constexpr int32_t kSampleRate = 44100;
constexpr int32_t kBlockFrames = 2;
// Also keeps the sizes in the header within 32 bits: 3600 s of 16-bit samples are 317,520,000
// bytes.
constexpr double kMaxSeconds = 3600.0;
constexpr long kMaxModuleBytes = 16L << 20;

int Fail(const std::string& message) {
    std::fprintf(stderr, "ahx2wav: %s\n", message.c_str());
    return 1;
}

// Lowest byte first, whatever the machine's own order: 44100 is 0xAC44 and goes out as 44 AC 00
// 00.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> WavHeader(uint32_t dataBytes, int32_t bits) {
    std::vector<uint8_t> h;
    auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field, so of the 44 header bytes 36 count,
    // plus the samples.
    PutLe(h, 36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    PutLe(h, 16, 4);
    PutLe(h, 1, 2);  // PCM
    PutLe(h, 1, 2);  // mono
    PutLe(h, kSampleRate, 4);
    // Bytes a second, then bytes per sample frame: 88200 and 2 for 16 bits, 44100 and 1 for 8.
    PutLe(h, kSampleRate * bits / 8, 4);
    PutLe(h, bits / 8, 2);
    PutLe(h, bits, 2);
    tag("data");
    PutLe(h, dataBytes, 4);
    return h;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    // A FIFO or a device would wait for a writer or never end.
    std::error_code ec;
    const std::filesystem::file_status status =
        std::filesystem::status(kel::PathFromUtf8(path), ec);
    // A path that does not exist passes this check, so that the open below can give the system's
    // own reason.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        why = path + ": not a regular file";
        return false;
    }
    std::FILE* f = kel::OpenFile(path, "rb");
    if (!f) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Checked after each chunk, so an oversized file costs at most 16 MiB plus one chunk of
        // memory.
        if (bytes.size() > static_cast<size_t>(kMaxModuleBytes)) {
            std::fclose(f);
            why = path + ": too large for an AHX module";
            return false;
        }
    }
    // fread gives 0 at the end of the file and on an error alike. The stream has to be asked
    // before fclose ends it.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) why = path + ": read error";
    return !failed;
}

bool ParseNumber(const char* text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    // The whole text must be a number, so "60s" and "" fail. strtod also accepts "nan", which
    // would slip through the callers' range checks, since comparisons with it are false.
    return errno == 0 && end != text && *end == '\0' && std::isfinite(value);
}

}  // namespace

int main(int argc, char** argv) {
    kel::UseUtf8Console();
    const char* usage =
        "usage: ahx2wav FILE.ahx -o FILE.wav [--seconds S] [--subsong N] [--bits 16|8] | "
        "--help | --version | --licence";
    std::string input, output;
    double seconds = 60.0;
    int32_t subsong = 0;
    int32_t bits = 16;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that comes last without its value matches no branch that needs one and ends in
        // the usage message, as does a second input name.
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (arg == "-o" && hasValue) {
            output = argv[++i];
        } else if (arg == "--seconds" && hasValue) {
            if (!ParseNumber(argv[++i], number) || number <= 0 || number > kMaxSeconds)
                return Fail("--seconds wants a length above 0 and at most 3600");
            seconds = number;
        } else if (arg == "--subsong" && hasValue) {
            if (!ParseNumber(argv[++i], number) || number < 0 || number > 255 ||
                number != std::floor(number))
                return Fail("--subsong wants a whole number 0-255");
            subsong = static_cast<int32_t>(number);
        } else if (arg == "--bits" && hasValue) {
            const std::string value = argv[++i];
            if (value != "16" && value != "8") return Fail("--bits wants 16 or 8");
            bits = value == "16" ? 16 : 8;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n", usage);
            return 0;
        } else if (arg == "--version") {
            kel::PrintVersion("ahx2wav");
            return 0;
        } else if (arg == "--licence" || arg == "--license") {
            kel::PrintNotices();
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
            input = arg;
        } else {
            return Fail(usage);
        }
    }
    if (input.empty() || output.empty()) return Fail(usage);

    std::vector<uint8_t> module;
    std::string why;
    if (!ReadFile(input, module, why)) return Fail(why);

    kel::AhxSequencer sequencer;
    sequencer.PrepareWaveforms();
    kel::TuneError error = kel::TuneError::None;
    if (!sequencer.LoadTune(module.data(), module.size(), &error))
        return Fail(input + ": " + kel::TuneErrorText(error));
    if (!sequencer.StartSubsong(subsong)) {
        return Fail(input + ": no sub-song " + std::to_string(subsong) + " (the tune has " +
                    std::to_string(sequencer.tune.subsongCount) + ")");
    }

    kel::PcmOutput mixer;
    if (!mixer.Configure(kSampleRate, bits, kBlockFrames, 1.0f)) return Fail("mixer setup failed");
    // The mixer holds a plain pointer. The sequencer is declared before it and so outlives it.
    mixer.sequencer = &sequencer;

    // Rounded to the nearest sample. A length such as 0.00001 s gives 0 samples: the loop does not
    // run and the file is a bare header.
    const size_t total = static_cast<size_t>(std::llround(seconds * kSampleRate));
    const size_t bytesPerSample = static_cast<size_t>(bits / 8);
    std::vector<uint8_t> pcm(total * bytesPerSample);
    std::vector<uint8_t> block(mixer.mixBuffer.size() * bytesPerSample);
    for (size_t done = 0; done < total;) {
        mixer.RenderBlock();
        kel::ConvertSums(mixer.mixBuffer.data(), mixer.mixBuffer.size(), bits, block.data());
        // The last block is cut to fit. With blocks of 1764 samples, half a second, 22050 samples,
        // takes 12 whole blocks and 882 samples of the thirteenth.
        const size_t take = std::min(mixer.mixBuffer.size(), total - done);
        std::memcpy(pcm.data() + done * bytesPerSample, block.data(), take * bytesPerSample);
        done += take;
    }

    const std::vector<uint8_t> header = WavHeader(static_cast<uint32_t>(pcm.size()), bits);
    // Beside the target first: a full disk leaves the earlier file, never a cut one.
    std::optional<kel::OutputFile> out = kel::OutputFile::CreateReplacement(output, false, why);
    if (!out) return Fail(why);
    out->Write(header.data(), header.size());
    out->Write(pcm.data(), pcm.size());
    if (!out->Commit(why)) return Fail(why);
    return 0;
}
