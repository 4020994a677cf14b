// The music commands as scripts write them, through the interpreter.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "script/document.h"
#include "script/script.h"

namespace kel::testing {
namespace {

TEST(MusicCommands, ScriptsStartReplaceAndSwitchMusicKinds) {
    if (!HaveLame()) GTEST_SKIP() << "lame is not installed (scripts/setup.sh installs it)";
    MusicRig rig;
    rig.entries().Put("music/tone.mp3", MakeToneMp3(0.5, 440));
    rig.entries().Put("music/song.mod", MakeModule(4));
    rig.entries().Put("music/theme.ahx", MakeAhxTune(25));
    ASSERT_TRUE(rig.Open("kel.txt"));
    Engine& engine = rig.engine();
    Document& document = *CurrentDocument(engine);

    RunScriptText(engine, "<PLAYMP3 name=music/tone.mp3>\n");
    const uint32_t stream = engine.currentChannel;
    ASSERT_NE(stream, 0u);
    // Measures 100 ms starting 100 ms in, past any quiet start of the MP3. A sine of peak 12,000
    // has an RMS near 8,500, so 1,000 tells music from silence with room to spare.
    EXPECT_GT(Rms(rig.Capture(300), 4410, 4410), 1000.0);

    RunScriptText(engine, "<PLAYMOD name=music/song.mod>\n");  // owned music stays
    EXPECT_EQ(engine.currentChannel, stream);
    // With background the command replaces the playing MP3, and the channel count of one shows
    // that the old channel was freed, not just silenced.
    RunScriptText(engine, "<PLAYMOD name=music/song.mod background>\n");
    const uint32_t module = engine.currentChannel;
    EXPECT_NE(module, stream);
    EXPECT_EQ(rig.library().ChannelCount(), 1);

    RunScriptText(engine, "<PLAYAHX name=music/theme.ahx>\n");
    EXPECT_EQ(document.ahxStarted, 1);
    EXPECT_EQ(rig.library().ChannelIsActive(module), ChannelActivity::Stopped);
    const auto tune = rig.Capture(400);
    // 400 ms is ten blocks of 40 ms. The reference is mono and the capture stereo, hence the
    // doubled size and index; every 101st frame is compared.
    const auto expected = RenderAhx(MakeAhxTune(25), 10);
    ASSERT_EQ(tune.size(), expected.size() * 2);
    for (size_t i = 0; i < expected.size(); i += 101) ASSERT_EQ(tune[2 * i], expected[i]) << i;

    RunScriptText(engine, "<PLAYMP3 name=music/tone.mp3 background>\n");
    EXPECT_EQ(engine.music->ahxFileBuffer, nullptr);
    EXPECT_GT(Rms(rig.Capture(300), 4410, 4410), 1000.0);
}

}  // namespace
}  // namespace kel::testing
