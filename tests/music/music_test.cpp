/*
 * Checks how documents on a stack own, inherit and give up the music played through
 * PlayLibraryMusic. A document that starts music holds both the channel and its data; one opened
 * above it gets the channel number alone. That difference decides what popping does: owned music
 * is freed and the channel below resumes, while inherited music plays on untouched. The tests move
 * between these states by opening, playing and popping, then read the document, the engine's
 * current channel and the captured audio.
 */
#include "music/music.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "script/document.h"

namespace kel::testing {
namespace {

constexpr MusicKind kStream = MusicKind::Stream;
constexpr MusicKind kModule = MusicKind::Module;

// Documents over the music system; "tone.mp3", "beep.mp3" and "song.mod" are in the archive.
struct MusicControl : ::testing::Test {
    void SetUp() override {
        if (!HaveLame()) GTEST_SKIP() << "lame is not installed (scripts/setup.sh installs it)";
        rig.entries().Put("tone.mp3", MakeToneMp3(0.5, 440));
        rig.entries().Put("beep.mp3", MakeToneMp3(0.4, 880));
        rig.entries().Put("song.mod", MakeModule(4));
        rig.entries().Put("notes.txt", "plain text, not music");
        ASSERT_TRUE(rig.Open("first.txt"));
    }
    Engine& engine() { return rig.engine(); }
    // Looks the document up on each call, so after an open or a pop it names the new top one. A
    // document must be open, as the pointer is dereferenced unchecked.
    Document& top() { return *CurrentDocument(engine()); }
    bool Playing(uint32_t channel) {
        return rig.library().ChannelIsActive(channel) == ChannelActivity::Playing;
    }
    // Setting a flag fails on a freed handle, which makes it a probe. Playing cannot serve here,
    // being false for a live channel that is merely stopped. On a live channel the probe also
    // turns looping on.
    bool Exists(uint32_t channel) { return rig.library().ChannelSetFlags(channel, kChannelLoop); }
    MusicRig rig;
};

TEST_F(MusicControl, StreamsAndModulesPlayAudiblyAndLoop) {
    for (MusicKind kind : {kStream, kModule}) {
        SCOPED_TRACE(kind == kStream ? "PLAYMP3" : "PLAYMOD");
        const uint32_t channel = PlayLibraryMusic(
            engine(), kind == kStream ? "tone.mp3" : "song.mod", OwnMusic::Replace, kind);
        ASSERT_NE(channel, 0u);
        EXPECT_EQ(engine().currentChannel, channel);
        EXPECT_EQ(top().musicChannel, channel);
        ASSERT_NE(top().musicData, nullptr);
        const auto audio = rig.Capture(1500);  // three times the music's length
        EXPECT_GT(Rms(audio, 4410, 8820), 1000.0);
        // From 1.25 s to 1.45 s, well past the half second of music: it is heard because
        // PlayLibraryMusic loops what it starts, with no flag set here.
        EXPECT_GT(Rms(audio, 55125, 8820), 1000.0);
        EXPECT_TRUE(Playing(channel));
    }
}

TEST_F(MusicControl, WithoutBackgroundADocumentKeepsTheMusicItOwns) {
    const uint32_t first = PlayLibraryMusic(engine(), "tone.mp3", OwnMusic::Keep, kStream);
    ASSERT_NE(first, 0u);
    // Keep returns the channel the document already owns and ignores the name and kind asked for,
    // so even the module request below gives first.
    EXPECT_EQ(PlayLibraryMusic(engine(), "beep.mp3", OwnMusic::Keep, kStream), first);
    EXPECT_EQ(PlayLibraryMusic(engine(), "song.mod", OwnMusic::Keep, kModule), first);
    EXPECT_TRUE(Playing(first));
    EXPECT_EQ(rig.library().ChannelCount(), 1);

    const uint32_t second = PlayLibraryMusic(engine(), "beep.mp3", OwnMusic::Replace, kStream);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(Exists(first));  // freed
    EXPECT_EQ(rig.library().ChannelCount(), 1);
}

TEST_F(MusicControl, ModuleReplacedByAStreamIsFreed) {
    const uint32_t mod = PlayLibraryMusic(engine(), "song.mod", OwnMusic::Keep, kModule);
    ASSERT_NE(mod, 0u);
    // The old channel must be freed by its own kind, not the new one's: StreamFree refuses a
    // module, which would leave two channels.
    const uint32_t stream = PlayLibraryMusic(engine(), "tone.mp3", OwnMusic::Replace, kStream);
    ASSERT_NE(stream, 0u);
    EXPECT_FALSE(Exists(mod));
    EXPECT_EQ(rig.library().ChannelCount(), 1);
    EXPECT_TRUE(Playing(stream));
}

TEST_F(MusicControl, OpenedDocumentInheritsTheMusicAndItsPopLeavesItAlone) {
    const uint32_t channel = PlayLibraryMusic(engine(), "tone.mp3", OwnMusic::Replace, kStream);
    rig.Capture(100);
    ASSERT_TRUE(rig.Open("second.txt"));
    EXPECT_EQ(top().musicChannel, channel);
    // The channel number is inherited but the data is not; null here marks music that belongs to a
    // document below.
    EXPECT_EQ(top().musicData, nullptr);
    rig.Capture(100);
    EXPECT_TRUE(Playing(channel));
    PopDocument(engine());
    EXPECT_TRUE(Playing(channel));
    EXPECT_TRUE(Exists(channel));
    // 100 ms before the open and 100 ms after it make 8820 frames, so neither the open nor the pop
    // restarted the music.
    EXPECT_EQ(rig.library().ChannelGetPosition(channel), 8820u);
}

TEST_F(MusicControl, PoppingADocumentFreesItsMusicAndTheMusicBelowContinues) {
    const uint32_t below = PlayLibraryMusic(engine(), "tone.mp3", OwnMusic::Replace, kStream);
    rig.Capture(300);
    ASSERT_TRUE(rig.Open("second.txt"));
    // Keep protects only music the document owns. This one merely inherited its channel, so the
    // module starts, and the tone below is stopped but not freed.
    const uint32_t own = PlayLibraryMusic(engine(), "song.mod", OwnMusic::Keep, kModule);
    ASSERT_NE(own, 0u);
    ASSERT_NE(own, below);
    EXPECT_FALSE(Playing(below));
    rig.Capture(200);
    PopDocument(engine());
    EXPECT_FALSE(Exists(own));
    EXPECT_EQ(engine().currentChannel, below);
    EXPECT_TRUE(Playing(below));
    rig.Capture(100);
    // From where it was stopped, not from the start.
    EXPECT_EQ(rig.library().ChannelGetPosition(below), uint64_t(300 + 100) * 441 / 10);
}

TEST_F(MusicControl, ReplacingAnInheritedChannelLeavesNothingToResume) {
    const uint32_t below = PlayLibraryMusic(engine(), "tone.mp3", OwnMusic::Replace, kStream);
    ASSERT_TRUE(rig.Open("second.txt"));
    // Unlike Keep in the test above, Replace frees the inherited channel too, although the
    // document below still holds its number.
    const uint32_t own = PlayLibraryMusic(engine(), "beep.mp3", OwnMusic::Replace, kStream);
    EXPECT_FALSE(Exists(below));
    PopDocument(engine());
    EXPECT_FALSE(Exists(own));
    EXPECT_EQ(CurrentDocument(engine())->musicChannel, below);  // stale: plays nothing
    EXPECT_LT(Rms(rig.Capture(200), 0, 8820), 1.0);
}

TEST_F(MusicControl, PauseToggleOnTheMusicPlayingNow) {
    const uint32_t channel = PlayLibraryMusic(engine(), "tone.mp3", OwnMusic::Replace, kStream);
    ToggleMusicPause(engine());
    EXPECT_EQ(rig.library().ChannelIsActive(channel), ChannelActivity::Paused);
    EXPECT_LT(Rms(rig.Capture(100), 0, 4410), 1.0);
    ToggleMusicPause(engine());
    EXPECT_TRUE(Playing(channel));
    EXPECT_GT(Rms(rig.Capture(200), 2205, 4410), 1000.0);
    // Stops the channel without freeing it, which is why the toggle below can start it again.
    StopAllMusic(engine());
    ToggleMusicPause(engine());  // a stopped channel cannot pause, so it plays again
    EXPECT_TRUE(Playing(channel));
}

TEST_F(MusicControl, MissingOrRefusedMusicPlaysNothing) {
    // A missing entry leaves the document as it was: it resumes what it had.
    const uint32_t channel = PlayLibraryMusic(engine(), "tone.mp3", OwnMusic::Replace, kStream);
    EXPECT_EQ(PlayLibraryMusic(engine(), "missing.mp3", OwnMusic::Replace, kStream), 0u);
    EXPECT_EQ(top().musicChannel, 0u);  // the replace freed the old one first
    EXPECT_FALSE(Exists(channel));

    // Bytes the library refuses: data kept, channel 0, and later requests play nothing.
    for (MusicKind kind : {kStream, kModule}) {
        EXPECT_EQ(PlayLibraryMusic(engine(), "notes.txt", OwnMusic::Replace, kind), 0u);
        EXPECT_NE(top().musicData, nullptr);
        // The refused data still counts as owned music, so Keep returns the document's channel, 0,
        // and never starts the tone.
        EXPECT_EQ(PlayLibraryMusic(engine(), "tone.mp3", OwnMusic::Keep, kStream), 0u);
    }
    EXPECT_EQ(PlayLibraryMusic(engine(), "", OwnMusic::Replace, kStream), 0u);
    EXPECT_EQ(rig.library().ChannelCount(), 0);
    EXPECT_LT(Rms(rig.Capture(200), 0, 8820), 1.0);
    // With the stack empty there is no document to hold the music, so even a good name gives 0.
    PopAllDocuments(engine());
    EXPECT_EQ(PlayLibraryMusic(engine(), "tone.mp3", OwnMusic::Replace, kStream),
              0u);  // no document
}

TEST(MusicControlWithoutLibrary, EveryOperationIsHarmless) {
    MemorySource entries;
    entries.Put("a.txt", "<p>");
    entries.Put("song.mod", MakeModule(4));
    // Neither a device nor a music system is attached to this engine, so each call below has to
    // cope without one.
    Engine engine(nullptr, &entries);
    ASSERT_EQ(OpenDocument(engine, "a.txt", 0), 1);
    // The entry exists and holds a proper module, so the 0 comes from the absent library and not
    // from the bytes.
    EXPECT_EQ(PlayLibraryMusic(engine, "song.mod", OwnMusic::Replace, kModule), 0u);
    ToggleMusicPause(engine);
    StopAllMusic(engine);
    EXPECT_EQ(PlayAhx(engine, "song.mod"), 0);
    PopAllDocuments(engine);
    ShutDownMusic(engine);
}

}  // namespace
}  // namespace kel::testing
