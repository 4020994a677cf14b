#include "frame/compose.h"

#include <cstring>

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

// Copies the layer at fade level `level`, or blends it and steps the level.
void DrawFadingLayer(Surface& target, int32_t x, int32_t y, const Surface& layer, int32_t& level) {
    if (level >= kFadeOpaque) {
        BitBlt(target, x, y, layer.width, layer.height, layer, 0, 0);
        return;
    }
    AlphaBlend(target, x, y, layer.width, layer.height, layer, 0, 0, static_cast<uint8_t>(level));
    level += kFadeStep;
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
    engine.scratchSurface = CreateDibSurface(kClientWidth, kClientHeight);
}

void DrawStatusStrip(Engine& engine) {
    if (!engine.currentStatusText) return;
    DrawFadingLayer(engine.backBuffer, engine.statusArea.x, engine.statusArea.y,
                    engine.statusSurface, engine.statusFadeLevel);
}

void ComposeFrame(Engine& engine) {
    const int32_t flags = engine.effectFlags;
    const bool text = (flags & kEffectText) != 0;
    bool redraw = false;
    const Rect& page = engine.pageArea.window;
    if (text) {
        const Document* doc = CurrentDocument(engine);
        // Without a document, every frame counts as a first showing.
        redraw = DrawButtonFaces(engine, true, !doc || doc->shown == 0);
        const Surface* base = &engine.backgroundSurface;
        // Without a status text the status fade never runs, so it cannot hold the fade path
        // (and a black strip) open for ever.
        const bool statusFading =
            engine.currentStatusText != nullptr && engine.statusFadeLevel < kFadeOpaque;
        if (engine.pageFadeLevel < kFadeOpaque || statusFading) {
            // While a fade runs, the page and status rectangles start from what the
            // previous frame showed there, so the blends accumulate.
            CopyWhole(engine.scratchSurface, engine.backgroundSurface);
            const StatusArea& status = engine.statusArea;
            BitBlt(engine.scratchSurface, status.x, status.y, status.width, status.height,
                   engine.backBuffer, status.x, status.y);
            BitBlt(engine.scratchSurface, page.left, page.top, engine.pageSurface.width,
                   engine.pageSurface.height, engine.backBuffer, page.left, page.top);
            base = &engine.scratchSurface;
        }
        CopyWhole(engine.backBuffer, *base);
    }
    if (flags & kEffectScroll) DrawScroller(engine);
    if (text) {
        LayoutPage(engine, redraw);
        DrawButtonFaces(engine, false, redraw);
        DrawFadingLayer(engine.backBuffer, page.left, page.top, engine.pageSurface,
                        engine.pageFadeLevel);
        DrawCountdown(engine);
        DrawStatusStrip(engine);
    }
    if (flags & kEffectJumpy) DrawJumpyText(engine);
    if (flags & kEffectSlideshow) DrawSlideshow(engine);
    if (engine.overFrame) engine.overFrame(engine, engine.backBuffer);
    if (engine.platform && engine.backBuffer.HasPixels()) {
        engine.platform->Present(FrameView{engine.backBuffer.pixels.data(), engine.backBuffer.width,
                                           engine.backBuffer.height, engine.backBuffer.width});
    }
    // After the present, so the last frame is shown.
    if (flags & kEffectExit) engine.closeRequested = true;
}

}  // namespace kel
