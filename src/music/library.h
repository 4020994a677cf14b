// Library channels: MP3 streams (libmpg123) and tracker modules (libopenmpt)
// created from bytes in memory, played through the AudioDevice.
//
// Handles are 32-bit, 0 is none; a call on a handle the library does not know
// (never issued, freed, or of the wrong kind) fails without effect. Creating,
// restarting and freeing a channel happen on the caller's thread, which hands the
// ready decoder over; the device's callback decodes each playing channel inside its
// mix, as many frames as it needs, without locks, waits or allocation.
#pragma once

#include <cstdint>
#include <memory>

namespace kel {

class AudioDevice;

inline constexpr uint32_t kChannelLoop = 4;  // channel flag: start again at the end

enum class ChannelActivity : uint8_t { Stopped, Playing, Paused };

class MusicLibrary {
  public:
    MusicLibrary();
    ~MusicLibrary();
    MusicLibrary(const MusicLibrary&) = delete;
    MusicLibrary& operator=(const MusicLibrary&) = delete;

    // Starts the library on `device` (none: channels work but nothing is heard).
    // True when it started; a second Init fails.
    bool Init(AudioDevice* device);
    // Frees every channel; the library can be started again.
    void Free();

    // A stream over MP3 bytes (copied); 0 when the bytes hold no MP3 audio.
    uint32_t StreamCreateFile(const void* data, uint32_t length, uint32_t flags);
    // A module over tracker-module bytes (copied); 0 when no module loads from them.
    uint32_t MusicLoad(const void* data, uint32_t length, uint32_t flags);
    // The same over bytes the channel shares with their owner instead of copying them;
    // they live until the channel is freed, however long the owner keeps them.
    uint32_t StreamCreateFile(std::shared_ptr<const uint8_t[]> data, uint32_t length,
                              uint32_t flags);
    uint32_t MusicLoad(std::shared_ptr<const uint8_t[]> data, uint32_t length, uint32_t flags);

    bool ChannelSetFlags(uint32_t handle, uint32_t flags);
    // Plays from where the channel was, or from its start with `restart`.
    bool ChannelPlay(uint32_t handle, bool restart);
    // Stops; the position is kept, so a later play continues.
    bool ChannelStop(uint32_t handle);
    // Fails when the channel is not playing (stopped, or already paused).
    bool ChannelPause(uint32_t handle);
    // Fails on a module handle.
    bool StreamFree(uint32_t handle);
    // Fails on a stream handle.
    bool MusicFree(uint32_t handle);

    // Stopped for an unknown handle.
    ChannelActivity ChannelIsActive(uint32_t handle) const;
    // Frames the channel has played (44,100 a second); 0 for an unknown handle.
    uint64_t ChannelGetPosition(uint32_t handle) const;
    // Channels that exist now.
    int32_t ChannelCount() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kel
