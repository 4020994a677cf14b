// Video files of a run: frames of 32-bit pixels (bytes B, G, R, A; the fourth is
// ignored) and 16-bit stereo sound at 44,100 Hz in; an MP4 (H.264 in yuv420p and
// AAC) or a WebM or Matroska file (VP9, or AV1 where the library lacks VP9, and
// Opus) out, through FFmpeg's libraries. Those live in a module of their own,
// kel-video-ffmpeg.so, loaded by the first Open, so a run that writes no video never
// loads them. A build without them, or a program whose module is missing, keeps this
// interface: opening a file then fails with a message saying so.
//
// Frame N (from 0) shows from N x msPerFrame ms. The sound runs from 0 and is
// padded with silence to the end of the last frame, so picture and sound end together.
// A writer is used from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

enum class VideoContainer : uint8_t { Mp4, WebM, Matroska };

// The container a file name asks for by its extension (in any letter case); none
// for other names.
std::optional<VideoContainer> VideoContainerFromName(std::string_view path);

// The writer module, loaded once and kept for the rest of the process.
struct VideoModule;

// The module this program uses, found beside the program's own file or in the
// installed module folder relative to it (never where the environment points); null
// with a one-line message saying what is missing and where it was looked for.
const VideoModule* ProgramVideoModule(std::string& error);
// The module in the file `path`; null with a one-line message naming it.
const VideoModule* LoadVideoModule(const std::string& path, std::string& error);

// Whether this build writes videos at all: false when it was built without FFmpeg's
// libraries, so its help offers no --video.
bool VideoBuilt();

// Whether this program's module loads (and FFmpeg's libraries with it).
bool VideoSupported();

struct VideoSettings {
    std::string path;
    int32_t width = 1280;
    int32_t height = 1024;
    int32_t msPerFrame = 21;  // 1000 / msPerFrame frames a second
    // The video codec's own constant-quality number (lower is better: H.264 0-51,
    // VP9 and AV1 0-63); none for the codec's default (H.264 18).
    std::optional<int32_t> quality;
    // The FFmpeg video encoder by name ("libsvtav1"); empty: the container's first
    // that the library has.
    std::string videoEncoder;
};

struct VideoStats {
    int64_t frames = 0;       // pictures given
    int64_t audioFrames = 0;  // stereo sample frames given
    int64_t bytes = 0;        // written to the file so far
};

class VideoWriter {
  public:
    // Creates the file, opens the codecs and writes the header, through the program's
    // module. Null with a one-line message naming the file, the extension or the codec
    // at fault, or the module that is missing.
    static std::unique_ptr<VideoWriter> Open(const VideoSettings& settings, std::string& error);
    // The same through `module`.
    static std::unique_ptr<VideoWriter> Open(const VideoModule& module,
                                             const VideoSettings& settings, std::string& error);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // One picture of width x height pixels, rows top-down, `stride` pixels apart.
    bool AddFrame(const uint32_t* pixels, int32_t stride);
    // `frames` stereo frames, left and right interleaved.
    bool AddAudio(const int16_t* samples, int32_t frames);
    // Pads the sound, drains the encoders and completes the file; false when a
    // write failed at any point (Error says why).
    bool Finish();

    const std::string& Error() const;
    VideoStats Stats() const;
    // "H.264 and AAC in MP4", for messages.
    const std::string& Description() const;

    struct State;

  private:
    explicit VideoWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kel
