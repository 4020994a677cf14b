// The video writer on its own: containers and codecs, frame timing, the sound's
// length, and the faults it reports before a frame is written.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support.h"
#include "video/video.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using testing::Number;
using testing::ProbeStreams;
using testing::StreamOfType;
using testing::VideoTestFolder;

// Feeds made-up pictures and tones through a VideoWriter, then reads the finished files back to
// check what went in. TestPicture and Tone make the input, OpenWriter loads the module and opens
// the writer, and WriteRun hands over picture, then sound, frame by frame, and ends with Finish.
// The tests look at a file's streams, frame times and decoded sound after Finish, since the file
// does not bear its final name before that. Tests that encode skip themselves where
// kVideoModuleBuilt is false, and one test runs just in that case.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

// A picture that changes every frame: a block moving across coloured bands.
std::vector<uint32_t> TestPicture(int32_t frame) {
    // Rows lie end to end with a stride of kWidth pixels. The block starts at x = frame * 8, so in
    // frame 29 it covers 232 to 271 and is still inside the 320 pixels. The last band is y / 30 =
    // 7, and 7 * 0x203010 is 0xE15070, so the top byte stays zero.
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t band = uint32_t(y / 30) * 0x203010u;
            const bool block = x >= frame * 8 && x < frame * 8 + 40 && y >= 100 && y < 140;
            pixels[size_t(y) * kWidth + x] = block ? 0x00F0F0F0u : 0x00100000u | band;
        }
    }
    return pixels;
}

// `frames` stereo frames of a 440 Hz tone, from stereo frame `start` on.
std::vector<int16_t> Tone(int64_t start, int32_t frames) {
    // Time is counted from the start of the run and not of the call, so tones from successive
    // calls join without a jump in phase. The right channel is the left one negated, which makes
    // the two differ while being equally loud.
    std::vector<int16_t> samples(size_t(frames) * 2);
    for (int32_t i = 0; i < frames; ++i) {
        const double t = double(start + i) / 44100.0;
        const auto v = int16_t(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
        samples[2 * size_t(i)] = v;
        samples[2 * size_t(i) + 1] = int16_t(-v);
    }
    return samples;
}

// Quality and encoder keep the defaults of VideoSettings; tests that need others set them on the
// result.
VideoSettings SmallVideo(const fs::path& path, int32_t msPerFrame = 20) {
    VideoSettings settings;
    settings.path = path.string();
    settings.width = kWidth;
    settings.height = kHeight;
    settings.msPerFrame = msPerFrame;
    return settings;
}

// Through the module the build made, loaded from where the build put it.
std::unique_ptr<VideoWriter> OpenWriter(const VideoSettings& settings, std::string& error) {
    // Null comes back for a module that does not load as well as for a writer that does not open.
    // Both steps get the same error string, so callers look in one place.
    const VideoModule* module = LoadVideoModule(KEL_VIDEO_MODULE, error);
    if (!module) return nullptr;
    return VideoWriter::Open(*module, settings, error);
}

// Writes `frames` frames with the sound of the first `soundFrames` of them, as a
// headless run hands them over: a picture, then the sound of its time.
bool WriteRun(VideoWriter& writer, int32_t frames, int32_t soundFrames, int32_t msPerFrame) {
    // Counts the stereo frames handed over so far. Each chunk runs from here to the time at which
    // the current picture ends.
    int64_t soundDone = 0;
    for (int32_t f = 0; f < frames; ++f) {
        const std::vector<uint32_t> picture = TestPicture(f);
        if (!writer.AddFrame(picture.data(), kWidth)) return false;
        // Pictures go on after the sound has stopped, which leaves Finish with a run whose sound
        // is shorter than its video.
        if (f >= soundFrames) continue;
        // Worked out from the start of the run, so the rounding does not add up. At 21 ms a
        // picture lasts 926.1 stereo frames: the first chunk has 926, and the tenth runs from 8334
        // to 9261 and has 927. The multiplication is done in 64 bits before the division.
        const int64_t due = int64_t(f + 1) * msPerFrame * 44100 / 1000;
        const std::vector<int16_t> sound = Tone(soundDone, int32_t(due - soundDone));
        if (!writer.AddAudio(sound.data(), int32_t(due - soundDone))) return false;
        soundDone = due;
    }
    return writer.Finish();
}

TEST(VideoContainer, ComesFromTheExtension) {
    // What counts is the text after the last dot of the file name, in upper or lower case. A dot
    // in a folder name does not help, and a name that is nothing but an extension has no
    // container.
    const std::vector<std::pair<std::string, std::optional<VideoContainer>>> cases = {
        {"run.mp4", VideoContainer::Mp4},
        {"out/Run.MP4", VideoContainer::Mp4},
        {"run.webm", VideoContainer::WebM},
        {"a.b/run.WebM", VideoContainer::WebM},
        {"run.mkv", VideoContainer::Matroska},
        {"run.avi", std::nullopt},
        {"run.mp4.txt", std::nullopt},
        {"run", std::nullopt},
        {"clips.mp4/run", std::nullopt},
        {".mp4", std::nullopt},
        {"run.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, container] : cases) {
        EXPECT_EQ(VideoContainerFromName(name), container) << name;
    }
}

// The settings go to Open without a module here. The message has to give both the reason and the
// file the user asked for.
TEST(VideoWriter, ABuildWithoutFfmpegSaysSo) {
    if (testing::kVideoModuleBuilt) GTEST_SKIP() << "this build has the video module";
    std::string error;
    EXPECT_EQ(VideoWriter::Open(SmallVideo("run.mp4"), error), nullptr);
    EXPECT_NE(error.find("without FFmpeg"), std::string::npos) << error;
    EXPECT_NE(error.find("run.mp4"), std::string::npos) << error;
}

TEST(VideoWriter, FaultsAreOneLineAndLeaveNoFile) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    const fs::path folder = VideoTestFolder();
    // A folder under the video's own name makes a target that cannot be written. The call also
    // creates the parent folder if need be.
    fs::create_directories(folder / "taken.mp4");
    struct Case {
        fs::path path;
        std::optional<int32_t> quality;
        std::string encoder;
        std::string says;
    };
    const std::vector<Case> cases = {
        {folder / "run.avi", {}, "", "cannot tell the video type of"},
        {folder / "run", {}, "", "cannot tell the video type of"},
        {folder / "no" / "such" / "run.mp4", {}, "", "cannot write"},
        {folder / "taken.mp4", {}, "", "cannot write"},
        {folder / "run.mp4", 52, "", "quality 52 is outside H.264's 0 to 51"},
        {folder / "run.webm", 64, "", "is outside"},
        {folder / "run.mp4", {}, "libvpx-vp9", "cannot write MP4 files"},
        {folder / "run.webm", {}, "no-such-encoder", "cannot write WebM files"},
    };
    // Several rows share the name run.mp4 or run.webm, so a file left by one row would also show
    // up in the later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        VideoSettings settings = SmallVideo(c.path);
        settings.quality = c.quality;
        settings.videoEncoder = c.encoder;
        std::string error;
        EXPECT_EQ(OpenWriter(settings, error), nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // Holds for the first four rows, whose faults are about the path. The quality and encoder
        // messages speak of a setting and need not name the file.
        if (c.says != "is outside" && c.says.find("quality") == std::string::npos &&
            c.says.find("files") == std::string::npos) {
            EXPECT_NE(error.find(c.path.filename().string()), std::string::npos) << error;
        }
        // taken.mp4 was made as a folder above and is meant to exist.
        if (c.path.filename() != "taken.mp4") {
            EXPECT_FALSE(fs::exists(c.path));
        }
    }
}

TEST(VideoWriter, EachContainerHoldsEveryFrameAndTheWholeSound) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    const fs::path folder = VideoTestFolder();
    struct Case {
        std::string name;
        std::string encoder;
        std::string video;
        std::string audio;
        int32_t msPerFrame;
        std::string rate;
    };
    // An empty encoder leaves the choice to the writer, and the codec columns say what it has to
    // choose. The rate is 1000 / msPerFrame in lowest terms: 20 ms gives 50/1, while 21 ms stays
    // 1000/21, a pace that is no whole number of frames a second.
    const std::vector<Case> cases = {
        {"run.mp4", "", "h264", "aac", 20, "50/1"},
        {"run.webm", "", "vp9", "opus", 21, "1000/21"},
        {"run.mkv", "", "vp9", "opus", 40, "25/1"},
        {"av1.mkv", "libsvtav1", "av1", "opus", 20, "50/1"},
    };
    constexpr int32_t kFrames = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoSettings settings = SmallVideo(folder / c.name, c.msPerFrame);
        settings.videoEncoder = c.encoder;
        std::string error;
        const std::unique_ptr<VideoWriter> writer = OpenWriter(settings, error);
        // An error with these words passes over this row alone, where GTEST_SKIP would end the
        // whole test. Other failures to open reach the assertion below.
        if (!writer && error.find("has no") != std::string::npos) {
            std::printf("skipped %s: %s\n", c.name.c_str(), error.c_str());
            continue;
        }
        ASSERT_NE(writer, nullptr) << error;
        ASSERT_TRUE(WriteRun(*writer, kFrames, kFrames, c.msPerFrame)) << writer->Error();
        EXPECT_EQ(writer->Stats().frames, kFrames);
        // Compared after Finish, when the file has its final name and size.
        EXPECT_EQ(writer->Stats().bytes, int64_t(fs::file_size(folder / c.name)));

        const auto streams = ProbeStreams(folder / c.name);
        const testing::ProbedStream* video = StreamOfType(streams, "video");
        const testing::ProbedStream* audio = StreamOfType(streams, "audio");
        ASSERT_TRUE(video && audio) << "streams: " << streams.size();
        EXPECT_EQ(video->at("codec_name"), c.video);
        EXPECT_EQ(video->at("pix_fmt"), "yuv420p");
        EXPECT_EQ(Number(*video, "width"), kWidth);
        EXPECT_EQ(Number(*video, "nb_read_frames"), kFrames);
        EXPECT_EQ(video->at("r_frame_rate"), c.rate);
        EXPECT_EQ(audio->at("codec_name"), c.audio);
        EXPECT_EQ(Number(*audio, "channels"), 2);

        // Frame N shows from N x pace; the sound lasts as long as the pictures.
        const std::vector<double> times = testing::FrameTimes(folder / c.name);
        // Must stop the test on a mismatch, because the loop below indexes times by frame.
        ASSERT_EQ(times.size(), size_t(kFrames));
        // Half a millisecond is tight enough to catch a rounded rate. At 21 ms frame 29 is due at
        // 0.609 s; a file running at 48 frames a second would show it at 0.604 s.
        for (int32_t f = 0; f < kFrames; ++f)
            EXPECT_NEAR(times[size_t(f)], f * c.msPerFrame / 1000.0, 0.0005) << "frame " << f;
        const double length = kFrames * c.msPerFrame / 1000.0;
        EXPECT_NEAR(testing::EndTime(folder / c.name), length, 0.0005);
        for (const testing::ProbedStream* stream : {video, audio}) {
            // A container need not store a length per stream. The probe then gives N/A, which is
            // no number to compare.
            if (stream->at("duration") != "N/A") {
                EXPECT_NEAR(Number(*stream, "duration"), length, 0.0005);
            }
        }
        // Decoders may add the rest of the codec's last block of sound.
        const std::vector<int16_t> sound = testing::DecodeSound(folder / c.name, folder);
        // Samples are interleaved, so half their count is the number of stereo frames. For a run
        // of 0.6 s, 26460 stereo frames, this accepts 26438 up to 27483.
        EXPECT_GE(double(sound.size() / 2) / 44100.0, length - 0.0005);
        EXPECT_LT(double(sound.size() / 2) / 44100.0, length + 1024 / 44100.0);
    }
}

TEST(VideoWriter, SoundAndPicturesStayInStep) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    const fs::path folder = VideoTestFolder();
    // A white frame and a click at the same moment, 200 ms in, on a black and silent run.
    constexpr int32_t kPace = 20;
    constexpr int32_t kFlash = 10;
    // 10 * 20 * 44100 / 1000 is stereo frame 8820, exactly where the sound chunk of picture 10
    // begins.
    constexpr int64_t kClick = kFlash * kPace * 44100 / 1000;
    for (const std::string name : {"run.mp4", "run.webm"}) {
        SCOPED_TRACE(name);
        std::string error;
        const auto writer = OpenWriter(SmallVideo(folder / name, kPace), error);
        ASSERT_NE(writer, nullptr) << error;
        int64_t soundDone = 0;
        for (int32_t f = 0; f < 25; ++f) {
            const std::vector<uint32_t> picture(size_t(kWidth) * kHeight,
                                                f == kFlash ? 0x00FFFFFFu : 0u);
            ASSERT_TRUE(writer->AddFrame(picture.data(), kWidth));
            const int64_t due = int64_t(f + 1) * kPace * 44100 / 1000;
            std::vector<int16_t> sound(size_t(due - soundDone) * 2, 0);
            for (int64_t i = soundDone; i < due; ++i) {
                // The click is 32 stereo frames long, about 0.7 ms, and in the left channel alone.
                // It fits wholly into the chunk from 8820 to 9701.
                if (i >= kClick && i < kClick + 32) sound[size_t(i - soundDone) * 2] = 20000;
            }
            ASSERT_TRUE(writer->AddAudio(sound.data(), int32_t(due - soundDone)));
            soundDone = due;
        }
        ASSERT_TRUE(writer->Finish()) << writer->Error();

        const std::vector<double> times = testing::FrameTimes(folder / name);
        ASSERT_GT(times.size(), size_t(kFlash));
        EXPECT_NEAR(times[kFlash], kFlash * kPace / 1000.0, 0.0005);
        const std::vector<int16_t> sound = testing::DecodeSound(folder / name, folder);
        int64_t loudest = -1;
        int32_t peak = 0;
        // Steps over the right channel, which was written silent. The first of several equal peaks
        // is kept, and a fully silent track leaves loudest at -1, far enough off to fail the check
        // below.
        for (size_t i = 0; i < sound.size(); i += 2) {
            if (std::abs(sound[i]) > peak) {
                peak = std::abs(sound[i]);
                loudest = int64_t(i / 2);
            }
        }
        // Within a millisecond of the flash.
        EXPECT_NEAR(double(loudest), double(kClick + 16), 44.0) << "peak " << peak;
    }
}

TEST(VideoWriter, SilenceFillsTheSoundOfARunThatEndedEarly) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    const fs::path folder = VideoTestFolder();
    std::string error;
    const auto writer = OpenWriter(SmallVideo(folder / "run.mp4"), error);
    ASSERT_NE(writer, nullptr) << error;
    // Sound is given for 24 of the 25 pictures, so it ends at 0.48 s, stereo frame 21168. Finish
    // has to fill the other 882 up to 22050.
    ASSERT_TRUE(WriteRun(*writer, 25, 24, 20)) << writer->Error();
    EXPECT_NEAR(testing::EndTime(folder / "run.mp4"), 0.5, 0.0005);
    const std::vector<int16_t> sound = testing::DecodeSound(folder / "run.mp4", folder);
    // Guards the indexing in the lambda below, which reads up to stereo frame 22050.
    ASSERT_GE(sound.size(), size_t(2 * 22050));
    // The last 20 ms are silent, the tone before them is not.
    const auto loud = [&](size_t from, size_t to) {
        // Counts samples of both channels. The limit of 200 lets codec noise pass as silence,
        // while the tone peaks at 8000.
        int32_t count = 0;
        for (size_t i = 2 * from; i < 2 * to; ++i) count += std::abs(sound[i]) > 200;
        return count;
    };
    // Begins at 21250, 82 stereo frames after the tone ends, to give the codec time to die away.
    // The second window, 20650 to 21050, lies wholly inside the tone.
    EXPECT_EQ(loud(22050 - 800, 22050), 0);
    EXPECT_GT(loud(22050 - 1400, 22050 - 1000), 100);
}

// The file is written beside its name and renamed over it only by Finish: an unfinished
// one is removed, and the earlier file of that name is left as it was.
TEST(VideoWriter, AnUnfinishedFileIsRemovedAndTheEarlierOneKept) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    const fs::path folder = VideoTestFolder();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // writer opens.
    std::ofstream(folder / "run.webm") << "the earlier file";
    const auto beside = [&] {
        int32_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // rfind from position 0 can match at the very start alone, which makes it a test for
            // the prefix.
            n += entry.path().filename().string().rfind(".run.webm.tmp-", 0) == 0 ? 1 : 0;
        }
        return n;
    };
    {
        // The inner scope ends the writer's life without a Finish, and that is the event under
        // test.
        std::string error;
        const auto writer = OpenWriter(SmallVideo(folder / "run.webm"), error);
        ASSERT_NE(writer, nullptr) << error;
        // The temporary file is there as soon as the writer is open, before a picture arrives.
        EXPECT_EQ(beside(), 1);
        const std::vector<uint32_t> picture = TestPicture(0);
        EXPECT_TRUE(writer->AddFrame(picture.data(), kWidth));
    }
    EXPECT_EQ(beside(), 0);
    std::ifstream in(folder / "run.webm");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the earlier file");
}

TEST(VideoWriter, RefusesPicturesNarrowerThanTheVideo) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    const fs::path folder = VideoTestFolder();
    std::string error;
    const auto writer = OpenWriter(SmallVideo(folder / "run.mp4"), error);
    ASSERT_NE(writer, nullptr) << error;
    const std::vector<uint32_t> picture = TestPicture(0);
    // The second argument is the row stride in pixels. With 319 a row could not hold the 320
    // pixels the video needs. A null picture is refused too, and as neither was accepted, Finish
    // must fail and leave a message.
    EXPECT_FALSE(writer->AddFrame(picture.data(), kWidth - 1));
    EXPECT_FALSE(writer->AddFrame(nullptr, kWidth));
    EXPECT_FALSE(writer->Finish());
    EXPECT_FALSE(writer->Error().empty());
}

}  // namespace
}  // namespace kel
