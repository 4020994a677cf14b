// Authoring mode, kel --dir: the check's overlay and its lines on stderr, loads that
// fail named once, a restart back on the page being read, and --start. The same files
// packed into a data file show and print nothing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/app.h"
#include "app/presentation.h"
#include "archive/archive.h"
#include "fixture.h"
#include "platform/platform.h"

namespace kel {
namespace {

using namespace kel::testing;

constexpr uint32_t kOverlay = 0x3A0A0A;
constexpr int32_t kOverlayX = 1262;  // inside the overlay's box, right of its text
constexpr int32_t kOverlayY = kClientHeight - 14;
constexpr int32_t kPageX = 204;  // inside a picture placed at the page's corner
constexpr int32_t kPageY = 204;

// Records two pixels of every frame; runs a test's edits as chosen frames end.
class PixelProbe : public HeadlessPlatform {
  public:
    using HeadlessPlatform::HeadlessPlatform;
    void WaitForFrame(uint32_t dueTick) override {
        // What the screen shows as the frame ends; a frame that changed nothing presents
        // nothing and shows the one before.
        if (!Screen().empty()) {
            overlay.push_back(Screen()[kOverlayY * kClientWidth + kOverlayX] & 0xFFFFFF);
            page.push_back(Screen()[kPageY * kClientWidth + kPageX] & 0xFFFFFF);
        }
        if (const auto edit = atFrameEnd.find(Frame()); edit != atFrameEnd.end()) edit->second();
        HeadlessPlatform::WaitForFrame(dueTick);
    }
    std::map<int32_t, std::function<void()>> atFrameEnd;
    std::vector<uint32_t> overlay;  // frame n at n - 1
    std::vector<uint32_t> page;
};

HeadlessSettings Settings(int32_t frames, std::vector<ScriptedEvent> input) {
    HeadlessSettings settings;
    settings.frames = frames;
    settings.msPerFrame = kFrameMs;
    settings.epoch = 1800000000;
    settings.input = std::move(input);
    return settings;
}

ScriptedEvent At(int32_t frame, EventKind kind, int32_t x = 0, int32_t y = 0, int32_t key = 0) {
    ScriptedEvent e;
    e.frame = frame;
    e.event.kind = kind;
    e.event.x = x;
    e.event.y = y;
    e.event.key = key;
    return e;
}

// A click at window point (x, y) before frame `frame`.
std::vector<ScriptedEvent> Click(int32_t frame, int32_t x, int32_t y) {
    return {At(frame, EventKind::MouseMove, x, y), At(frame, EventKind::LeftButton, x, y)};
}

std::string Play(PixelProbe& platform, const StartOptions& options) {
    ::testing::internal::CaptureStderr();
    std::string error;
    const bool played = RunPresentation(platform, options, error);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(played) << error;
    return printed;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A PNG whose header chunk carries a wrong checksum.
std::string DamagedPng() {
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0dIHDR", 8);
    png += std::string("\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 13);
    return png + "BAD!";
}

// An 8 x 8 grey TIFF with one tag libtiff does not know, which it warns about.
std::string TiffWithUnknownTag() {
    const uint16_t tags[][2] = {{256, 8}, {257, 8}, {258, 8}, {259, 1},  {262, 1},
                                {273, 0}, {277, 1}, {278, 8}, {279, 64}, {65000, 7}};
    const uint32_t count = sizeof tags / sizeof tags[0];
    const uint32_t dataAt = 8 + 2 + count * 12 + 4;
    std::string out("II*\0\x08\0\0\0", 8);
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i));
    };
    put(count, 2);
    for (const auto& tag : tags) {
        const bool offsetOrSize = tag[0] == 273 || tag[0] == 279;
        put(tag[0], 2);
        put(offsetOrSize ? 4 : 3, 2);
        put(1, 4);
        put(tag[0] == 273 ? dataAt : tag[1], 4);
    }
    put(0, 4);
    return out + std::string(64, '\x80');
}

TEST(Authoring, TheCheckShowsOverTheFolderUntilAKeyAndNeverOverItsDataFile) {
    const TempFolder folder;
    Files files = SamplePresentation();
    std::erase_if(files, [](const auto& file) { return file.first == "kel.txt"; });
    files.push_back({"kel.txt",
                     "Welcome <IMGE src=red.bmp>\r\n<IMAGE src=missing.bmp>\r\n"
                     "<IMAGE src=bad.png>\r\n<IMAGE src=grey.tif x=0 y=0>\r\n"});
    files.push_back({"bad.png", DamagedPng()});
    files.push_back({"grey.tif", TiffWithUnknownTag()});
    WriteFolder(folder.path() / "show", files);
    WriteFile(folder.path() / "kel.dat", ArchiveBytes(files));
    constexpr int32_t kKeyFrame = 20;

    PixelProbe authored(Settings(40, {At(kKeyFrame, EventKind::Key, 0, 0, 32)}));
    StartOptions options;
    options.folder = (folder.path() / "show").string();
    const std::string printed = Play(authored, options);
    for (int32_t n = 1; n < kKeyFrame; ++n) EXPECT_EQ(authored.overlay[n - 1], kOverlay) << n;
    for (int32_t n = kKeyFrame; n <= 40; ++n) EXPECT_NE(authored.overlay[n - 1], kOverlay) << n;
    EXPECT_NE(printed.find("kel.txt:1:10: error: unknown command IMGE; did you mean IMAGE?\n"
                           "kel.txt:2:12: error: no picture entry missing.bmp\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("kel: check: 3 errors, 0 warnings"), std::string::npos) << printed;
    EXPECT_EQ(Count(printed, "kel: missing.bmp cannot be loaded: no such entry\n"), 1u) << printed;
    EXPECT_EQ(Count(printed, "kel: bad.png cannot be loaded: damaged PNG: IHDR: CRC error\n"), 1u)
        << printed;
    // The decoders' own console lines never show, in either mode.
    EXPECT_EQ(printed.find("TIFF"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("libpng"), std::string::npos) << printed;

    PixelProbe packed(Settings(40, {}));
    StartOptions data;
    data.dataFile = (folder.path() / "kel.dat").string();
    EXPECT_EQ(Play(packed, data), "");
    EXPECT_EQ(std::count(packed.overlay.begin(), packed.overlay.end(), kOverlay), 0);
    // Under the overlay the two show the same presentation, the grey TIFF in its corner.
    EXPECT_EQ(packed.page, authored.page);
    EXPECT_EQ(authored.page.back(), 0x808080u);
}

TEST(Authoring, AWatchedRestartComesBackToTheDocumentAndPage) {
    const TempFolder folder;
    WriteFolder(folder.path(), SamplePresentation());
    WriteFile(folder.path() / "kel.txt",
              "<IMAGE src=green.bmp x=0 y=0>\r\n<NEXTPAGE>\r\n<IMAGE src=blue.bmp x=0 y=0>"
              "<BUTTON x=300 y=300 sizex=60 sizey=60 class=1 q=3 data=more.txt>\r\n");
    WriteFile(folder.path() / "more.txt",
              "<IMAGE src=green.bmp x=0 y=0>\r\n<NEXTPAGE>\r\n<IMAGE src=red.bmp x=0 y=0>\r\n");
    constexpr int32_t kEdit = 130;
    constexpr int32_t kBack = kEdit + kSecondOfFrames + 60;
    std::vector<ScriptedEvent> input;
    for (const auto& list : {Click(10, 900, 500), Click(50, 520, 520), Click(90, 900, 500)}) {
        input.insert(input.end(), list.begin(), list.end());
    }
    input.push_back(At(kBack, EventKind::RightButton, 600, 600));
    PixelProbe platform(Settings(kBack + 60, input));
    platform.atFrameEnd[kEdit] = [&] { WriteFile(folder.path() / "notes.txt", "later"); };
    StartOptions options;
    options.folder = folder.path().string();
    options.watch = true;
    Play(platform, options);

    const auto shown = [&](int32_t n) { return platform.page[size_t(n) - 1]; };
    EXPECT_EQ(shown(45), kBlue) << "page 2 of kel.txt";
    EXPECT_EQ(shown(kEdit), kRed) << "page 2 of more.txt, opened over it";
    // After the restart the page fades in again from black, never through page 1.
    for (int32_t n = kEdit; n < kBack; ++n) EXPECT_NE(shown(n), kGreen) << n;
    EXPECT_EQ(shown(kBack - 1), kRed);
    EXPECT_EQ(shown(kBack + 59), kBlue) << "going back finds kel.txt on its page 2";
}

TEST(Authoring, StartOpensTheNamedDocumentAtItsPage) {
    const TempFolder folder;
    WriteFolder(folder.path(), SamplePresentation());
    WriteFile(folder.path() / "more.txt",
              "<IMAGE src=green.bmp x=0 y=0>\r\n<NEXTPAGE>\r\n<IMAGE src=red.bmp x=0 y=0>\r\n");
    PixelProbe platform(Settings(80, {At(60, EventKind::RightButton, 600, 600)}));
    StartOptions options;
    options.folder = folder.path().string();
    options.startDocument = "more.txt";
    options.startPage = 2;
    Play(platform, options);
    EXPECT_EQ(platform.page[50], kRed);
    EXPECT_EQ(platform.page[79], 0x000000u) << "back on kel.txt, which has no picture there";
}

// A place that cannot be reached ends the start in one line instead of playing kel.txt.
TEST(Authoring, StartAtAPlaceThatIsNotThereFails) {
    const TempFolder folder;
    WriteFolder(folder.path(), SamplePresentation());
    WriteFile(folder.path() / "more.txt",
              "<IMAGE src=green.bmp x=0 y=0>\r\n<NEXTPAGE>\r\n<IMAGE src=red.bmp x=0 y=0>\r\n");
    struct Case {
        std::string document;
        int32_t page;
        std::string says;
    };
    const Case cases[] = {
        {"missing.txt", 1, "--start: there is no document \"missing.txt\" in the folder"},
        {"more.txt:2", 3, "--start: there is no document \"more.txt:2\" in the folder"},
        {"more.txt", 5, "--start: \"more.txt\" has 2 pages, not 5"},
        {"kel.txt", 9, "--start: \"kel.txt\" has "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        PixelProbe platform(Settings(10, {}));
        StartOptions options;
        options.folder = folder.path().string();
        options.startDocument = c.document;
        options.startPage = c.page;
        ::testing::internal::CaptureStderr();
        std::string error;
        EXPECT_FALSE(RunPresentation(platform, options, error));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kel
