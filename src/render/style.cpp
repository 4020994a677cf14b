/*
 * Selects fonts and text colours on a surface and, when asked, notes them in the running style.
 * Font files come from the engine's archive through a loader handed to SelectFont.
 */
#include "render/style.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "gfx/text.h"

namespace kel {

void SelectStyleFont(Engine& engine, Surface& surface, int32_t number, StyleRecord record) {
    const FontFileLoader load = [&engine](std::string_view name) {
        // Stays empty when there is no archive or no such entry; only the missing entry is
        // reported.
        std::vector<uint8_t> bytes;
        if (!engine.archive) return bytes;
        size_t size = 0;
        const std::unique_ptr<uint8_t[]> data = engine.archive->Load(name, size, 0);
        if (data) bytes.assign(data.get(), data.get() + size);
        if (!data) {
            ReportLoadFailure(engine, name, "no such entry");
        } else if (engine.loadFailure) {
            // Authoring mode only: the file is read once more to say why FreeType refuses it.
            std::string why;
            if (FontFileFaces(bytes, why).empty()) ReportLoadFailure(engine, name, why);
        }
        return bytes;
    };
    // A selection that fails returns here, so the running style never records a number that
    // SelectFont refused.
    if (!SelectFont(engine.fonts, surface, number, load)) return;
    if (record != StyleRecord::IntoRunningStyle) return;
    if (PageEntry* style = RunningStyle(engine)) style->font = number;
}

void SetStyleColour(Engine& engine, Surface& surface, int32_t rrggbb, StyleRecord record) {
    SetTextColour(surface, static_cast<uint32_t>(rrggbb));
    if (record != StyleRecord::IntoRunningStyle) return;
    // Without a running style only the surface takes the colour.
    if (PageEntry* style = RunningStyle(engine)) style->colour = rrggbb;
}

}  // namespace kel
