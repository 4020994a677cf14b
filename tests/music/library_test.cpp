/*
 * Drives MusicLibrary through its public calls and judges it mainly by the samples that come out.
 * Tests make channels from MP3 or module bytes, steer them by handle, then have the rig render a
 * stretch of audio with Capture, which is what moves a playing channel's position forward.
 * Assertions read that position, the channel's activity and the loudness of a window of the
 * captured audio. Captures run on audio time: 1 ms is 44.1 frames, and a frame holds two samples.
 * Rms windows are given in frames, while the size of a capture counts samples.
 */
#include "music/library.h"

#include <gtest/gtest.h>

#include "fixtures.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace kel::testing {
namespace {

// The library on a null device, rendering through the recorder.
struct LibraryTest : ::testing::Test {
    void SetUp() override {
        // The members below are already built when SetUp runs, so this check has to come first: a
        // machine without lame is reported as skipped and never reaches the assertion on mp3.
        if (!HaveLame()) GTEST_SKIP() << "lame is not installed (scripts/setup.sh installs it)";
        ASSERT_FALSE(mp3.empty());
    }
    MusicRig rig;
    // Bound to the rig's own library, so rig must stay declared above it: members are initialised
    // in declaration order.
    MusicLibrary& library = rig.library();
    Bytes mp3 = MakeToneMp3(0.5, 440);
    Bytes module = MakeModule(4);
};

TEST_F(LibraryTest, StreamPlaysStopsAndContinuesWhereItWas) {
    const uint32_t stream = library.StreamCreateFile(mp3.data(), uint32_t(mp3.size()), 0);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(library.ChannelIsActive(stream), ChannelActivity::Stopped);
    EXPECT_LT(Rms(rig.Capture(100), 0, 4410), 1.0);  // created, not yet playing

    EXPECT_FALSE(library.ChannelPause(stream));  // not playing
    ASSERT_TRUE(library.ChannelPlay(stream, false));
    const auto played = rig.Capture(200);
    EXPECT_GT(Rms(played, 2205, 4410), 3000.0);  // the tone, after the encoder's delay
    // 200 ms at 44100 frames a second is 8820 frames. The 100 ms captured before ChannelPlay are
    // not in it, as the position stands still until the channel plays.
    EXPECT_EQ(library.ChannelGetPosition(stream), 8820u);

    ASSERT_TRUE(library.ChannelStop(stream));
    EXPECT_LT(Rms(rig.Capture(100), 0, 4410), 1.0);
    EXPECT_EQ(library.ChannelGetPosition(stream), 8820u);
    ASSERT_TRUE(library.ChannelPlay(stream, false));  // continues, no restart
    rig.Capture(100);
    EXPECT_EQ(library.ChannelGetPosition(stream), 8820u + 4410u);

    ASSERT_TRUE(library.ChannelPlay(stream, true));
    rig.Capture(10);
    // The true argument takes the position back to 0, so 10 ms leave it at 441; continuing from
    // 13230 would give 13671.
    EXPECT_EQ(library.ChannelGetPosition(stream), 441u);
}

TEST_F(LibraryTest, PauseFailsUnlessPlaying) {
    const uint32_t stream = library.StreamCreateFile(mp3.data(), uint32_t(mp3.size()), 0);
    library.ChannelPlay(stream, false);
    // No audio is captured between play and pause, so the channel pauses at frame 0 and the 50 ms
    // captured below must leave it there.
    EXPECT_TRUE(library.ChannelPause(stream));
    EXPECT_EQ(library.ChannelIsActive(stream), ChannelActivity::Paused);
    EXPECT_FALSE(library.ChannelPause(stream));  // already paused
    rig.Capture(50);
    EXPECT_EQ(library.ChannelGetPosition(stream), 0u);
    library.ChannelPlay(stream, false);
    EXPECT_EQ(library.ChannelIsActive(stream), ChannelActivity::Playing);
    library.ChannelStop(stream);
    EXPECT_FALSE(library.ChannelPause(stream));  // stopped
}

TEST_F(LibraryTest, FreeingKnowsTheKindAndStaleHandlesFailWithoutEffect) {
    const uint32_t stream = library.StreamCreateFile(mp3.data(), uint32_t(mp3.size()), 0);
    const uint32_t mod = library.MusicLoad(module.data(), uint32_t(module.size()), 0);
    ASSERT_NE(stream, 0u);
    ASSERT_NE(mod, 0u);
    EXPECT_NE(stream, mod);
    // A free call of the wrong kind refuses and leaves the channel in place: the count stays 2 and
    // the right calls still succeed afterwards.
    EXPECT_FALSE(library.StreamFree(mod));
    EXPECT_FALSE(library.MusicFree(stream));
    EXPECT_EQ(library.ChannelCount(), 2);
    EXPECT_TRUE(library.MusicFree(mod));
    EXPECT_TRUE(library.StreamFree(stream));
    EXPECT_EQ(library.ChannelCount(), 0);

    // A new channel may take the freed slot; the old handles still name nothing.
    const uint32_t again = library.StreamCreateFile(mp3.data(), uint32_t(mp3.size()), 0);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, stream);
    // Both freed handles, the 0 that a failed creation returns, all bits set, and the number just
    // past the live handle.
    for (uint32_t stale : {stream, mod, 0u, 0xFFFFFFFFu, again + 1}) {
        EXPECT_FALSE(library.ChannelPlay(stale, false)) << stale;
        EXPECT_FALSE(library.ChannelStop(stale));
        EXPECT_FALSE(library.ChannelPause(stale));
        EXPECT_FALSE(library.ChannelSetFlags(stale, kChannelLoop));
        EXPECT_FALSE(library.StreamFree(stale));
        EXPECT_FALSE(library.MusicFree(stale));
    }
    EXPECT_EQ(library.ChannelIsActive(again), ChannelActivity::Stopped);
    // Had a stale free reached the live channel, the count would now be 0.
    EXPECT_EQ(library.ChannelCount(), 1);
}

TEST_F(LibraryTest, LoopFlagKeepsMusicGoingAndWithoutItTheChannelEnds) {
    struct Case {
        const char* what;
        bool module;
        bool loop;
    } cases[] = {{"stream", false, false},
                 {"stream", false, true},
                 {"module", true, false},
                 {"module", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.loop ? " looped" : " once"));
        const Bytes& bytes = c.module ? module : mp3;  // each lasts about half a second
        const uint32_t flags = c.loop ? kChannelLoop : 0;
        const uint32_t channel =
            c.module ? library.MusicLoad(bytes.data(), uint32_t(bytes.size()), flags)
                     : library.StreamCreateFile(bytes.data(), uint32_t(bytes.size()), flags);
        ASSERT_NE(channel, 0u);
        library.ChannelPlay(channel, false);
        const auto audio = rig.Capture(2000);
        // With about half a second of music, this window starts some three lengths in, so sound
        // here can only come from a loop.
        const double late = Rms(audio, 66150, 22050);  // 1.5 s to 2 s
        if (c.loop) {
            EXPECT_GT(late, 1000.0);
            EXPECT_EQ(library.ChannelIsActive(channel), ChannelActivity::Playing);
        } else {
            EXPECT_LT(late, 1.0);
            EXPECT_EQ(library.ChannelIsActive(channel), ChannelActivity::Stopped);
        }
        // The first 250 ms must sound in every case; without this, a channel that never played
        // would satisfy the silent branch.
        EXPECT_GT(Rms(audio, 0, 11025), 1000.0);
        // Freed by the call for its kind, so the next case's capture holds nothing but its own
        // channel.
        c.module ? library.MusicFree(channel) : library.StreamFree(channel);
    }
}

TEST_F(LibraryTest, LoopFlagSetAfterTheEndWasDecodedStillLoops) {
    // A fifth of a second fits the decoder's ring whole, so the decoder can reach its
    // end while the device still plays it (half a second could not); whether it has by
    // the time the flag comes depends on the scheduling, and either way the stream loops.
    const Bytes shortTone = MakeToneMp3(0.2, 440);
    const uint32_t stream =
        library.StreamCreateFile(shortTone.data(), uint32_t(shortTone.size()), 0);
    ASSERT_NE(stream, 0u);
    library.ChannelPlay(stream, false);
    // Plays 50 of the tone's 200 ms, so the device has not reached the end when the flag is set.
    rig.Capture(50);
    ASSERT_TRUE(library.ChannelSetFlags(stream, kChannelLoop));
    // The window opens 1550 ms after the start (50 + 1500), more than seven lengths of the tone.
    EXPECT_GT(Rms(rig.Capture(2000), 66150, 22050), 1000.0);
    EXPECT_EQ(library.ChannelIsActive(stream), ChannelActivity::Playing);
}

// A module shorter than the decoder's ring, its loop flag given at creation or after a
// pause in which a decoder running ahead would have reached the end: the same samples.
TEST_F(LibraryTest, LoopFlagSetBeforePlayHoldsFromTheFirstFrame) {
    const Bytes shortModule = MakeModule(2);  // 240 ms
    // Indexed by late: [0] has the flag from creation, [1] gets it after the pause.
    std::vector<int16_t> audio[2];
    for (const bool late : {false, true}) {
        // A fresh rig for each pass, so both captures begin at the same point and neither holds
        // sound from the other.
        MusicRig own;
        MusicLibrary& lib = own.library();
        const uint32_t mod = lib.MusicLoad(shortModule.data(), uint32_t(shortModule.size()),
                                           late ? 0 : kChannelLoop);
        ASSERT_NE(mod, 0u);
        if (late) {
            // Real time, not audio time: nothing is captured meanwhile, so the channel is still at
            // its start when played.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(lib.ChannelSetFlags(mod, kChannelLoop));
        }
        ASSERT_TRUE(lib.ChannelPlay(mod, false));
        audio[late] = own.Capture(1000);
    }
    ASSERT_EQ(audio[0].size(), size_t(2 * 44100));
    EXPECT_GT(Rms(audio[0], 22050, 11025), 1000.0);  // past the end: it loops
    size_t differ = 0;
    // Counts the unequal samples, so a mismatch is reported as one number instead of two printed
    // buffers.
    for (size_t i = 0; i < audio[0].size(); ++i) differ += audio[0][i] != audio[1][i];
    EXPECT_EQ(differ, 0u);
}

TEST_F(LibraryTest, BytesThatAreNotMusicGiveNoChannel) {
    Bytes noise(4096);
    uint32_t seed = 12345;
    // The seed is fixed and unsigned arithmetic wraps, so the noise is the same 4096 bytes on
    // every run.
    for (uint8_t& b : noise) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    const std::string text = "<html>not music</html>";
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text", Bytes(text.begin(), text.end())},
        {"noise", noise},
        {"zeros", Bytes(8192, 0)},
        {"MP3 cut to 40 bytes", Bytes(mp3.begin(), mp3.begin() + 40)},
        {"module cut inside its header", Bytes(module.begin(), module.begin() + 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty case passes null with length 0, whatever data() would return for an empty
        // container.
        const uint8_t* data = c.bytes.empty() ? nullptr : c.bytes.data();
        EXPECT_EQ(library.StreamCreateFile(data, uint32_t(c.bytes.size()), 0), 0u);
        EXPECT_EQ(library.MusicLoad(data, uint32_t(c.bytes.size()), 0), 0u);
    }
    // Each kind refuses the other's bytes.
    EXPECT_EQ(library.StreamCreateFile(module.data(), uint32_t(module.size()), 0), 0u);
    EXPECT_EQ(library.MusicLoad(mp3.data(), uint32_t(mp3.size()), 0), 0u);
    // Fourteen refused creations, two for each of the six cases and the two above, must leave no
    // channel behind.
    EXPECT_EQ(library.ChannelCount(), 0);
    EXPECT_LT(Rms(rig.Capture(100), 0, 4410), 1.0);
}

TEST_F(LibraryTest, TruncatedMp3PlaysWhatItHasAndEnds) {
    const Bytes half(mp3.begin(), mp3.begin() + long(mp3.size() / 2));
    const uint32_t stream = library.StreamCreateFile(half.data(), uint32_t(half.size()), 0);
    ASSERT_NE(stream, 0u);
    library.ChannelPlay(stream, false);
    const auto audio = rig.Capture(1000);
    // From 50 to 150 ms, early enough to lie in the part that survives the cut.
    EXPECT_GT(Rms(audio, 2205, 4410), 1000.0);
    // Running out of bytes counts as an ordinary end: the channel stops by itself.
    EXPECT_EQ(library.ChannelIsActive(stream), ChannelActivity::Stopped);
}

// Bytes shared with their owner are held, not copied, and outlive the owner letting go
// while the channel plays: the same samples as a channel over its own copy.
TEST_F(LibraryTest, SharedBytesOutliveTheirOwnerAndSoundAsACopyDoes) {
    for (const bool isModule : {false, true}) {
        SCOPED_TRACE(isModule ? "module" : "stream");
        const Bytes& source = isModule ? module : mp3;
        std::vector<int16_t> audio[2];
        for (const bool shared : {false, true}) {
            // One rig for each pass, so the shared and the copied channel render under the same
            // conditions.
            MusicRig own;
            MusicLibrary& lib = own.library();
            const auto length = uint32_t(source.size());
            std::shared_ptr<uint8_t[]> owner(new uint8_t[length]);
            std::copy(source.begin(), source.end(), owner.get());
            uint32_t channel = 0;
            if (shared) {
                channel = isModule ? lib.MusicLoad(owner, length, 0)
                                   : lib.StreamCreateFile(owner, length, 0);
                EXPECT_EQ(owner.use_count(), 2);  // the channel's reference, no copy
            } else {
                channel = isModule ? lib.MusicLoad(owner.get(), length, 0)
                                   : lib.StreamCreateFile(owner.get(), length, 0);
                // The raw pointer adds no reference, so the reset below destroys the array while
                // this channel still plays; it can only go on from bytes of its own.
                EXPECT_EQ(owner.use_count(), 1);
            }
            ASSERT_NE(channel, 0u);
            ASSERT_TRUE(lib.ChannelPlay(channel, false));
            audio[shared] = own.Capture(100);
            owner.reset();  // the owner lets go mid-play
            const auto rest = own.Capture(400);
            // Joins the 100 ms before the reset to the 400 ms after it, so the comparison spans
            // the moment the owner lets go.
            audio[shared].insert(audio[shared].end(), rest.begin(), rest.end());
            EXPECT_TRUE(isModule ? lib.MusicFree(channel) : lib.StreamFree(channel));
        }
        ASSERT_EQ(audio[0].size(), audio[1].size());
        // Two silent captures would also be equal, so the sound itself is checked first.
        EXPECT_GT(Rms(audio[1], 0, 11025), 1000.0);
        EXPECT_EQ(audio[0], audio[1]);
    }
}

// Uses no fixture, so it runs even where lame is absent.
TEST(MusicLibrary, WorksWithoutADeviceAndStartsOnce) {
    MusicLibrary library;
    EXPECT_EQ(library.MusicLoad(nullptr, 0, 0), 0u);
    ASSERT_TRUE(library.Init(nullptr));
    // Refused while the library is running; once Free has been called, Init succeeds again, as the
    // last line checks.
    EXPECT_FALSE(library.Init(nullptr));
    const Bytes module = MakeModule(4);
    const uint32_t mod = library.MusicLoad(module.data(), uint32_t(module.size()), kChannelLoop);
    ASSERT_NE(mod, 0u);
    EXPECT_TRUE(library.ChannelPlay(mod, false));
    library.Free();
    // Free takes the channels with it: the handle of a module that was playing now fails like any
    // freed one.
    EXPECT_FALSE(library.ChannelStop(mod));
    EXPECT_TRUE(library.Init(nullptr));
}

}  // namespace
}  // namespace kel::testing
