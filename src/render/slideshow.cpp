#include "render/slideshow.h"

#include <cstring>
#include <future>
#include <string>

#include "archive/archive.h"
#include "engine/tick.h"
#include "render/image.h"
#include "tag/tag.h"

namespace kel {

namespace {

// Script coordinates far beyond any surface are not drawn, so the sums below cannot
// overflow in the drawing calls.
constexpr int64_t kCoordinateLimit = int64_t{1} << 28;

bool Drawable(int64_t x, int64_t y) {
    return x > -kCoordinateLimit && x < kCoordinateLimit && y > -kCoordinateLimit &&
           y < kCoordinateLimit;
}

// Starts decoding the picture the list names next, unless that one is on its way.
void PrefetchNext(Engine& engine, SlideshowState& show) {
    if (!show.text || !engine.archive) return;
    const char* at = show.cursor;
    if ((at == nullptr || *at == 0) && show.repeat) at = TextOf(show.text);
    if (at == nullptr || *at == 0) return;
    char name[kTokenCapacity];
    ReadToken(at, name);
    if (name[0] == 0) return;
    if (show.next.valid() && std::strcmp(show.nextName, name) == 0) return;
    std::memcpy(show.nextName, name, sizeof name);
    const EntrySource* source = engine.archive;
    // Loading and decoding touch nothing of the engine's: the source only reads.
    show.next = std::async(std::launch::async, [source, wanted = std::string(name)] {
        return LoadPictureEntry(*source, wanted);
    });
}

// Small pictures are freed at once; a thread is worth it only for large ones.
void ReleaseAside(SlideshowState& show, Picture picture) {
    constexpr size_t kWorthAThread = size_t{4} << 20;  // bytes of pixels
    if (!picture || picture->pixels.size() * sizeof(uint32_t) < kWorthAThread) return;
    // Waits for the one before, long done by the time a slide changes again.
    show.released =
        std::async(std::launch::async, [old = std::move(picture)]() mutable { old.reset(); });
}

// The picture named `name`: decoded ahead when it was the one asked for, else now.
Picture TakePicture(Engine& engine, SlideshowState& show, const char* name) {
    if (show.next.valid()) {
        const bool wanted = std::strcmp(show.nextName, name) == 0;
        Picture ready = show.next.get();
        show.nextName[0] = 0;
        // One that failed is loaded again here, which says why.
        if (wanted && ready && ready->HasPixels()) return ready;
    }
    return LoadPicture(engine, name);
}

// The next line of the list: its picture becomes the slide when it loads.
void TakeNextSlide(Engine& engine, SlideshowState& show) {
    show.fadingOut = 0;
    char name[kTokenCapacity];
    show.cursor = ReadToken(show.cursor, name);
    if (name[0] != 0) {
        Picture picture = TakePicture(engine, show, name);
        if (picture && picture->HasPixels()) {
            show.slide = std::move(picture);
            show.slideWidth = show.slide->width;
            show.slideHeight = show.slide->height;
            show.slideX = show.sizex / 2 - show.slideWidth / 2;
            show.slideY = show.sizey / 2 - show.slideHeight / 2;
            show.alpha = 0;
        }
    }
    if (*show.cursor != 0) show.cursor = SkipLine(show.cursor);
    PrefetchNext(engine, show);
}

}  // namespace

void DrawSlideshow(Engine& engine, Surface& target) {
    SlideshowState& show = engine.slideshow;
    if (!show.text) return;
    if (show.cursor == nullptr) show.cursor = TextOf(show.text);
    if (!show.next.valid()) PrefetchNext(engine, show);

    const uint32_t now = StepTick(engine);
    const bool due = TickGate(now, TickAfter(show.lastChange, show.delay), show.lastChange);
    if (due || (show.fadingOut && show.alpha == 0)) {
        bool fadeFirst = false;
        if (show.slide) {
            if (show.alpha != 0) {
                show.fadingOut = 1;  // fades out from the level it reached
                fadeFirst = true;
            } else {
                ReleaseAside(show, std::move(show.slide));
            }
        }
        if (!fadeFirst) {
            if (*show.cursor != 0) {
                TakeNextSlide(engine, show);
            } else if (show.repeat) {
                show.cursor = TextOf(show.text);
            } else {
                show.finished = 1;
            }
        }
    }
    if (!show.slide) return;

    if (show.alpha < kFadeOpaque && !show.fadingOut) {
        show.alpha += kFadeStep;
    } else if (show.alpha > 0 && show.fadingOut) {
        show.alpha -= kFadeStep;
    }

    const int64_t boxX = show.x;
    const int64_t boxY = show.y;
    if (show.deleteBackground && Drawable(boxX, boxY)) {
        FillRect(target, show.x, show.y, show.sizex, show.sizey,
                 PixelFromScriptColour(static_cast<uint32_t>(show.colour)));
    }
    const int64_t slideX = boxX + show.slideX;
    const int64_t slideY = boxY + show.slideY;
    if (!Drawable(slideX, slideY)) return;
    DrawBitmapAlpha(target, static_cast<int32_t>(slideX), static_cast<int32_t>(slideY), *show.slide,
                    0, 0, show.slideWidth, show.slideHeight, show.alpha);
}

bool SlideshowWillChange(const Engine& engine) {
    const SlideshowState& show = engine.slideshow;
    if (!show.text) return false;
    if (show.cursor == nullptr) return true;
    const uint32_t now = StepTick(engine);
    int32_t stamp = show.lastChange;  // a copy: the gate is only asked
    if (TickGate(now, TickAfter(show.lastChange, show.delay), stamp)) return true;
    if (show.fadingOut) return true;  // fading out, or replaced on the next call
    return show.slide && show.alpha < kFadeOpaque;
}

void RepaintSlideshow(const Engine& engine, Surface& target, const PixelRect& area) {
    const SlideshowState& show = engine.slideshow;
    if (!show.text || !show.slide) return;
    const int64_t boxX = show.x;
    const int64_t boxY = show.y;
    PixelRect inside;
    if (show.deleteBackground && Drawable(boxX, boxY) &&
        Intersect(area, {show.x, show.y, show.sizex, show.sizey}, inside)) {
        FillRect(target, inside.x, inside.y, inside.w, inside.h,
                 PixelFromScriptColour(static_cast<uint32_t>(show.colour)));
    }
    const int64_t slideX = boxX + show.slideX;
    const int64_t slideY = boxY + show.slideY;
    if (!Drawable(slideX, slideY)) return;
    const auto x = static_cast<int32_t>(slideX);
    const auto y = static_cast<int32_t>(slideY);
    if (!Intersect(area, {x, y, show.slideWidth, show.slideHeight}, inside)) return;
    DrawBitmapAlpha(target, inside.x, inside.y, *show.slide, inside.x - x, inside.y - y, inside.w,
                    inside.h, show.alpha);
}

void DrawSlideshow(Engine& engine) {
    DrawSlideshow(engine, engine.backBuffer);
}

}  // namespace kel
