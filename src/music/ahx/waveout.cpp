#include "music/ahx/waveout.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace kel {

WaveOutDevice::~WaveOutDevice() {
    Close();
    delete pendingTune_.exchange(nullptr);
    for (auto& retired : retiredTunes_) delete retired.exchange(nullptr);
}

bool WaveOutDevice::Open(int32_t rate, int32_t bits, int32_t frames, int32_t count, float value) {
    if (count < 1 || count > kWaveOutQueueSize || frames < 1 || device.IsOpen()) return false;
    blockCount = count;
    playing.store(false);
    if (!Configure(rate, bits, frames, value)) return false;
    blockBytes = (rate * bits / 8) * frames / 50;
    for (int32_t i = 0; i < blockCount; ++i) {
        WaveBlock& block = blocks[size_t(i)];
        block.data.reset(new (std::nothrow) uint8_t[size_t(blockBytes)]());
        block.header.reset(new (std::nothrow) WaveHeader);
        if (!block.data || !block.header) return false;
        block.header->data = block.data.get();
        block.header->bufferLength = uint32_t(blockBytes);
        // Fresh blocks count as played, so the first refill fills them all.
        block.header->flags.store(kWaveHeaderDone);
        block.header->loops = 0;
        block.prepared = false;
    }
    applied_.store(wanted_.load());
    // Last: from here on the device's callback may call in.
    return device.Open(audio_, rate, bits, this);
}

bool WaveOutDevice::Close() {
    if (!device.IsOpen()) return false;
    playing.store(false);
    // Teardown takes the guard for good, so it waits out a callback inside the stream.
    for (uint8_t expected = kFree; !guard_.compare_exchange_weak(expected, kOwner);
         expected = kFree)
        std::this_thread::yield();
    Apply();
    device.Reset();
    bool ok = true;
    for (WaveBlock& block : blocks) {
        if (!block.prepared) continue;
        if (!device.UnprepareHeader(*block.header)) ok = false;
        block.prepared = false;
    }
    ok = device.Close() && ok;
    for (WaveBlock& block : blocks) {
        block.header.reset();
        block.data.reset();
    }
    guard_.store(kFree);
    return PcmOutput::Release() && ok;
}

bool WaveOutDevice::Request(AhxSequencer* seq, std::unique_ptr<AhxTune> tune, bool play) {
    CollectTunes();
    // A tune asked for earlier and not yet taken gives way to this one.
    if (tune) delete pendingTune_.exchange(tune.release());
    wantSequencer_.store(seq);
    wantPlaying_.store(play);
    playing.store(play);
    wanted_.fetch_add(1);
    Settle();
    CollectTunes();
    return true;
}

void WaveOutDevice::CollectTunes() {
    for (auto& retired : retiredTunes_) delete retired.exchange(nullptr);
}

void WaveOutDevice::Settle() {
    uint8_t expected = kFree;
    if (!guard_.compare_exchange_strong(expected, kOwner)) return;  // the callback applies it
    Apply();
    guard_.store(kFree);
}

void WaveOutDevice::Apply() {
    const uint32_t want = wanted_.load();
    if (want == applied_.load()) return;
    device.Reset();
    AhxSequencer* seq = wantSequencer_.load();
    if (AhxTune* tune = pendingTune_.exchange(nullptr)) {
        if (seq) {
            seq->AdoptTune(*tune);  // `tune` now holds the one it replaced
            seq->StartSubsong(0);
        }
        // At most two are taken between the owner's collections (one at each end of a
        // request), so a free place is always there.
        for (auto& retired : retiredTunes_) {
            AhxTune* none = nullptr;
            if (retired.compare_exchange_strong(none, tune)) break;
        }
    }
    sequencer = seq;
    rendering_ = wantPlaying_.load() && seq != nullptr;
    applied_.store(want);
}

bool WaveOutDevice::BeginMix() {
    uint8_t expected = kFree;
    if (!guard_.compare_exchange_strong(expected, kCallback)) return false;
    Apply();
    return true;
}

void WaveOutDevice::Refill() {
    // A request that came in during this callback is carried out when it ends: until
    // then nothing more of the tune it replaces is rendered.
    if (rendering_ && Settled()) RefillDone();
}

void WaveOutDevice::EndMix() {
    Apply();
    guard_.store(kFree);
}

void WaveOutDevice::RefillDone() {
    for (int32_t slot = 0; slot < blockCount; ++slot) {
        WaveBlock& block = blocks[size_t(slot)];
        if (!block.header || !(block.header->flags.load() & kWaveHeaderDone)) continue;
        if (block.prepared) {
            device.UnprepareHeader(*block.header);
            block.prepared = false;
        }
        RenderBlock();
        SubmitBlock(slot);
    }
}

void WaveOutDevice::SubmitBlock(int32_t slot) {
    WaveBlock& block = blocks[size_t(slot)];
    if (!block.data || !block.header) return;
    const size_t bytesPerSample = size_t(bitsPerSample / 8);
    const size_t samples = std::min(size_t(blockBytes) / bytesPerSample, mixBuffer.size());
    const size_t written = ConvertSums(mixBuffer.data(), samples, bitsPerSample, block.data.get());
    std::memset(block.data.get() + written, bitsPerSample == 8 ? 0x80 : 0,
                size_t(blockBytes) - written);
    WaveHeader& header = *block.header;
    header.data = block.data.get();
    header.bufferLength = uint32_t(blockBytes);
    header.flags.store(0);
    header.loops = 0;
    device.PrepareHeader(header);
    block.prepared = true;
    device.Write(header);
}

bool WaveOutDevice::Play(AhxSequencer* seq) {
    if (!Stop() || !seq) return false;
    return Request(seq, nullptr, true);
}

bool WaveOutDevice::PlayTune(AhxSequencer* seq, std::unique_ptr<AhxTune> tune) {
    if (!device.IsOpen() || !seq || !tune) return false;
    return Request(seq, std::move(tune), true);
}

bool WaveOutDevice::Stop() {
    if (!device.IsOpen()) {
        playing.store(false);
        return false;
    }
    return Request(wantSequencer_.load(), nullptr, false);
}

bool WaveOutDevice::Pause() {
    paused.store(true);
    return device.Pause();
}

bool WaveOutDevice::Resume() {
    paused.store(false);
    return device.Restart();
}

bool WaveOutDevice::SetVolume(int32_t level) {
    const uint32_t v = uint32_t(std::clamp(level, 0, 64) * 63 / 64) * 1024;
    return device.SetVolume((v & 0xFFFF) | (v << 16));
}

void StopAhxOutput(WaveOutDevice& output) {
    output.Stop();
    output.Resume();  // the next tune starts on a running stream
}

}  // namespace kel
