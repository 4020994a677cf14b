#include "render/buttonfaces.h"

#include <algorithm>
#include <cstring>

#include "gfx/text.h"
#include "render/image.h"
#include "render/style.h"

namespace kel {

namespace {

void DrawFace(Engine& engine, Button& button, Surface& surface, ResourceTable* resources) {
    if (button.src[0] != 0) {
        DrawImageFrame(engine, surface, button.imageX, button.imageY, button.frames,
                       button.currentFrame, button.src, resources, button.transparent != 0,
                       static_cast<uint32_t>(button.transparentColour));
    }
    if (button.text[0] != 0) {
        const int32_t length = static_cast<int32_t>(strnlen(button.text, sizeof button.text));
        SelectStyleFont(engine, surface, button.font, StyleRecord::SurfaceOnly);
        // A hovered caption keeps the transparent background every caption has.
        const int32_t colour = button.hovered ? button.activeColour : button.colour;
        SetTextColour(surface, static_cast<uint32_t>(colour));
        SetTextAlign(surface, TextAlign::Baseline);
        const TextExtent extent = MeasureText(surface, button.text, length, button.encoding);
        const int64_t shift = button.hovered ? 1 : 0;
        const int64_t x = int64_t{button.imageX} + button.frameWidth / 2 - extent.width / 2 + shift;
        const int64_t y =
            int64_t{button.imageY} + button.frameHeight / 2 + extent.height / 2 + shift;
        // Far outside any surface nothing shows; clamping keeps the output call in range.
        const auto clamp = [](int64_t v) {
            return static_cast<int32_t>(
                std::clamp<int64_t>(v, -(int64_t{1} << 30), int64_t{1} << 30));
        };
        TextOut(surface, clamp(x), clamp(y), button.text, length, button.encoding);
    }
    button.lastDrawnFrame = static_cast<int16_t>(button.currentFrame);
    button.lastDrawnHover = static_cast<int8_t>(button.hovered != 0);
}

// Drawn again only when its look changed since the last time, which also keeps a caption
// from being blended over itself frame after frame.
bool FaceChanged(const Button& button) {
    return button.lastDrawnFrame != static_cast<int16_t>(button.currentFrame) ||
           button.lastDrawnHover != static_cast<int8_t>(button.hovered != 0);
}

}  // namespace

bool PageFacesChanged(const Engine& engine) {
    const int32_t count = std::clamp(engine.buttonCount, 0, kButtonLimit);
    for (int32_t i = std::clamp(engine.firstPageButton, 0, count); i < count; ++i) {
        if (FaceChanged(engine.buttons[i])) return true;
    }
    return false;
}

bool DrawButtonFaces(Engine& engine, bool globalPass, bool forceAll) {
    const int32_t count = std::clamp(engine.buttonCount, 0, kButtonLimit);
    if (count == 0) return false;
    const int32_t firstPage = std::clamp(engine.firstPageButton, 0, count);
    bool drawn = false;
    if (globalPass) {
        for (int32_t i = 0; i < firstPage; ++i) {
            Button& button = engine.buttons[i];
            if (!forceAll && !FaceChanged(button)) continue;
            DrawFace(engine, button, engine.backgroundSurface, engine.globalResources.get());
            drawn = true;
        }
        // A page button whose look changed is drawn by the page pass over a page laid out
        // afresh, as it would be under global buttons that are drawn every frame.
        for (int32_t i = firstPage; i < count && firstPage > 0 && !drawn; ++i) {
            drawn = FaceChanged(engine.buttons[i]);
        }
        return drawn;
    }
    Document* document = CurrentDocument(engine);
    ResourceTable* resources = document != nullptr ? document->resources.get() : nullptr;
    for (int32_t i = firstPage; i < count; ++i) {
        Button& button = engine.buttons[i];
        if (!forceAll && button.lastDrawnFrame == static_cast<int16_t>(button.currentFrame))
            continue;
        DrawFace(engine, button, engine.pageSurface, resources);
        drawn = true;
    }
    return drawn;
}

}  // namespace kel
