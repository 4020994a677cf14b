// UTF-8 documents, scripts and effect texts beside Windows-1252 ones, through the
// real loader, interpreter, layout and fonts (DejaVu Sans, which has every letter
// used here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../script/fixture.h"
#include "app/app.h"
#include "engine/engine.h"
#include "frame/layout.h"
#include "gfx/encoding.h"
#include "gfx/text.h"
#include "render/jumpy.h"
#include "render/scroller.h"
#include "render/slideshow.h"
#include "render/status.h"
#include "render/style.h"
#include "script/document.h"
#include "script/script.h"
#include "tests/support/freetype_reference.h"
#include "tests/support/installed_fonts.h"

namespace kel {
namespace {

// One step and its draw, as one call per step period runs them.
void JumpyFrame(Engine& e) {
    StepJumpyText(e);
    DrawJumpyText(e);
}
void ScrollerFrame(Engine& e) {
    StepScroller(e);
    DrawScroller(e);
}

using testing::Entries;
using testing::ReferenceFace;
using testing::ScriptFixture;
using testing::Utf8;

constexpr uint32_t kBackground = 0xFF182838u;
constexpr int32_t kFontSize = 30;

// The Windows-1252 bytes of letters the code page has.
std::string Windows1252(const std::u32string& letters) {
    std::string out;
    for (char32_t c : letters) {
        const int32_t byte = Windows1252FromCodePoint(c);
        EXPECT_GE(byte, 0) << "no Windows-1252 byte for U+" << std::hex << uint32_t(c);
        out += char(byte);
    }
    return out;
}

std::u32string Decoded(const std::string& bytes, TextEncoding encoding) {
    std::u32string out;
    for (size_t i = 0; i < bytes.size();) {
        const Letter letter = DecodeLetter(bytes.data() + i, bytes.size() - i, encoding);
        out += letter.codePoint;
        i += size_t(letter.length);
    }
    return out;
}

struct Drawn {
    int32_t x = 0;
    int32_t baseline = 0;
    std::u32string letters;
    uint32_t colour = 0;
};

// A document opened from the archive as the player opens it, on a page of `width`
// over a plain background, font 1 DejaVu Sans; every drawn word is recorded.
class Page {
  public:
    Page(const std::string& doc, int32_t width, Entries more = {})
        : script_([&] {
              more.push_back({"doc.txt", doc});
              return more;
          }()) {
        Engine& e = engine();
        e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
        FillRect(e.backgroundSurface, 0, 0, kClientWidth, kClientHeight, kBackground);
        e.pageArea.window = {40, 30, 40 + width, 30 + 600};
        e.pageArea.page = {0, 0, width, 600};
        e.pageSurface = CreateDibSurface(width, 600);
        AddFont(e.fonts, "", "DejaVu Sans", kFontSize);
        EXPECT_EQ(OpenDocument(e, "doc.txt", 0), 1);
    }

    Engine& engine() { return script_.engine(); }
    Document& document() { return *CurrentDocument(engine()); }

    void Layout(bool force = false) {
        drawn.clear();
        current_ = this;
        LayoutPage(engine(), force, kServices);
        current_ = nullptr;
    }

    std::vector<Drawn> drawn;

  private:
    static void Draw(Engine& engine, int32_t x, int32_t y, const char* text, int32_t length) {
        const TextEncoding encoding = CurrentDocument(engine)->encoding;
        current_->drawn.push_back({x, y, Decoded(std::string(text, size_t(length)), encoding),
                                   engine.pageSurface.textColour});
        DefaultLayoutServices().drawWord(engine, x, y, text, length);
    }
    static WordSize Measure(Engine& engine, const char* text, int32_t length) {
        return DefaultLayoutServices().measure(engine, text, length);
    }
    static void Select(Engine& engine, int32_t number, StyleRecord record) {
        DefaultLayoutServices().selectFont(engine, number, record);
    }
    static void RunTag(Engine& engine, const char* tag, int32_t placed, int32_t& pending) {
        DefaultLayoutServices().runTag(engine, tag, placed, pending);
    }
    static constexpr LayoutServices kServices{Measure, Draw, Select, RunTag};
    static inline Page* current_ = nullptr;

    ScriptFixture script_;
};

// The same page in both encodings: the same words at the same places, the same pixels,
// in the fresh pass and in a forced one that flows a caption.
TEST(Utf8Pages, SameSentenceInBothEncodingsLaysOutAlike) {
    const struct {
        const char* label;
        std::u32string text;
        int32_t width;
    } cases[] = {
        {"German, justified",
         U"<FONT type=1>Grüße aus Köln: Straßenmusik, Bürgerfest und Späßchen für alle "
         U"Mädchen und Jungen.",
         300},
        // A one-letter word right before a line break starts a new line in both.
        {"Finnish, a one-letter word before a line break",
         U"<FONT type=1>Jyväskylä ja ö\r\nkylä, Äänekoski ja Ähtäri\r\n\r\nHyvää yötä", 620},
        {"the code page's own punctuation",
         U"<FONT type=1>„Party“ – 5 € … ™ Œuvre, š and ž ‘quoted’ • done", 230},
        {"a caption and a status text",
         U"<FONT type=1><ARTICLE status=\"Grüße\">Zurück <BUTTON text=Zurück class=1 q=4> "
         U"nach Hause, über Brücken",
         260},
    };
    const std::string mark = kUtf8Mark;
    for (const auto& c : cases) {
        for (const std::string& prefix : {std::string(), mark}) {
            Page w(Windows1252(c.text), c.width), u(prefix + Utf8(c.text), c.width);
            EXPECT_EQ(w.document().encoding, TextEncoding::Windows1252) << c.label;
            EXPECT_EQ(u.document().encoding, TextEncoding::Utf8) << c.label;
            for (bool force : {false, true}) {
                w.Layout(force);
                u.Layout(force);
                ASSERT_EQ(w.drawn.size(), u.drawn.size()) << c.label;
                ASSERT_GT(w.drawn.size(), 2u) << c.label;
                for (size_t i = 0; i < w.drawn.size(); ++i) {
                    EXPECT_EQ(w.drawn[i].letters, u.drawn[i].letters) << c.label << " word " << i;
                    EXPECT_EQ(w.drawn[i].x, u.drawn[i].x) << c.label << " word " << i;
                    EXPECT_EQ(w.drawn[i].baseline, u.drawn[i].baseline) << c.label << " word " << i;
                }
                EXPECT_EQ(w.engine().pageSurface.pixels, u.engine().pageSurface.pixels) << c.label;
            }
            // The page's status text shows the same in the strip.
            for (Page* page : {&w, &u}) {
                Engine& e = page->engine();
                e.statusArea = {0, 0, 300, 40, 1, 0xFFFFFF};
                e.statusSurface = CreateDibSurface(300, 40);
                const PageEntry& entry = *CurrentPageEntry(e);
                ShowStatusText(e, entry.status, entry.statusEncoding);
            }
            EXPECT_EQ(w.engine().statusSurface.pixels, u.engine().statusSurface.pixels) << c.label;
        }
    }
}

// Polish and Finnish names justified on a narrow page, every letter drawn as FreeType
// renders it.
TEST(Utf8Pages, PolishAndFinnishNamesJustifyWithTheirLetters) {
    const std::u32string names =
        U"<FONT type=1>Łukasz Żółkiewski, Małgorzata Wójcik, Jyrki Häkkinen, Päivi Ääpälä, "
        U"Świętosław Dąbrowski, Ninni Kärkkäinen, Zdzisław Ćwikła i Jędrzej Gęślą.";
    constexpr int32_t kWidth = 420;
    Page page(Utf8(names), kWidth);
    ASSERT_EQ(page.document().encoding, TextEncoding::Utf8);
    page.Layout();
    ReferenceFace face(testing::InstalledFontFile("DejaVu Sans"), kFontSize);
    ASSERT_TRUE(face.ok());

    Surface expected = CreateDibSurface(kWidth, 600);
    FillRect(expected, 0, 0, kWidth, 600, kBackground);
    std::u32string seen;
    for (const Drawn& d : page.drawn) {
        face.Draw(expected, d.x, d.baseline, d.letters, d.colour);
        seen += d.letters;
    }
    EXPECT_EQ(page.engine().pageSurface.pixels, expected.pixels);
    for (char32_t letter : std::u32string(U"ŁŻółĆęąśŚÄä")) {
        EXPECT_NE(seen.find(letter), std::u32string::npos) << uint32_t(letter);
    }

    // Every line but the last ends exactly at the page's edge.
    int32_t lines = 0;
    for (size_t i = 0; i < page.drawn.size(); ++i) {
        const bool lastOfLine =
            i + 1 == page.drawn.size() || page.drawn[i + 1].baseline != page.drawn[i].baseline;
        if (!lastOfLine || i + 1 == page.drawn.size()) continue;
        ++lines;
        const Drawn& last = page.drawn[i];
        EXPECT_EQ(last.x + face.Advance(last.letters), kWidth) << "line " << lines;
    }
    EXPECT_GE(lines, 3);
}

// One bad byte anywhere makes the whole text Windows-1252: the valid sequences before
// it show as their two Windows-1252 letters, exactly as a Windows-1252 page shows them.
TEST(Utf8Pages, InvalidUtf8FallsBackToWindows1252AsAWhole) {
    const std::string bytes =
        "<FONT type=1>Jyv\xc3\xa4skyl\xc3\xa4 caf\xe9 \xc5\x81\xc3\xb3"
        "d\xc5\xba";
    Page page(bytes, 620);
    EXPECT_EQ(page.document().encoding, TextEncoding::Windows1252);
    page.Layout();
    ASSERT_EQ(page.drawn.size(), 3u);
    EXPECT_EQ(page.drawn[0].letters, U"JyvÃ¤skylÃ¤ ");
    EXPECT_EQ(page.drawn[2].letters, U"Å\u0081Ã³dÅº");

    // The same bytes handed over as Windows-1252 from the start: the same pixels.
    ScriptFixture plain({});
    Engine& e = plain.engine();
    e.backgroundSurface = page.engine().backgroundSurface;
    e.pageArea = page.engine().pageArea;
    e.pageSurface = CreateDibSurface(620, 600);
    AddFont(e.fonts, "", "DejaVu Sans", kFontSize);
    ASSERT_TRUE(PushDocument(e, "doc.txt", testing::MakeText(bytes), 0));
    LayoutPage(e, false);
    EXPECT_EQ(e.pageSurface.pixels, page.engine().pageSurface.pixels);
}

// Bad UTF-8 in a text the mark declares UTF-8: pages, captions, the strip, the jumpy
// text and the scroller go on without a crash, a read past the text or a box.
TEST(Utf8Pages, BadSequencesInAMarkedTextAreHarmless) {
    const std::string bad =
        "\xc0\xaf \xe0\x80\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xf4\x8f\xbf\xbd \xf0\x9f\x98";
    const std::string doc = std::string(kUtf8Mark) + "<FONT type=1><ARTICLE status=\"" + bad +
                            "\">a " + bad + " b <BUTTON text=\"" + bad +
                            "\" class=1 q=4><JUMPY text=ticker.txt x=0 y=100 sizex=300 "
                            "sizey=40><SCROLL text=ticker.txt x=0 y=300 sizex=300 sizey=200>" +
                            bad;
    const std::string ticker = std::string(kUtf8Mark) + bad + "\r\n" + bad;
    Page page(doc, 620, {{"ticker.txt", ticker}});
    Engine& e = page.engine();
    EXPECT_EQ(page.document().encoding, TextEncoding::Utf8);
    e.backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
    e.statusArea = {0, 0, 300, 40, 1, 0xFFFFFF};
    e.statusSurface = CreateDibSurface(300, 40);
    e.effectFlags = kEffectText | kEffectJumpy | kEffectScroll;
    page.Layout();
    page.Layout(true);
    const PageEntry& entry = *CurrentPageEntry(e);
    ShowStatusText(e, entry.status, entry.statusEncoding);
    for (int frame = 0; frame < 40; ++frame) {
        JumpyFrame(e);
        ScrollerFrame(e);
    }
    // Only the two real letters ink the page.
    Surface only = CreateDibSurface(620, 600);
    FillRect(only, 0, 0, 620, 600, kBackground);
    ReferenceFace face(testing::InstalledFontFile("DejaVu Sans"), kFontSize);
    for (const Drawn& d : page.drawn) face.Draw(only, d.x, d.baseline, d.letters, d.colour);
    EXPECT_EQ(e.pageSurface.pixels, only.pixels);
    EXPECT_EQ(e.statusSurface.pixels,
              [&] {
                  Surface strip = CreateDibSurface(300, 40);
                  BitBlt(strip, 0, 0, 300, 40, e.backgroundSurface, 0, 0);
                  return strip;
              }()
                  .pixels);
}

// The configuration script saved with a byte-order mark keeps its first command.
TEST(Utf8Scripts, AMarkInConfigTxtNoLongerDropsTheFirstCommand) {
    const std::string mark = kUtf8Mark;
    const struct {
        const char* label;
        std::string config;
        int32_t statusX;
        TextEncoding encoding;
    } cases[] = {
        {"mark, CR LF lines", mark + "<STATUS x=11 y=12 width=300 height=30>\r\n<CLS>\r\n", 11,
         TextEncoding::Utf8},
        {"mark, LF lines", mark + "<STATUS x=13 y=12 width=300 height=30>\n", 13,
         TextEncoding::Utf8},
        {"mark and UTF-8 letters",
         mark + "<STATUS x=14 width=9>\r\n<TIME during=\"Trwa teraz – zapraszamy!\">\r\n", 14,
         TextEncoding::Utf8},
        {"no mark", "<STATUS x=15 width=9>\r\n", 15, TextEncoding::Windows1252},
        {"a mark with nothing after it", mark, 0, TextEncoding::Utf8},
    };
    for (const auto& c : cases) {
        ScriptFixture script({{"config.txt", c.config},
                              {"kel.txt", mark + "Witaj w \xc5\x81odzi"},
                              {"end.txt", mark + "<STATUS x=99>"}});
        Engine& e = script.engine();
        StartPresentation(e, *e.archive);
        EXPECT_EQ(e.statusArea.x, c.statusX) << c.label;
        EXPECT_EQ(e.configEncoding, c.encoding) << c.label;
        ASSERT_NE(CurrentDocument(e), nullptr);
        // The first document lost its mark too: the page starts with its first word.
        EXPECT_STREQ(TextOf(CurrentDocument(e)->text), "Witaj w \xc5\x81odzi") << c.label;
        EXPECT_EQ(CurrentDocument(e)->encoding, TextEncoding::Utf8);
    }
    ScriptFixture script({{"config.txt", cases[2].config}});
    Engine& e = script.engine();
    StartPresentation(e, *e.archive);
    EXPECT_STREQ(e.countdownArea.during, "Trwa teraz \xe2\x80\x93 zapraszamy!");
    EXPECT_EQ(e.countdownArea.encoding, TextEncoding::Utf8);
}

// A slideshow list saved with the mark finds its first picture.
TEST(Utf8Scripts, AMarkedSlideshowListShowsItsFirstPicture) {
    for (const std::string& prefix : {std::string(), std::string(kUtf8Mark)}) {
        ScriptFixture script({{"slides.txt", prefix + "pic.bmp\r\n"},
                              {"pic.bmp", testing::SolidBmp(40, 30, 0x336699)}});
        Engine& e = script.engine();
        e.backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
        RunCommand(e, "<SLIDESHOW text=slides.txt x=0 y=0 sizex=100 sizey=100 delay=10>",
                   *e.globalResources);
        script.platform().SetTick(script.platform().Tick() + 50);
        DrawSlideshow(e);
        ASSERT_NE(e.slideshow.slide, nullptr) << (prefix.empty() ? "plain" : "marked");
        EXPECT_EQ(e.slideshow.slideWidth, 40);
    }
}

// The jumpy text releases one letter per code point.
TEST(Utf8Effects, JumpyReleasesOneLetterPerCodePoint) {
    const std::string mark = kUtf8Mark;
    const struct {
        const char* label;
        std::string text;
        std::u32string letters;
    } cases[] = {
        {"Łódź",
         "\xc5\x81\xc3\xb3"
         "d\xc5\xba",
         U"Łódź"},
        {"Łódź after a mark",
         mark + "\xc5\x81\xc3\xb3"
                "d\xc5\xba",
         U"Łódź"},
        {"Jyväskylä in UTF-8", "Jyv\xc3\xa4skyl\xc3\xa4", U"Jyväskylä"},
        {"Jyväskylä in Windows-1252", "Jyv\xe4skyl\xe4", U"Jyväskylä"},
        {"a four-byte letter",
         "a\xf0\x9d\x84\x9e"
         "b",
         U"a\U0001D11Eb"},
        // Bad bytes in a marked text fly as letters that show nothing.
        {"bad bytes",
         mark + "a\xc0\xaf"
                "b",
         std::u32string{U'a', kNoCodePoint, kNoCodePoint, U'b'}},
    };
    for (const auto& c : cases) {
        ScriptFixture script({{"ticker.txt", c.text}});
        Engine& e = script.engine();
        e.backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
        RunCommand(e, "<JUMPY text=ticker.txt x=0 y=100 sizex=600 sizey=40 charwidth=0>",
                   *e.globalResources);
        for (size_t frame = 0; frame < c.letters.size(); ++frame) JumpyFrame(e);
        ASSERT_EQ(LettersInFlight(e), int32_t(c.letters.size())) << c.label;
        for (size_t i = 0; i < c.letters.size(); ++i)
            EXPECT_EQ(e.letterTable[i].character, c.letters[i]) << c.label << " letter " << i;
        JumpyFrame(e);  // the text starts again
        EXPECT_EQ(e.letterTable[c.letters.size()].character, c.letters[0]) << c.label;
    }
    // A mark with nothing after it is an empty text: nothing flies.
    ScriptFixture script({{"ticker.txt", mark}});
    Engine& e = script.engine();
    e.backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
    RunCommand(e, "<JUMPY text=ticker.txt>", *e.globalResources);
    for (int frame = 0; frame < 5; ++frame) JumpyFrame(e);
    EXPECT_EQ(LettersInFlight(e), 0);
}

// Status texts, captions and countdown texts are cut to their fields at a letter
// boundary: a strip never shows half a letter.
TEST(Utf8Scripts, LongTextsAreCutAtALetterBoundary) {
    const struct {
        const char* label;
        std::u32string letter;
        size_t lettersKept;  // a token holds 63 bytes
    } cases[] = {
        {"ASCII", U"a", 63},
        {"two-byte letters", U"ą", 31},
        {"three-byte letters", U"€", 21},
        {"four-byte letters", U"\U0001D11E", 15},
    };
    for (const auto& c : cases) {
        std::u32string seventy;
        for (int i = 0; i < 70; ++i) seventy += c.letter;
        const std::string text = Utf8(seventy);
        const std::string doc = std::string(kUtf8Mark) + "<ARTICLE status=\"" + text +
                                "\"><BUTTON x=0 y=0 sizex=9 sizey=9 status=\"" + text +
                                "\" text=\"" + text + "\">z<TIME during=\"" + text + "\">";
        Page page(doc, 620);
        Engine& e = page.engine();
        page.Layout();
        const std::string kept = Utf8(seventy.substr(0, c.lettersKept));
        const PageEntry& entry = *CurrentPageEntry(e);
        EXPECT_EQ(entry.status, kept) << c.label;
        ASSERT_GT(e.buttonCount, 0);
        EXPECT_EQ(e.buttons[0].status, kept) << c.label;
        EXPECT_EQ(e.buttons[0].text, kept) << c.label;
        EXPECT_EQ(e.countdownArea.during, kept) << c.label;

        // The strip draws the letters kept and nothing of the one cut.
        e.statusArea = {0, 0, 1200, 40, 1, 0xFFFFFF};
        e.statusSurface = CreateDibSurface(1200, 40);
        ShowStatusText(e, entry.status, entry.statusEncoding);
        Surface expected = CreateDibSurface(1200, 40);
        BitBlt(expected, 0, 0, 1200, 40, e.backgroundSurface, 0, 0);
        SelectStyleFont(e, expected, 1, StyleRecord::SurfaceOnly);
        SetTextColour(expected, 0xFFFFFF);
        TextOut(expected, 0, 0, kept, TextEncoding::Utf8);
        EXPECT_EQ(e.statusSurface.pixels, expected.pixels) << c.label;
    }
    // A status text handed over with a letter cut short still shows whole letters only.
    Page page("x", 620);
    Engine& e = page.engine();
    e.statusArea = {0, 0, 300, 40, 1, 0xFFFFFF};
    e.statusSurface = CreateDibSurface(300, 40);
    char cut[kStatusTextSize] = "ab\xc5";
    ShowStatusText(e, cut, TextEncoding::Utf8);
    Surface expected = CreateDibSurface(300, 40);
    BitBlt(expected, 0, 0, 300, 40, e.backgroundSurface, 0, 0);
    SelectStyleFont(e, expected, 1, StyleRecord::SurfaceOnly);
    SetTextColour(expected, 0xFFFFFF);
    TextOut(expected, 0, 0, "ab");
    EXPECT_EQ(e.statusSurface.pixels, expected.pixels);
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// A whole presentation written twice, in Windows-1252 and in UTF-8 (with and without
// the mark): captions (one made by a timed script), status texts, the countdown's
// text, the scroller and the jumpy text all give the same frames.
TEST(Utf8Frames, APresentationInEitherEncodingShowsTheSameFrames) {
    const std::u32string config =
        U"<SETPAGEBORDERS left=100 right=900 top=100 bottom=700>\r\n"
        U"<ADDFONT name=\"DejaVu Sans\" size=20>\r\n"
        U"<STATUS x=100 y=720 width=600 height=30 font=1 color=FFFFFF>\r\n"
        U"<TIME x=10 y=760 font=1 at=1970-01-01T00:00:00Z lasts=2000000000 "
        U"during=\"Läuft – 5 € …\">\r\n"
        U"<SETENGINE text scroll jumpy>\r\n"
        U"<BUTTON abs x=920 y=100 sizex=200 sizey=40 text=\"Zurück, Jyväskylä\" "
        U"status=\"Grüße – Köln\" class=1 q=1 font=1>\r\n"
        U"<SCROLL text=scroll.txt x=920 y=300 sizex=300 sizey=300 font=1 color=FFFFFF>\r\n"
        U"<JUMPY text=ticker.txt x=0 y=900 sizex=1280 sizey=60 font=1 color=FFFFFF "
        U"charwidth=14>\r\n"
        U"<SCRIPT text=timed.txt delay=5>\r\n";
    // The first line only waits: a button made before the first layout would go with it.
    const std::u32string timed =
        U"wait\r\n"
        U"<BUTTON abs x=300 y=500 sizex=200 sizey=40 text=\"Später – Grüße\" class=1 q=1 "
        U"font=1>\r\n";
    const std::u32string document =
        U"<ARTICLE status=\"Hyvää yötä\"><FONT type=1 color=FFFFFF>Grüße aus Köln, "
        U"Äänekoski und Zürich. <IMAGE src=pic.bmp status=\"Ein Bild – schön\">";
    const std::u32string scroll = U"Grüße\r\nJyväskylä ø\r\n<speed=3>\r\n„Äänekoski“\r\n";
    const std::u32string ticker = U"Äänekoski € … Grüße ";
    const std::string mark = kUtf8Mark;
    const auto presentation = [&](const auto& bytes, const std::string& prefix) {
        return Entries{{"config.txt", prefix + bytes(config)},
                       {"kel.txt", prefix + bytes(document)},
                       {"scroll.txt", prefix + bytes(scroll)},
                       {"ticker.txt", prefix + bytes(ticker)},
                       {"timed.txt", prefix + bytes(timed)},
                       {"pic.bmp", testing::SolidBmp(40, 30, 0x336699)}};
    };
    const auto frames = [](const Entries& entries) {
        ScriptFixture script(entries);
        Engine& e = script.engine();
        StartPresentation(e, *e.archive);
        std::vector<std::vector<uint32_t>> shown;
        for (int frame = 1; frame <= 60; ++frame) {
            script.platform().SetTick(uint32_t(frame) * 21);
            // Over the button, then over the picture's hotspot, then over nothing.
            e.mousePosition = frame < 20   ? MousePosition{1000, 120}
                              : frame < 40 ? MousePosition{110, 110}
                                           : MousePosition{5, 5};
            PaintFrame(e);
            if (frame % 10 == 9) shown.push_back(e.backBuffer.pixels);
        }
        return shown;
    };
    const auto w = frames(presentation(Windows1252, ""));
    for (const std::string& prefix : {std::string(), mark}) {
        const auto u = frames(presentation(Utf8, prefix));
        ASSERT_EQ(w.size(), u.size());
        for (size_t i = 0; i < w.size(); ++i)
            EXPECT_EQ(w[i], u[i]) << "frame " << (i + 1) * 10 - 1
                                  << (prefix.empty() ? "" : ", marked");
    }
}

}  // namespace
}  // namespace kel
