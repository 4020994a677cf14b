// Music control: one piece of background music at a time, from a library channel
// (MP3 stream or tracker module) or the AHX replayer, owned per document.
//
// A document owns the library music it loaded (its musicData is set), inherits the
// channel that was playing when it was opened (the push copies currentChannel), and
// hands the music back to the document below when it is popped. Every start stops
// all music first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "music/library.h"

namespace kel {

struct Engine;
struct Document;
class AudioDevice;
struct AhxSequencer;
class WaveOutDevice;

// The music services of one run; the Engine holds it as `music`.
struct MusicSystem {
    MusicSystem();
    ~MusicSystem();
    MusicSystem(const MusicSystem&) = delete;
    MusicSystem& operator=(const MusicSystem&) = delete;

    MusicLibrary library;                      // started by CreateMusicSystem
    std::unique_ptr<AhxSequencer> sequencer;   // the one replayer sequencer
    std::unique_ptr<WaveOutDevice> output;     // the replayer's wave-out device
    std::unique_ptr<uint8_t[]> ahxFileBuffer;  // module bytes of the tune playing (owned)
    size_t ahxFileSize = 0;
    bool ahxUsed = false;  // the replayer output has been started at least once
};

// Starts the library on `device` (none: music runs silently) and builds the replayer.
std::shared_ptr<MusicSystem> CreateMusicSystem(AudioDevice* device);
// Shutdown: stops all music and frees the library; documents released later free
// only their data.
void ShutDownMusic(Engine& engine);

// Stops the replayer (when a tune is held) and the current library channel.
void StopAllMusic(Engine& engine);

enum class MusicKind : uint8_t { Stream, Module };  // MP3 stream or tracker module
enum class OwnMusic : uint8_t {
    Keep,     // a document that already owns music keeps playing it
    Replace,  // the document's own music gives way to the new one
};

// PLAYMP3, PLAYMOD, button actions 5 and 7 (Replace): makes `name` the current
// document's music. Returns the channel now playing, or 0.
uint32_t PlayLibraryMusic(Engine& engine, const char* name, OwnMusic own, MusicKind kind);

// On a document pop or replace: stops and frees the music the document owns; an
// inherited channel is left alone.
void ReleaseDocumentMusic(Engine& engine, Document& document);

// On the document that becomes current after a pop: its channel continues where it was.
void ResumeDocumentMusic(Engine& engine, Document& document);

// Button action 10 on the music playing now: the AHX tune while the replayer holds
// one, else currentChannel. Pauses it, or resumes it when it is paused.
void ToggleMusicPause(Engine& engine);

// Whether the library would make a channel of `kind` from these bytes, as PLAYMP3 and
// PLAYMOD do; false with the decoder's reason in `why`.
bool ProbeMusic(const uint8_t* bytes, size_t size, MusicKind kind, std::string& why);

// PLAYAHX: stops all music, loads `name` and plays its sub-song 0. 1 when it plays.
int32_t PlayAhx(Engine& engine, const char* name);

}  // namespace kel
