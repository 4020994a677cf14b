// Reading video files back through the ffprobe and ffmpeg programs, so the checks
// do not share the writer's view of the library.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_support.h"

namespace kel::testing {

// Whether the build made the video module (it found FFmpeg's libraries).
inline constexpr bool kVideoModuleBuilt = sizeof(KEL_VIDEO_MODULE) > 1;

inline std::filesystem::path VideoTestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder = std::filesystem::path(KEL_BINARY_DIR) / "tests" / "video" /
                  (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string Quote(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// One stream as ffprobe reports it: its key=value lines.
using ProbedStream = std::map<std::string, std::string>;

// The streams of a file, counting its frames by decoding them; empty when ffprobe fails.
inline std::vector<ProbedStream> ProbeStreams(const std::filesystem::path& file) {
    const auto [status, text] =
        Capture("ffprobe -v error -count_frames -show_streams " + Quote(file) + " 2>&1");
    std::vector<ProbedStream> streams;
    if (status != 0) return streams;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") streams.emplace_back();
        const size_t eq = line.find('=');
        if (!streams.empty() && eq != std::string::npos)
            streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return streams;
}

inline const ProbedStream* StreamOfType(const std::vector<ProbedStream>& streams,
                                        const std::string& type) {
    for (const ProbedStream& s : streams)
        if (s.count("codec_type") && s.at("codec_type") == type) return &s;
    return nullptr;
}

inline double Number(const ProbedStream& stream, const std::string& key) {
    const auto it = stream.find(key);
    return it == stream.end() ? std::nan("") : std::atof(it->second.c_str());
}

// Where the file's last stream ends, in seconds.
inline double EndTime(const std::filesystem::path& file) {
    const auto [status, text] = Capture(
        "ffprobe -v error -show_entries format=start_time,duration -of csv=p=0 " + Quote(file));
    const size_t comma = text.find(',');
    if (status != 0 || comma == std::string::npos) return std::nan("");
    return std::atof(text.c_str()) + std::atof(text.c_str() + comma + 1);
}

// Presentation times of the video frames, in seconds, in decoding order of output.
inline std::vector<double> FrameTimes(const std::filesystem::path& file) {
    const auto [status, text] =
        Capture("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                Quote(file) + " 2>&1");
    std::vector<double> times;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    return times;
}

// Decodes the sound into 16-bit stereo at 44,100 Hz. On the file's clock: sample 0
// is time 0, whatever the container's start, so it lines up with the frame times.
inline std::vector<int16_t> DecodeSound(const std::filesystem::path& file,
                                        const std::filesystem::path& folder) {
    const std::filesystem::path raw = folder / "decoded.pcm";
    const int status = std::system(("ffmpeg -v error -y -copyts -i " + Quote(file) +
                                    " -map 0:a -af aresample=async=1:first_pts=0 -f s16le "
                                    "-ac 2 -ar 44100 " +
                                    Quote(raw))
                                       .c_str());
    std::vector<int16_t> samples;
    if (status != 0) return samples;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
    return samples;
}

// Frame `index` (from 0) decoded to a PNG as a player shows it: studio-range BT.709.
inline std::filesystem::path DecodeFrame(const std::filesystem::path& file, int index,
                                         const std::filesystem::path& folder) {
    const std::filesystem::path png = folder / ("decoded-" + std::to_string(index) + ".png");
    const std::string filter = "select=eq(n\\," + std::to_string(index) +
                               "),scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+"
                               "full_chroma_int+bicubic,format=rgb24";
    std::system(
        ("ffmpeg -v error -y -i " + Quote(file) + " -vf '" + filter + "' -frames:v 1 " + Quote(png))
            .c_str());
    return png;
}

// Peak signal-to-noise ratio of two pictures over the three colours, in dB; 0 when
// they differ in size.
inline double Psnr(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const double d =
                double((a.rgb[i] >> shift) & 0xFF) - double((b.rgb[i] >> shift) & 0xFF);
            sum += d * d;
        }
    }
    const double mse = sum / (3.0 * double(a.rgb.size()));
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The same over the pictures' BT.709 luma, which carries the edges of text.
inline double LumaPsnr(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
    const auto luma = [](uint32_t rgb) {
        return 0.2126 * double((rgb >> 16) & 0xFF) + 0.7152 * double((rgb >> 8) & 0xFF) +
               0.0722 * double(rgb & 0xFF);
    };
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = luma(a.rgb[i]) - luma(b.rgb[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.rgb.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kel::testing
