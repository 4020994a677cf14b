#include "frame/compose.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "frame/layout.h"
#include "render/buttonfaces.h"
#include "render/image.h"
#include "render/jumpy.h"
#include "render/scroller.h"
#include "render/slideshow.h"
#include "render/status.h"
#include "script/document.h"

namespace kel {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// A side from two script edges; sizes that do not fit make a surface without pixels.
int32_t Extent(int32_t low, int32_t high) {
    const int64_t size = int64_t{high} - low;
    return size > 0 && size <= kMaxSurfaceSide ? static_cast<int32_t>(size) : 0;
}

void CopyWhole(Surface& target, const Surface& source) {
    if (target.pixels.size() != source.pixels.size()) return;
    MarkAllDamaged(target);
    std::memcpy(target.pixels.data(), source.pixels.data(),
                target.pixels.size() * sizeof(uint32_t));
}

// Copies the source into the target inside `area` except two rectangles, which keep what
// the target held.
void CopyAround(Surface& target, const Surface& source, const PixelRect& area,
                const PixelRect& keepA, const PixelRect& keepB) {
    if (target.pixels.size() != source.pixels.size() || target.width != source.width) return;
    PixelRect within;
    if (!Intersect(area, PixelRect{0, 0, target.width, target.height}, within)) return;
    MarkDamage(target, within.x, within.y, within.w, within.h);
    PixelRect a, b;
    const bool hasA = Intersect(keepA, within, a);
    const bool hasB = Intersect(keepB, within, b);
    const int32_t right = within.x + within.w;
    for (int32_t y = within.y; y < within.y + within.h; ++y) {
        // The kept spans of this row, left to right.
        int32_t spans[2][2];
        int32_t count = 0;
        if (hasA && y >= a.y && y < a.y + a.h)
            spans[count++][0] = a.x, spans[count - 1][1] = a.x + a.w;
        if (hasB && y >= b.y && y < b.y + b.h)
            spans[count++][0] = b.x, spans[count - 1][1] = b.x + b.w;
        if (count == 2 && spans[1][0] < spans[0][0]) std::swap(spans[0], spans[1]);
        uint32_t* dst = target.Row(y);
        const uint32_t* src = source.Row(y);
        int32_t x = within.x;
        for (int32_t i = 0; i < count; ++i) {
            if (spans[i][0] > x)
                std::memcpy(dst + x, src + x, size_t(spans[i][0] - x) * sizeof(uint32_t));
            x = std::max(x, spans[i][1]);
        }
        if (x < right) std::memcpy(dst + x, src + x, size_t(right - x) * sizeof(uint32_t));
    }
}

// Copies the layer at fade level `level`, or blends it.
void DrawFadingLayer(Surface& target, int32_t x, int32_t y, const Surface& layer, int32_t level) {
    if (level >= kFadeOpaque) {
        BitBlt(target, x, y, layer.width, layer.height, layer, 0, 0);
        return;
    }
    AlphaBlend(target, x, y, layer.width, layer.height, layer, 0, 0, static_cast<uint8_t>(level));
}

// The level this step shows; the next step shows the one after it.
int32_t StepFade(int32_t& level) {
    const int32_t shown = level;
    if (level < kFadeOpaque) level += kFadeStep;
    return shown;
}

}  // namespace

void BuildSurfaces(Engine& engine) {
    engine.backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
    engine.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    // Without a background picture the text layer starts from opaque black, which the
    // jumpy text's solid test also reads as empty.
    FillRect(engine.backgroundSurface, 0, 0, kClientWidth, kClientHeight, kOpaqueBlack);
    if (engine.pendingBackground) {
        const Surface& picture = *engine.pendingBackground;
        DrawImageFrame(engine, engine.backgroundSurface, 0, 0, 1, 1, {}, nullptr, false, 0,
                       &picture);
        engine.pendingBackground.reset();
    }
    const StatusArea& status = engine.statusArea;
    engine.statusSurface = CreateDibSurface(status.width, status.height);
    BitBlt(engine.statusSurface, 0, 0, status.width, status.height, engine.backgroundSurface,
           status.x, status.y);
    const Rect& page = engine.pageArea.window;
    engine.pageSurface =
        CreateDibSurface(Extent(page.left, page.right), Extent(page.top, page.bottom));
}

void DrawStatusStrip(Engine& engine) {
    if (!engine.currentStatusText) return;
    DrawFadingLayer(engine.backBuffer, engine.statusArea.x, engine.statusArea.y,
                    engine.statusSurface, engine.statusFadeShown);
}

void StepLayers(Engine& engine) {
    const int32_t flags = engine.effectFlags;
    if (flags & kEffectScroll) StepScroller(engine);
    if (flags & kEffectText) {
        engine.pageFadeShown = StepFade(engine.pageFadeLevel);
        // The strip fades only once it has a text.
        if (engine.currentStatusText) engine.statusFadeShown = StepFade(engine.statusFadeLevel);
    }
    if (flags & kEffectJumpy) StepJumpyText(engine);
    if (flags & kEffectSlideshow) StepSlideshow(engine, SlideshowUse::Layer);
}

namespace {

constexpr PixelRect kFrameRect{0, 0, kClientWidth, kClientHeight};

bool SameRect(const PixelRect& a, const PixelRect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

PixelRect PageRect(const Engine& engine) {
    const Rect& page = engine.pageArea.window;
    return {page.left, page.top, engine.pageSurface.width, engine.pageSurface.height};
}

PixelRect StatusRect(const Engine& engine) {
    return {engine.statusArea.x, engine.statusArea.y, engine.statusSurface.width,
            engine.statusSurface.height};
}

// The bounding box of what was written to the back buffer since the last call.
// Copies `layer`, which lies at `area` of the target, wherever one of `rects` meets it.
void CopyInside(Surface& target, const Surface& layer, const PixelRect& area,
                const RectList& rects) {
    for (const PixelRect& r : rects) {
        PixelRect inside;
        if (!Intersect(r, area, inside)) continue;
        BitBlt(target, inside.x, inside.y, inside.w, inside.h, layer, inside.x - area.x,
               inside.y - area.y);
    }
}

PixelRect TakeWritten(Engine& engine) {
    RectList& taken = engine.frameMemory.taken;
    if (TakeChanges(engine.backBuffer, taken)) return kFrameRect;
    PixelRect box;
    for (const PixelRect& r : taken) box = Union(box, r);
    return box;
}

// The scroller drawn whole onto the back buffer, what it showed noted.
void DrawWholeScroller(Engine& engine) {
    FrameMemory& m = engine.frameMemory;
    DrawScroller(engine);
    m.scrollerBox = ScrollerShownBox(engine);
    m.scrollerOverSlides = SlidesUnderScroller(engine);
}

// Whether the scroller would show what its last draw showed, apart from what the
// background under it gained.
bool ScrollerStandsStill(const Engine& engine) {
    const FrameMemory& m = engine.frameMemory;
    const PixelRect box = ScrollerShownBox(engine);
    if (box.Empty() && m.scrollerBox.Empty()) return true;
    return SameRect(box, m.scrollerBox) && !engine.scroller.moved && !m.scrollerOverSlides &&
           !SlidesUnderScroller(engine);
}

// Whether the page layer can gain anything in this frame: a pass over it, a page face drawn,
// or a write to it since the last frame.
bool PageMayChange(Engine& engine, bool redraw) {
    const Document* doc = CurrentDocument(engine);
    const SurfaceDamage& damage = engine.pageSurface.damage;
    return redraw || (doc != nullptr && !doc->laidOut) || PageFacesChanged(engine) ||
           damage.changedAll || !damage.changed.Empty();
}

bool CountdownUnchanged(const Engine& engine, const char (&text)[kCountdownTextSize]) {
    const FrameMemory& m = engine.frameMemory;
    const CountdownArea& area = engine.countdownArea;
    return std::strcmp(text, m.countdownText) == 0 && area.x == m.countdownX &&
           area.y == m.countdownY && area.font == m.countdownFont &&
           area.colour == m.countdownColour && area.encoding == m.countdownEncoding;
}

void RememberCountdown(Engine& engine, const char (&text)[kCountdownTextSize]) {
    FrameMemory& m = engine.frameMemory;
    const CountdownArea& area = engine.countdownArea;
    std::memcpy(m.countdownText, text, sizeof m.countdownText);
    m.countdownX = area.x;
    m.countdownY = area.y;
    m.countdownFont = area.font;
    m.countdownColour = area.colour;
    m.countdownEncoding = area.encoding;
}

// The page's pass and its faces; a pass forced only by global faces drawn under the page
// is clipped to where they changed it.
void LayOutPageAndFaces(Engine& engine, bool redraw) {
    Surface& page = engine.pageSurface;
    page.clip = engine.frameMemory.pageClip;
    page.clipped = redraw && !page.clip.Empty();
    LayoutPage(engine, redraw);
    DrawButtonFaces(engine, false, redraw);
    page.clipped = false;
}

void Present(Engine& engine, const RectList* changed) {
    if (!engine.platform || !engine.backBuffer.HasPixels()) return;
    const FrameView view{engine.backBuffer.pixels.data(), engine.backBuffer.width,
                         engine.backBuffer.height, engine.backBuffer.width};
    if (changed == nullptr) {
        engine.platform->Present(view);
        return;
    }
    FrameMemory& m = engine.frameMemory;
    int32_t count = 0;
    for (const PixelRect& r : *changed) {
        PixelRect inside;
        if (Intersect(r, kFrameRect, inside))
            m.presented[count++] = {inside.x, inside.y, inside.w, inside.h};
    }
    // Nothing changed: the window keeps showing the last frame.
    if (count == 0) return;
    engine.platform->Present(view,
                             std::span<const FrameRect>(m.presented, static_cast<size_t>(count)));
}

// What the shell draws over the finished frame (authoring mode's overlay), noted: the back
// buffer holds it there instead of the frame as composed, until a frame composes it again.
void PaintOverFrame(Engine& engine) {
    FrameMemory& m = engine.frameMemory;
    TakeWritten(engine);
    m.overFrame = {};
    if (!engine.overFrame) return;
    engine.overFrame(engine, engine.backBuffer);
    m.overFrame = TakeWritten(engine);
}

// The layers from the page up composed whole over the back buffer as it stands, noting
// where each wrote for the frames after it, and the frame presented: whole, or only
// `written` and what these layers wrote.
void ComposeFromPage(Engine& engine, int32_t flags, RectList* written = nullptr) {
    FrameMemory& m = engine.frameMemory;
    if (flags & kEffectText) {
        const Rect& page = engine.pageArea.window;
        TakeChanges(engine.pageSurface, m.taken);
        DrawFadingLayer(engine.backBuffer, page.left, page.top, engine.pageSurface,
                        engine.pageFadeShown);
        TakeWritten(engine);
        char countdown[kCountdownTextSize];
        FormatCountdown(engine.countdownArea, CurrentTime(engine), countdown);
        DrawCountdown(engine);
        RememberCountdown(engine, countdown);
        m.countdown = TakeWritten(engine);
        TakeChanges(engine.statusSurface, m.taken);
        DrawStatusStrip(engine);
        TakeWritten(engine);
    }
    if (flags & kEffectJumpy) DrawJumpyText(engine);
    m.jumpy = TakeWritten(engine);
    if (flags & kEffectSlideshow) DrawSlideshowLayer(engine);
    m.slideshow = TakeWritten(engine);
    PaintOverFrame(engine);
    if (written == nullptr) {
        Present(engine, nullptr);
        return;
    }
    if (flags & kEffectText) {
        written->Add(PageRect(engine));
        written->Add(m.countdown);
        written->Add(StatusRect(engine));
    }
    written->Add(m.jumpy);
    written->Add(m.slideshow);
    written->Add(m.overFrame);
    Present(engine, written);
}

// The frame composed layer by layer over the whole back buffer. With `backgroundChanges`
// the back buffer holds the last frame as composed, and a fading frame copies the
// background only where that frame's layers wrote and the background changed since: the
// rest already holds it.
void ComposeWholeFrame(Engine& engine, int32_t flags, bool redraw,
                       const RectList* backgroundChanges = nullptr) {
    FrameMemory& m = engine.frameMemory;
    const bool text = (flags & kEffectText) != 0;
    RectList* written = nullptr;
    if (text) {
        const Surface* base = &engine.backgroundSurface;
        // Without a status text the status fade never runs, so it cannot hold the fade path
        // (and a black strip) open for ever.
        const bool statusFading =
            engine.currentStatusText != nullptr && engine.statusFadeShown < kFadeOpaque;
        if (engine.pageFadeShown < kFadeOpaque || statusFading) {
            // While a fade runs, the page and status rectangles start from what the
            // previous frame showed there, so the blends accumulate: the background is
            // copied around them.
            const StatusArea& area = engine.statusArea;
            const PixelRect status{area.x, area.y, area.width, area.height};
            const PixelRect page = PageRect(engine);
            if (backgroundChanges == nullptr) {
                CopyAround(engine.backBuffer, engine.backgroundSurface, kFrameRect, status, page);
            } else {
                written = &m.written;
                *written = *backgroundChanges;
                written->Add(m.scroller);
                written->Add(m.countdown);
                written->Add(m.jumpy);
                written->Add(m.slideshow);
                written->Add(m.overFrame);
                for (const PixelRect& r : *written)
                    CopyAround(engine.backBuffer, engine.backgroundSurface, r, status, page);
            }
        } else {
            CopyWhole(engine.backBuffer, *base);
        }
    }
    TakeWritten(engine);
    if (flags & kEffectScroll) {
        DrawWholeScroller(engine);
    } else {
        m.scrollerBox = {};
    }
    m.scroller = TakeWritten(engine);
    if (written != nullptr) written->Add(m.scroller);
    if (text) {
        LayOutPageAndFaces(engine, redraw);
        // The page's commands drew on the back buffer (CLS): outside the layers it no longer
        // holds the background, which the next frame would take it to.
        if (!TakeWritten(engine).Empty()) {
            m.valid = false;
            written = nullptr;
        }
    }
    ComposeFromPage(engine, flags, written);
}

// The frame composed only where something changed since the last one: the rectangles
// that layers wrote last frame and will write now, what the background and page gained,
// and where they meet the layers drawn over them. Used once the fades are over, in a
// steady text frame; every pixel comes out as ComposeWholeFrame would make it.
// Returns false, having drawn nothing, when the frame must be composed whole.
bool ComposeChangedParts(Engine& engine, int32_t flags, bool redraw,
                         const RectList& backgroundChanges) {
    FrameMemory& m = engine.frameMemory;
    Surface& back = engine.backBuffer;
    RectList& dirty = m.dirty;
    RectList& written = m.written;
    dirty = backgroundChanges;
    dirty.Add(m.overFrame);  // composed again under what was drawn over the last frame
    written.Clear();

    const PixelRect pageRect = PageRect(engine);
    // A scroller standing still is drawn again only where something under or over it
    // changed.
    const bool scroller = (flags & kEffectScroll) != 0;
    const bool scrollerMoves = scroller && !ScrollerStandsStill(engine);
    const bool jumpy = (flags & kEffectJumpy) != 0 && engine.jumpy.text;
    const bool slideshow = (flags & kEffectSlideshow) != 0;
    const bool slideChanges = slideshow && SlideshowChanged(engine);
    char countdown[kCountdownTextSize];
    FormatCountdown(engine.countdownArea, CurrentTime(engine), countdown);
    bool countdownChanges = !CountdownUnchanged(engine, countdown);
    // The countdown's text is blended, so it is only ever redrawn over what lies under it.
    // Where it lies over the page, the page's changes come later in the frame: when the page
    // may change at all, the countdown is redrawn from under it at once.
    PixelRect overlap;
    if (Intersect(m.countdown, pageRect, overlap) && PageMayChange(engine, redraw))
        countdownChanges = true;

    if (scrollerMoves) {
        dirty.Add(m.scroller);
        dirty.Add(ScrollerShownBox(engine));
    }
    if (jumpy) dirty.Add(m.jumpy);
    if (slideChanges) dirty.Add(m.slideshow);
    if (countdownChanges || dirty.Intersects(m.countdown)) {
        countdownChanges = true;
        dirty.Add(m.countdown);
    }

    for (const PixelRect& r : dirty)
        BitBlt(back, r.x, r.y, r.w, r.h, engine.backgroundSurface, r.x, r.y);
    TakeWritten(engine);
    if (scrollerMoves) {
        DrawWholeScroller(engine);
        m.scroller = TakeWritten(engine);
    } else if (scroller) {
        RepaintScroller(engine, dirty);
        TakeWritten(engine);
    }

    LayOutPageAndFaces(engine, redraw);
    // A command of the page that drew on the back buffer itself (CLS or SETENGINE, over all
    // of it) spoils what is known about it: the rest of this frame and the next are
    // composed whole.
    if (!TakeWritten(engine).Empty()) {
        m.valid = false;
        ComposeFromPage(engine, flags);
        return true;
    }
    if (TakeChanges(engine.pageSurface, m.taken)) {
        written.Add(pageRect);
    } else {
        for (const PixelRect& r : m.taken)
            written.Add(PixelRect{r.x + pageRect.x, r.y + pageRect.y, r.w, r.h});
    }
    RectList& page = m.taken;
    page = dirty;
    page.Add(written);
    CopyInside(back, engine.pageSurface, pageRect, page);
    TakeWritten(engine);

    if (countdownChanges) {
        DrawCountdown(engine);
        RememberCountdown(engine, countdown);
        m.countdown = TakeWritten(engine);
        written.Add(m.countdown);
    }

    RectList& strip = m.taken;
    if (TakeChanges(engine.statusSurface, strip) || !strip.Empty()) written.Add(StatusRect(engine));
    if (engine.currentStatusText) {
        const PixelRect statusRect = StatusRect(engine);
        strip = dirty;
        strip.Add(written);
        CopyInside(back, engine.statusSurface, statusRect, strip);
        TakeWritten(engine);
    }

    if (flags & kEffectJumpy) {
        DrawJumpyText(engine);
        m.jumpy = TakeWritten(engine);
        written.Add(m.jumpy);
    }

    if (slideChanges) {
        DrawSlideshowLayer(engine);
        m.slideshow = TakeWritten(engine);
        written.Add(m.slideshow);
    } else if (slideshow) {
        RectList& over = m.taken;
        over = dirty;
        over.Add(written);
        for (const PixelRect& r : over) RepaintSlideshow(engine, back, r);
        TakeWritten(engine);
    }

    PaintOverFrame(engine);
    written.Add(m.overFrame);
    written.Add(dirty);
    Present(engine, &written);
    return true;
}

}  // namespace

void ComposeFrame(Engine& engine) {
    FrameMemory& m = engine.frameMemory;
    const int32_t flags = engine.effectFlags;
    const bool text = (flags & kEffectText) != 0;
    bool redraw = false;
    bool mayRepeat = false;  // the page is laid out again only because global faces were drawn
    if (text) {
        const Document* doc = CurrentDocument(engine);
        // Without a document, every frame counts as a first showing.
        const bool firstShowing = !doc || doc->shown == 0;
        redraw = DrawButtonFaces(engine, true, firstShowing) || m.layOutAgain;
        mayRepeat = redraw && !m.layOutAgain && !firstShowing && !PageFacesChanged(engine);
        m.layOutAgain = engine.firstPageButton > 0 && doc && !doc->laidOut;
    }
    // What others wrote since the last frame: into the back buffer (CLS, SETENGINE) and
    // the background (the global buttons just now).
    const bool backAll = TakeChanges(engine.backBuffer, m.taken);
    const bool foreignWrites = backAll || !m.taken.Empty();
    RectList background;
    const bool backgroundAll = TakeChanges(engine.backgroundSurface, background);
    NoteBackgroundChanges(engine, background, backgroundAll);
    // Global faces drawn away from the page leave a forced pass nothing to change. Frames
    // composed whole, the reference, lay the page out regardless.
    // Faces drawn under part of it leave a forced pass only that part to change.
    m.pageClip = {};
    PixelRect changed;
    if (mayRepeat && !m.fullFrames && ForcedLayoutWouldRepeat(engine, changed)) {
        if (changed.Empty()) redraw = false;
        m.pageClip = changed;
    }

    const bool statusShown = engine.currentStatusText != nullptr;
    const bool fading =
        engine.pageFadeShown < kFadeOpaque || (statusShown && engine.statusFadeShown < kFadeOpaque);
    // The back buffer holds the last frame as composed, and the layers lie where they did.
    const bool known = !m.fullFrames && m.valid && text && flags == m.flags && !foreignWrites &&
                       !backgroundAll && SameRect(m.page, PageRect(engine)) &&
                       SameRect(m.status, StatusRect(engine)) && m.statusShown == statusShown &&
                       engine.backBuffer.HasPixels();
    const bool steady = known && !fading && !m.fading;
    m.valid = true;
    if (!steady || !ComposeChangedParts(engine, flags, redraw, background)) {
        ComposeWholeFrame(engine, flags, redraw, known ? &background : nullptr);
    }
    m.flags = flags;
    m.page = PageRect(engine);
    m.status = StatusRect(engine);
    m.statusShown = statusShown;
    m.fading = fading;
    // After the present, so the last frame is shown.
    if (flags & kEffectExit) engine.closeRequested = true;
}

}  // namespace kel
