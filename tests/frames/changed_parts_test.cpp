// Frames composed and presented only where something changed must show exactly what
// frames composed whole show: the same run twice, once with --full-frames, compared frame
// by frame; and a frame where nothing changes presents nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/presentation.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "tests/support/entries.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

uint64_t Hash(const std::vector<uint32_t>& pixels) {
    uint64_t h = 1469598103934665603ull;
    for (const uint32_t p : pixels) h = (h ^ p) * 1099511628211ull;
    return h;
}

// Notes what the screen shows as each frame ends, and how much each frame presented.
class RecordingPlatform : public HeadlessPlatform {
  public:
    using HeadlessPlatform::HeadlessPlatform;

    void Present(const FrameView& frame, std::span<const FrameRect> changed = {}) override {
        const int64_t before = Log().presentedPixels;
        HeadlessPlatform::Present(frame, changed);
        presented.resize(static_cast<size_t>(Frame()), 0);
        presented[static_cast<size_t>(Frame()) - 1] += Log().presentedPixels - before;
        if (Frame() > lateFrom) {
            lateRects.insert(lateRects.end(), Log().lastPresented.begin(),
                             Log().lastPresented.end());
        }
    }
    void WaitForFrame(uint32_t dueTick) override {
        shown.push_back(Screen().empty() ? 0 : Hash(Screen()));
        presented.resize(static_cast<size_t>(Frame()), 0);
        HeadlessPlatform::WaitForFrame(dueTick);
    }

    std::vector<uint64_t> shown;     // per frame, from frame 1
    std::vector<int64_t> presented;  // pixels presented per frame
    int32_t lateFrom = 40;
    std::vector<FrameRect> lateRects;  // presented after frame lateFrom
};

struct Run {
    std::vector<uint64_t> shown;
    std::vector<int64_t> presented;
};

Run Play(const StartOptions& start, const std::string& input, int32_t frames, bool fullFrames) {
    HeadlessSettings settings;
    settings.frames = frames;
    settings.epoch = 1785000000;
    std::string error;
    EXPECT_TRUE(ParseInputScript(input, settings.input, error)) << error;
    RecordingPlatform platform(std::move(settings));
    const std::unique_ptr<AudioDevice> audio = CreateNullAudioDevice();
    platform.AttachAudio(audio.get());
    StartOptions options = start;
    options.fullFrames = fullFrames;
    EXPECT_TRUE(RunPresentation(platform, options, error)) << error;
    return {platform.shown, platform.presented};
}

// Both runs frame by frame; the first frame that differs is reported. With `presentsLess`
// the changed-parts run must also present clearly fewer pixels.
void ExpectSameFrames(const StartOptions& start, const std::string& input, int32_t frames,
                      bool presentsLess = true) {
    const Run whole = Play(start, input, frames, true);
    const Run changed = Play(start, input, frames, false);
    ASSERT_EQ(whole.shown.size(), changed.shown.size());
    ASSERT_GT(whole.shown.size(), 10u);
    for (size_t i = 0; i < whole.shown.size(); ++i) {
        ASSERT_EQ(whole.shown[i], changed.shown[i]) << "frame " << i + 1 << " differs";
    }
    if (!presentsLess) return;
    int64_t wholePixels = 0, changedPixels = 0;
    for (const int64_t n : whole.presented) wholePixels += n;
    for (const int64_t n : changed.presented) changedPixels += n;
    // Fades and frames without the text engine are presented whole in both runs.
    EXPECT_LT(changedPixels, wholePixels / 4 * 3) << "the changed-parts run presented as much";
}

fs::path DemoData() {
    return fs::path(KEL_BINARY_DIR) / "demo" / "kel.dat";
}

// The reader's walk of the demo: hovers over the sidebar, the programme opened and
// closed, pages turned by click and key, the music buttons, and the farewell.
TEST(ChangedParts, DemoWalkShowsWhatWholeFramesShow) {
    if (!fs::exists(DemoData())) GTEST_SKIP() << "the demo target is not built";
    StartOptions start;
    start.dataFile = DemoData().string();
    const std::string input =
        "1 move 640 1016\n"
        "40 move 120 160\n"  // Next page
        "80 move 120 320\n"  // Programme
        "120 click 120 320\n"
        "200 move 600 400\n"
        "260 rclick\n"
        "330 click 990 150\n"
        "400 key 39\n"
        "470 move 120 660\n"  // Minimise, not clicked
        "500 click 310 150\n"
        "560 move 120 580\n"  // Greetings into the scroller
        "580 click 120 580\n"
        "700 move 640 1016\n"
        "760 key 27\n"
        "840 key 27\n";
    ExpectSameFrames(start, input, 900);
}

// Authoring mode (a folder) composes only what changed as a data file does: with no
// findings, and with its overlay up over the walk until a key hides it.
TEST(ChangedParts, AuthoringModeShowsWhatWholeFramesShow) {
    const fs::path stage = fs::path(KEL_BINARY_DIR) / "demo" / "stage";
    if (!fs::exists(stage / "kel.txt")) GTEST_SKIP() << "the demo target is not built";
    const fs::path folder = fs::path(KEL_BINARY_DIR) / "tests" / "frames" / "authoring";
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    fs::copy(stage, folder, fs::copy_options::recursive);
    const std::string input =
        "1 move 640 1016\n"
        "40 move 120 160\n"
        "80 move 120 320\n"
        "120 click 120 320\n"
        "200 move 600 400\n"
        "260 rclick\n"
        "330 click 990 150\n"
        "360 key 65\n"  // hides the overlay
        "400 key 39\n"
        "470 move 120 660\n"
        "560 move 120 580\n";
    StartOptions start;
    start.folder = folder.string();
    {
        SCOPED_TRACE("no findings");
        ExpectSameFrames(start, input, 600);
    }
    std::ofstream(folder / "kel.txt", std::ios::app) << "<IMGE src=nothing.png>\r\n";
    {
        SCOPED_TRACE("the overlay up");
        ExpectSameFrames(start, input, 600);
    }
    fs::remove_all(folder);
}

std::string Strip(int32_t frames, int32_t width, int32_t height) {
    return testing::MakeBmp(frames * width, height, [width](int32_t x, int32_t y) -> uint32_t {
        const int32_t frame = x / width;
        const int32_t inX = x % width;
        // Magenta corners are left out; the rest shades by frame.
        if ((inX < 4 || inX >= width - 4) && (y < 4 || y >= 28)) return 0xFF00FF;
        return 0x203040u + static_cast<uint32_t>(frame) * 0x181008u + static_cast<uint32_t>(y);
    });
}

// Every effect at once over a background, with hovers, page turns, a CLS and the
// effects switched off and on by a timed script.
TEST(ChangedParts, EveryEffectShowsWhatWholeFramesShow) {
    const fs::path folder = fs::path(KEL_BINARY_DIR) / "tests" / "frames" / "effects";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::pair<std::string, std::string>> entries;
    const auto put = [&](const std::string& name, const std::string& bytes) {
        entries.emplace_back(name, bytes);
    };
    put("bg.bmp", testing::MakeBmp(1280, 1024, [](int32_t x, int32_t y) {
            return static_cast<uint32_t>(((x / 8) & 0x3F) << 16 | ((y / 8) & 0x7F) << 8 | 0x30);
        }));
    put("strip.bmp", Strip(4, 120, 32));
    put("a.bmp", testing::SolidBmp(160, 120, 0xC03020));
    put("b.bmp", testing::SolidBmp(260, 90, 0x20C040));
    put("logo.bmp", testing::SolidBmp(100, 40, 0x4040F0));
    put("config.txt",
        "<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\r\n"
        "<BACKGROUND src=bg.bmp>\r\n"
        "<STATUS x=300 y=852 width=700 height=26 color=FFD278>\r\n"
        "<TIME x=30 y=852 color=FFFFFF at=2027-08-20T18:00:00+02:00>\r\n"
        "<SETENGINE text scroll jumpy slideshow>\r\n"
        "<BUTTON abs x=30 y=140 src=strip.bmp frames=4 fframe=1 lframe=4 p2=25 "
        "transparent=FF00FF class=1 q=1 text=\"Next\" color=DDE6FF activecolor=FFFFFF "
        "status=\"Next page\">\r\n"
        "<BUTTON abs x=30 y=200 src=strip.bmp frames=4 fframe=1 lframe=4 p2=25 "
        "transparent=FF00FF class=1 q=2 text=\"Back\" status=\"Previous page\">\r\n"
        "<BUTTON abs x=1098 y=6 src=strip.bmp frames=4 fframe=1 lframe=4 p2=110 p3=110 "
        "transparent=FF00FF class=0>\r\n"
        "<SCROLL text=scroller.txt x=1034 y=444 sizex=220 sizey=392 lineheight=22 speed=1 "
        "color=C8C8FF>\r\n"
        "<JUMPY text=ticker.txt x=0 y=900 sizex=1280 sizey=96 speed=2 charwidth=20 gforce=4 "
        "gforcex=640 color=FFD278>\r\n"
        "<SLIDESHOW text=slides.txt x=1040 y=150 sizex=200 sizey=160 delay=1500 repeat "
        "deletebackground color=102030>\r\n"
        "<SCRIPT text=timed.txt delay=100>\r\n");
    put("scroller.txt", "<image=logo.bmp>\r\nA line\r\n\r\n<speed=2>Faster now\r\nAnd more\r\n");
    put("ticker.txt", "Bouncing letters go by   ");
    put("slides.txt", "a.bmp\r\nb.bmp\r\nmissing.bmp\r\n");
    put("timed.txt",
        "first line waits\r\n<CLS>\r\n<SETENGINE scroll jumpy>\r\n"
        "<SETENGINE text scroll jumpy slideshow>\r\n");
    put("kel.txt",
        "<ARTICLE status=\"First page\">Words on the first page, with a "
        "<BUTTON text=caption class=1 q=1 color=FFD278 activecolor=FFFFFF status=\"A caption\"> "
        "flowed in.\r\n\r\n<IMAGE src=a.bmp align=1 status=\"A picture\">Text beside the "
        "picture runs on for a while so that it wraps.<NEXTPAGE>The second page.");
    put("end.txt", "<SETENGINE exit>\r\n");
    ASSERT_TRUE(testing::WriteDataFile(folder / "kel.dat", testing::InputsOf(entries)));
    StartOptions start;
    start.dataFile = (folder / "kel.dat").string();
    const std::string input =
        "1 move 640 1016\n"
        "50 move 60 156\n"
        "60 move 60 216\n"
        "90 move 640 500\n"
        "150 click 900 300\n"
        "230 key 37\n"
        "300 move 400 160\n"
        "330 move 640 1016\n";
    ExpectSameFrames(start, input, 520);
    fs::remove_all(folder);
}

// Fades run while the effects cross the page and status rectangles, which keep what the
// last frame showed while the background is copied back only where layers were.
TEST(ChangedParts, FadesUnderEffectsCrossingThePageShowWhatWholeFramesShow) {
    const fs::path folder = fs::path(KEL_BINARY_DIR) / "tests" / "frames" / "crossing";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"bg.bmp", testing::MakeBmp(1280, 1024,
                                    [](int32_t x, int32_t y) {
                                        return static_cast<uint32_t>(((x / 4) & 0xFF) << 16 |
                                                                     (y & 0xFF) << 8 | 0x20);
                                    })},
        {"strip.bmp", Strip(4, 120, 32)},
        {"a.bmp", testing::SolidBmp(160, 120, 0xC03020)},
        {"b.bmp", testing::SolidBmp(200, 90, 0x20C040)},
        {"config.txt",
         "<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\r\n"
         "<BACKGROUND src=bg.bmp>\r\n"
         "<STATUS x=300 y=852 width=700 height=26 color=FFD278>\r\n"
         "<TIME x=250 y=124 color=FFFFFF at=2027-08-20T18:00:00+02:00>\r\n"
         "<SETENGINE text scroll jumpy slideshow>\r\n"
         "<BUTTON abs x=30 y=140 src=strip.bmp frames=4 fframe=1 lframe=4 p2=25 "
         "transparent=FF00FF class=1 q=1 text=\"Next\" status=\"Next page\">\r\n"
         "<BUTTON abs x=1098 y=6 src=strip.bmp frames=4 fframe=1 lframe=4 p2=40 p3=40 "
         "transparent=FF00FF class=0>\r\n"
         "<SCROLL text=scroller.txt x=900 y=300 sizex=220 sizey=300 lineheight=22 speed=1 "
         "color=C8C8FF>\r\n"
         "<JUMPY text=ticker.txt x=0 y=800 sizex=1280 sizey=96 speed=2 charwidth=20 gforce=4 "
         "gforcex=640 color=FFD278>\r\n"
         "<SLIDESHOW text=slides.txt x=850 y=100 sizex=200 sizey=160 delay=400 repeat "
         "deletebackground color=102030>\r\n"},
        {"scroller.txt", "A line\r\n\r\nAnother line\r\nAnd more\r\n"},
        {"ticker.txt", "Letters bounce over the status strip   "},
        {"slides.txt", "a.bmp\r\nb.bmp\r\n"},
        {"kel.txt",
         "<ARTICLE status=\"First page\">Words on the first page under the effects.<NEXTPAGE>"
         "<ARTICLE status=\"Second page\">The second page.<NEXTPAGE>The third page."},
    };
    ASSERT_TRUE(testing::WriteDataFile(folder / "kel.dat", testing::InputsOf(entries)));
    StartOptions start;
    start.dataFile = (folder / "kel.dat").string();
    // Page turns restart the fades; the hover redraws a global face while they run.
    const std::string input =
        "1 move 640 1016\n"
        "10 move 60 156\n"
        "50 click 900 500\n"
        "60 move 640 1016\n"
        "100 click 900 500\n"
        "110 move 60 156\n"
        "150 click 400 500\n";
    ExpectSameFrames(start, input, 220);
    fs::remove_all(folder);
}

// A page laid out again because a global face was drawn: left out when that pass could
// only draw the page as it stands, run when the face lies on the page, the page's own tags
// act on every pass, a timed script ran a command since, or a caption's hover changed.
TEST(ChangedParts, PagesUnderGlobalFacesDrawnAgainShowWhatWholeFramesShow) {
    struct Case {
        const char* name;
        const char* globals;  // buttons besides the beacon cycling in the corner
        const char* page;
        const char* timed;
        const char* input;
        bool presentsLess;  // false: the page's own commands spoil the back buffer each pass
    };
    const Case cases[] = {
        {"face on the page",
         "<BUTTON abs x=420 y=300 src=strip.bmp frames=4 fframe=1 lframe=4 p2=40 p3=40 "
         "transparent=FF00FF class=0 text=\"On the page\">\r\n",
         "Words the cycling face lies over, and more words beside it.", "", "1 move 640 1016\n",
         true},
        {"page that clears the screen", "", "<CLS>Words over a cleared screen.", "",
         "1 move 640 1016\n", false},
        {"page that moves the timed script on", "",
         "<PAUSE delay=3>Words of a page that pauses the script.",
         "<IMAGE src=a.bmp x=10 y=200>\r\n<IMAGE src=a.bmp x=200 y=200>\r\n", "1 move 640 1016\n",
         true},
        {"timed script drawing on the page", "", "Words the timed script draws beside.",
         "<IMAGE src=a.bmp x=10 y=300>\r\n<FONT color=FF4040>\r\n<IMAGE src=a.bmp x=300 "
         "y=300>\r\n",
         "1 move 640 1016\n", true},
        {"caption hovered", "",
         "<BUTTON text=caption class=1 q=1 color=FFD278 activecolor=FFFFFF> first, words after "
         "it.",
         "",
         "1 move 640 1016\n60 move 320 150\n61 move 322 151\n90 move 640 1016\n"
         "120 move 321 152\n150 move 640 1016\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fs::path(KEL_BINARY_DIR) / "tests" / "frames" / "faces";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string timed = std::string("first line waits\r\n") + c.timed;
        const std::vector<std::pair<std::string, std::string>> entries = {
            {"bg.bmp", testing::MakeBmp(1280, 1024,
                                        [](int32_t x, int32_t y) {
                                            return static_cast<uint32_t>((x & 0xFF) << 16 |
                                                                         (y & 0xFF) << 8 | 0x40);
                                        })},
            {"strip.bmp", Strip(4, 120, 32)},
            {"a.bmp", testing::SolidBmp(60, 40, 0xC03020)},
            {"config.txt",
             std::string("<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\r\n"
                         "<BACKGROUND src=bg.bmp>\r\n"
                         "<STATUS x=300 y=852 width=700 height=26 color=FFD278>\r\n"
                         "<SETENGINE text>\r\n"
                         "<BUTTON abs x=1098 y=6 src=strip.bmp frames=4 fframe=1 lframe=4 p2=40 "
                         "p3=40 transparent=FF00FF class=0>\r\n") +
                 c.globals + "<SCRIPT text=timed.txt delay=20>\r\n"},
            {"timed.txt", timed},
            {"kel.txt", std::string("<ARTICLE status=\"Reading\">") + c.page},
        };
        ASSERT_TRUE(testing::WriteDataFile(folder / "kel.dat", testing::InputsOf(entries)));
        StartOptions start;
        start.dataFile = (folder / "kel.dat").string();
        ExpectSameFrames(start, c.input, 200, c.presentsLess);
        fs::remove_all(folder);
    }
}

// A page of text over a background, set up by `config`, with a strip of four faces.
fs::path PresentationWith(const std::string& name, const std::string& config) {
    const fs::path folder = fs::path(KEL_BINARY_DIR) / "tests" / "frames" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"bg.bmp", testing::MakeBmp(1280, 1024,
                                    [](int32_t x, int32_t y) {
                                        return static_cast<uint32_t>((x & 0xFF) << 16 |
                                                                     (y & 0xFF) << 8 | 0x40);
                                    })},
        {"config.txt", config},
        {"strip.bmp", Strip(4, 120, 32)},
        {"scroller.txt", "A line that stands\r\nAnother\r\n"},
        // At speed 2, 11 frames a line: stopped on the 23rd frame, or the 67th.
        {"stops.txt", "<speed=2>Rising\r\nStill rising\r\n<speed=0>Stopped here\r\n"},
        {"stops-later.txt",
         "<speed=2>First\r\nSecond\r\nThird\r\nFourth\r\nFifth\r\nSixth\r\n<speed=0>Stopped\r\n"},
        {"ticker.txt", "Bouncing letters go by   "},
        {"slide.bmp", testing::SolidBmp(120, 60, 0xC03020)},
        {"slides.txt", "slide.bmp\r\nmissing.bmp\r\n"},
        {"gone.txt", "waits\r\n<SCROLL text=missing.txt>\r\n"},
        {"kel.txt",
         "<ARTICLE status=\"Reading\">A page of words that stands still once it has faded "
         "in, however long the reader reads it."},
    };
    EXPECT_TRUE(testing::WriteDataFile(folder / "kel.dat", testing::InputsOf(entries)));
    return folder;
}

// The countdown's text at (30, 852), beside the page and the status strip.
fs::path StaticPresentation(const std::string& name) {
    return PresentationWith(
        name,
        "<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\r\n"
        "<BACKGROUND src=bg.bmp>\r\n"
        "<STATUS x=300 y=852 width=700 height=26 color=FFD278>\r\n"
        "<TIME x=30 y=852 color=FFFFFF at=2027-08-20T18:00:00+02:00 lasts=3600>\r\n"
        "<SETENGINE text>\r\n"
        "<BUTTON abs x=30 y=140 sizex=100 sizey=30 text=\"Next\" class=1 q=1>\r\n");
}

struct StaticRun {
    std::vector<int32_t> presentingFrames;  // frames that presented anything, from 1
    std::vector<FrameRect> rects;           // every rectangle presented after frame lateFrom
};

StaticRun PlayStatic(const fs::path& folder, int64_t epoch, int32_t frames, int32_t lateFrom = 40) {
    HeadlessSettings settings;
    settings.frames = frames;
    settings.epoch = epoch;
    settings.input.push_back({1, {EventKind::MouseMove, 640, 600}});
    RecordingPlatform platform(std::move(settings));
    platform.lateFrom = lateFrom;
    StartOptions options;
    options.dataFile = (folder / "kel.dat").string();
    std::string error;
    EXPECT_TRUE(RunPresentation(platform, options, error)) << error;
    StaticRun run;
    for (size_t i = 0; i < platform.presented.size(); ++i) {
        if (platform.presented[i] > 0) run.presentingFrames.push_back(static_cast<int32_t>(i + 1));
    }
    run.rects = platform.lateRects;
    return run;
}

TEST(ChangedParts, AStaticPagePresentsNothingOnceItsFadesEnd) {
    const fs::path folder = StaticPresentation("static");
    // Long after the event: the countdown's closing words stand still too.
    const StaticRun run = PlayStatic(folder, 1900000000, 400);
    ASSERT_FALSE(run.presentingFrames.empty());
    EXPECT_EQ(run.presentingFrames.front(), 1);
    // The page and status fades take 32 frames each, begun on the first and second frames;
    // the frame after them copies both exactly.
    EXPECT_LE(run.presentingFrames.back(), 36);
    EXPECT_TRUE(run.rects.empty());
    fs::remove_all(folder);
}

TEST(ChangedParts, ACountdownSecondPresentsOnlyItsText) {
    const fs::path folder = StaticPresentation("countdown");
    const StaticRun run = PlayStatic(folder, 1785000000, 400);
    // A second is 47 or 48 frames of 21 ms: after the fades, one frame per second.
    int32_t after = 0;
    for (const int32_t frame : run.presentingFrames) after += frame > 40 ? 1 : 0;
    EXPECT_GE(after, 7);
    EXPECT_LE(after, 8);
    ASSERT_FALSE(run.rects.empty());
    for (const FrameRect& r : run.rects) {
        // The countdown's line, "N dayz HH:MM:SS" at (30, 852) in an 18 pixel font.
        EXPECT_GE(r.x, 30);
        EXPECT_GE(r.y, 852);
        EXPECT_LE(r.x + r.width, 300);
        EXPECT_LE(r.y + r.height, 852 + 30);
    }
    fs::remove_all(folder);
}

// The countdown, the status strip and the faces lying over one another and over the page:
// each redraws only where it changed. A frame long after the event shows the closing words
// and presents nothing; before it, a second presents the countdown's line alone.
TEST(ChangedParts, OverlappingLayersPresentOnlyWhatChanged) {
    struct Case {
        const char* name;
        const char* config;  // before SETENGINE; the countdown's line starts at (x, y)
        int32_t x, y;
        bool scroll = false;  // the scroller runs
    };
    const Case cases[] = {
        {"countdown over the page", "", 0, 0},
        {"countdown over the status strip",
         "<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\r\n"
         "<STATUS x=0 y=852 width=700 height=26 color=FFD278>\r\n",
         30, 852},
        {"countdown over a face",
         "<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\r\n"
         "<BUTTON abs x=20 y=846 sizex=220 sizey=36 text=\"Under the countdown\" class=1 "
         "q=1>\r\n",
         30, 852},
        {"countdown over the scroller, which stops",
         "<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\r\n"
         "<SCROLL text=stops.txt x=10 y=800 sizex=280 sizey=120 lineheight=22 speed=2 "
         "color=C8C8FF>\r\n",
         30, 852, true},
        {"status strip over the page", "<STATUS x=300 y=852 width=700 height=26 color=FFD278>\r\n",
         30, 852},
        {"face over the page",
         "<BUTTON abs x=400 y=300 sizex=200 sizey=40 text=\"Over the page\" class=1 q=1>\r\n", 30,
         852},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config =
            std::string("<BACKGROUND src=bg.bmp>\r\n") + c.config +
            "<TIME x=" + std::to_string(c.x) + " y=" + std::to_string(c.y) +
            " color=FFFFFF at=2027-08-20T18:00:00+02:00 lasts=3600>\r\n<SETENGINE text" +
            (c.scroll ? " scroll" : "") + ">\r\n";
        const fs::path folder = PresentationWith("placements", config);
        const auto inside = [&c](const FrameRect& r) {
            return r.x >= c.x && r.y >= c.y && r.x + r.width <= c.x + 270 &&
                   r.y + r.height <= c.y + 30;
        };

        const StaticRun still = PlayStatic(folder, 1900000000, 200);
        if (!still.rects.empty()) {
            const FrameRect& r = still.rects.front();
            ADD_FAILURE() << "a still frame presented " << r.x << "," << r.y << " " << r.width
                          << "x" << r.height << " (" << still.rects.size()
                          << " rectangles after frame 40)";
        }

        const StaticRun ticking = PlayStatic(folder, 1785000000, 400);
        int32_t after = 0;
        for (const int32_t frame : ticking.presentingFrames) after += frame > 40 ? 1 : 0;
        EXPECT_GE(after, 7);
        EXPECT_LE(after, 8);
        ASSERT_FALSE(ticking.rects.empty());
        for (const FrameRect& r : ticking.rects) {
            EXPECT_TRUE(inside(r)) << "a countdown second presented " << r.x << "," << r.y << " "
                                   << r.width << "x" << r.height;
        }

        StartOptions start;
        start.dataFile = (folder / "kel.dat").string();
        ExpectSameFrames(start, "1 move 640 600\n40 move 420 310\n90 move 640 600\n", 160, false);
        fs::remove_all(folder);
    }
}

// A scroller that stands still, from the start or once a tag line stops it, is drawn again
// only where something under or over it changed: a still frame presents nothing, a face
// cycling under its words presents the face's rectangle, and every frame equals the frame
// composed whole, also under a ticker crossing it, over a slideshow, which changes it, and
// when a SCROLL over a missing text takes it away.
// The tag line stops it on the 67th frame, its lines from row 0 to 98 of the box; it moves
// in steady frames (after the fades) before that.
TEST(ChangedParts, AStillScrollerIsDrawnAgainOnlyWhereSomethingChanged) {
    struct Case {
        const char* name;
        const char* config;  // the scroller's box is 10, 800, 280 x 98 (22 rows hidden)
        const char* engine;
        FrameRect presents;  // what frames after the 80th may present; none: nothing
        bool stands = true;  // frames after the 80th present nothing but `presents`
    };
    const char* standing =
        "<SCROLL text=scroller.txt x=10 y=800 sizex=280 sizey=120 lineheight=22 speed=0 "
        "color=C8C8FF>\r\n";
    const std::string stopping =
        "<SCROLL text=stops-later.txt x=10 y=800 sizex=280 sizey=120 lineheight=22 speed=2 "
        "color=C8C8FF>\r\n";
    const std::string face =
        stopping +
        "<BUTTON abs x=40 y=856 src=strip.bmp frames=4 fframe=1 lframe=4 p2=40 p3=40 "
        "transparent=FF00FF class=0>\r\n";
    const std::string ticker =
        stopping +
        "<JUMPY text=ticker.txt x=0 y=780 sizex=500 sizey=140 speed=2 charwidth=20 gforce=4 "
        "gforcex=150 color=FFD278>\r\n";
    const std::string slides =
        stopping + "<SLIDESHOW text=slides.txt x=20 y=10 sizex=200 sizey=80 delay=400 repeat>\r\n";
    const std::string gone = stopping + "<SCRIPT text=gone.txt delay=50>\r\n";
    const Case cases[] = {
        {"standing from the start", standing, "text scroll", {}},
        {"stopped by a tag line", stopping.c_str(), "text scroll", {}},
        {"a face cycling under its words", face.c_str(), "text scroll", {40, 856, 120, 32}},
        {"a ticker crossing it", ticker.c_str(), "text scroll jumpy", {}, false},
        {"a slideshow under its text", slides.c_str(), "text scroll", {}, false},
        {"its text gone with a SCROLL whose text is missing",
         gone.c_str(),
         "text scroll",
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config = std::string(
                                       "<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\r\n"
                                       "<BACKGROUND src=bg.bmp>\r\n"
                                       "<TIME x=30 y=980 color=FFFFFF at=2027-08-20T18:00:00+02:00 "
                                       "lasts=3600>\r\n") +
                                   c.config + "<SETENGINE " + c.engine + ">\r\n";
        const fs::path folder = PresentationWith("still-scroller", config);
        if (c.stands) {
            // Long after the event, so the countdown stands still too.
            const StaticRun run = PlayStatic(folder, 1900000000, 200, 80);
            const FrameRect& p = c.presents;
            for (const FrameRect& r : run.rects) {
                if (r.x >= p.x && r.y >= p.y && r.x + r.width <= p.x + p.width &&
                    r.y + r.height <= p.y + p.height) {
                    continue;
                }
                ADD_FAILURE() << "a frame after the 80th presented " << r.x << "," << r.y << " "
                              << r.width << "x" << r.height;
                break;
            }
            if (p.width > 0) {
                EXPECT_FALSE(run.rects.empty()) << "the face's steps presented nothing";
            }
        }
        StartOptions start;
        start.dataFile = (folder / "kel.dat").string();
        ExpectSameFrames(start, "1 move 640 600\n60 move 60 840\n100 move 640 600\n", 200, false);
        fs::remove_all(folder);
    }
}

// A global face cycling under the page's first words: each of its steps redraws its own
// rectangle and the words over it, nothing else of the page.
TEST(ChangedParts, AGlobalFaceUnderTheWordsRedrawsOnlyItsRectangle) {
    const fs::path folder = PresentationWith(
        "face-under-words",
        "<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\r\n"
        "<BACKGROUND src=bg.bmp>\r\n"
        "<TIME x=30 y=852 color=FFFFFF at=2027-08-20T18:00:00+02:00 lasts=3600>\r\n"
        "<SETENGINE text>\r\n"
        "<BUTTON abs x=330 y=140 src=strip.bmp frames=4 fframe=1 lframe=4 p2=40 p3=40 "
        "transparent=FF00FF class=0>\r\n");
    const StaticRun run = PlayStatic(folder, 1900000000, 200);
    int32_t after = 0;
    for (const int32_t frame : run.presentingFrames) after += frame > 40 ? 1 : 0;
    EXPECT_GE(after, 20);  // a step every 40 ms
    for (const FrameRect& r : run.rects) {
        EXPECT_TRUE(r.x >= 330 && r.y >= 140 && r.x + r.width <= 450 && r.y + r.height <= 172)
            << "a step of the face presented " << r.x << "," << r.y << " " << r.width << "x"
            << r.height;
    }
    StartOptions start;
    start.dataFile = (folder / "kel.dat").string();
    ExpectSameFrames(start, "1 move 640 600\n", 200);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kel
