// The `kel` program's options: the player, and the headless runner the tests use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace kel {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool licence = false;  // --licence or --license: the notices
    bool headless = false;
    StartOptions start;
    std::string recordFile;   // --record or --wav
    bool slicedWork = false;  // background work in slices between frames, not on a thread
    // Headless runs.
    int32_t frames = 0;
    uint32_t msPerFrame = 21;
    std::optional<uint32_t> startMs;
    std::optional<int64_t> epoch;  // default: now
    std::string inputFile;
    int32_t pngEvery = 0;
    std::vector<int32_t> pngAt;
    std::string outFolder;
    std::string videoFile;
    std::optional<int32_t> quality;  // default: the video codec's own
};

// The arguments after the program name. False with a one-line message on bad use.
bool ParseCommandLine(std::span<const std::string_view> args, CommandLine& line,
                      std::string& error);

std::string UsageText();

}  // namespace kel
