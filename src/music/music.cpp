#include "music/music.h"

#include <limits>
#include <memory>
#include <utility>

#include "archive/archive.h"
#include "engine/engine.h"
#include "music/ahx/ahx.h"
#include "music/ahx/waveout.h"

namespace kel {

namespace {

// The replayer's stream: 16-bit samples in 16 blocks of two fiftieths of a second.
constexpr int32_t kAhxBits = 16;
constexpr int32_t kAhxBlockFrames = 2;
constexpr int32_t kAhxBlockCount = 16;

// Without a music system every library call fails without effect, as on a stale handle.
MusicLibrary* Library(Engine& engine) {
    return engine.music ? &engine.music->library : nullptr;
}

void Stop(Engine& engine, uint32_t channel) {
    if (MusicLibrary* library = Library(engine)) library->ChannelStop(channel);
}

void Play(Engine& engine, uint32_t channel) {
    if (MusicLibrary* library = Library(engine)) library->ChannelPlay(channel, false);
}

// A module handle is refused by StreamFree and then freed by MusicFree.
void FreeChannel(Engine& engine, uint32_t channel) {
    MusicLibrary* library = Library(engine);
    if (library && !library->StreamFree(channel)) library->MusicFree(channel);
}

void StopReplayer(Engine& engine) {
    MusicSystem* music = engine.music.get();
    if (!music || !music->ahxUsed || !music->ahxFileBuffer) return;
    if (music->output) StopAhxOutput(*music->output);
    music->ahxFileBuffer.reset();
    music->ahxFileSize = 0;
}

// The replayer while it holds a tune that was started and not stopped: then the tune,
// paused or not, is the music of the moment, whatever library channel is still set.
WaveOutDevice* TuneOfTheMoment(Engine& engine) {
    MusicSystem* music = engine.music.get();
    if (!music || !music->ahxFileBuffer || !music->output || !music->output->playing.load())
        return nullptr;
    return music->output.get();
}

}  // namespace

MusicSystem::MusicSystem() = default;
MusicSystem::~MusicSystem() = default;

std::shared_ptr<MusicSystem> CreateMusicSystem(AudioDevice* device) {
    auto music = std::make_shared<MusicSystem>();
    music->library.Init(device);
    music->sequencer = std::make_unique<AhxSequencer>();
    music->sequencer->PrepareWaveforms();
    music->output = std::make_unique<WaveOutDevice>(device);
    return music;
}

void ShutDownMusic(Engine& engine) {
    StopAllMusic(engine);
    if (!engine.music) return;
    if (engine.music->output) engine.music->output->Close();
    engine.music->library.Free();
}

void StopAllMusic(Engine& engine) {
    StopReplayer(engine);
    if (engine.currentChannel != 0) Stop(engine, engine.currentChannel);
}

uint32_t PlayLibraryMusic(Engine& engine, const char* name, OwnMusic own, MusicKind kind) {
    const bool replace = own == OwnMusic::Replace;
    StopAllMusic(engine);
    Document* document = CurrentDocument(engine);
    if (!document) return 0;
    // A document that owns music keeps playing it unless asked to replace it.
    if (!document->musicData || replace) {
        if (replace && document->musicChannel != 0) {
            // May be a channel the document inherited; the one below then resumes nothing.
            Stop(engine, document->musicChannel);
            FreeChannel(engine, document->musicChannel);
            document->musicData.reset();
            document->musicDataSize = 0;
            document->musicChannel = 0;
        }
        size_t size = 0;
        std::shared_ptr<uint8_t[]> bytes =
            engine.archive && name ? engine.archive->Load(name, size, 0) : nullptr;
        if (bytes) {
            uint32_t channel = 0;
            MusicLibrary* library = Library(engine);
            if (library && size <= std::numeric_limits<uint32_t>::max()) {
                channel = kind == MusicKind::Module
                              ? library->MusicLoad(bytes, uint32_t(size), 0)
                              : library->StreamCreateFile(bytes, uint32_t(size), 0);
            }
            if (channel == 0 && engine.loadFailure) {
                std::string why;
                ProbeMusic(bytes.get(), size, kind, why);
                ReportLoadFailure(engine, name, why);
            }
            document->musicData = std::move(bytes);
            document->musicDataSize = size;
            document->musicChannel = channel;
        } else if (name) {
            ReportLoadFailure(engine, name, "no such entry");
        }
        if (MusicLibrary* library = Library(engine))
            library->ChannelSetFlags(document->musicChannel, kChannelLoop);
    }
    Play(engine, document->musicChannel);
    engine.currentChannel = document->musicChannel;
    return engine.currentChannel;
}

void ReleaseDocumentMusic(Engine& engine, Document& document) {
    // A tune this document started would otherwise go on under the document
    // below, beside that document's own music.
    if (document.ahxStarted != 0) {
        StopReplayer(engine);
        document.ahxStarted = 0;
    }
    if (document.musicChannel == 0 || !document.musicData) return;
    StopAllMusic(engine);
    FreeChannel(engine, document.musicChannel);
    document.musicData.reset();
    document.musicDataSize = 0;
    document.musicChannel = 0;
}

void ResumeDocumentMusic(Engine& engine, Document& document) {
    if (document.musicChannel == 0) return;
    // The document's channel was stopped when it went on to a tune that still plays:
    // resuming the channel would sound both.
    if (TuneOfTheMoment(engine)) return;
    Play(engine, document.musicChannel);
    engine.currentChannel = document.musicChannel;
}

void ToggleMusicPause(Engine& engine) {
    if (WaveOutDevice* tune = TuneOfTheMoment(engine)) {
        if (tune->paused.load()) {
            tune->Resume();
        } else {
            tune->Pause();
        }
        return;
    }
    const uint32_t channel = engine.currentChannel;
    MusicLibrary* library = Library(engine);
    if (channel == 0 || !library) return;
    if (!library->ChannelPause(channel)) library->ChannelPlay(channel, false);
}

int32_t PlayAhx(Engine& engine, const char* name) {
    StopAllMusic(engine);
    MusicSystem* music = engine.music.get();
    if (!music || !music->sequencer || !music->output || !engine.archive || !name) return 0;
    size_t size = 0;
    music->ahxFileBuffer = engine.archive->Load(name, size, 0);
    music->ahxFileSize = music->ahxFileBuffer ? size : 0;
    if (!music->ahxFileBuffer) {
        ReportLoadFailure(engine, name, "no such entry");
        return 0;
    }
    // Loaded beside the one playing, so the device's callback is never kept waiting.
    auto tune = std::make_unique<AhxTune>();
    TuneError error = TuneError::None;
    if (!LoadTune(*tune, music->ahxFileBuffer.get(), size, &error)) {
        ReportLoadFailure(engine, name, TuneErrorText(error));
        music->ahxFileBuffer.reset();
        music->ahxFileSize = 0;
        return 0;
    }
    music->ahxUsed = true;
    if (Document* document = CurrentDocument(engine)) document->ahxStarted = 1;
    // One stream for the whole run; each tune only replaces what it plays.
    if (!music->output->device.IsOpen())
        music->output->Open(kAudioSampleRate, kAhxBits, kAhxBlockFrames, kAhxBlockCount, 1.0f);
    return music->output->PlayTune(music->sequencer.get(), std::move(tune)) ? 1 : 0;
}

}  // namespace kel
