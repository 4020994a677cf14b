#include "music/ahx/waveout.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace kel {

namespace {

void SleepMs(int32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Before the first Open the block length is 0; a pass is never shorter than 1 ms,
// so a pump started then does not spin.
int32_t PassMs(int32_t pumpFrames, int32_t msPerFrame) {
    return std::max(1, pumpFrames * msPerFrame);
}

}  // namespace

WaveOutDevice::~WaveOutDevice() {
    Stop();
    StopPump();
    Close();
}

bool WaveOutDevice::Open(int32_t rate, int32_t bits, int32_t frames, int32_t count, float value) {
    if (count < 1 || count > kWaveOutQueueSize || frames < 1) return false;
    blockCount = count;
    pumpFrames.store(frames);
    playing.store(false);
    if (!Configure(rate, bits, frames, value)) return false;
    blockBytes = (rate * bits / 8) * frames / 50;
    if (!device.Open(audio_, rate, bits)) return false;
    for (int32_t i = 0; i < blockCount; ++i) {
        WaveBlock& block = blocks[size_t(i)];
        block.data.reset(new (std::nothrow) uint8_t[size_t(blockBytes)]());
        block.header.reset(new (std::nothrow) WaveHeader);
        if (!block.data || !block.header) return false;
        block.header->data = block.data.get();
        block.header->bufferLength = uint32_t(blockBytes);
        // Fresh blocks count as played, so the first pump pass fills them all.
        block.header->flags.store(kWaveHeaderDone);
        block.header->loops = 0;
        block.prepared = false;
    }
    return true;
}

bool WaveOutDevice::Close() {
    if (!device.Reset()) return false;
    for (WaveBlock& block : blocks) {
        // Reset has handed every queued block back; the bound only guards a stream fault.
        for (int32_t check = 0; block.header && check < 100; ++check) {
            if (block.header->flags.load() & kWaveHeaderDone) break;
            SleepMs(20);
        }
    }
    for (WaveBlock& block : blocks) {
        if (!block.prepared) continue;
        if (!device.UnprepareHeader(*block.header)) return false;
        block.prepared = false;
    }
    if (!device.Close()) return false;
    for (WaveBlock& block : blocks) {
        block.header.reset();
        block.data.reset();
    }
    return PcmOutput::Release();
}

bool WaveOutDevice::StartPump() {
    if (pump_.joinable()) return false;  // one pump per device
    stopRequest.store(false);
    try {
        pump_ = std::thread(&WaveOutDevice::PumpThread, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool WaveOutDevice::StopPump() {
    if (!pump_.joinable()) return true;  // no pump to answer: nothing to wait for
    stopRequest.store(true);
    while (stopRequest.load()) SleepMs(PassMs(pumpFrames.load(), 10));
    pump_.join();
    return true;
}

void WaveOutDevice::PumpThread(WaveOutDevice* self) {
    // The pump keeps 640 ms queued, so it needs no raised priority to keep up here.
    // On a null device it refills only once every block has played and more are asked
    // for: how far the tune ran ahead (and the noise state, which outlives the tune)
    // then never depends on how the threads were scheduled.
    const bool onDemand = self->audio_ != nullptr && self->audio_->IsNull();
    bool demanded = false;
    while (!self->stopRequest.load()) {
        if (self->playing.load() && (!onDemand || (demanded && self->device.QueuedBlocks() == 0))) {
            self->RefillDone();
        }
        demanded = self->device.WaitForDemand(uint32_t(PassMs(self->pumpFrames.load(), 20)));
    }
    self->stopRequest.store(false);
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
    sequencer = seq;
    playing.store(true);
    // Without a pump no block is coming, so a null device must not wait for one.
    device.ExpectBlocks(pump_.joinable());
    return true;
}

bool WaveOutDevice::Stop() {
    playing.store(false);
    return device.Reset();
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
    output.StopPump();
    output.Close();
    output.paused.store(false);  // the next tune opens a fresh, running stream
}

}  // namespace kel
