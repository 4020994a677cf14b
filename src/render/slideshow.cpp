#include "render/slideshow.h"

#include <cstring>
#include <string>

#include "archive/archive.h"
#include "engine/tick.h"
#include "gfx/picture.h"
#include "platform/worker.h"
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

// The box a slide is scaled into with fit (0 x 0: slides keep their size).
struct FitBox {
    int32_t width = 0;
    int32_t height = 0;
};

FitBox FitBoxOf(const SlideshowState& show) {
    return show.fit ? FitBox{show.sizex, show.sizey} : FitBox{};
}

// With fit, a slide larger than its box scaled down into it, at once.
Picture Fitted(Picture picture, FitBox box) {
    if (!picture) return picture;
    Picture scaled = ScaledToFit(*picture, box.width, box.height);
    return scaled ? std::move(scaled) : std::move(picture);
}

// The picture of one list line, decoded as background work, and scaled into the box
// there with fit, once.
class SlideDecode final : public BackgroundJob {
  public:
    SlideDecode(const EntrySource& source, std::string_view name, FitBox box)
        : decode_(source, name), box_(box) {}
    bool Step(Clock::time_point deadline) override {
        if (!fitting_) {
            if (!decode_.Continue(deadline)) return false;
            picture = decode_.Take(&why);
            if (!picture || !StartFit(fit_, *picture, box_.width, box_.height)) return true;
            fitting_ = true;
        }
        if (!ContinueFit(fit_, deadline)) return false;
        picture = std::move(fit_.to);
        fit_ = PictureFit{};
        return true;
    }
    Picture picture;
    std::string why;

  private:
    PictureEntryDecode decode_;
    FitBox box_;
    PictureFit fit_;
    bool fitting_ = false;
};

// Gives a replaced slide back to the system.
class SlideRelease final : public BackgroundJob {
  public:
    explicit SlideRelease(Picture picture) : picture_(std::move(picture)) {}
    bool Step(Clock::time_point) override {
        picture_.reset();
        return true;
    }

  private:
    Picture picture_;
};

// Starts decoding `name` as background work, unless that one is on its way.
void Prefetch(Engine& engine, SlideshowState& show, const char* name) {
    if (!engine.work || !engine.archive || name[0] == 0) return;
    if (show.next && std::strcmp(show.nextName, name) == 0) return;
    std::memcpy(show.nextName, name, sizeof show.nextName);
    show.next = BackgroundTask(
        *engine.work, std::make_shared<SlideDecode>(*engine.archive, name, FitBoxOf(show)));
}

// Starts decoding the picture the list names next.
void PrefetchNext(Engine& engine, SlideshowState& show) {
    if (!show.text) return;
    const char* at = show.cursor;
    if ((at == nullptr || *at == 0) && show.repeat) at = TextOf(show.text);
    if (at == nullptr || *at == 0) return;
    char name[kTokenCapacity];
    ReadToken(at, name);
    Prefetch(engine, show, name);
}

// Small pictures are freed at once; background work is worth it only for large ones.
void ReleaseAside(Engine& engine, Picture picture) {
    constexpr size_t kWorthMoving = size_t{4} << 20;  // bytes of pixels
    if (!picture || !engine.work || picture->pixels.size() * sizeof(uint32_t) < kWorthMoving)
        return;
    engine.work->Post(std::make_shared<SlideRelease>(std::move(picture)));
}

// The picture named `name` once it is decoded: false while it is on its way, with no
// background work never.
bool TakePicture(Engine& engine, SlideshowState& show, const char* name, Picture& picture) {
    if (!engine.work) {
        picture = Fitted(LoadPicture(engine, name), FitBoxOf(show));
        return true;
    }
    Prefetch(engine, show, name);
    if (!show.next) return true;  // nothing to read from
    if (!show.next.Await()) return false;
    auto& decoded = *static_cast<SlideDecode*>(show.next.Job());
    picture = std::move(decoded.picture);
    if (!picture) ReportLoadFailure(engine, name, decoded.why);
    show.next = BackgroundTask{};
    show.nextName[0] = 0;
    return true;
}

// The next line of the list: its picture becomes the slide when it loads. False while the
// picture is still being decoded: nothing has moved then.
bool TakeNextSlide(Engine& engine, SlideshowState& show) {
    char name[kTokenCapacity];
    const char* after = ReadToken(show.cursor, name);
    Picture picture;
    if (name[0] != 0 && !TakePicture(engine, show, name, picture)) return false;
    show.fadingOut = 0;
    show.cursor = after;
    if (picture && picture->HasPixels()) {
        show.slide = std::move(picture);
        show.slideWidth = show.slide->width;
        show.slideHeight = show.slide->height;
        show.slideX = show.sizex / 2 - show.slideWidth / 2;
        show.slideY = show.sizey / 2 - show.slideHeight / 2;
        show.alpha = 0;
    }
    if (*show.cursor != 0) show.cursor = SkipLine(show.cursor);
    PrefetchNext(engine, show);
    return true;
}

// One call's advance (a fade step, a change when due), onto `view`.
void Advance(Engine& engine, SlideshowState& show, SlideView& view) {
    if (!show.text) {
        view = SlideView{};
        return;
    }
    if (show.cursor == nullptr) show.cursor = TextOf(show.text);
    if (!show.next) PrefetchNext(engine, show);

    const uint32_t now = StepTick(engine);
    const bool due = TickGate(now, TickAfter(show.lastChange, show.delay), show.lastChange);
    if (due || (show.fadingOut && show.alpha == 0) || show.awaiting) {
        bool fadeFirst = false;
        if (show.slide) {
            if (show.alpha != 0) {
                show.fadingOut = 1;  // fades out from the level it reached
                fadeFirst = true;
            } else {
                ReleaseAside(engine, std::move(show.slide));
                ++show.slideSerial;
            }
        }
        if (!fadeFirst) {
            if (*show.cursor != 0) {
                const Surface* before = show.slide.get();
                show.awaiting = TakeNextSlide(engine, show) ? 0 : 1;
                if (show.slide.get() != before) ++show.slideSerial;
            } else if (show.repeat) {
                show.cursor = TextOf(show.text);
            } else {
                show.finished = 1;
            }
        }
    }
    view = SlideView{};
    if (!show.slide) return;

    if (show.alpha < kFadeOpaque && !show.fadingOut) {
        show.alpha += kFadeStep;
    } else if (show.alpha > 0 && show.fadingOut) {
        show.alpha -= kFadeStep;
    }
    view.shown = true;
    view.alpha = show.alpha;
    view.serial = show.slideSerial;
}

// The slide of `view`, when it is still the one the state holds: a later advance of the
// same step may have let it go, at level 0, where it shows nothing anyway.
const Surface* SlideOf(const SlideshowState& show, const SlideView& view) {
    return view.shown && show.slide && view.serial == show.slideSerial ? show.slide.get() : nullptr;
}

// Draws `view` onto `target`, inside `area` only when it is given.
void Draw(const SlideshowState& show, const SlideView& view, Surface& target,
          const PixelRect* area) {
    if (!show.text || !view.shown) return;
    const int64_t boxX = show.x;
    const int64_t boxY = show.y;
    if (show.deleteBackground && Drawable(boxX, boxY)) {
        const uint32_t colour = PixelFromScriptColour(static_cast<uint32_t>(show.colour));
        PixelRect inside{show.x, show.y, show.sizex, show.sizey};
        if (!area) {
            FillRect(target, show.x, show.y, show.sizex, show.sizey, colour);
        } else if (Intersect(*area, {show.x, show.y, show.sizex, show.sizey}, inside)) {
            FillRect(target, inside.x, inside.y, inside.w, inside.h, colour);
        }
    }
    const Surface* slide = SlideOf(show, view);
    const int64_t slideX = boxX + show.slideX;
    const int64_t slideY = boxY + show.slideY;
    if (!slide || !Drawable(slideX, slideY)) return;
    const auto x = static_cast<int32_t>(slideX);
    const auto y = static_cast<int32_t>(slideY);
    if (!area) {
        DrawBitmapAlpha(target, x, y, *slide, 0, 0, show.slideWidth, show.slideHeight, view.alpha);
        return;
    }
    PixelRect inside;
    if (!Intersect(*area, {x, y, show.slideWidth, show.slideHeight}, inside)) return;
    DrawBitmapAlpha(target, inside.x, inside.y, *slide, inside.x - x, inside.y - y, inside.w,
                    inside.h, view.alpha);
}

SlideView& ViewOf(SlideshowState& show, SlideshowUse use) {
    return use == SlideshowUse::Backdrop ? show.backdrop : show.layer;
}

const SlideView& ViewOf(const SlideshowState& show, SlideshowUse use) {
    return use == SlideshowUse::Backdrop ? show.backdrop : show.layer;
}

}  // namespace

void StepSlideshow(Engine& engine, SlideshowUse use) {
    SlideshowState& show = engine.slideshow;
    Advance(engine, show, ViewOf(show, use));
}

void DrawSlideshow(const Engine& engine, Surface& target, SlideshowUse use) {
    const SlideshowState& show = engine.slideshow;
    Draw(show, ViewOf(show, use), target, nullptr);
}

bool SlideshowChanged(const Engine& engine) {
    const SlideshowState& show = engine.slideshow;
    return !(show.layer == show.layerDrawn);
}

void DrawSlideshowLayer(Engine& engine) {
    SlideshowState& show = engine.slideshow;
    Draw(show, show.layer, engine.backBuffer, nullptr);
    show.layerDrawn = show.layer;
}

void DrawSlideshow(Engine& engine) {
    StepSlideshow(engine, SlideshowUse::Layer);
    DrawSlideshowLayer(engine);
}

void RepaintSlideshow(const Engine& engine, Surface& target, const PixelRect& area) {
    const SlideshowState& show = engine.slideshow;
    Draw(show, show.layer, target, &area);
}

}  // namespace kel
