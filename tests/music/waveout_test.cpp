/*
 * Checks the AHX player at two levels: the wave-out device alone on a null audio device, and the
 * engine's PLAYAHX path with its recorder. Mixed sums are converted into sample blocks and queued
 * on the device, which hands a played block back with its done flag set, ready to be filled again.
 * Time moves only when a test advances the clock or captures sound, so queue lengths and samples
 * can be compared exactly. The engine tests share a rig of good and bad tunes and check which kind
 * of music sounds after starts, pauses, failures and document pops.
 */
#include "music/ahx/waveout.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "music/music.h"
#include "script/document.h"
#include "song.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kel::testing {
namespace {

// Holds a sequencer whose waveforms are prepared on construction, before a tune is loaded into it.
// Tests declare it before the output that plays from it: locals are destroyed in reverse order, so
// the sequencer outlives the output whose callback renders from it.
struct SharedSequencer {
    SharedSequencer() { sequencer.PrepareWaveforms(); }
    AhxSequencer sequencer;
};

// Counts the blocks that are free to be filled. A block without a header counts as not done, since
// the && is settled before the conditional picks 1 or 0.
int32_t DoneHeaders(const WaveOutDevice& output) {
    int32_t done = 0;
    for (const WaveBlock& block : output.blocks)
        done += block.header && (block.header->flags.load() & kWaveHeaderDone) ? 1 : 0;
    return done;
}

// A short tune loaded and started in `shared`, and `output` open for 16 blocks of two
// frames at 16 bits.
::testing::AssertionResult ReadyToPlay(SharedSequencer& shared, WaveOutDevice& output) {
    const Bytes tune = MakeAhxTune(25);
    // The order matters: a subsong can start only once a tune is loaded. The two failure messages
    // tell a broken tune fixture from a device that refused to open.
    if (!shared.sequencer.LoadTune(tune.data(), tune.size()))
        return ::testing::AssertionFailure() << "the tune does not load";
    shared.sequencer.StartSubsong(0);
    if (!output.Open(44100, 16, 2, 16, 1.0f))
        return ::testing::AssertionFailure() << "the device does not open";
    return ::testing::AssertionSuccess();
}

TEST(WaveOutDevice, OpenRefusesBadBlockCountsAndLengths) {
    auto audio = CreateNullAudioDevice();
    // One to 32 blocks are accepted, so 0 and 33 lie just outside the range and 1 and 32 just
    // inside. A block of zero frames is refused even with a good count.
    struct Case {
        int32_t frames;
        int32_t count;
        bool opens;
    } cases[] = {{2, 0, false}, {2, 33, false}, {0, 16, false}, {2, 1, true}, {2, 32, true}};
    for (const Case& c : cases) {
        WaveOutDevice output(audio.get());
        EXPECT_EQ(output.Open(44100, 16, c.frames, c.count, 1.0f), c.opens)
            << c.frames << " frames, " << c.count << " blocks";
        EXPECT_EQ(output.device.IsOpen(), c.opens);
    }
    WaveOutDevice deaf(nullptr);  // no audio device at all
    EXPECT_FALSE(deaf.Open(44100, 16, 2, 16, 1.0f));
    // No tune is loaded into this sequencer and its waveforms are not prepared; that does no harm
    // here because Play gives up before rendering from it.
    AhxSequencer sequencer;
    EXPECT_FALSE(deaf.Play(&sequencer));  // its reset fails, so nothing renders
    EXPECT_FALSE(deaf.Close());
}

TEST(WaveOutDevice, FirstPassAfterOpenRendersAndQueuesEveryBlock) {
    auto audio = CreateNullAudioDevice();
    SharedSequencer shared;
    WaveOutDevice output(audio.get());
    ASSERT_TRUE(ReadyToPlay(shared, output));
    // A frame lasts 1/50 s, which is 44100 / 50 = 882 samples. Two frames make 1764 samples, and
    // at two bytes for one channel that is 3528 bytes, or 40 ms of sound.
    EXPECT_EQ(output.blockBytes, 3528);
    EXPECT_EQ(output.BlockLength(), 1764);
    // Open leaves the headers marked done although nothing has played. That lets the first refill
    // treat a new block like one that came back, with no special case for the start.
    EXPECT_EQ(DoneHeaders(output), 16);
    EXPECT_FALSE(output.Play(nullptr));
    ASSERT_TRUE(output.Play(&shared.sequencer));
    // The refill is called by hand here while the clock stands still, so the device's callback has
    // no part in it. Queuing takes the done flag off a header, which is why the next call finds
    // nothing to do and the queue stays at 16.
    output.RefillDone();
    EXPECT_EQ(output.device.QueuedBlocks(), 16);
    EXPECT_EQ(DoneHeaders(output), 0);
    output.RefillDone();  // nothing came back yet
    EXPECT_EQ(output.device.QueuedBlocks(), 16);
    audio->AdvanceClock(80);  // two blocks played
    EXPECT_EQ(DoneHeaders(output), 2);
    output.RefillDone();
    EXPECT_EQ(output.device.QueuedBlocks(), 16);
    // Stop gives back the queued blocks as well as the played ones, so Close then finds no block
    // still with the device.
    EXPECT_TRUE(output.Stop());
    EXPECT_EQ(DoneHeaders(output), 16);
    EXPECT_TRUE(output.Close());
    EXPECT_FALSE(output.device.IsOpen());
    EXPECT_TRUE(output.mixBuffer.empty());
    EXPECT_FALSE(output.Close());  // already closed
}

TEST(WaveOutDevice, SubmitBlockConvertsTheSumsAtEitherDepth) {
    auto audio = CreateNullAudioDevice();
    // At 16 bits a sum is multiplied by 64 and stored low byte first: 508 gives 32512, or 0x7F00,
    // and -512 gives -32768, or 0x8000. A sum of 600 would give 38400 and is held at 32767. At 8
    // bits samples are unsigned around 128, so a sum is divided by 4 and shifted: -512 gives 0 and
    // 508 gives 255.
    struct Case {
        int32_t bits;
        int32_t sum;
        std::vector<uint8_t> bytes;
    } cases[] = {{16, 508, {0x00, 0x7F}}, {16, -512, {0x00, 0x80}}, {16, 600, {0xFF, 0x7F}},
                 {8, 0, {128}},           {8, -512, {0}},           {8, 508, {255}}};
    for (const Case& c : cases) {
        WaveOutDevice output(audio.get());
        ASSERT_TRUE(output.Open(44100, c.bits, 2, 2, 1.0f));
        std::fill(output.mixBuffer.begin(), output.mixBuffer.end(), c.sum);
        output.SubmitBlock(1);
        const WaveBlock& block = output.blocks[1];
        EXPECT_TRUE(block.prepared);
        EXPECT_EQ(output.device.QueuedBlocks(), 1);
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(block.data[i], c.bytes[i]) << c.bits << " bits, sum " << c.sum;
        const size_t last = size_t(output.blockBytes) - c.bytes.size();
        EXPECT_EQ(block.data[last], c.bytes[0]);  // the whole block, not just its start
        output.Stop();
    }
}

TEST(WaveOutDevice, VolumePauseAndTheReservedSlot) {
    auto audio = CreateNullAudioDevice();
    WaveOutDevice output(audio.get());
    ASSERT_TRUE(output.Open(44100, 16, 2, 16, 1.0f));
    ASSERT_TRUE(output.SetVolume(64));
    // Both 16-bit halves carry the same level. A volume of 64 gives 64 × 63 / 64 = 63, and 63 ×
    // 1024 = 64512.
    EXPECT_EQ(output.device.Volume(), (64512u << 16) | 64512u);
    ASSERT_TRUE(output.SetVolume(1));
    EXPECT_EQ(output.device.Volume(), 0u);  // 1 × 63 / 64 truncates to 0
    EXPECT_TRUE(output.Pause());
    EXPECT_TRUE(output.paused.load());
    EXPECT_TRUE(output.Resume());
    EXPECT_FALSE(output.paused.load());
    EXPECT_FALSE(output.Reserved(1, 2));
}

// Nothing pumps the stream: the device's callback renders every block that came back
// done once it has played the queue dry, and not before; a stop renders nothing and is
// carried out before it returns.
TEST(WaveOutDevice, TheCallbackRendersTheBlocksWhenTheQueueRunsDry) {
    auto audio = CreateNullAudioDevice();
    SharedSequencer shared;
    WaveOutDevice output(audio.get());
    ASSERT_TRUE(ReadyToPlay(shared, output));
    ASSERT_TRUE(output.Play(&shared.sequencer));
    EXPECT_EQ(output.device.QueuedBlocks(), 0);  // nothing rendered ahead of the device
    // The empty queue is filled within this first millisecond, which already counts as playing
    // time. Sixteen blocks of 40 ms last 640 ms, so 1 + 639 brings the queue exactly to its end.
    audio->AdvanceClock(1);
    EXPECT_EQ(output.device.QueuedBlocks(), 16);
    audio->AdvanceClock(639);  // 640 ms: every block played, none asked for yet
    EXPECT_EQ(output.device.QueuedBlocks(), 0);
    EXPECT_EQ(DoneHeaders(output), 16);
    audio->AdvanceClock(1);
    EXPECT_EQ(output.device.QueuedBlocks(), 16);
    // Taken before the stop, so an equal count afterwards shows that Stop did not render one more
    // round on its way out.
    const uint64_t rendered = audio->FramesRendered();
    EXPECT_TRUE(output.Stop());
    EXPECT_TRUE(output.Settled());
    EXPECT_EQ(audio->FramesRendered(), rendered);
    EXPECT_EQ(DoneHeaders(output), 16);
    audio->AdvanceClock(100);  // stopped: nothing is rendered
    EXPECT_EQ(output.device.QueuedBlocks(), 0);
    EXPECT_FALSE(output.playing.load());
}

// PLAYAHX through the Engine, the null device and the recorder.
struct PlayAhxTest : ::testing::Test {
    // The bad tunes fail in different ways: one entry is empty, one breaks off after 20 bytes and
    // one is a module of another format. The second good tune has 8 rows per track, by which a
    // test can tell it from the first.
    void SetUp() override {
        rig.entries().Put("tune.ahx", MakeAhxTune(25));
        rig.entries().Put("other.ahx", MakeAhxTune(37, 8));
        rig.entries().Put("empty.ahx", "");
        const Bytes tune = MakeAhxTune(25);
        rig.entries().Put("cut.ahx", Bytes(tune.begin(), tune.begin() + 20));
        rig.entries().Put("song.mod", MakeModule(4));
        ASSERT_TRUE(rig.Open("first.txt"));
    }
    MusicSystem& music() { return *rig.engine().music; }
    bool ReplayerPlaying() { return music().output->playing.load(); }
    MusicRig rig;
};

TEST_F(PlayAhxTest, RecordingEqualsTheOfflineRenderingSampleForSample) {
    ASSERT_EQ(PlayAhx(rig.engine(), "tune.ahx"), 1);
    EXPECT_TRUE(music().ahxUsed);
    // The start is noted on the document that is current at that moment, here the one opened in
    // SetUp.
    EXPECT_EQ(CurrentDocument(rig.engine())->ahxStarted, 1);
    const auto recorded = rig.Capture(2000);
    // Fifty blocks of 40 ms match the 2000 ms captured. The rendering is mono and the recording
    // interleaved stereo, so sample i is compared with entries 2i and 2i + 1.
    const auto expected = RenderAhx(MakeAhxTune(25), 50);
    ASSERT_EQ(recorded.size(), expected.size() * 2);
    // Mismatches are counted and checked once; an expectation on each sample could print tens of
    // thousands of failures.
    size_t mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        mismatches += recorded[2 * i] != expected[i] || recorded[2 * i + 1] != expected[i];
    EXPECT_EQ(mismatches, 0u);
    // Two silent buffers would also be equal, so the level has to be checked too. The second range
    // starts at frame 66150, which is 1.5 s in, and covers the last half second.
    EXPECT_GT(Rms(recorded, 0, 88200), 1000.0);
    EXPECT_GT(Rms(recorded, 66150, 22050), 1000.0);  // past the tune's end: it loops
}

// The demo's tune through PLAYAHX, recorded, against ahx2wav's file of the same length.
TEST_F(PlayAhxTest, RecordingEqualsTheToolsRenderingOfTheDemoTune) {
    const Bytes tune = MakeDemoTune();
    rig.entries().Put("demo.ahx", tune);
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test runs that go on at the same time from overwriting each other's
    // files.
    const std::string in = (dir / ("kel-demo-" + std::to_string(::getpid()) + ".ahx")).string();
    const std::string out = in + ".wav";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(tune.data()), std::streamsize(tune.size()));
    const std::string tool = std::string(KEL_BINARY_DIR) + "/tools/ahx2wav/ahx2wav";
    ASSERT_EQ(std::system(("'" + tool + "' '" + in + "' -o '" + out + "' --seconds 3").c_str()), 0);
    std::ifstream wav(out, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(wav), {}};
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    // A 44-byte WAV header, then three seconds of 16-bit mono samples. The size is asserted first
    // because the loop below indexes the bytes without checking.
    ASSERT_EQ(bytes.size(), 44u + 3 * 44100 * 2);

    ASSERT_EQ(PlayAhx(rig.engine(), "demo.ahx"), 1);
    const auto recorded = rig.Capture(3000);
    ASSERT_EQ(recorded.size(), size_t(3 * 44100 * 2));
    size_t mismatches = 0;
    for (size_t i = 0; i < recorded.size() / 2; ++i) {
        // Samples are stored low byte first. The pair 0x00, 0x80 joins to 0x8000, and the last
        // cast reads that as -32768.
        const int16_t expected = int16_t(uint16_t(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8)));
        mismatches += recorded[2 * i] != expected || recorded[2 * i + 1] != expected;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(Rms(recorded, 0, 3 * 44100), 500.0);
}

TEST_F(PlayAhxTest, EachMusicStartStopsTheOtherKind) {
    const uint32_t mod =
        PlayLibraryMusic(rig.engine(), "song.mod", OwnMusic::Replace, MusicKind::Module);
    ASSERT_NE(mod, 0u);
    ASSERT_EQ(PlayAhx(rig.engine(), "tune.ahx"), 1);
    EXPECT_EQ(rig.library().ChannelIsActive(mod), ChannelActivity::Stopped);
    // Only the tune sounds: the recording is the tune's own rendering.
    const auto tuneOnly = rig.Capture(200);
    const auto expected = RenderAhx(MakeAhxTune(25), 5);
    ASSERT_EQ(tuneOnly.size(), expected.size() * 2);
    // Every 97th sample is enough to notice a second voice in the mix.
    for (size_t i = 0; i < expected.size(); i += 97) ASSERT_EQ(tuneOnly[2 * i], expected[i]) << i;

    PlayLibraryMusic(rig.engine(), "song.mod", OwnMusic::Replace, MusicKind::Module);
    EXPECT_FALSE(ReplayerPlaying());
    EXPECT_EQ(music().ahxFileBuffer, nullptr);
    EXPECT_TRUE(music().ahxUsed);  // never cleared
}

TEST_F(PlayAhxTest, SecondTuneReplacesTheFirst) {
    ASSERT_EQ(PlayAhx(rig.engine(), "tune.ahx"), 1);
    rig.Capture(300);
    ASSERT_EQ(PlayAhx(rig.engine(), "other.ahx"), 1);
    EXPECT_EQ(music().ahxFileSize, MakeAhxTune(37, 8).size());
    EXPECT_EQ(music().sequencer->tune.rowsPerTrack, 8);
    EXPECT_TRUE(ReplayerPlaying());
    EXPECT_GT(Rms(rig.Capture(300), 0, 13230), 1000.0);
}

TEST_F(PlayAhxTest, BadTunesStopTheMusicAndPlayNothing) {
    for (const char* name : {"missing.ahx", "empty.ahx", "cut.ahx", "song.mod"}) {
        SCOPED_TRACE(name);
        // A good tune is started before each bad one, so the checks show that a failed start also
        // silences what was playing and frees its file.
        ASSERT_EQ(PlayAhx(rig.engine(), "tune.ahx"), 1);
        EXPECT_EQ(PlayAhx(rig.engine(), name), 0);
        EXPECT_FALSE(ReplayerPlaying());
        EXPECT_EQ(music().ahxFileBuffer, nullptr);
        EXPECT_LT(Rms(rig.Capture(200), 0, 8820), 1.0);
    }
}

TEST_F(PlayAhxTest, PoppingTheDocumentThatStartedATuneStopsItAndResumesTheMusicBelow) {
    const uint32_t below =
        PlayLibraryMusic(rig.engine(), "song.mod", OwnMusic::Replace, MusicKind::Module);
    rig.Capture(100);
    ASSERT_TRUE(rig.Open("second.txt"));
    ASSERT_EQ(PlayAhx(rig.engine(), "tune.ahx"), 1);
    rig.Capture(100);
    PopDocument(rig.engine());
    EXPECT_FALSE(ReplayerPlaying());
    EXPECT_EQ(music().ahxFileBuffer, nullptr);
    EXPECT_EQ(rig.library().ChannelIsActive(below), ChannelActivity::Playing);
    rig.Capture(100);
    // The module ran for 100 ms before the tune and 100 ms after the pop: 4410 + 4410 = 8820
    // frames. The time under the tune does not count, and a restart would give 4410.
    EXPECT_EQ(rig.library().ChannelGetPosition(below), 8820u);  // continued, not restarted
}

// Action 10 while a tune plays pauses and resumes the tune, and never wakes the library
// channel that the tune replaced; neither does the pop of a document opened over it.
TEST_F(PlayAhxTest, PauseActsOnTheTuneAndTheReplacedChannelStaysSilent) {
    const uint32_t mod =
        PlayLibraryMusic(rig.engine(), "song.mod", OwnMusic::Replace, MusicKind::Module);
    ASSERT_NE(mod, 0u);
    ASSERT_EQ(PlayAhx(rig.engine(), "tune.ahx"), 1);
    // Ten blocks cover 400 ms: the first half matches the capture before the pause, the second
    // half the one after it.
    const auto expected = RenderAhx(MakeAhxTune(25), 10);
    const auto before = rig.Capture(200);

    ToggleMusicPause(rig.engine());
    EXPECT_EQ(rig.library().ChannelIsActive(mod), ChannelActivity::Stopped);
    EXPECT_EQ(Rms(rig.Capture(200), 0, 8820), 0.0);  // paused: silence, not the module

    ToggleMusicPause(rig.engine());
    const auto after = rig.Capture(200);
    // Resumed where it stopped: the next samples are the tune's next ones.
    ASSERT_EQ(before.size(), size_t(8820 * 2));
    for (size_t i = 0; i < 8820; i += 89) ASSERT_EQ(after[2 * i], expected[8820 + i]) << i;

    ASSERT_TRUE(rig.Open("second.txt"));
    PopDocument(rig.engine());
    EXPECT_EQ(rig.library().ChannelIsActive(mod), ChannelActivity::Stopped);
    EXPECT_TRUE(ReplayerPlaying());
}

TEST(PlayAhxWithoutDevice, NothingRendersAndTheStopStillReturns) {
    MemorySource entries;
    entries.Put("a.txt", "<p>");
    entries.Put("tune.ahx", MakeAhxTune(25));
    Engine engine(nullptr, &entries);
    engine.music = CreateMusicSystem(nullptr);
    ASSERT_EQ(OpenDocument(engine, "a.txt", 0), 1);
    // The tune itself is good, so its file is already loaded when the missing device makes the
    // start fail. Unlike a tune that cannot be loaded, it keeps its buffer.
    EXPECT_EQ(PlayAhx(engine, "tune.ahx"), 0);
    EXPECT_NE(engine.music->ahxFileBuffer, nullptr);  // held until the next stop
    StopAllMusic(engine);
    EXPECT_EQ(engine.music->ahxFileBuffer, nullptr);
    ShutDownMusic(engine);
    PopAllDocuments(engine);
}

}  // namespace
}  // namespace kel::testing
