/*
 * Runs the platform interface in memory, with a clock that a waiting caller moves by one fixed
 * step. Scripted events enter a queue when their frame begins, PollEvent hands them out, and
 * Present copies pixels into a packed screen buffer. WaitForFrame then closes the frame, passing
 * that buffer to the PNG writer and the sink, before it advances audio, frame number and tick.
 * Closing the window also closes the current frame, and a shared frame marker keeps it from being
 * delivered twice.
 */
#include <algorithm>
#include <cstdio>

#include "platform/audio.h"
#include "platform/platform.h"

namespace kel {

// With `every` 10 and `at` holding 3, frames 3, 10, 20 and so on are wanted. The test for above 0
// also keeps the remainder from dividing by zero.
bool CaptureSettings::Wants(int32_t frame) const {
    if (folder.empty()) return false;
    if (every > 0 && frame % every == 0) return true;
    return std::find(at.begin(), at.end(), frame) != at.end();
}

std::string CaptureFileName(int32_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", frame);
    return name;
}

// `settings_` is declared before `tick_`, so it is already filled when the start tick is read from
// it. Queueing here makes the events of frame 1 ready for the first poll.
HeadlessPlatform::HeadlessPlatform(HeadlessSettings settings)
    : settings_(std::move(settings)), tick_(settings_.startMs) {
    QueueFrameInput();
}

DisplayMode HeadlessPlatform::DesktopMode() {
    return settings_.desktop;
}

ScreenRect HeadlessPlatform::UsableArea() {
    if (settings_.usable.width > 0 && settings_.usable.height > 0) return settings_.usable;
    return {0, 0, settings_.desktop.width, settings_.desktop.height};
}

bool HeadlessPlatform::CreateWindow(WindowStyle style) {
    ++log_.windowsCreated;
    log_.style = style;
    windowOpen_ = true;
    // Stays true after the window closes, which lets PollEvent tell a closed window from one not
    // opened yet.
    windowCreated_ = true;
    return true;
}

void HeadlessPlatform::SetWindowTitle(std::string_view title) {
    log_.title = title;
}

void HeadlessPlatform::DestroyWindow() {
    // The frame that closed the window was shown; keep its picture.
    if (windowOpen_ && !Finished()) EndFrame();
    windowOpen_ = false;
}

void HeadlessPlatform::Present(const FrameView& frame, std::span<const FrameRect> changed) {
    ++log_.presents;
    log_.lastPresented.clear();
    // A rejected frame still counts as a present, but the previous picture stays in `screen_`.
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width) {
        return;
    }
    const int32_t width = std::min(frame.width, kClientWidth);
    const int32_t height = std::min(frame.height, kClientHeight);
    // Only what the frame does not cover is cleared; the rest is copied over at once.
    const bool covers = width == kClientWidth && height == kClientHeight;
    // The changed rectangles suffice only on top of a complete earlier picture; without one, or
    // with a frame smaller than the client area, everything is copied.
    const bool whole = changed.empty() || screen_.empty() || !covers;
    if (screen_.empty() || !covers) {
        screen_.assign(static_cast<size_t>(kClientWidth) * kClientHeight, 0);
    }
    const FrameRect all{0, 0, width, height};
    const std::span<const FrameRect> rects = whole ? std::span<const FrameRect>(&all, 1) : changed;
    for (const FrameRect& r : rects) {
        const int32_t left = std::clamp(r.x, 0, width);
        const int32_t top = std::clamp(r.y, 0, height);
        // The sum is made in 64 bits so it cannot overflow. An x of -10 with width 50 gives left 0
        // and right 40; a negative width gives right equal to left and is skipped below.
        const int32_t right =
            static_cast<int32_t>(std::clamp<int64_t>(int64_t{r.x} + r.width, left, width));
        const int32_t bottom =
            static_cast<int32_t>(std::clamp<int64_t>(int64_t{r.y} + r.height, top, height));
        if (left >= right || top >= bottom) continue;
        log_.lastPresented.push_back({left, top, right - left, bottom - top});
        log_.presentedPixels += int64_t{right - left} * (bottom - top);
        for (int32_t y = top; y < bottom; ++y) {
            // Source rows are `stride` pixels apart, while rows of `screen_` are packed at the
            // client width.
            const uint32_t* row = frame.pixels + static_cast<size_t>(y) * frame.stride;
            std::copy(row + left, row + right,
                      screen_.begin() + static_cast<size_t>(y) * kClientWidth + left);
        }
    }
}

bool HeadlessPlatform::PollEvent(PlatformEvent& event) {
    if (pendingNext_ < pending_.size()) {
        event = pending_[pendingNext_++];
        return true;
    }
    pending_.clear();
    pendingNext_ = 0;
    // Quit is not queued but made afresh on each call once the queue is empty, so a loop that
    // drains events has to stop at it.
    if (Finished() || (windowCreated_ && !windowOpen_)) {
        event = PlatformEvent{};
        event.kind = EventKind::Quit;
        return true;
    }
    return false;
}

uint32_t HeadlessPlatform::Tick() {
    return tick_;
}

int64_t HeadlessPlatform::CalendarTime() {
    // Counted from frames, not from the tick, so SetTick does not shift the calendar. At 21 ms a
    // frame, frame 48 has 987 ms behind it and adds 0 seconds; frame 49 has 1008 ms and adds 1.
    const int64_t elapsedMs = static_cast<int64_t>(frame_ - 1) * settings_.msPerFrame;
    return settings_.epoch + elapsedMs / 1000;
}

void HeadlessPlatform::WaitForFrame(uint32_t /*dueTick*/) {
    if (Finished()) return;
    // Must come before the frame number moves on, since pictures and the sink are given the number
    // of the frame just shown.
    EndFrame();
    if (settings_.stop && settings_.stop->load() != 0) stopped_ = true;
    // The frame's audio is rendered as its time passes on the virtual clock.
    if (AudioDevice* audio = Audio()) audio->AdvanceClock(settings_.msPerFrame);
    ++frame_;
    tick_ += settings_.msPerFrame;
    QueueFrameInput();
}

void HeadlessPlatform::QueueFrameInput() {
    // Relies on input sorted by frame, as ParseInputScript leaves it: an event for a later frame
    // holds back those listed after it.
    while (inputNext_ < settings_.input.size() && settings_.input[inputNext_].frame <= frame_) {
        pending_.push_back(settings_.input[inputNext_++].event);
    }
}

void HeadlessPlatform::EndFrame() {
    // DestroyWindow and WaitForFrame can both end the same frame; only the first call delivers it.
    if (endedFrame_ == frame_) return;
    endedFrame_ = frame_;
    const bool png = capture_.Wants(frame_);
    if (!png && !sink_) return;
    const FrameView view = ShownFrame();
    // After one failed write no other is tried, so the first error message is kept. The sink still
    // receives the frame that failed.
    if (png && captureOk_ &&
        !WritePng(capture_.folder + "/" + CaptureFileName(frame_), view, &captureError_)) {
        captureOk_ = false;
        stopped_ = true;
    }
    if (sink_ && !sink_->TakeFrame(frame_, view)) stopped_ = true;
}

FrameView HeadlessPlatform::ShownFrame() {
    const size_t size = static_cast<size_t>(kClientWidth) * kClientHeight;
    // `screen_` itself stays empty until a present, because Present and Screen() take emptiness to
    // mean that nothing was shown.
    if (screen_.empty() && black_.size() != size) black_.assign(size, 0);
    const std::vector<uint32_t>& pixels = screen_.empty() ? black_ : screen_;
    return FrameView{pixels.data(), kClientWidth, kClientHeight, kClientWidth};
}

void HeadlessPlatform::Minimise() {
    ++log_.minimises;
}

bool HeadlessPlatform::TestFullScreen(const DisplayMode&) {
    return settings_.fullScreenWorks;
}

bool HeadlessPlatform::EnterFullScreen(const DisplayMode& request) {
    if (!TestFullScreen(request)) return false;
    ++log_.fullScreenEntries;
    fullScreen_ = true;
    return true;
}

void HeadlessPlatform::LeaveFullScreen() {
    ++log_.fullScreenLeaves;
    fullScreen_ = false;
}

void HeadlessPlatform::RestoreDesktopMode() {
    ++log_.desktopRestores;
}

void HeadlessPlatform::ShowMessageBox(std::string_view title, std::string_view text) {
    log_.messages.emplace_back(text);
}

}  // namespace kel
