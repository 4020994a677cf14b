// Music produced inside the audio callback: channels handed over, freed and swapped
// while they play, refused mid-stream, and music commands far faster than frames,
// on the null device (sample for sample) and on SDL's own audio thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "music/ahx/waveout.h"
#include "script/document.h"
#include "script/script.h"

namespace kel::testing {
namespace {

using std::chrono::milliseconds;

// Sample-for-sample sum of two captures (no clipping at these levels).
std::vector<int16_t> Sum(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<int16_t> out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = int16_t(a[i] + (i < b.size() ? b[i] : 0));
    return out;
}

size_t Differences(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    size_t n = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n;
}

// An MP3 that decodes for a while and then turns to noise the decoder refuses.
Bytes BrokenMidStream(const Bytes& mp3) {
    Bytes out(mp3.begin(), mp3.begin() + long(mp3.size() / 3));
    for (size_t i = 0; i < mp3.size(); ++i) out.push_back(uint8_t(i * 7919 % 251));
    return out;
}

// A module cut short in its sample data, with garbage after it.
Bytes BrokenModule() {
    Bytes out = MakeModule(16);
    if (out.size() > 40) out.erase(out.end() - 40, out.end());
    for (int i = 0; i < 300; ++i) out.push_back(uint8_t(i * 31));
    return out;
}

// What one channel alone sounds like over `ms` of playing, in a fresh library.
std::vector<int16_t> Alone(const Bytes& bytes, bool module, uint32_t ms) {
    MusicRig rig;
    MusicLibrary& library = rig.library();
    const uint32_t channel =
        module ? library.MusicLoad(bytes.data(), uint32_t(bytes.size()), 0)
               : library.StreamCreateFile(bytes.data(), uint32_t(bytes.size()), 0);
    if (channel == 0) return {};
    library.ChannelSetFlags(channel, kChannelLoop);
    library.ChannelPlay(channel, false);
    return rig.Capture(ms);
}

struct OnDemandTest : ::testing::Test {
    void SetUp() override {
        if (!HaveLame()) GTEST_SKIP() << "lame is not installed (scripts/setup.sh installs it)";
        ASSERT_FALSE(mp3.empty());
    }
    Bytes mp3 = MakeToneMp3(1.0, 440);
    Bytes module = MakeModule(8);
};

// A channel created, played and freed beside one that plays on leaves the other's
// samples exactly as they are alone; the refused material neither crashes nor stalls.
TEST_F(OnDemandTest, ChannelsComingAndGoingLeaveTheOthersSamplesAlone) {
    const std::vector<int16_t> base = Alone(module, true, 2000);
    ASSERT_EQ(base.size(), size_t(2 * 88200));
    struct Case {
        const char* what;
        Bytes bytes;
        bool module;
    } cases[] = {{"an MP3 that breaks off mid-stream", BrokenMidStream(mp3), false},
                 {"a module cut short", BrokenModule(), true},
                 {"a whole MP3", mp3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MusicRig rig;
        MusicLibrary& library = rig.library();
        const uint32_t song = library.MusicLoad(module.data(), uint32_t(module.size()), 0);
        ASSERT_NE(song, 0u);
        library.ChannelSetFlags(song, kChannelLoop);
        library.ChannelPlay(song, false);
        std::vector<int16_t> mixed = rig.Capture(210);
        // Every 21 ms frame: a new channel handed over while the song plays, played for
        // one frame, freed while it is still playing.
        std::vector<int16_t> others;
        for (int frame = 0; frame < 10; ++frame) {
            const uint32_t extra =
                c.module ? library.MusicLoad(c.bytes.data(), uint32_t(c.bytes.size()), 0)
                         : library.StreamCreateFile(c.bytes.data(), uint32_t(c.bytes.size()), 0);
            library.ChannelPlay(extra, false);
            const std::vector<int16_t> part = rig.Capture(21);
            mixed.insert(mixed.end(), part.begin(), part.end());
            ASSERT_TRUE(extra == 0 || library.StreamFree(extra) || library.MusicFree(extra));
            EXPECT_EQ(library.ChannelCount(), 1);
        }
        const std::vector<int16_t> rest = rig.Capture(2000 - 420);
        mixed.insert(mixed.end(), rest.begin(), rest.end());
        ASSERT_EQ(mixed.size(), base.size());
        EXPECT_EQ(library.ChannelGetPosition(song), 88200u);
        // Outside the ten frames the song is alone, and equal to itself alone.
        const size_t from = 2 * 9261, to = 2 * (9261 + 9261);
        size_t outside = 0;
        for (size_t i = 0; i < base.size(); ++i)
            if (i < from || i >= to) outside += mixed[i] != base[i];
        EXPECT_EQ(outside, 0u);
    }
}

// While it is busy, the other channel's frames are the sum of the two, sample for sample:
// nothing of the song is lost when the second one breaks off.
TEST_F(OnDemandTest, ARefusedStreamBesideASongAddsOnlyWhatItDecoded) {
    const Bytes broken = BrokenMidStream(mp3);
    const std::vector<int16_t> song = Alone(module, true, 1500);
    const std::vector<int16_t> alone = Alone(broken, false, 1500);
    ASSERT_FALSE(alone.empty());
    EXPECT_GT(Rms(alone, 2205, 4410), 1000.0);  // it does play its good part
    MusicRig rig;
    MusicLibrary& library = rig.library();
    const uint32_t a = library.MusicLoad(module.data(), uint32_t(module.size()), 0);
    const uint32_t b = library.StreamCreateFile(broken.data(), uint32_t(broken.size()), 0);
    ASSERT_NE(b, 0u);
    for (uint32_t channel : {a, b}) {
        library.ChannelSetFlags(channel, kChannelLoop);
        library.ChannelPlay(channel, false);
    }
    EXPECT_EQ(Differences(rig.Capture(1500), Sum(song, alone)), 0u);
}

// PLAYAHX of two tunes in turn, every frame for ten seconds, beside nothing else: each
// frame has the new tune's sound, all 21 ms of it, and the stop never renders or waits.
TEST(OnDemandAhx, ATuneSwappedEveryFramePlaysEveryFrame) {
    MusicRig rig;
    rig.entries().Put("a.ahx", MakeAhxTune(25));
    rig.entries().Put("b.ahx", MakeAhxTune(37, 8));
    ASSERT_TRUE(rig.Open("page.txt"));
    const uint64_t start = rig.device().FramesRendered();
    for (int frame = 0; frame < 476; ++frame) {
        ASSERT_EQ(PlayAhx(rig.engine(), frame % 2 ? "b.ahx" : "a.ahx"), 1);
        ASSERT_TRUE(rig.engine().music->output->Settled());
        const std::vector<int16_t> part = rig.Capture(21);
        ASSERT_GE(part.size(), size_t(2 * 926)) << frame;  // 926.1 frames a frame
        ASSERT_LE(part.size(), size_t(2 * 927)) << frame;
        ASSERT_GT(Rms(part, 200, 700), 1000.0) << frame;
    }
    EXPECT_EQ(rig.device().FramesRendered() - start, uint64_t(476) * 21 * 441 / 10);
}

// The owner never waits for the callback: while the callback is inside the stream (its
// guard held), a stop and a new tune return at once, and the callback carries them out
// when it lets the guard go, before anything more is rendered.
TEST(OnDemandAhx, StopAndChangeOfTuneNeverWaitForTheCallback) {
    MusicRig rig;
    rig.entries().Put("a.ahx", MakeAhxTune(25));
    rig.entries().Put("b.ahx", MakeAhxTune(37, 8));
    ASSERT_TRUE(rig.Open("page.txt"));
    ASSERT_EQ(PlayAhx(rig.engine(), "a.ahx"), 1);
    rig.Capture(100);
    WaveOutDevice& output = *rig.engine().music->output;
    ASSERT_TRUE(output.BeginMix());  // as if the callback were mixing right now
    auto owner = std::async(std::launch::async, [&] {
        StopAllMusic(rig.engine());
        const bool stoppedAtOnce = !output.playing.load() && !output.Settled();
        const int32_t played = PlayAhx(rig.engine(), "b.ahx");
        return stoppedAtOnce && played == 1;
    });
    ASSERT_EQ(owner.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the frame thread waited for the audio callback";
    EXPECT_TRUE(owner.get());
    EXPECT_FALSE(output.Settled());
    EXPECT_EQ(rig.engine().music->sequencer->tune.rowsPerTrack, 4);  // still the old one
    output.EndMix();
    EXPECT_TRUE(output.Settled());
    EXPECT_EQ(rig.engine().music->sequencer->tune.rowsPerTrack, 8);
    EXPECT_EQ(output.device.QueuedBlocks(), 0);  // the old tune's blocks were dropped
    // The next callback plays the new tune.
    EXPECT_GT(Rms(rig.Capture(200), 0, 8820), 1000.0);
}

// Music commands from a script, one every millisecond of audio for three seconds:
// every kind started, replaced and stopped in turn. The device renders every frame
// and the last command's music is what plays at the end.
TEST_F(OnDemandTest, MusicCommandsAThousandTimesASecond) {
    MusicRig rig;
    rig.entries().Put("m/tone.mp3", mp3);
    rig.entries().Put("m/song.mod", module);
    rig.entries().Put("m/broken.mp3", BrokenMidStream(mp3));
    rig.entries().Put("m/broken.mod", BrokenModule());
    rig.entries().Put("m/theme.ahx", MakeAhxTune(25));
    ASSERT_TRUE(rig.Open("page.txt"));
    const char* commands[] = {"<PLAYMP3 name=m/tone.mp3 background>\n",
                              "<PLAYMOD name=m/song.mod background>\n",
                              "<PLAYAHX name=m/theme.ahx>\n",
                              "<PLAYMP3 name=m/broken.mp3 background>\n",
                              "<PLAYMOD name=m/broken.mod background>\n",
                              "<PLAYMOD name=m/song.mod>\n",
                              "<PLAYAHX name=m/missing.ahx>\n"};
    const uint64_t start = rig.device().FramesRendered();
    for (int ms = 0; ms < 3000; ++ms) {
        RunScriptText(rig.engine(), commands[ms % 7]);
        rig.device().AdvanceClock(1);
        ASSERT_LE(rig.library().ChannelCount(), 1);
    }
    EXPECT_EQ(rig.device().FramesRendered() - start, 3u * 44100);
    RunScriptText(rig.engine(), "<PLAYMP3 name=m/tone.mp3 background>\n");
    EXPECT_GT(Rms(rig.Capture(300), 4410, 4410), 1000.0);
}

// The same churn against SDL's own audio thread (the dummy driver plays in real time):
// handovers, frees and tune changes while the callback decodes and renders. Under the
// thread sanitizer this is where a race between the two sides would show.
TEST_F(OnDemandTest, ChurnAgainstARealAudioThread) {
    std::string error;
    std::unique_ptr<AudioDevice> device = CreateSdlAudioDevice(error);
    if (!device) GTEST_SKIP() << error;
    MemorySource entries;
    entries.Put("page.txt", "<p>");
    entries.Put("m/tone.mp3", mp3);
    entries.Put("m/song.mod", module);
    entries.Put("m/broken.mp3", BrokenMidStream(mp3));
    entries.Put("m/a.ahx", MakeAhxTune(25));
    entries.Put("m/b.ahx", MakeAhxTune(37, 8));
    {
        Engine engine(nullptr, &entries);
        engine.audio = device.get();
        engine.music = CreateMusicSystem(device.get());
        ASSERT_EQ(OpenDocument(engine, "page.txt", 0), 1);
        const char* commands[] = {
            "<PLAYAHX name=m/a.ahx>\n", "<PLAYMP3 name=m/tone.mp3 background>\n",
            "<PLAYAHX name=m/b.ahx>\n", "<PLAYMOD name=m/song.mod background>\n",
            "<PLAYMP3 name=m/broken.mp3 background>\n"};
        const uint64_t before = device->FramesRendered();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            RunScriptText(engine, commands[i % 5]);
            MusicLibrary& library = engine.music->library;
            const uint32_t extra = library.StreamCreateFile(mp3.data(), uint32_t(mp3.size()), 0);
            library.ChannelPlay(extra, false);
            std::this_thread::sleep_for(milliseconds(1));
            library.ChannelPlay(extra, true);
            library.StreamFree(extra);
        }
        EXPECT_GT(device->FramesRendered(), before);  // the callback kept running
        ShutDownMusic(engine);
        PopAllDocuments(engine);
    }
}

}  // namespace
}  // namespace kel::testing
