#include "frame/layout.h"

#include "engine/engine.h"
#include "gfx/text.h"
#include "render/style.h"
#include "script/document.h"
#include "script/script.h"

namespace kel {

namespace {

// Words and flowed captions come from the current document's text and tags. Asked for
// every word twice a pass, so the top of the stack is read here, inline.
TextEncoding PageEncoding(const Engine& engine) {
    const int32_t count = engine.documents.count;
    if (count <= 0) return TextEncoding::Windows1252;
    const Document* document = engine.documents.entries[count - 1].get();
    return document != nullptr ? document->encoding : TextEncoding::Windows1252;
}

WordSize Measure(Engine& engine, const char* text, int32_t length) {
    const TextExtent extent = MeasureText(engine.pageSurface, text, length, PageEncoding(engine));
    return {extent.width, extent.height};
}

void DrawWord(Engine& engine, int32_t x, int32_t y, const char* text, int32_t length) {
    TextOut(engine.pageSurface, x, y, text, length, PageEncoding(engine));
}

void SelectPageFont(Engine& engine, int32_t number, StyleRecord record) {
    SelectStyleFont(engine, engine.pageSurface, number, record);
}

void RunInline(Engine& engine, const char* tag, int32_t wordsPlaced, int32_t& pendingLength) {
    Document* document = CurrentDocument(engine);
    ResourceTable& resources =
        document != nullptr && document->resources ? *document->resources : *engine.globalResources;
    RunCommand(engine, tag, true, engine.wordBuffer.data(), wordsPlaced, &pendingLength, resources);
}

constexpr LayoutServices kServices{Measure, DrawWord, SelectPageFont, RunInline};

}  // namespace

const LayoutServices& DefaultLayoutServices() {
    return kServices;
}

}  // namespace kel
