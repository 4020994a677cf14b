// Recording a headless run into a video file: the frames the headless platform
// ends, the sound the audio device plays, and on a terminal a progress bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/platform.h"
#include "video/video.h"

namespace kel {

struct VideoProgress {
    int64_t frames = 0;       // done
    int64_t totalFrames = 0;  // the run's length; a presentation may close sooner
    int32_t msPerFrame = 21;
    double seconds = 0;  // wall-clock time since recording began
    int64_t bytes = 0;
};

// "[########------------]  1234/2857 frames  0:25.9 of 1:00.0  2.4x  0:12 left"
std::string ProgressLine(const VideoProgress& progress);
// "wrote "run.mp4": 2857 frames, 1:00.0 of H.264 and AAC in MP4, 12.3 MB in 25.1 s (2.4x)"
std::string SummaryLine(const std::string& path, const std::string& description,
                        const VideoProgress& progress);

class VideoRecording final : public FrameSink, public AudioTap {
  public:
    // Opens the file before the run begins; null with a one-line message. With a
    // `terminal`, shows the progress there and a summary line at the end.
    static std::unique_ptr<VideoRecording> Open(const VideoSettings& settings, int32_t totalFrames,
                                                std::FILE* terminal, std::string& error);

    bool TakeFrame(int32_t frame, const FrameView& view) override;
    void TakeSamples(const int16_t* samples, int32_t frames) override;
    // Completes the file; false with a one-line reason.
    bool Finish(std::string& error);

  private:
    VideoRecording(std::unique_ptr<VideoWriter> writer, const VideoSettings& settings,
                   int32_t totalFrames, std::FILE* terminal);
    VideoProgress Progress() const;

    std::unique_ptr<VideoWriter> writer_;
    std::string path_;
    std::FILE* terminal_ = nullptr;
    int32_t msPerFrame_ = 21;
    int32_t totalFrames_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastShown_;
    bool barShown_ = false;
};

}  // namespace kel
