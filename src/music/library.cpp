#include "music/library.h"

#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "music/music.h"
#include "platform/audio.h"

namespace kel {

namespace {

constexpr int32_t kChannelSlots = 63;  // handle bits 0-5 hold slot + 1
constexpr uint32_t kSlotBits = 6;
constexpr uint64_t kRingFrames = 16384;  // about 370 ms ahead of the device
constexpr int32_t kDecodeChunk = 1024;
constexpr auto kDecoderPeriod = std::chrono::milliseconds(10);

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

}  // namespace

struct Channel {
    // Owned by the main thread; the decoder reads them under the decode lock.
    bool used = false;
    bool isModule = false;
    uint32_t generation = 0;
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<MemoryReader> reader;  // stable address: mpg123 keeps it
    mpg123_handle* stream = nullptr;
    openmpt_module* module = nullptr;
    bool loopApplied = false;  // decoder only: the repeat count the module was given

    // Shared with the device's thread.
    std::unique_ptr<int16_t[]> ring;  // kRingFrames stereo frames
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> read{0};
    std::atomic<uint64_t> position{0};
    std::atomic<uint32_t> flags{0};
    std::atomic<ChannelActivity> activity{ChannelActivity::Stopped};
    std::atomic<bool> live{false};    // the device may read the ring
    std::atomic<bool> ended{false};   // the decoder reached the end without looping
    std::atomic<bool> barren{false};  // even from its start it gave no audio: never loops
    // Decoded only once played: the loop flag set between creation and play then holds
    // from the first frame, and a short module never reaches its end before it is known.
    std::atomic<bool> played{false};

    void Release() {
        if (stream) mpg123_delete(stream);
        if (module) openmpt_module_destroy(module);
        stream = nullptr;
        module = nullptr;
        bytes.reset();
        ring.reset();
        reader.reset();
    }
};

struct MusicLibrary::Impl final : AudioSource {
    ~Impl() override { Stop(); }

    bool Start(AudioDevice* target) {
        if (started) return false;
        if (target && !target->AddSource(this)) return false;
        device = target;
        started = true;
        quit = false;
        decoder = std::thread([this] { DecoderLoop(); });
        return true;
    }

    void Stop() {
        if (!started) return;
        if (device) device->RemoveSource(this);
        device = nullptr;
        {
            std::lock_guard lock(decodeMutex);
            quit = true;
        }
        wake.notify_all();
        decoder.join();
        for (Channel& channel : channels) {
            if (channel.used) channel.Release();
            channel.used = false;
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

    // Keeps the device's thread off `channel` until the returned lock drops.
    std::unique_lock<std::mutex> Exclude(Channel& channel) {
        channel.live.store(false);
        // MixInto marks itself busy before it checks `live`.
        while (mixing.load()) std::this_thread::yield();
        return std::unique_lock(decodeMutex);
    }

    uint32_t Create(const void* data, uint32_t length, uint32_t flags, bool isModule) {
        if (!started || !data || length == 0) return 0;
        int32_t slot = 0;
        while (slot < kChannelSlots && channels[slot].used) ++slot;
        if (slot == kChannelSlots) return 0;

        // Built in a free slot, which neither the decoder nor the device looks at
        // until `used` and `live` are set.
        Channel& channel = channels[slot];
        channel.bytes.reset(new uint8_t[length]);
        std::memcpy(channel.bytes.get(), data, length);
        channel.reader =
            std::make_unique<MemoryReader>(MemoryReader{channel.bytes.get(), length, 0});
        channel.isModule = isModule;
        if (!(isModule ? OpenModule(channel) : OpenStream(channel))) {
            channel.Release();
            return 0;
        }
        Rewind(channel);
        channel.ring.reset(new int16_t[kRingFrames * 2]);
        channel.loopApplied = false;
        channel.written.store(0);
        channel.read.store(0);
        channel.position.store(0);
        channel.flags.store(flags);
        channel.activity.store(ChannelActivity::Stopped);
        channel.ended.store(false);
        channel.barren.store(false);
        channel.played.store(false);
        {
            std::lock_guard lock(decodeMutex);
            channel.generation = (channel.generation + 1) & ((1u << (32 - kSlotBits)) - 1);
            if (channel.generation == 0) channel.generation = 1;
            channel.used = true;
        }
        channel.live.store(true);
        Wake();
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

    // Decoder thread, decode lock held: frames decoded into `out`, 0 at the end.
    size_t Decode(Channel& channel, int16_t* out, size_t frames) {
        if (channel.module) {
            const bool loop = (channel.flags.load() & kChannelLoop) != 0;
            if (loop != channel.loopApplied) {
                openmpt_module_set_repeat_count(channel.module, loop ? -1 : 0);
                channel.loopApplied = loop;
            }
            return openmpt_module_read_interleaved_stereo(channel.module, kAudioSampleRate, frames,
                                                          out);
        }
        size_t bytes = 0;
        for (int attempt = 0; attempt < 4 && bytes == 0; ++attempt) {
            const int result = mpg123_read(channel.stream, out, frames * 4, &bytes);
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
        return bytes / 4;
    }

    // The decoder's end is where the channel ends: no loop flag, or nothing to loop.
    // While the flag is set on a channel that can loop, the decoder goes on from the start.
    static bool EndIsFinal(const Channel& channel) {
        return channel.ended.load() &&
               (channel.barren.load() || (channel.flags.load() & kChannelLoop) == 0);
    }

    // Decoder thread, decode lock held.
    void Fill(Channel& channel) {
        const bool loop = (channel.flags.load() & kChannelLoop) != 0;
        bool rewound = false;
        if (channel.ended.load()) {
            if (!loop || channel.barren.load()) return;
            // The loop flag came after the end was decoded: continue from the start.
            Rewind(channel);
            rewound = true;
            channel.ended.store(false);
        }
        for (;;) {
            const uint64_t w = channel.written.load(std::memory_order_relaxed);
            const uint64_t space = kRingFrames - (w - channel.read.load(std::memory_order_acquire));
            if (space < uint64_t(kDecodeChunk)) return;
            const size_t got = Decode(channel, scratch.data(), kDecodeChunk);
            if (got == 0) {
                if (!loop || rewound) {  // nothing at all after a rewind: never loop on empty audio
                    if (loop) channel.barren.store(true);
                    channel.ended.store(true);
                    return;
                }
                Rewind(channel);
                rewound = true;
                continue;
            }
            rewound = false;
            for (size_t i = 0; i < got; ++i) {
                const size_t at = size_t((w + i) % kRingFrames) * 2;
                channel.ring[at] = scratch[2 * i];
                channel.ring[at + 1] = scratch[2 * i + 1];
            }
            channel.written.store(w + got, std::memory_order_release);
        }
    }

    void DecoderLoop() {
        std::unique_lock lock(decodeMutex);
        while (!quit) {
            for (Channel& channel : channels)
                if (channel.used && channel.played.load()) Fill(channel);
            {
                std::lock_guard fill(filledMutex);
                filled.notify_all();
            }
            wake.wait_for(lock, kDecoderPeriod, [this] { return quit || wakeRequested; });
            wakeRequested = false;
        }
    }

    // Asks the decoder to look at its channels now. The request is recorded under its
    // mutex, so one made while it fills is seen when it next waits instead of being lost
    // for a whole period. Never called with decodeMutex held.
    void Wake() {
        {
            std::lock_guard lock(decodeMutex);
            wakeRequested = true;
        }
        wake.notify_all();
    }

    bool MixInto(int32_t* mix, int32_t frames, std::chrono::milliseconds patience) override {
        bool fed = true;
        mixing.store(true);
        for (Channel& channel : channels) {
            if (!channel.live.load() || channel.activity.load() != ChannelActivity::Playing)
                continue;
            int32_t k = 0;
            while (k < frames) {
                const uint64_t r = channel.read.load(std::memory_order_relaxed);
                const uint64_t available = channel.written.load(std::memory_order_acquire) - r;
                const int32_t n = int32_t(std::min<uint64_t>(available, uint64_t(frames - k)));
                for (int32_t i = 0; i < n; ++i) {
                    const size_t at = size_t((r + uint64_t(i)) % kRingFrames) * 2;
                    mix[2 * (k + i)] += channel.ring[at];
                    mix[2 * (k + i) + 1] += channel.ring[at + 1];
                }
                k += n;
                channel.read.store(r + uint64_t(n), std::memory_order_release);
                channel.position.fetch_add(uint64_t(n));
                if (k == frames) break;
                if (EndIsFinal(channel) &&
                    channel.written.load(std::memory_order_acquire) == r + uint64_t(n)) {
                    // Played to the end without looping.
                    ChannelActivity playing = ChannelActivity::Playing;
                    channel.activity.compare_exchange_strong(playing, ChannelActivity::Stopped);
                    break;
                }
                if (patience.count() <= 0) break;  // a real device plays the gap as silence
                // Null device: wait for the decoder so the rendering is the same every run.
                Wake();
                std::unique_lock lock(filledMutex);
                const uint64_t seen = r + uint64_t(n);
                if (!filled.wait_for(lock, patience, [&] {
                        return channel.written.load() != seen || EndIsFinal(channel);
                    })) {
                    fed = false;
                    break;
                }
            }
        }
        mixing.store(false);
        return fed;
    }

    AudioDevice* device = nullptr;
    bool started = false;
    std::array<Channel, kChannelSlots> channels;
    std::array<int16_t, kDecodeChunk * 2> scratch{};  // decoder thread only

    std::mutex decodeMutex;  // the decoder thread and the main thread; never the device
    std::condition_variable wake;
    bool wakeRequested = false;  // under decodeMutex
    bool quit = false;
    std::thread decoder;
    std::mutex filledMutex;
    std::condition_variable filled;
    std::atomic<bool> mixing{false};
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
    channel.bytes.reset(new uint8_t[size]);
    std::memcpy(channel.bytes.get(), bytes, size);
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

uint32_t MusicLibrary::StreamCreateFile(const void* data, uint32_t length, uint32_t flags) {
    return impl_->Create(data, length, flags, false);
}

uint32_t MusicLibrary::MusicLoad(const void* data, uint32_t length, uint32_t flags) {
    return impl_->Create(data, length, flags, true);
}

bool MusicLibrary::ChannelSetFlags(uint32_t handle, uint32_t flags) {
    Channel* channel = impl_->Find(handle);
    if (!channel) return false;
    channel->flags.store(flags);
    impl_->Wake();
    return true;
}

bool MusicLibrary::ChannelPlay(uint32_t handle, bool restart) {
    Channel* channel = impl_->Find(handle);
    if (!channel) return false;
    const bool finished =
        Impl::EndIsFinal(*channel) && channel->read.load() == channel->written.load();
    if (restart || finished) {
        // Played-out audio starts again from its beginning, as a restart does.
        auto lock = impl_->Exclude(*channel);
        Impl::Rewind(*channel);
        channel->written.store(0);
        channel->read.store(0);
        channel->position.store(0);
        channel->ended.store(false);
        channel->barren.store(false);
        channel->live.store(true);
    }
    channel->played.store(true);
    channel->activity.store(ChannelActivity::Playing);
    impl_->Wake();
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
    auto lock = impl.Exclude(*channel);
    channel->Release();
    channel->used = false;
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
