#include <algorithm>

#include "platform/platform.h"

namespace kel {

ScreenRect FitFrame(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return {};
    const int32_t whole = std::min(width / kClientWidth, height / kClientHeight);
    int32_t frameWidth = kClientWidth * whole;
    int32_t frameHeight = kClientHeight * whole;
    if (whole < 2) {
        const int64_t w = width;
        const int64_t h = height;
        // Rounded to the nearest pixel; a real 5:4 fit never exceeds the whole output,
        // so neither does its rounding.
        if (w * kClientHeight <= h * kClientWidth) {
            frameWidth = width;
            frameHeight =
                static_cast<int32_t>((2 * w * kClientHeight + kClientWidth) / (2 * kClientWidth));
        } else {
            frameHeight = height;
            frameWidth =
                static_cast<int32_t>((2 * h * kClientWidth + kClientHeight) / (2 * kClientHeight));
        }
        frameWidth = std::max(frameWidth, 1);
        frameHeight = std::max(frameHeight, 1);
    }
    return {(width - frameWidth) / 2, (height - frameHeight) / 2, frameWidth, frameHeight};
}

bool IsWholeMultiple(const ScreenRect& frame) {
    if (frame.width <= 0 || frame.width % kClientWidth != 0) return false;
    return frame.height == frame.width / kClientWidth * kClientHeight;
}

namespace {

// Frame coordinate of a window coordinate on one axis: the point's centre in pixels,
// (2 * point + 1) * pixels / (2 * points), measured from the frame's edge and scaled
// to the frame; all in integers so the edges round alike everywhere.
bool MapAxis(int32_t point, int32_t points, int32_t pixels, int32_t frameStart, int32_t frameSize,
             int32_t clientSize, int32_t& out) {
    if (point < 0 || point >= points) return false;
    const int64_t twicePoints = 2 * int64_t{points};
    const int64_t offset = (2 * int64_t{point} + 1) * pixels - twicePoints * frameStart;
    const int64_t span = twicePoints * frameSize;
    if (offset < 0 || offset >= span) return false;
    out = static_cast<int32_t>(offset * clientSize / span);
    return true;
}

}  // namespace

bool WindowToFrame(const WindowView& view, int32_t x, int32_t y, int32_t& frameX, int32_t& frameY) {
    const ScreenRect frame = FitFrame(view.pixelWidth, view.pixelHeight);
    if (frame.width <= 0) return false;
    int32_t mappedX = 0;
    int32_t mappedY = 0;
    if (!MapAxis(x, view.width, view.pixelWidth, frame.x, frame.width, kClientWidth, mappedX) ||
        !MapAxis(y, view.height, view.pixelHeight, frame.y, frame.height, kClientHeight, mappedY)) {
        return false;
    }
    frameX = mappedX;
    frameY = mappedY;
    return true;
}

ScreenRect PlaceWindow(const ScreenRect& usable, const Borders& borders, int32_t scale) {
    const int32_t wantWidth = kClientWidth * std::max(scale, 1);
    const int32_t wantHeight = kClientHeight * std::max(scale, 1);
    const int32_t roomWidth = usable.width - borders.left - borders.right;
    const int32_t roomHeight = usable.height - borders.top - borders.bottom;
    const ScreenRect natural{usable.x + borders.left, usable.y + borders.top, wantWidth,
                             wantHeight};
    if (wantWidth <= roomWidth && wantHeight <= roomHeight) return natural;
    const ScreenRect fitted = FitFrame(roomWidth, roomHeight);
    // No room at all (an unknown desktop): the natural size, and the window manager decides.
    if (fitted.width <= 0) return natural;
    return {natural.x + fitted.x, natural.y + fitted.y, fitted.width, fitted.height};
}

}  // namespace kel
