/*
 * Builds the engine's state, answers which document and style are current, and loads texts in a
 * form the tag readers can use. LoadText converts UTF-16, ends the text with a zero, decides its
 * encoding and then drops a UTF-8 mark, in that order.
 */
#include "engine/engine.h"

#include <cstring>

#include "archive/archive.h"

namespace kel {

Engine::Engine(Platform* platformService, EntrySource* archiveService)
    : platform(platformService),
      archive(archiveService),
      globalResources(std::make_unique<ResourceTable>()) {}

Engine::~Engine() = default;

Document* CurrentDocument(Engine& engine) {
    const int32_t count = engine.documents.count;
    if (count <= 0) return nullptr;
    return engine.documents.entries[count - 1].get();
}

PageEntry* CurrentPageEntry(Engine& engine) {
    Document* document = CurrentDocument(engine);
    if (!document) return nullptr;
    return &document->pages[document->page];
}

PageEntry* RunningStyle(Engine& engine) {
    Document* document = CurrentDocument(engine);
    if (!document || document->page < 0) return nullptr;
    // The last entry has none after it: its style lives aside and records no next page.
    if (document->page + 1 >= kPageEntryCount) return &engine.spareStyle;
    return &document->pages[document->page + 1];
}

TextBuffer Utf16AsUtf8Text(TextBuffer text, size_t& size) {
    if (!text || !StartsWithUtf16Mark(text.get(), size)) return text;
    // One byte beyond the capacity is for the terminating zero.
    auto utf8 = std::make_unique<uint8_t[]>(Utf16AsUtf8Capacity(size) + 1);
    size = Utf16AsUtf8(text.get(), size, reinterpret_cast<char*>(utf8.get()));
    utf8[size] = 0;
    return utf8;
}

TextBuffer LoadText(Engine& engine, std::string_view name, TextEncoding& encoding) {
    encoding = TextEncoding::Windows1252;
    if (!engine.archive) return nullptr;
    size_t size = 0;
    TextBuffer text = engine.archive->Load(name, size, 1);
    if (!text) return nullptr;
    text = Utf16AsUtf8Text(std::move(text), size);
    // There is room for this byte: Load was asked for one extra, and a converted buffer has its
    // own.
    text[size] = 0;
    // Readers stop at the first zero; the choice is made over what they will read.
    const char* chars = TextOf(text);
    const size_t length = strnlen(chars, size);
    encoding = DetectEncoding(chars, length);
    if (StartsWithUtf8Mark(chars, length)) {
        // The zero moves along with the text: of 10 bytes with a 3-byte mark, 8 are moved. The
        // encoding is decided before this, while the mark can still be seen.
        std::memmove(text.get(), text.get() + kUtf8MarkSize, length - kUtf8MarkSize + 1);
    }
    return text;
}

void ReportLoadFailure(Engine& engine, std::string_view entry, std::string_view why) {
    // Without a handler the failure passes silently.
    if (engine.loadFailure) engine.loadFailure(engine, entry, why);
}

TextBuffer LoadText(Engine& engine, std::string_view name) {
    TextEncoding encoding = TextEncoding::Windows1252;
    return LoadText(engine, name, encoding);
}

}  // namespace kel
