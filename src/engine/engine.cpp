#include "engine/engine.h"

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

TextBuffer LoadText(Engine& engine, std::string_view name) {
    if (!engine.archive) return nullptr;
    size_t size = 0;
    return engine.archive->Load(name, size, 1);
}

}  // namespace kel
