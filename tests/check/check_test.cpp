// The authoring checks on one table of broken folders, each with the exact lines an
// author reads, and on the bundled demo, which must come out clean.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "check/check.h"
#include "check/pages.h"
#include "platform/system.h"
#include "render/image.h"
#include "tests/support/entries.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

// The demo's entries as loose files in the build tree. The build must have staged them before
// these tests run, since the table below also borrows a font and an MP3 from here.
const fs::path kDemoStage = fs::path(KEL_BINARY_DIR) / "demo" / "stage";

// Reads in binary so that CR LF and byte-order marks arrive unchanged. A file that cannot be
// opened gives an empty string and no error, so a missing demo file shows up later as unexpected
// findings.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A folder under the build tree, emptied for each case.
fs::path CaseFolder(const std::string& name) {
    const fs::path folder = fs::path(KEL_BINARY_DIR) / "tests" / "check" / "cases" / name;
    // Files left by an interrupted run would count as entries of the presentation and could add
    // notes that nothing uses them.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Returns the findings as printed lines in the order of the report, so callers compare order as
// well as text. The report itself is handed out only to callers that also want its counts.
std::vector<std::string> CheckFolder(const fs::path& folder, CheckReport* out = nullptr) {
    FolderSource source(folder.string());
    const CheckReport report = CheckPresentation(source, FolderEntryNames(folder.string()));
    std::vector<std::string> lines;
    for (const Finding& f : report.findings) lines.push_back(FormatFinding(f));
    if (out) *out = report;
    return lines;
}

std::string Repeat(const std::string& line, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += line;
    return out;
}

// A PNG whose header chunk carries a wrong checksum.
std::string DamagedPng() {
    std::string png = "\x89PNG\r\n\x1a\n";
    // The lengths are passed because these literals hold zero bytes, at which a plain C string
    // would end. The chunk announces 0x0d, that is 13, bytes of data, and the next line supplies
    // exactly those, for a picture 16 by 16.
    png += std::string("\0\0\0\x0dIHDR", 8);
    png += std::string("\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 13);
    // These four bytes stand where the checksum of the header chunk belongs. Nothing needs to
    // follow, because the expected message is already about this chunk.
    png += "BAD!";
    return png;
}

// UTF-8 text (ASCII and two-byte letters only) saved as UTF-16 with its mark.
std::string Utf16(const std::string& utf8, bool bigEndian = false) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned c = static_cast<unsigned char>(utf8[i]);
        // Joins a two-byte letter and steps over its second byte. For c3 a9 the lead gives 3 << 6
        // = 0xC0 and the second byte 0x29, together 0xE9. A three-byte letter would come out
        // wrong, so texts passed here must stay within the two-byte range.
        if (c >= 0xC0) c = (c & 0x1F) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
        const char low = static_cast<char>(c & 0xFF);
        const char high = static_cast<char>(c >> 8);
        // The braces matter: they build a string of two characters, where parentheses would mean a
        // repeat count and one character.
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
}

const std::string kConfig = "<SETENGINE text>\r\n";
// Not listed in the cases: the loop that runs them puts it among the expected lines where it
// applies. Tests outside that loop avoid it with a TIME of their own.
const std::string kNoTime =
    "config.txt: note: no TIME command: the countdown is drawn as \"End ...\" in black at the "
    "window's top-left corner; <TIME x=1000 y=10 color=FFFFFF at=2027-08-20T18:00:00+02:00> "
    "places it and counts to that moment, <TIME x=-1000 y=-1000> hides it";
// Its size is part of expected messages, such as "a.bmp is 8 x 8", so a change here changes those
// lines too.
const std::string kPicture = testing::SolidBmp(8, 8, 0x336699);

// One presentation folder and the lines it must produce, in order. The name also serves as the
// folder's name on disk, so it must be unique and valid as a path component.
struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // added to a folder of kConfig and kel.txt
    std::vector<std::string> expected;
};

// Positions are line and column, both from 1, and columns count bytes: in "Caf\xc3\xa9 at the
// lake, Mal\xe9 too" the stray byte is at 23 because the accented letter before it takes two. A
// leading byte-order mark is not counted, so the bad byte of marked.txt is at 7. A finding points
// at the part at fault: in "Hello <IMGE" the command name at 8, in "<FONT type=one" the value at
// 12, and for a tag as a whole its '<'.
std::vector<Case> Cases() {
    // A real font is needed here, because the expected line lists the family names held in the
    // file itself.
    const std::string font = ReadFile(kDemoStage / "fonts" / "dejavusans.ttf");
    // Serves two cases: as sound music given to the wrong command, PLAYMOD, and as sound music
    // started from scripts, where the findings must then be about the place of the command and not
    // about the file.
    const std::string mp3 = ReadFile(kDemoStage / "music" / "pad.mp3");
    return {
        {"misspelt command",
         {{"kel.txt", "Hello <IMGE src=a.bmp> world\r\n"}, {"a.bmp", kPicture}},
         {"kel.txt:1:8: error: unknown command IMGE; did you mean IMAGE?",
          "a.bmp: note: nothing in the presentation uses this entry"}},
        {"misspelt attribute",
         {{"kel.txt", "<IMAGE srcc=a.bmp>\r\n"}, {"a.bmp", kPicture}},
         {"kel.txt:1:8: error: unknown attribute srcc of IMAGE; did you mean src?",
          "a.bmp: note: nothing in the presentation uses this entry"}},
        {"attribute in upper case",
         {{"kel.txt", "<button X=5 y=5 text=Go>\r\n"}},
         {"kel.txt:1:9: error: attribute names are case-sensitive: write x, not X"}},
        {"values that do not parse",
         {{"kel.txt", "<FONT type=one color=#FF0000>\r\n<SETPOS x=12px y=>\r\n<CTEXT INC=zz>\r\n"}},
         {"kel.txt:1:12: error: type=one is not a whole number; it reads as 0",
          "kel.txt:1:22: error: colours are written RRGGBB without '#': color=#FF0000 reads as "
          "23FF0000",
          "kel.txt:2:11: warning: x=12px reads as 12",
          "kel.txt:2:16: error: y= has no value; it reads as 0",
          "kel.txt:3:12: error: INC=zz is not a colour RRGGBB in hexadecimal; it reads as 0005FA"}},
        {"countdown without a time zone",
         {{"config.txt", kConfig + "<TIME x=5 at=2027-08-20T18:00:00>\r\n"}},
         {"config.txt:2:14: error: at=2027-08-20T18:00:00 is not a moment the countdown reads: "
          "write date, time and zone, like 2027-08-20T18:00:00+02:00; until then it counts to its "
          "default"}},
        {"tag and quote left open, an equals sign in quotes",
         {{"kel.txt",
           "Hello <FONT type=1\r\nworld <BUTTON text=\"Go x=1>\r\n"
           "<BUTTON x=1 y=1 text=\"a=b\" sizex=9>\r\n"}},
         {"kel.txt:1:7: error: tag is not closed on its line: the text up to the next '>' is "
          "taken into it",
          "kel.txt:2:20: error: a quote is left open",
          "kel.txt:3:24: error: a value ends at '=' even inside quotes: the rest of it is read "
          "as more attributes"}},
        {"missing picture and letter case",
         {{"kel.txt",
           "<IMAGE src=pics/snow.bmp>\r\n<IMAGE src=pics/Sun.bmp>\r\n"
           "<IMAGE src=pics/\xc3\xa4pfel.bmp>\r\n"},
          {"Pics/Snow.bmp", kPicture},
          {"pics/sun.bmp", kPicture},
          {"pics/\xc3\x84pfel.bmp", kPicture}},
         {"kel.txt:1:12: warning: pics/snow.bmp is Pics/Snow.bmp in the folder: found only "
          "because names are looked up without regard to case; write it alike",
          "kel.txt:3:12: error: no picture entry pics/\xc3\xa4pfel.bmp (pics/\xc3\x84pfel.bmp "
          "exists, but letters beyond A-Z must match in case)",
          "pics/\xc3\x84pfel.bmp: note: nothing in the presentation uses this entry"}},
        {"decoders refuse",
         {{"config.txt", kConfig + "<ADDFONT file=junk.ttf name=Junk size=12>\r\n"},
          {"kel.txt",
           "<IMAGE src=bad.png>\r\n<IMAGE src=text.bmp>\r\n<PLAYMOD name=pad.mp3>\r\n"
           "<PLAYMP3 name=junk.mp3>\r\n<PLAYAHX name=junk.ahx>\r\n"},
          {"bad.png", DamagedPng()},
          {"text.bmp", "not a picture"},
          {"junk.ttf", "not a font"},
          {"pad.mp3", mp3},
          {"junk.mp3", "not music"},
          {"junk.ahx", "THX!"}},
         {"config.txt:2:15: error: junk.ttf is not a font the player can use: FreeType reads "
          "no TrueType or OpenType font from it (invalid stream operation)",
          "kel.txt:1:12: error: bad.png is not a picture the player can show: damaged PNG: IHDR: "
          "CRC error",
          "kel.txt:2:12: error: text.bmp is not a picture the player can show: not a PNG, JPEG, "
          "GIF, BMP or TIFF picture, or its header is damaged",
          "kel.txt:3:15: error: pad.mp3 is not a tracker module the player can play: it is an MP3 "
          "stream: play it with PLAYMP3 (or q=7)",
          "kel.txt:4:15: error: junk.mp3 is not an MP3 stream the player can play: libmpg123 "
          "decodes no 44.1 kHz MP3 audio from it",
          "kel.txt:5:15: error: junk.ahx is not an AHX tune the player can play: shorter than an "
          "AHX header (14 bytes)"}},
        {"font family that is not the file's",
         {{"config.txt", kConfig + "<ADDFONT file=sans.ttf name=\"DejaVu Serif\" size=12>\r\n"},
          {"sans.ttf", font}},
         {"config.txt:2:15: error: name=DejaVu Serif is not a family of sans.ttf, which holds "
          "DejaVu Sans, DejaVu Sans Book; the font is taken from the system instead"}},
        {"UTF-8 broken by one byte, a marked text, letters the font lacks",
         {{"config.txt", "\xef\xbb\xbf" + kConfig +
                             "<BUTTON x=1 y=1 sizex=9 sizey=9 class=1 q=3 data=marked.txt>\r\n"
                             "<BUTTON x=1 y=1 sizex=9 sizey=9 class=1 q=3 data=zhong.txt>\r\n"},
          {"kel.txt", "Caf\xc3\xa9 at the lake, Mal\xe9 too\r\n"},
          {"marked.txt",
           "\xef\xbb\xbf"
           "Caf\xc3\xa9 \xe9\r\n"},
          {"zhong.txt", "Zhong \xe4\xb8\xad\r\n"}},
         {"kel.txt:1:23: error: the text is UTF-8 but for this byte, which begins no UTF-8 "
          "letter: the player therefore reads the whole text as Windows-1252, and every letter "
          "beyond ASCII shows as two or three others",
          "marked.txt:1:7: error: not UTF-8, though the text begins with a UTF-8 byte-order mark: "
          "this letter shows as a gap",
          "zhong.txt:1:7: warning: the font Tahoma has no letter \xe4\xb8\xad (U+4E2D): it shows "
          "as a gap"}},
        {"line feeds only",
         {{"kel.txt", "First line\nsecond line\n\nnew paragraph\n"}},
         {"kel.txt: warning: line ends are line feeds only: lines and paragraphs run together; "
          "save with Windows line ends (CR LF)"}},
        {"script lines that never run",
         {{"config.txt", kConfig + "  <SETPOS x=1>\r\n<CLS> <SETENGINE text>\r\n"}},
         {"config.txt:2:3: warning: this line does not begin with '<', so it never runs; remove "
          "the spaces before the tag",
          "config.txt:3:7: warning: only the first tag of a script line runs: this one never "
          "does; put it on a line of its own"}},
        {"flag switched on by =0",
         {{"kel.txt", "<BUTTON x=1 y=1 sizex=9 sizey=9 abs=0>\r\n"}},
         {"kel.txt:1:37: warning: abs is a flag: present means on, so abs=0 switches it on; "
          "leave it out for off"}},
        {"document reached through a button",
         {{"config.txt", kConfig + "<BUTTON x=1 y=1 sizex=9 sizey=9 class=1 q=3 data=more.txt>\r\n"
                                   "<BUTTON x=1 y=1 sizex=9 sizey=9 class=1 q=3>\r\n"},
          {"more.txt", "<IMAGE src=gone.bmp>\r\n"},
          {"spare.txt", "never opened\r\n"}},
         {"config.txt:3:1: error: q=3 needs data=, the entry it acts on",
          "more.txt:1:12: error: no picture entry gone.bmp",
          "spare.txt: note: nothing in the presentation uses this entry"}},
        {"limits passed",
         {{"config.txt", kConfig + "<STATUS x=0 y=0 width=60 height=20>\r\n" +
                             Repeat("<BUTTON x=1 y=1 sizex=9 sizey=9>\r\n", 65) +
                             Repeat("<ADDFONT name=Tahoma size=12>\r\n", 16)},
          {"kel.txt", "<ARTICLE status=\"A status text far wider than the strip\">\r\n"},
          {"pages.txt", ""}},
         {"config.txt:67:1: error: button 65: the player holds 64, global and page buttons "
          "together; this one is never made",
          "config.txt:83:1: error: font 17: the player holds 16 (font 0 is Tahoma); this ADDFONT "
          "is dropped",
          "kel.txt:1:18: warning: this status text is 238 pixels wide and the status strip 60: it "
          "is cut",
          "pages.txt: note: nothing in the presentation uses this entry"}},
        {"pictures and pages beyond the tables",
         {{"kel.txt", Repeat("<IMAGE src=a.bmp x=0 y=0>\r\n", 17) + "<NEXTPAGE>\r\n" +
                          [] {
                              std::string s;
                              // The expected columns follow from the tag lengths, 26 bytes up to
                              // p9 and 27 from p10. The seventeenth tag, p16, starts at 10 * 26 +
                              // 6 * 27 + 1 = 423, and p99 at 10 * 26 + 89 * 27 + 1 = 2664.
                              for (int i = 0; i < 101; ++i)
                                  s += "<IMAGE src=p" + std::to_string(i) + ".bmp x=0 y=0>";
                              return s + "\r\n";
                          }() +
                          Repeat("page<NEXTPAGE>\r\n", 62) + "lost\r\n"},
          {"a.bmp", kPicture}},
         {"kel.txt:17:1: warning: picture 17 placed on this page: the text flows around 16 at "
          "most and runs over this one",
          "kel.txt:19:423: warning: picture 17 placed on this page: the text flows around 16 at "
          "most and runs over this one",
          "kel.txt:19:2664: warning: more than 100 pictures for one document: the player records "
          "100 and decodes this one again every time it is drawn",
          "kel.txt:82:1: error: the text goes on past page 63, the last a reader can turn to: "
          "from here on it is never shown"}},
        {"a window title, and page and music commands in scripts",
         {{"config.txt",
           "<SETENGINE text title=\"Harbour Lights 2027\">\r\n"
           "<PLAYMP3 name=pad.mp3 background>\r\n<ARTICLE cols=2>\r\n"
           "<IMAGE src=a.bmp>\r\n"},
          {"end.txt",
           "<PLAYMP3 name=pad.mp3>\r\n<PLAYMP3 name=pad.mp3 background>\r\n"
           "<PLAYAHX name=x.ahx>\r\n<FONT type=1>\r\n<IMAGE src=a.bmp>\r\n"},
          {"pad.mp3", mp3},
          {"a.bmp", kPicture}},
         {"config.txt:2:1: warning: PLAYMP3 does nothing in config.txt: music belongs to a "
          "document, and none is open yet; start it in kel.txt (PLAYAHX plays from here)",
          "config.txt:3:1: warning: ARTICLE does nothing in a script: it acts only in a document, "
          "before the document's first line is laid out",
          "config.txt:4:1: warning: IMAGE draws nothing in config.txt: there is no page yet; put "
          "it in a document",
          "end.txt:1:1: warning: PLAYMP3 in end.txt acts only with background: the document is "
          "already shown when it runs; write <PLAYMP3 name=... background>",
          "end.txt:3:1: warning: PLAYAHX does nothing in end.txt once the page is shown: it acts "
          "only on a document's first visit; play the tune with PLAYMOD or PLAYMP3 and "
          "background",
          "end.txt:3:15: error: no music entry x.ahx",
          "end.txt:4:1: warning: FONT in a script does not reach the page text: every page is "
          "laid out in the style its document gives it; put it in the document",
          "end.txt:5:1: warning: IMAGE in end.txt draws onto the page shown now, until that page "
          "is laid out again; put it in the document to keep it"}},
        {"texts saved as UTF-16 by a Windows editor",
         {{"config.txt",
           Utf16(kConfig + "<BUTTON x=1 y=1 sizex=9 sizey=9 class=1 q=3 data=more.txt>\r\n")},
          {"kel.txt", Utf16("<FONT type=0>Caf\xc3\xa9 at the lake\r\n")},
          {"more.txt", Utf16("<IMAGE src=gone.bmp>\r\n", true)}},
         {"more.txt:1:12: error: no picture entry gone.bmp"}},
        {"what the player keeps, explained",
         {{"config.txt",
           "<ADDFONT name=\"DejaVu Sans\" size=20>\r\n<SETENGINE jumpy slideshow>\r\n"
           "<JUMPY text=ticker.txt x=0 y=900 sizex=1280 sizey=90 font=1>\r\n"
           "<SLIDESHOW text=slides.txt x=10 y=10 sizex=6 sizey=20>\r\n"},
          {"kel.txt", "<ARTICLE cols=2>Two columns <IMAGE src=wide.bmp>\r\n"},
          {"ticker.txt", "Hello\r\n"},
          {"slides.txt", "a.bmp\r\n"},
          {"a.bmp", kPicture},
          {"wide.bmp", testing::SolidBmp(700, 10, 0x336699)}},
         {"config.txt:2:1: warning: jumpy without text: nothing restores the background under "
          "the ticker, so its moving letters smear across the screen; add text",
          "config.txt:2:1: warning: slideshow without text: nothing restores the background "
          "under the slides, so a slide that fades out stays; add text, or deletebackground to "
          "the SLIDESHOW",
          "config.txt:3:1: warning: JUMPY without charwidth: every letter starts from the same "
          "place and they pile up; try charwidth=11, the average letter width of DejaVu Sans "
          "here",
          "kel.txt:1:29: warning: wide.bmp is 700 x 10 and the column 632 wide: drawn whole, it "
          "reaches over the next column",
          "slides.txt:1:1: warning: a.bmp is 8 x 8 and the slideshow's box 6 x 20: centred on "
          "the box, the slide reaches past it and covers what lies around it"}},
        {"empty folder", {{"config.txt", ""}, {"kel.txt", ""}}, {}},
    };
}

// Writes each case to a folder of its own, completes its expected lines and compares the whole
// list, so a surplus finding fails the test just as a missing or misplaced one does.
TEST(Check, EachBrokenFolderGetsItsExactLines) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const fs::path folder = CaseFolder(c.name);
        // Defaults that let a case name only the files it is about. A case replaces a default by
        // giving the same name, as "empty folder" does with two empty texts.
        std::map<std::string, std::string> files = {{"config.txt", kConfig},
                                                    {"kel.txt", "Hello\r\n"}};
        for (const auto& [name, bytes] : c.files) files[name] = bytes;
        // The 101 pictures p0.bmp to p100.bmp are added here rather than in the table. The match
        // is on the case's name, so renaming the case means changing this line too, or its
        // pictures would be missing.
        if (std::string(c.name) == "pictures and pages beyond the tables") {
            for (int i = 0; i <= 100; ++i) files["p" + std::to_string(i) + ".bmp"] = kPicture;
        }
        for (const auto& [name, bytes] : files) {
            // Some entries lie in subfolders, such as pics/sun.bmp, and opening a file for writing
            // does not create its folder. For an entry at the top the folder is already there and
            // nothing happens.
            fs::create_directories((folder / name).parent_path());
            // The temporary stream is closed at the end of the statement, so the bytes are on disk
            // before the check reads them.
            std::ofstream(folder / name, std::ios::binary) << bytes;
        }
        // A presentation with the text engine and no TIME is told where its countdown
        // goes, before the other notes.
        std::vector<std::string> expected = c.expected;
        std::string config = files["config.txt"];
        // In the UTF-16 config a zero byte follows each ASCII letter, so the searches below would
        // find neither tag. The byte-order mark stays in and does not disturb them.
        std::erase(config, '\0');  // ASCII saved as UTF-16
        if (config.find("SETENGINE text") != std::string::npos &&
            config.find("<TIME") == std::string::npos) {
            // Without a note in the list this is its end, and the line is appended. In "misspelt
            // command" it goes between the error in kel.txt and the note about a.bmp.
            const auto firstNote = std::find_if(expected.begin(), expected.end(), [](auto& line) {
                return line.find(": note: ") != std::string::npos;
            });
            expected.insert(firstNote, kNoTime);
        }
        EXPECT_EQ(CheckFolder(folder), expected);
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// Pictures past the budget: the first one refused is named where the player refuses it.
TEST(Check, APicturePastTheBudgetIsNamedWhereItIsRefused) {
    const fs::path folder = CaseFolder("pictures past the budget");
    const std::map<std::string, std::string> files = {
        {"config.txt", kConfig + "<IMAGE src=a.bmp x=0 y=0>\r\n"},
        {"kel.txt",
         "<IMAGE src=a.bmp x=0 y=0>\r\nText <IMAGE src=b.bmp x=0 y=0>\r\n"
         "<BUTTON src=b.bmp x=0 y=0>\r\n"},
        {"a.bmp", testing::SolidBmp(8, 8, 0x336699)},
        {"b.bmp", testing::SolidBmp(8, 8, 0x993366)}};
    for (const auto& [name, bytes] : files) std::ofstream(folder / name, std::ios::binary) << bytes;
    FolderSource source(folder.string());
    // The walk is called directly here, not through CheckPresentation, because the picture budget
    // is an argument of the walk. The document is therefore named by hand.
    const std::vector<std::string> documents = {"kel.txt"};
    const std::vector<StatusTextUse> statusTexts;
    // An 8 by 8 picture at four bytes a pixel takes 256 bytes. The budget of 400 holds a.bmp, but
    // b.bmp would bring the total to 512.
    const std::vector<Finding> findings =
        WalkPages(PageWalk{source, documents, statusTexts, nullptr, 100 * 4});  // room for one
    std::vector<std::string> lines;
    for (const Finding& f : findings) lines.push_back(FormatFinding(f));
    // The refusal is reported once, at the tag in column 6 after "Text ", though the BUTTON on the
    // next line uses b.bmp as well. In the message the need is rounded up to a megabyte and the
    // budget down to 0.
    EXPECT_EQ(lines, std::vector<std::string>{
                         "kel.txt:2:6: error: b.bmp is not shown: with it the pictures held at "
                         "once would take 1 MB, past the 0 MB they may take"});
    // Within the budget the walk names nothing.
    EXPECT_TRUE(WalkPages(PageWalk{source, documents, statusTexts}).empty());
    fs::remove_all(folder);
}

// The system's fonts without some families: those are drawn in what stands in for them.
class FontsWithout final : public SystemFonts {
  public:
    FontsWithout(std::vector<std::string> missing, std::string standIn)
        : missing_(std::move(missing)), standIn_(std::move(standIn)) {}
    std::optional<InstalledFont> Find(std::string_view family) override {
        if (std::find(missing_.begin(), missing_.end(), family) == missing_.end())
            return system_->Find(family);
        if (standIn_.empty()) return std::nullopt;
        return system_->Find(standIn_);
    }
    std::optional<InstalledFont> AnyFace() override {
        if (standIn_.empty()) return std::nullopt;
        return system_->AnyFace();
    }

  private:
    std::unique_ptr<SystemFonts> system_ = OpenSystemFonts();
    std::vector<std::string> missing_;
    std::string standIn_;
};

// Global captions are drawn in font 0's face: a machine without it is named once, at the
// first caption, with what the captions are drawn in there; pictures without captions and
// a face the system has are not.
TEST(Check, AGlobalCaptionWhoseFaceIsMissingIsNamed) {
    const fs::path folder = CaseFolder("caption faces");
    const std::string config =
        kConfig +
        "<TIME x=-1000 y=-1000>\r\n"
        "<BUTTON src=a.bmp x=0 y=0 abs>\r\n"
        "<BUTTON text=\"Leave\" x=10 y=10 sizex=60 sizey=20 abs class=1 q=6>\r\n"
        "<BUTTON text=\"Pause\" x=90 y=10 sizex=60 sizey=20 abs class=1 q=10>\r\n";
    const std::map<std::string, std::string> files = {
        {"config.txt", config}, {"kel.txt", "Hello\r\n"}, {"a.bmp", kPicture}};
    for (const auto& [name, bytes] : files) std::ofstream(folder / name, std::ios::binary) << bytes;
    struct Case {
        const char* name;
        std::vector<std::string> missing;
        std::string standIn;
        std::vector<std::string> expected;
    };
    // The first two cases miss the captions' own face, with and without a replacement. The third
    // misses a family that no caption uses, which must produce no warning.
    const Case cases[] = {
        {"Tahoma drawn in DejaVu Sans",
         {"Tahoma"},
         "DejaVu Sans",
         {"config.txt:4:1: warning: the caption's font \"Tahoma\" is not installed here: it is "
          "drawn in \"DejaVu Sans\" instead"}},
        {"no font at all",
         {"Tahoma"},
         "",
         {"config.txt:4:1: warning: the caption's font \"Tahoma\" cannot be found here, nor any "
          "other: the caption is not drawn"}},
        {"a face of no caption missing", {"Nowhere Sans"}, "DejaVu Sans", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderSource source(folder.string());
        // The option takes a function that makes the fonts, not the fonts themselves. It refers to
        // the case c by reference, which holds because c outlives the call.
        const CheckReport report = CheckPresentation(
            source, FolderEntryNames(folder.string()),
            {[&c] { return std::make_unique<FontsWithout>(c.missing, c.standIn); }});
        std::vector<std::string> lines;
        for (const Finding& f : report.findings) lines.push_back(FormatFinding(f));
        EXPECT_EQ(lines, c.expected);
    }
    fs::remove_all(folder);
}

// Checks one after another through one cache (a language server's, at every keystroke)
// decode a picture once while its bytes stay, see every change of them, and let go of
// pictures no longer used.
TEST(Check, PicturesKeptBetweenChecksFollowTheirBytes) {
    const fs::path folder = CaseFolder("pictures kept");
    // Replaces the whole file and closes it within the statement, so a check that follows sees the
    // new bytes complete.
    const auto write = [&folder](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
    };
    // The slideshow's box is 6 wide, narrower than the first picture of 8, so the warning about
    // the slide reveals which size the check worked with. TIME again keeps the countdown note
    // away.
    write("config.txt", kConfig +
                            "<TIME x=-1000 y=-1000>\r\n"
                            "<SLIDESHOW text=slides.txt x=10 y=10 sizex=6 sizey=20>\r\n");
    write("kel.txt", "<IMAGE src=a.bmp>\r\n");
    write("slides.txt", "a.bmp\r\n");
    // Declared outside the checks, since the options hold only a pointer to it and it must outlive
    // each of them.
    PictureCache cache;
    CheckOptions options;
    options.pictures = &cache;
    // Opens the folder anew each time, so the cache is the one thing in this test that carries
    // pictures from one check to the next.
    const auto check = [&] {
        FolderSource source(folder.string());
        std::vector<std::string> lines;
        for (const Finding& f :
             CheckPresentation(source, FolderEntryNames(folder.string()), options).findings) {
            lines.push_back(FormatFinding(f));
        }
        return lines;
    };
    const std::vector<std::string> tooWide = {
        "slides.txt:1:1: warning: a.bmp is 8 x 8 and the slideshow's box 6 x 20: centred on the "
        "box, the slide reaches past it and covers what lies around it"};

    write("a.bmp", testing::SolidBmp(8, 8, 0x336699));
    EXPECT_EQ(check(), tooWide);
    // Stops the test if the entry is absent, because the lookup with [] on the next line would
    // otherwise create an empty one.
    ASSERT_EQ(cache.byName.count("a.bmp"), 1u);
    // The address serves as the picture's identity: finding the same one after the second check
    // means the kept surface was used again.
    const Surface* decoded = cache.byName["a.bmp"].picture.get();
    EXPECT_EQ(check(), tooWide);
    EXPECT_EQ(cache.byName["a.bmp"].picture.get(), decoded) << "decoded again, bytes unchanged";

    // At 4 by 4 the slide fits the box of 6 by 20 and the warning must go. A picture kept from the
    // earlier bytes would still be 8 wide and bring it back.
    write("a.bmp", testing::SolidBmp(4, 4, 0x336699));  // the same size on disk would do too
    EXPECT_EQ(check(), std::vector<std::string>{});
    // A picture that decoded before must not hide that its new bytes do not. The error appears
    // once, at the IMAGE in kel.txt, although slides.txt names the picture too.
    write("a.bmp", DamagedPng());
    EXPECT_EQ(check(), std::vector<std::string>{
                           "kel.txt:1:12: error: a.bmp is not a picture the player can show: "
                           "damaged PNG: IHDR: CRC error"});
    // Good bytes after bad ones must be decoded again, so a failure may not be remembered beyond
    // the bytes that caused it.
    write("a.bmp", testing::SolidBmp(8, 8, 0x336699));
    EXPECT_EQ(check(), tooWide);

    // Both uses have to go, the IMAGE and the slide, while a.bmp itself stays in the folder: what
    // empties the cache is the lack of use, not a missing file.
    write("kel.txt", "No pictures.\r\n");
    write("slides.txt", "\r\n");
    // Run for its effect on the cache; the lines it returns do not matter here.
    check();
    EXPECT_EQ(cache.byName.count("a.bmp"), 0u) << "a picture no check asks for is kept";
    fs::remove_all(folder);
}

TEST(Check, TheBundledDemoIsCleanAsAFolderAndAsItsDataFile) {
    CheckReport report;
    EXPECT_EQ(CheckFolder(kDemoStage, &report), std::vector<std::string>{});
    EXPECT_EQ(report.errors + report.warnings, 0);
    // Without this a nearly empty stage would pass as well, because a folder with little in it has
    // little to report.
    EXPECT_GT(report.entriesRead, 20);

    Archive archive;
    ASSERT_TRUE(OpenArchive(archive, (fs::path(KEL_BINARY_DIR) / "demo" / "kel.dat").string()));
    // The names must be listed before the next line moves the archive into the source.
    const std::vector<std::string> names = ArchiveEntryNames(archive);
    ArchiveSource source(std::move(archive));
    const CheckReport packed = CheckPresentation(source, names);
    // The message calls front(), which needs a finding to exist. It is evaluated only when the
    // expectation fails, and then there is one.
    EXPECT_TRUE(packed.findings.empty()) << FormatFinding(packed.findings.front());
    // The folder and the packed file must lead the check to the same number of entries, so an
    // entry lost in packing shows even if nothing is reported about it.
    EXPECT_EQ(packed.entriesRead, report.entriesRead);
}

// The README's worked end.txt, played over the demo's own entries, is the demo's own.
TEST(Check, TheReadmesFarewellIsTheDemosAndChecksClean) {
    // Takes the script out of the README, compares it with the demo's end.txt, then checks it in a
    // copy of the demo. An edit to either text has to be made in both.
    const std::string readme = ReadFile(fs::path(KEL_SOURCE_DIR) / "README.md");
    const size_t section = readme.find("\n## A farewell\n");
    ASSERT_NE(section, std::string::npos);
    std::string farewell;
    // The search for the next heading starts one character on, so that it does not find this one
    // again. If this is the last section, the search finds nothing, the length becomes larger than
    // the rest, and substr stops at the end of the text.
    std::istringstream lines(readme.substr(section, readme.find("\n## ", section + 1) - section));
    for (std::string line; std::getline(lines, line);) {
        // Script lines are those indented by four spaces and beginning with a tag. The indent is
        // cut and a Windows line end added, so the text is ready to be saved as end.txt.
        if (line.rfind("    <", 0) == 0) farewell += line.substr(4) + "\r\n";
    }
    // Guards the comparison below: if no script lines were picked out of either file, two empty
    // strings would be equal.
    ASSERT_NE(farewell.find("<SETENGINE scroll"), std::string::npos);
    // The demo's own farewell is this one.
    std::string demo;
    std::istringstream demoLines(ReadFile(fs::path(KEL_SOURCE_DIR) / "examples/demo/end.txt"));
    for (std::string line; std::getline(demoLines, line);) {
        // A file with CR LF line ends leaves the CR on each line. It is removed before CR LF is
        // added again, so the comparison does not depend on how the example was saved.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("<", 0) == 0) demo += line + "\r\n";
    }
    EXPECT_EQ(demo, farewell);
    const fs::path folder = CaseFolder("farewell");
    // The script refers to entries of the demo, so it is checked among them, with the demo's own
    // end.txt overwritten on the next line.
    fs::copy(kDemoStage, folder, fs::copy_options::recursive);
    std::ofstream(folder / "end.txt", std::ios::binary | std::ios::trunc) << farewell;
    CheckReport report;
    EXPECT_EQ(CheckFolder(folder, &report), std::vector<std::string>{});
    fs::remove_all(folder);
}

// Runs the built command-line tool as a separate process, so the printed text and the exit status
// are tested as a user meets them. The tool must have been built beforehand.
TEST(Check, KelpackCheckPrintsTheLinesAndASummaryAndFailsOnErrors) {
    const fs::path folder = CaseFolder("kelpack-check");
    std::ofstream(folder / "config.txt", std::ios::binary) << "<SETENGINE txt>\r\n";
    std::ofstream(folder / "kel.txt", std::ios::binary) << "Hello\r\n";
    const std::string tool = std::string(KEL_BINARY_DIR) + "/tools/kelpack/kelpack";
    // The path goes into the shell command without quotes, so the target and the build folder must
    // have no spaces or shell characters in their paths; hence the plain folder name here. Error
    // output is merged into the captured text.
    const auto run = [&](const fs::path& target, std::string& out) {
        const std::string command = tool + " check " + target.string() + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        out.clear();
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        const int status = pclose(pipe);
        // A tool ended by a signal gives -1, which matches neither of the expected statuses 0 and
        // 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    // The misspelt "txt" means the text engine is never asked for, so no countdown note joins the
    // one error.
    EXPECT_EQ(run(folder, out), 1);
    EXPECT_EQ(out,
              "config.txt:1:12: error: unknown attribute txt of SETENGINE; did you mean text?\n"
              "1 error, 0 warnings in 2 entries\n");
    EXPECT_EQ(run(kDemoStage, out), 0);
    // The number of entries is exact: adding to or removing from the demo an entry that the check
    // reads means changing this line.
    EXPECT_EQ(out, "no errors or warnings in 32 entries\n");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kel
