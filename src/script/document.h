// The stack of open documents, their pages and the objects they own.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/engine.h"

namespace kel {

// 1 if a document was pushed, 0 if nothing changed.
int32_t OpenDocument(Engine& engine, const char* name, int32_t replaceOnOpen);
// Creates the record on top; false (and the text released) when the stack is full.
bool PushDocument(Engine& engine, const char* name, TextBuffer text, int32_t replaceOnOpen,
                  TextEncoding encoding = TextEncoding::Windows1252);
void PopDocument(Engine& engine);
void PopAllDocuments(Engine& engine);

bool NextPage(Engine& engine);
bool PreviousPage(Engine& engine);
void RestartPage(Engine& engine);

void ReleaseResources(ResourceTable& table);
void AddImagePlacement(Engine& engine, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       const char* tag, int32_t align);

}  // namespace kel
