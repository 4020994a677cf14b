// The stack of open documents, their pages and the objects they own.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/engine.h"

namespace kel {

// The top document, or none.
Document* CurrentDocument(Engine& engine);

// Loads `name` as text (a zero byte appended); none when it cannot be loaded.
TextBuffer LoadText(Engine& engine, std::string_view name);

// 1 if a document was pushed, 0 if nothing changed.
int32_t OpenDocument(Engine& engine, const char* name, int32_t replaceOnOpen);
// Creates the record on top; false (and the text released) when the stack is full.
bool PushDocument(Engine& engine, const char* name, TextBuffer text, int32_t replaceOnOpen);
void PopDocument(Engine& engine);
void PopAllDocuments(Engine& engine);

bool NextPage(Engine& engine);
bool PreviousPage(Engine& engine);
void RestartPage(Engine& engine);

void ReleaseResources(ResourceTable& table);
void AddImagePlacement(Engine& engine, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       const char* tag, int32_t align);

// The page entry that style changes during a layout pass write into: the entry after
// the current page. None without a current document.
PageEntry* RunningStyle(Engine& engine);
// The entry of the current page, or none.
PageEntry* CurrentPageEntry(Engine& engine);

}  // namespace kel
