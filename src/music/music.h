// Music control: one current library channel, music owned by documents.
#pragma once

#include <cstdint>

namespace kel {

struct Engine;
struct Document;

void StopAllMusic(Engine& engine);
// Plays `name` as an MP3 stream (isModule 0) or a tracker module (1) for the current
// document; returns the channel now playing, or 0.
uint32_t PlayLibraryMusic(Engine& engine, const char* name, int32_t replace, int32_t isModule);
void ReleaseDocumentMusic(Engine& engine, Document& document);
void ResumeDocumentMusic(Engine& engine, Document& document);
void ToggleMusicPause(Engine& engine);

}  // namespace kel
