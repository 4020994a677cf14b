/*
 * Checks the audio devices and the block-queue stream by rendering known samples and comparing
 * them with counters, a tap or a recorded WAV file. On the null device AdvanceClock mixes within
 * the call, so frame counts and sample values are exact; the SDL test waits for another thread and
 * checks continuity instead. The sound comes from RampSource, whose value tells which frame it
 * belongs to, or from streams fed with small hand-made blocks. A recording is stopped before its
 * file is read, and the file is removed before its contents are asserted on.
 */
#include "platform/audio.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace kel {
namespace {

// Adds a ramp that continues across calls, so gaps or repeats show.
class RampSource : public AudioSource {
  public:
    // Frame n gets n % 1000 on the left and its negative on the right, so frame 1,234 reads 234
    // and -234 and swapped sides would show. Samples are added, not assigned, because other
    // sources share the mix.
    void MixInto(int32_t* mix, int32_t frames) override {
        uint64_t n = next.load();
        for (int32_t i = 0; i < frames; ++i, ++n) {
            mix[2 * i] += int32_t(n % 1000);
            mix[2 * i + 1] -= int32_t(n % 1000);
        }
        next.store(n);
    }
    std::atomic<uint64_t> next{0};  // the SDL device mixes on its own thread
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Builds a name and creates nothing. The process id keeps test programs running side by side
// apart; within one program callers must pass different names.
std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("kel-audio-") + std::to_string(::getpid()) + "-" + name))
        .string();
}

// Index counts samples, not frames: frame f has its left side at 2 * f and its right at 2 * f + 1.
// Index 3 is bytes 50 and 51, low byte first. The range is not checked.
int16_t SampleAt(const std::vector<uint8_t>& wav, size_t index) {
    return int16_t(uint16_t(wav[44 + 2 * index] | (wav[45 + 2 * index] << 8)));
}

TEST(NullAudioDevice, RendersExactlyTheFramesOfTheVirtualClock) {
    auto device = CreateNullAudioDevice();
    RampSource ramp;
    ASSERT_TRUE(device->AddSource(&ramp));
    EXPECT_FALSE(device->AddSource(&ramp));
    // One step is 926.1 frames, so dropping the fraction each time would give 92,600, ten frames
    // short.
    for (int frame = 0; frame < 100; ++frame) device->AdvanceClock(21);
    // 2,100 ms at 44.1 frames per ms, with no drift from rounding each step.
    EXPECT_EQ(device->FramesRendered(), 92610u);
    EXPECT_EQ(ramp.next, 92610u);
    device->AdvanceClock(1);
    device->AdvanceClock(1);
    EXPECT_EQ(device->FramesRendered(), 92698u);  // 2,102 ms: 92,698.2 frames
    device->RemoveSource(&ramp);
    device->AdvanceClock(1000);
    EXPECT_EQ(ramp.next, 92698u);
}

TEST(NullAudioDevice, HeadlessFramesRenderTheirOwnAudio) {
    HeadlessSettings settings;
    settings.frames = 10;
    settings.msPerFrame = 21;
    HeadlessPlatform platform(settings);
    auto device = CreateNullAudioDevice();
    platform.AttachAudio(device.get());
    // Nothing here calls AdvanceClock; the attached platform moves the device by msPerFrame for
    // each frame waited for, four times 21 ms.
    for (int frame = 0; frame < 4; ++frame) platform.WaitForFrame(platform.Tick());
    EXPECT_EQ(device->FramesRendered(), 3704u);  // 84 ms: 3,704.4 frames
}

TEST(NullAudioDevice, RecordsWhatItPlayedAsStereoWav) {
    const std::string path = TempPath("rec.wav");
    auto device = CreateNullAudioDevice();
    RampSource ramp;
    device->AddSource(&ramp);
    device->AdvanceClock(10);  // before the recording: not in the file
    ASSERT_TRUE(device->StartRecording(path));
    device->AdvanceClock(100);
    ASSERT_TRUE(device->StopRecording());
    EXPECT_FALSE(device->StopRecording());
    const auto wav = ReadFile(path);
    std::filesystem::remove(path);
    ASSERT_EQ(wav.size(), 44u + 4410u * 4);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(wav[22], 2);  // channels
    EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), 44100);
    EXPECT_EQ(wav[40] | (wav[41] << 8) | (wav[42] << 16), 4410 * 4);
    EXPECT_EQ(SampleAt(wav, 0), 441);  // frames 0..440 came before the recording
    EXPECT_EQ(SampleAt(wav, 1), -441);
    EXPECT_EQ(SampleAt(wav, 2 * 4409), int16_t((441 + 4409) % 1000));
}

// Keeps every sample a device plays.
struct SampleLog : AudioTap {
    void TakeSamples(const int16_t* samples, int32_t frames) override {
        this->samples.insert(this->samples.end(), samples, samples + 2 * frames);
    }
    std::vector<int16_t> samples;
};

TEST(NullAudioDevice, ATapGetsTheSamplesTheRecordingGets) {
    const std::string path = TempPath("tap.wav");
    auto device = CreateNullAudioDevice();
    RampSource ramp;
    device->AddSource(&ramp);
    SampleLog tap;
    device->AdvanceClock(10);
    // Tap and recording start at the same point of the clock and both end before the last 10 ms,
    // so either size would show frames from outside that span.
    device->SetTap(&tap);
    ASSERT_TRUE(device->StartRecording(path));
    device->AdvanceClock(250);  // more than one render chunk
    ASSERT_TRUE(device->StopRecording());
    device->SetTap(nullptr);
    device->AdvanceClock(10);
    const auto wav = ReadFile(path);
    std::filesystem::remove(path);
    ASSERT_EQ(tap.samples.size(), 2u * 11025u);
    ASSERT_EQ(wav.size(), 44u + 4u * 11025u);
    for (size_t i = 0; i < tap.samples.size(); ++i) {
        ASSERT_EQ(tap.samples[i], SampleAt(wav, i)) << "sample " << i;
    }
}

TEST(NullAudioDevice, RecordingIntoAnUnwritablePathFails) {
    auto device = CreateNullAudioDevice();
    // TempPath creates nothing, so the directory is missing and the open fails. The device must
    // still render afterwards, with no half-started recording for StopRecording to end.
    EXPECT_FALSE(device->StartRecording(TempPath("no-such-dir") + "/x.wav"));
    device->AdvanceClock(50);
    EXPECT_FALSE(device->StopRecording());
}

// A stream over a null device, with blocks of a few samples each.
struct StreamFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(stream.Open(device.get(), 44100, 16)); }
    // Stores samples low byte first and points the header at the vector, which must stay alive and
    // unchanged while the block is queued. Assigning flags drops any prepared state, so
    // PrepareHeader has to follow.
    void Fill(WaveHeader& header, std::vector<uint8_t>& bytes, std::initializer_list<int16_t> s) {
        bytes.clear();
        for (int16_t v : s) {
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(uint16_t(v) >> 8));
        }
        header.data = bytes.data();
        header.bufferLength = uint32_t(bytes.size());
        header.flags = kWaveHeaderDone;
    }
    // Declared before the stream so that it is destroyed after it; the stream is opened on this
    // device's raw pointer.
    std::unique_ptr<AudioDevice> device = CreateNullAudioDevice();
    WaveOutStream stream;
};

TEST_F(StreamFixture, PlaysQueuedBlocksInOrderAndMarksThemDone) {
    const std::string path = TempPath("stream.wav");
    WaveHeader a, b;
    std::vector<uint8_t> abytes, bbytes;
    Fill(a, abytes, {100, -200, 300});
    Fill(b, bbytes, {32767, -32768});
    EXPECT_FALSE(stream.Write(a));  // not prepared
    ASSERT_TRUE(stream.PrepareHeader(a));
    ASSERT_TRUE(stream.PrepareHeader(b));
    ASSERT_TRUE(stream.Write(a));
    EXPECT_FALSE(stream.Write(a));  // already queued
    EXPECT_FALSE(stream.UnprepareHeader(a));
    ASSERT_TRUE(stream.Write(b));
    EXPECT_EQ(a.flags & kWaveHeaderDone, 0u);
    EXPECT_EQ(stream.QueuedBlocks(), 2);
    ASSERT_TRUE(device->StartRecording(path));
    device->AdvanceClock(1);  // 44 frames: both blocks, then silence
    device->StopRecording();
    EXPECT_NE(a.flags & kWaveHeaderDone, 0u);
    EXPECT_NE(b.flags & kWaveHeaderDone, 0u);
    EXPECT_EQ(stream.QueuedBlocks(), 0);
    EXPECT_TRUE(stream.UnprepareHeader(a));
    const auto wav = ReadFile(path);
    std::filesystem::remove(path);
    ASSERT_EQ(wav.size(), 44u + 44 * 4);
    // The stream has one channel, so each sample must appear on both sides. Five samples are
    // queued, and the sixth frame shows that silence follows directly.
    const int16_t expected[] = {100, -200, 300, 32767, -32768, 0};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(SampleAt(wav, 2 * i), expected[i]) << i;
        EXPECT_EQ(SampleAt(wav, 2 * i + 1), expected[i]) << i;
    }
}

TEST_F(StreamFixture, ResetMarksQueuedBlocksDoneAndCloseNeedsAnEmptyQueue) {
    WaveHeader a;
    std::vector<uint8_t> bytes;
    Fill(a, bytes, {1, 2, 3});
    stream.PrepareHeader(a);
    stream.Write(a);
    EXPECT_FALSE(stream.Close());
    // No time has passed, so the block ends here unplayed. The mask below checks two things at
    // once: done is set and in-queue is cleared.
    ASSERT_TRUE(stream.Reset());
    EXPECT_EQ(a.flags & (kWaveHeaderDone | kWaveHeaderInQueue), kWaveHeaderDone);
    EXPECT_TRUE(stream.UnprepareHeader(a));
    EXPECT_TRUE(stream.Close());
    EXPECT_FALSE(stream.Reset());
    EXPECT_FALSE(stream.Write(a));
}

TEST_F(StreamFixture, PauseHoldsThePositionAndVolumeScalesEachSide) {
    const std::string path = TempPath("pause.wav");
    WaveHeader a;
    std::vector<uint8_t> bytes;
    Fill(a, bytes, {10000, 20000});
    stream.PrepareHeader(a);
    stream.Write(a);
    ASSERT_TRUE(stream.Pause());
    // 5 ms is 220 frames, far more than the two queued, so the block stays queued only if pausing
    // stops consumption.
    device->AdvanceClock(5);
    EXPECT_EQ(stream.QueuedBlocks(), 1);
    // The low word is the left side and the high word the right. 0x8000 of 0xFFFF turns 10,000
    // into 5,000 while the left stays at full level.
    ASSERT_TRUE(stream.SetVolume(0x8000FFFF));  // right at about half
    ASSERT_TRUE(stream.Restart());
    device->StartRecording(path);
    device->AdvanceClock(1);
    device->StopRecording();
    const auto wav = ReadFile(path);
    std::filesystem::remove(path);
    ASSERT_GE(wav.size(), 44u + 8);
    EXPECT_EQ(SampleAt(wav, 0), 10000);
    EXPECT_EQ(SampleAt(wav, 1), int16_t(10000 * 0x8000 / 0xFFFF));
    EXPECT_EQ(SampleAt(wav, 2), 20000);
}

// A writer asked by the stream itself: when the queue runs dry inside the mix it
// queues the next block there and then, so the output has no gap; while its owner
// holds its guard the stream is silent for that call and the other sources play on.
struct OnDemandWriter : WaveOutClient {
    bool BeginMix() override { return !busy; }
    void EndMix() override {}
    // Called with the queue dry, so the single header is free to be filled again. It is prepared
    // anew before Write, which refuses an unprepared header.
    void Refill() override {
        ++asked;
        if (blocksLeft == 0) return;
        --blocksLeft;
        stream->UnprepareHeader(header);
        header.data = bytes.data();
        header.bufferLength = uint32_t(bytes.size());
        header.flags = 0;
        stream->PrepareHeader(header);
        stream->Write(header);
    }
    WaveOutStream* stream = nullptr;
    WaveHeader header;
    std::vector<uint8_t> bytes;
    int32_t blocksLeft = 0;
    int32_t asked = 0;
    bool busy = false;
};

TEST(WaveOutStream, AsksItsWriterForBlocksInsideTheMix) {
    auto device = CreateNullAudioDevice();
    WaveOutStream stream;
    OnDemandWriter writer;
    writer.stream = &stream;
    for (int16_t v : {int16_t(500), int16_t(-500), int16_t(700)}) {  // three frames a block
        writer.bytes.push_back(uint8_t(v));
        writer.bytes.push_back(uint8_t(uint16_t(v) >> 8));
    }
    writer.blocksLeft = 5;
    ASSERT_TRUE(stream.Open(device.get(), 44100, 16, &writer));
    RampSource ramp;
    ASSERT_TRUE(device->AddSource(&ramp));
    const std::string path = TempPath("demand.wav");
    ASSERT_TRUE(device->StartRecording(path));
    writer.busy = true;
    device->AdvanceClock(1);  // 44 frames: the owner holds the writer, the ramp plays alone
    EXPECT_EQ(writer.asked, 0);
    writer.busy = false;
    device->AdvanceClock(1);  // five blocks of three frames, then silence from the stream
    ASSERT_TRUE(device->StopRecording());
    device->RemoveSource(&ramp);
    const auto wav = ReadFile(path);
    std::filesystem::remove(path);
    ASSERT_EQ(wav.size(), 44u + 88 * 4);
    EXPECT_EQ(writer.blocksLeft, 0);
    // Five requests deliver a block and the sixth finds none left. The total also shows that the
    // stream stops asking for the remaining 29 frames of the mix.
    EXPECT_EQ(writer.asked, 6);  // once more when the fifth ran out
    for (size_t i = 0; i < 88; ++i) {
        const int32_t ramped = int32_t(i % 1000);
        const int16_t tone[] = {500, -500, 700};
        // The stream sounds in frames 44 to 58 only. Frame 47 starts its second block with 500, so
        // the left side is 47 + 500 = 547 and the right -47 + 500 = 453.
        const int32_t streamed = i >= 44 && i < 44 + 15 ? tone[(i - 44) % 3] : 0;
        EXPECT_EQ(SampleAt(wav, 2 * i), ramped + streamed) << i;
        EXPECT_EQ(SampleAt(wav, 2 * i + 1), -ramped + streamed) << i;
    }
    EXPECT_EQ(device->FramesRendered(), 88u);
}

TEST(SdlAudioDevice, MissingDriverGivesNoDeviceAndAReason) {
    const char* saved = std::getenv("SDL_AUDIODRIVER");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards the pointer
    // serves only to tell whether the variable was set.
    const std::string previous = saved ? saved : "";
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    std::string error;
    auto device = CreateSdlAudioDevice(error);
    // Restored before the checks, and unset again if it was not set, so that later tests in this
    // process see the original environment.
    saved ? ::setenv("SDL_AUDIODRIVER", previous.c_str(), 1) : ::unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(error.empty());
}

// The dummy driver plays in real time on SDL's own thread; the recorder's writer
// thread must take everything the callback rendered.
TEST(SdlAudioDevice, PlaysSourcesOnItsOwnThreadAndRecordsThem) {
    std::string error;
    auto device = CreateSdlAudioDevice(error);
    if (!device) GTEST_SKIP() << error;
    EXPECT_FALSE(device->IsNull());
    RampSource ramp;
    const std::string path = TempPath("sdl.wav");
    ASSERT_TRUE(device->StartRecording(path));
    ASSERT_TRUE(device->AddSource(&ramp));
    // SDL's thread plays in real time; a loaded machine may hold it back for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for 8,192 frames, about 186 ms at 44,100 a second; the deadline turns a stalled device
    // into a failed check rather than a hang.
    while (ramp.next.load() < 8192 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    device->RemoveSource(&ramp);
    const uint64_t mixed = ramp.next;
    ASSERT_TRUE(device->StopRecording());
    device.reset();
    EXPECT_GE(mixed, 8192u);
    const auto wav = ReadFile(path);
    std::filesystem::remove(path);
    ASSERT_GT(wav.size(), 44u);
    const size_t frames = (wav.size() - 44) / 4;
    EXPECT_EQ(size_t(wav[40] | (wav[41] << 8) | (wav[42] << 16)), frames * 4);
    // The ramp, unbroken, from wherever the recording caught it.
    size_t breaks = 0;
    for (size_t i = 1; i < frames; ++i) {
        const int next = (SampleAt(wav, 2 * (i - 1)) + 1) % 1000;
        const int16_t now = SampleAt(wav, 2 * i);
        // A break is a sample that is not its predecessor plus one, such as 7 after 5. Pairs with
        // a zero on either side are let through, because silence can surround the ramp where the
        // source was added and removed.
        breaks += now != next && now != 0 && SampleAt(wav, 2 * (i - 1)) != 0;
    }
    EXPECT_EQ(breaks, 0u);
}

TEST(WaveOutStream, OpenRefusesWhatTheDeviceCannotPlay) {
    auto device = CreateNullAudioDevice();
    struct Case {
        AudioDevice* device;
        int32_t rate;
        int32_t bits;
    } cases[] = {{nullptr, 44100, 16},
                 {device.get(), 22050, 16},
                 {device.get(), 44100, 24},
                 {device.get(), 44100, 0}};
    // A fresh stream per case keeps one refusal from affecting the next. Each case departs from a
    // playable setup in one thing: the device, the rate or the sample size.
    for (const Case& c : cases) {
        WaveOutStream stream;
        EXPECT_FALSE(stream.Open(c.device, c.rate, c.bits)) << c.rate << " " << c.bits;
    }
    WaveOutStream eight;
    EXPECT_TRUE(eight.Open(device.get(), 44100, 8));
    EXPECT_FALSE(eight.Open(device.get(), 44100, 8));
}

TEST(WaveOutStream, EightBitSamplesAreCentredOn128) {
    auto device = CreateNullAudioDevice();
    WaveOutStream stream;
    ASSERT_TRUE(stream.Open(device.get(), 44100, 8));
    uint8_t bytes[] = {128, 255, 0};
    WaveHeader h;
    h.data = bytes;
    h.bufferLength = 3;
    stream.PrepareHeader(h);
    stream.Write(h);
    const std::string path = TempPath("eight.wav");
    device->StartRecording(path);
    device->AdvanceClock(1);
    device->StopRecording();
    const auto wav = ReadFile(path);
    std::filesystem::remove(path);
    // A byte b becomes (b - 128) * 256: 128 gives 0, 255 gives 32,512 and 0 gives -32,768, the
    // lowest 16-bit value. The even indexes read the left side of frames 0, 1 and 2.
    EXPECT_EQ(SampleAt(wav, 0), 0);
    EXPECT_EQ(SampleAt(wav, 2), 127 * 256);
    EXPECT_EQ(SampleAt(wav, 4), -128 * 256);
}

}  // namespace
}  // namespace kel
