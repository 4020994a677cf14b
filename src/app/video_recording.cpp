/*
 * Feeds the frames and sound of a run to a video writer and reports progress as text. Open creates
 * the writer before the recording object exists, TakeFrame and TakeSamples then pass data on, and
 * Finish completes the file. Progress combines the writer's counts with the wall clock into one
 * snapshot, which ProgressLine turns into the bar and SummaryLine into the closing line. Without a
 * terminal nothing is printed, but the recording is the same.
 */
#include "app/video_recording.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

constexpr int32_t kBarWidth = 24;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// "1:05.3": minutes, seconds and tenths.
std::string VideoTime(double seconds) {
    // Rounding to whole tenths before splitting lets the carry reach the minutes: 59.96 s becomes
    // 600 tenths and prints "1:00.0", not "0:60.0".
    const int64_t tenths = std::llround(std::max(0.0, seconds) * 10);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

// "0:12", "1:02:03": whole seconds.
std::string ClockTime(double seconds) {
    const int64_t whole = std::llround(std::max(0.0, seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                      static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60));
    }
    return text;
}

double VideoSeconds(int64_t frames, int32_t msPerFrame) {
    return double(frames) * msPerFrame / 1000.0;
}

std::string Speed(const VideoProgress& p) {
    // Without elapsed time or frames there is no ratio to give. Otherwise 2857 frames of 21 ms,
    // about 60.0 s of video, made in 25.1 s give "2.4x".
    if (p.seconds <= 0 || p.frames == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fx", VideoSeconds(p.frames, p.msPerFrame) / p.seconds);
    return text;
}

}  // namespace

std::string ProgressLine(const VideoProgress& p) {
    // At least 1, since the total is a divisor below.
    const int64_t total = std::max<int64_t>(p.totalFrames, 1);
    const int64_t done = std::clamp<int64_t>(p.frames, 0, total);
    // Multiplying before dividing keeps the integer precision: 1234 of 2857 frames give 29616 /
    // 2857, so 10 marks. Rounding down fills the bar only when done equals total.
    const int32_t filled = int32_t(done * kBarWidth / total);
    std::string line = "[";
    line.append(size_t(filled), '#');
    line.append(size_t(kBarWidth - filled), '-');
    line += "]  ";
    line += std::to_string(done) + "/" + std::to_string(total) + " frames  ";
    line += VideoTime(VideoSeconds(done, p.msPerFrame)) + " of " +
            VideoTime(VideoSeconds(total, p.msPerFrame)) + "  ";
    line += Speed(p) + "  ";
    if (done == 0) return line + "-:-- left";
    // Average time per finished frame times the frames remaining: 10 s for 1000 of 3000 frames
    // leaves "0:20".
    return line + ClockTime(p.seconds / double(done) * double(total - done)) + " left";
}

std::string SummaryLine(const std::string& path, const std::string& description,
                        const VideoProgress& p) {
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", double(p.bytes) / 1e6);
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", p.seconds);
    return "wrote \"" + path + "\": " + std::to_string(p.frames) + " frames, " +
           VideoTime(VideoSeconds(p.frames, p.msPerFrame)) + " of " + description + ", " + size +
           " in " + took + " (" + Speed(p) + ")";
}

std::unique_ptr<VideoRecording> VideoRecording::Open(const VideoSettings& settings,
                                                     int32_t totalFrames, std::FILE* terminal,
                                                     std::string& error) {
    std::unique_ptr<VideoWriter> writer = VideoWriter::Open(settings, error);
    if (!writer) return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<VideoRecording>(
        new VideoRecording(std::move(writer), settings, totalFrames, terminal));
}

// lastShown_ copies start_, so it relies on start_ being declared first in the class. It also
// holds back the first bar until a full kRedrawInterval has passed.
VideoRecording::VideoRecording(std::unique_ptr<VideoWriter> writer, const VideoSettings& settings,
                               int32_t totalFrames, std::FILE* terminal)
    : writer_(std::move(writer)),
      path_(settings.path),
      terminal_(terminal),
      msPerFrame_(settings.msPerFrame),
      totalFrames_(totalFrames),
      start_(std::chrono::steady_clock::now()),
      lastShown_(start_) {}

VideoProgress VideoRecording::Progress() const {
    const VideoStats stats = writer_->Stats();
    VideoProgress p;
    p.frames = stats.frames;
    p.totalFrames = totalFrames_;
    p.msPerFrame = msPerFrame_;
    p.bytes = stats.bytes;
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return p;
}

bool VideoRecording::TakeFrame(int32_t /*frame*/, const FrameView& view) {
    if (view.width != kClientWidth || view.height != kClientHeight) return false;
    if (!writer_->AddFrame(view.pixels, view.stride)) return false;
    if (!terminal_) return true;
    const auto now = std::chrono::steady_clock::now();
    // The frame is already with the writer here; only the redraw is skipped, so the result is
    // still true.
    if (now - lastShown_ < kRedrawInterval) return true;
    lastShown_ = now;
    // The carriage return overwrites the previous bar, and the escape sequence erases what a
    // longer one left behind.
    std::fprintf(terminal_, "\r%s\x1b[K", ProgressLine(Progress()).c_str());
    std::fflush(terminal_);
    barShown_ = true;
    return true;
}

void VideoRecording::TakeSamples(const int16_t* samples, int32_t frames) {
    // A failure shows at the next frame, which then stops the run.
    writer_->AddAudio(samples, frames);
}

bool VideoRecording::Finish(std::string& error) {
    const bool ok = writer_->Finish();
    // Done on failure too, so that the next message does not land on the bar's line. A run too
    // short to draw one has nothing to erase.
    if (terminal_ && barShown_) std::fputs("\r\x1b[K", terminal_);
    if (!ok) {
        error = writer_->Error();
        return false;
    }
    if (terminal_) {
        // Progress is taken after the writer has finished, so the time shown includes completing
        // the file.
        std::fprintf(terminal_, "kel: %s\n",
                     SummaryLine(path_, writer_->Description(), Progress()).c_str());
    }
    return true;
}

}  // namespace kel
