#include "music/library.h"

#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "music/music.h"
#include "platform/audio.h"

namespace kel {

namespace {

constexpr int32_t kChannelSlots = 63;  // handle bits 0-5 hold slot + 1
constexpr uint32_t kSlotBits = 6;
constexpr int32_t kDecodeChunk = 1024;

// The bytes a stream decodes from, read through mpg123's reader hooks.
struct MemoryReader {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t position = 0;
};

mpg123_ssize_t ReadMemory(void* handle, void* buffer, size_t count) {
    auto* reader = static_cast<MemoryReader*>(handle);
    const size_t n = std::min(count, reader->size - reader->position);
    std::memcpy(buffer, reader->bytes + reader->position, n);
    reader->position += n;
    return mpg123_ssize_t(n);
}

off_t SeekMemory(void* handle, off_t offset, int whence) {
    auto* reader = static_cast<MemoryReader*>(handle);
    off_t base = 0;
    if (whence == SEEK_CUR) base = off_t(reader->position);
    if (whence == SEEK_END) base = off_t(reader->size);
    const off_t target = base + offset;
    if (target < 0 || uint64_t(target) > reader->size) return -1;
    reader->position = size_t(target);
    return target;
}

// Who may touch a channel's decoder: nobody, the device's callback, or the frame
// thread. Each side only tries; the one that finds it taken leaves the work for later.
enum : uint8_t { kFree, kMixer, kOwner };

bool Take(std::atomic<uint8_t>& guard, uint8_t who) {
    uint8_t expected = kFree;
    return guard.compare_exchange_strong(expected, who);
}

}  // namespace

struct Channel {
    // The frame thread's: which handle names the slot.
    bool used = false;
    bool retiring = false;  // freed while the callback held it: released once it lets go
    bool isModule = false;
    uint32_t generation = 0;

    // Whoever holds `guard`.
    std::shared_ptr<const uint8_t[]> bytes;  // often the document's own: never copied
    std::unique_ptr<MemoryReader> reader;    // stable address: mpg123 keeps it
    mpg123_handle* stream = nullptr;
    openmpt_module* module = nullptr;
    std::unique_ptr<int16_t[]> decoded;  // one chunk of stereo frames, made at creation
    int32_t decodedFrames = 0;
    int32_t decodedRead = 0;
    bool loopApplied = false;  // the repeat count the module was given
    bool ended = false;        // the decoder reached the end without looping
    bool barren = false;       // even from its start it gave no audio: never loops

    std::atomic<uint8_t> guard{kFree};
    std::atomic<bool> live{false};  // handed over: the callback may take it
    std::atomic<bool> rewindWanted{false};
    std::atomic<bool> finished{false};  // played to its end; a play starts it again
    std::atomic<uint64_t> position{0};
    std::atomic<uint32_t> flags{0};
    std::atomic<ChannelActivity> activity{ChannelActivity::Stopped};

    void Release() {
        if (stream) mpg123_delete(stream);
        if (module) openmpt_module_destroy(module);
        stream = nullptr;
        module = nullptr;
        bytes.reset();
        reader.reset();
        decoded.reset();
    }
};

struct MusicLibrary::Impl final : AudioSource {
    ~Impl() override { Stop(); }

    bool Start(AudioDevice* target) {
        if (started) return false;
        if (target && !target->AddSource(this)) return false;
        device = target;
        started = true;
        return true;
    }

    void Stop() {
        if (!started) return;
        // Teardown: waits out a callback that is mixing.
        if (device) device->RemoveSource(this);
        device = nullptr;
        for (Channel& channel : channels) {
            channel.live.store(false);
            channel.Release();
            channel.used = false;
            channel.retiring = false;
            channel.guard.store(kFree);
        }
        started = false;
    }

    Channel* Find(uint32_t handle) {
        const uint32_t slot = (handle & ((1u << kSlotBits) - 1)) - 1;
        if (!started || handle == 0 || slot >= uint32_t(kChannelSlots)) return nullptr;
        Channel& channel = channels[slot];
        if (!channel.used || channel.generation != (handle >> kSlotBits)) return nullptr;
        return &channel;
    }

    // Frame thread: finishes what the callback was in the way of.
    void Collect() {
        for (Channel& channel : channels) {
            if (channel.retiring && Take(channel.guard, kOwner)) {
                channel.Release();
                channel.retiring = false;
                channel.guard.store(kFree);
            }
        }
    }

    uint32_t Create(std::shared_ptr<const uint8_t[]> data, uint32_t length, uint32_t flags,
                    bool isModule) {
        if (!started || !data || length == 0) return 0;
        Collect();
        // A free slot that no callback is looking at (one may glance at it for a moment).
        int32_t slot = 0;
        while (slot < kChannelSlots && (channels[slot].used || channels[slot].retiring ||
                                        !Take(channels[slot].guard, kOwner)))
            ++slot;
        if (slot == kChannelSlots) return 0;

        // Built and made ready here; the callback only plays it.
        Channel& channel = channels[slot];
        channel.bytes = std::move(data);
        channel.reader =
            std::make_unique<MemoryReader>(MemoryReader{channel.bytes.get(), length, 0});
        channel.isModule = isModule;
        if (!(isModule ? OpenModule(channel) : OpenStream(channel))) {
            channel.Release();
            channel.guard.store(kFree);
            return 0;
        }
        Rewind(channel);
        channel.decoded.reset(new int16_t[size_t(kDecodeChunk) * 2]);
        channel.decodedFrames = 0;
        channel.decodedRead = 0;
        channel.loopApplied = false;
        channel.ended = false;
        channel.barren = false;
        channel.rewindWanted.store(false);
        channel.finished.store(false);
        channel.position.store(0);
        channel.flags.store(flags);
        channel.activity.store(ChannelActivity::Stopped);
        channel.generation = (channel.generation + 1) & ((1u << (32 - kSlotBits)) - 1);
        if (channel.generation == 0) channel.generation = 1;
        channel.used = true;
        channel.live.store(true);
        channel.guard.store(kFree);
        return (channel.generation << kSlotBits) | uint32_t(slot + 1);
    }

    static bool OpenStream(Channel& channel) {
        int error = MPG123_OK;
        channel.stream = mpg123_new(nullptr, &error);
        mpg123_handle* mh = channel.stream;
        if (!mh) return false;
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0);
        mpg123_param(mh, MPG123_FORCE_RATE, kAudioSampleRate, 0);
        mpg123_format_none(mh);
        mpg123_format(mh, kAudioSampleRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (mpg123_replace_reader_handle(mh, ReadMemory, SeekMemory, nullptr) != MPG123_OK ||
            mpg123_open_handle(mh, channel.reader.get()) != MPG123_OK)
            return false;
        // Bytes are an MP3 only when audio decodes from them.
        int16_t probe[kDecodeChunk * 2];
        size_t done = 0;
        for (int attempt = 0; attempt < 4 && done == 0; ++attempt) {
            const int result = mpg123_read(mh, probe, sizeof probe, &done);
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        return done > 0 && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK &&
               rate == kAudioSampleRate && channels == 2 && encoding == MPG123_ENC_SIGNED_16;
    }

    static bool OpenModule(Channel& channel) {
        int error = 0;
        channel.module = openmpt_module_create_from_memory2(
            channel.bytes.get(), channel.reader->size, openmpt_log_func_silent, nullptr,
            openmpt_error_func_ignore, nullptr, &error, nullptr, nullptr);
        if (!channel.module) return false;
        // libopenmpt dithers 16-bit output from a randomly seeded generator; without it
        // the same input gives the same samples.
        openmpt_module_ctl_set_integer(channel.module, "dither", 0);
        openmpt_module_set_repeat_count(channel.module, 0);
        return true;
    }

    static void Rewind(Channel& channel) {
        if (channel.stream) mpg123_seek(channel.stream, 0, SEEK_SET);
        if (channel.module) openmpt_module_set_position_seconds(channel.module, 0.0);
    }

    // Guard held: back to the start, as a restart does.
    static void Restart(Channel& channel) {
        Rewind(channel);
        channel.decodedFrames = 0;
        channel.decodedRead = 0;
        channel.ended = false;
        channel.barren = false;
        channel.position.store(0);
        channel.finished.store(false);
    }

    // Guard held: frames decoded into the channel's chunk, 0 at the end.
    static int32_t Decode(Channel& channel) {
        int16_t* out = channel.decoded.get();
        if (channel.module) {
            const bool loop = (channel.flags.load() & kChannelLoop) != 0;
            if (loop != channel.loopApplied) {
                openmpt_module_set_repeat_count(channel.module, loop ? -1 : 0);
                channel.loopApplied = loop;
            }
            return int32_t(openmpt_module_read_interleaved_stereo(channel.module, kAudioSampleRate,
                                                                  kDecodeChunk, out));
        }
        size_t bytes = 0;
        for (int attempt = 0; attempt < 4 && bytes == 0; ++attempt) {
            const int result = mpg123_read(channel.stream, out, size_t(kDecodeChunk) * 4, &bytes);
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
        return int32_t(bytes / 4);
    }

    // Guard held: the next chunk, going on from the start at the end while the loop
    // flag is set. False where the channel ends: no loop flag, or nothing to loop.
    static bool NextChunk(Channel& channel) {
        const bool loop = (channel.flags.load() & kChannelLoop) != 0;
        bool rewound = false;
        if (channel.ended) {
            if (!loop || channel.barren) return false;
            // The loop flag came after the end was decoded: continue from the start.
            Rewind(channel);
            rewound = true;
            channel.ended = false;
        }
        for (;;) {
            const int32_t got = Decode(channel);
            if (got > 0) {
                channel.decodedFrames = got;
                channel.decodedRead = 0;
                return true;
            }
            if (!loop || rewound) {  // nothing at all after a rewind: never loop on empty audio
                if (loop) channel.barren = true;
                channel.ended = true;
                return false;
            }
            Rewind(channel);
            rewound = true;
        }
    }

    // Guard held: adds the channel's next `frames` frames, decoding as it goes.
    static void MixChannel(Channel& channel, int32_t* mix, int32_t frames) {
        int32_t k = 0;
        while (k < frames) {
            if (channel.decodedRead == channel.decodedFrames && !NextChunk(channel)) {
                // Played to the end without looping.
                ChannelActivity playing = ChannelActivity::Playing;
                channel.activity.compare_exchange_strong(playing, ChannelActivity::Stopped);
                channel.finished.store(true);
                break;
            }
            const int32_t n = std::min(channel.decodedFrames - channel.decodedRead, frames - k);
            const int16_t* in = channel.decoded.get() + 2 * channel.decodedRead;
            for (int32_t i = 0; i < 2 * n; ++i) mix[2 * k + i] += in[i];
            k += n;
            channel.decodedRead += n;
            channel.position.fetch_add(uint64_t(n));
        }
    }

    void MixInto(int32_t* mix, int32_t frames) override {
        for (Channel& channel : channels) {
            if (!channel.live.load() || channel.activity.load() != ChannelActivity::Playing)
                continue;
            // The frame thread is changing this one: it sounds again from the next call.
            if (!Take(channel.guard, kMixer)) continue;
            if (channel.live.load()) {
                if (channel.rewindWanted.exchange(false)) Restart(channel);
                if (channel.activity.load() == ChannelActivity::Playing)
                    MixChannel(channel, mix, frames);
            }
            channel.guard.store(kFree);
        }
    }

    AudioDevice* device = nullptr;
    bool started = false;
    std::array<Channel, kChannelSlots> channels;
};

MusicLibrary::MusicLibrary() : impl_(std::make_unique<Impl>()) {}
bool ProbeMusic(const uint8_t* bytes, size_t size, MusicKind kind, std::string& why) {
    if (!bytes || size == 0) {
        why = "the entry is empty";
        return false;
    }
    if (size > UINT32_MAX) {
        why = "the file is over 4 GB";
        return false;
    }
    // The very opening a channel makes, on a channel of its own that never plays.
    Channel channel;
    // Borrowed for the probe: the channel never outlives this call.
    channel.bytes = std::shared_ptr<const uint8_t[]>(std::shared_ptr<void>(), bytes);
    channel.reader = std::make_unique<MemoryReader>(MemoryReader{channel.bytes.get(), size, 0});
    const bool opened = kind == MusicKind::Module ? MusicLibrary::Impl::OpenModule(channel)
                                                  : MusicLibrary::Impl::OpenStream(channel);
    if (!opened) {
        why = kind == MusicKind::Module ? "libopenmpt reads no tracker module from it"
                                        : "libmpg123 decodes no 44.1 kHz MP3 audio from it";
    }
    channel.Release();
    return opened;
}

MusicLibrary::~MusicLibrary() = default;

bool MusicLibrary::Init(AudioDevice* device) {
    return impl_->Start(device);
}
void MusicLibrary::Free() {
    impl_->Stop();
}

namespace {

std::shared_ptr<const uint8_t[]> CopyOf(const void* data, uint32_t length) {
    if (!data || length == 0) return nullptr;
    std::shared_ptr<uint8_t[]> copy(new uint8_t[length]);
    std::memcpy(copy.get(), data, length);
    return copy;
}

}  // namespace

uint32_t MusicLibrary::StreamCreateFile(const void* data, uint32_t length, uint32_t flags) {
    return impl_->Create(CopyOf(data, length), length, flags, false);
}

uint32_t MusicLibrary::MusicLoad(const void* data, uint32_t length, uint32_t flags) {
    return impl_->Create(CopyOf(data, length), length, flags, true);
}

uint32_t MusicLibrary::StreamCreateFile(std::shared_ptr<const uint8_t[]> data, uint32_t length,
                                        uint32_t flags) {
    return impl_->Create(std::move(data), length, flags, false);
}

uint32_t MusicLibrary::MusicLoad(std::shared_ptr<const uint8_t[]> data, uint32_t length,
                                 uint32_t flags) {
    return impl_->Create(std::move(data), length, flags, true);
}

bool MusicLibrary::ChannelSetFlags(uint32_t handle, uint32_t flags) {
    Channel* channel = impl_->Find(handle);
    if (!channel) return false;
    channel->flags.store(flags);
    return true;
}

bool MusicLibrary::ChannelPlay(uint32_t handle, bool restart) {
    impl_->Collect();
    Channel* channel = impl_->Find(handle);
    if (!channel) return false;
    // Played-out audio starts again from its beginning, as a restart does.
    if (restart || channel->finished.load()) {
        if (Take(channel->guard, kOwner)) {
            channel->rewindWanted.store(false);
            Impl::Restart(*channel);
            channel->guard.store(kFree);
        } else {
            channel->rewindWanted.store(true);  // the callback has it: it rewinds first
        }
        channel->finished.store(false);
    }
    channel->activity.store(ChannelActivity::Playing);
    return true;
}

bool MusicLibrary::ChannelStop(uint32_t handle) {
    Channel* channel = impl_->Find(handle);
    if (!channel) return false;
    channel->activity.store(ChannelActivity::Stopped);
    return true;
}

bool MusicLibrary::ChannelPause(uint32_t handle) {
    Channel* channel = impl_->Find(handle);
    if (!channel) return false;
    ChannelActivity playing = ChannelActivity::Playing;
    return channel->activity.compare_exchange_strong(playing, ChannelActivity::Paused);
}

namespace {
bool FreeChannel(MusicLibrary::Impl& impl, uint32_t handle, bool module) {
    Channel* channel = impl.Find(handle);
    if (!channel || channel->isModule != module) return false;
    channel->activity.store(ChannelActivity::Stopped);
    channel->live.store(false);
    channel->used = false;
    if (Take(channel->guard, kOwner)) {
        channel->Release();
        channel->guard.store(kFree);
    } else {
        channel->retiring = true;  // released by a later call, once the callback lets go
    }
    impl.Collect();
    return true;
}
}  // namespace

bool MusicLibrary::StreamFree(uint32_t handle) {
    return FreeChannel(*impl_, handle, false);
}
bool MusicLibrary::MusicFree(uint32_t handle) {
    return FreeChannel(*impl_, handle, true);
}

ChannelActivity MusicLibrary::ChannelIsActive(uint32_t handle) const {
    const Channel* channel = impl_->Find(handle);
    return channel ? channel->activity.load() : ChannelActivity::Stopped;
}

uint64_t MusicLibrary::ChannelGetPosition(uint32_t handle) const {
    const Channel* channel = impl_->Find(handle);
    return channel ? channel->position.load() : 0;
}

int32_t MusicLibrary::ChannelCount() const {
    int32_t count = 0;
    for (const Channel& channel : impl_->channels) count += channel.used ? 1 : 0;
    return count;
}

}  // namespace kel
