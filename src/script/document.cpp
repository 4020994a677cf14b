#include "script/document.h"

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "music/music.h"

namespace kel {
namespace {

// The last page a document may turn to: laying out a page also writes the entry after it.
constexpr int32_t kLastPage = kPageEntryCount - 2;

bool PointsInto(const void* p, const void* begin, size_t size) {
    const auto* byte = static_cast<const unsigned char*>(p);
    const auto* first = static_cast<const unsigned char*>(begin);
    return byte >= first && byte < first + size;
}

}  // namespace

int32_t OpenDocument(Engine& engine, const char* name, int32_t replaceOnOpen) {
    Document* current = CurrentDocument(engine);
    if (current && std::strcmp(current->name, name) == 0) return 0;
    TextEncoding encoding = TextEncoding::Windows1252;
    TextBuffer text = LoadText(engine, name, encoding);
    if (!text) return 0;
    const bool replaces = current && current->replaceOnOpen && engine.documents.count != 1;
    // A 65th document is refused: the stack stays as it was.
    if (!replaces && engine.documents.count >= kDocumentLimit) return 0;
    if (current) {
        current->shown = 0;
        if (replaces) PopDocument(engine);
    }
    PushDocument(engine, name, std::move(text), replaceOnOpen, encoding);
    return 1;
}

bool PushDocument(Engine& engine, const char* name, TextBuffer text, int32_t replaceOnOpen,
                  TextEncoding encoding) {
    DocumentStack& stack = engine.documents;
    if (stack.count >= kDocumentLimit) return false;
    auto document = std::make_unique<Document>();
    document->text = std::move(text);
    document->encoding = encoding;
    document->pages[0].start = TextOf(document->text);
    document->images = std::make_unique<std::array<ImagePlacement, kImagePlacementLimit>>();
    document->resources = std::make_unique<ResourceTable>();
    std::snprintf(document->name, sizeof document->name, "%s", name);
    document->musicChannel = engine.currentChannel;
    PageEntry& first = document->pages[0];
    first.colour = 0xA0A0A0;
    first.font = 0;
    first.columns = 1;
    std::strcpy(first.status, "Reading...");
    document->replaceOnOpen = replaceOnOpen;
    stack.entries[stack.count++] = std::move(document);
    return true;
}

void PopDocument(Engine& engine) {
    DocumentStack& stack = engine.documents;
    if (stack.count <= 0) return;
    std::unique_ptr<Document>& top = stack.entries[stack.count - 1];
    ReleaseResources(*top->resources);
    ReleaseDocumentMusic(engine, *top);
    // The strip only compares its text by identity; a stale pointer into the freed
    // record could match a new document placed at the same address.
    if (engine.currentStatusText && PointsInto(engine.currentStatusText, top.get(), sizeof *top)) {
        engine.currentStatusText = kStaleStatusText;
    }
    // Page buttons belong to the page of the document going away.
    if (engine.buttonCount > engine.firstPageButton) engine.buttonCount = engine.firstPageButton;
    top.reset();
    --stack.count;
    if (Document* below = CurrentDocument(engine)) ResumeDocumentMusic(engine, *below);
}

void PopAllDocuments(Engine& engine) {
    while (engine.documents.count > 0) PopDocument(engine);
}

bool NextPage(Engine& engine) {
    Document* document = CurrentDocument(engine);
    if (!document) return false;
    const int32_t next = document->page + 1;
    if (next > kLastPage || !document->pages[next].start) return false;
    document->page = next;
    document->laidOut = 0;
    return true;
}

bool PreviousPage(Engine& engine) {
    Document* document = CurrentDocument(engine);
    if (!document || document->page <= 0) return false;
    --document->page;
    document->laidOut = 0;
    return true;
}

void RestartPage(Engine& engine) {
    if (Document* document = CurrentDocument(engine)) document->laidOut = 0;
    engine.pageFadeLevel = 0;
}

void ReleaseResources(ResourceTable& table) {
    for (ResourceSlot& slot : table) {
        if (!slot.handle) break;
        if (slot.kind == kResourcePicture || slot.kind == kResourceBlock) slot.handle.reset();
    }
}

void AddImagePlacement(Engine& engine, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       const char* tag, int32_t align) {
    Document* document = CurrentDocument(engine);
    // A 17th placement on one page is refused; the picture is drawn but text ignores it.
    if (!document || document->imageCount >= kImagePlacementLimit) return;
    (*document->images)[document->imageCount++] = {left, top, right, bottom, tag, align};
}

}  // namespace kel
