/*
 * Spells out the tag language as constant tables built at compile time and hands out views of
 * them. Small helpers build the attribute rows, the command rows point at those arrays by span,
 * and the lookups return pointers into the same static storage, so nothing is allocated and no
 * state changes at run time. LookupCommand turns a word into a code by walking Commands();
 * FindCommand turns a code into a row by plain indexing. That second path makes the row order part
 * of the contract, and a compile-time check holds the table to it.
 */
#include "tag/commands.h"

#include "tag/tag.h"

namespace kel {
namespace {

using V = ValueKind;

// The default goes in twice, as the number and as the text documented for it, and nothing here
// compares the two. Change them together: lineheight has 26 and "26".
constexpr AttributeInfo Int(const char* name, int32_t value, const char* text, const char* doc) {
    return {name, V::Integer, value, text, false, doc};
}
// An empty text means there is no default worth naming, as for FONT, where 000000 leaves the
// colour alone. The value is a plain 0xRRGGBB number, the form ParseHexColour returns.
constexpr AttributeInfo Colour(const char* name, int32_t value, const char* text, const char* doc) {
    return {name, V::Colour, value, text, false, doc};
}
// The text of a string lands in LastString, so the integer only tells whether it was there:
// ReadAttribute returns 1 for a found string and the caller's default, 0 by this row, when the tag
// lacks it.
constexpr AttributeInfo Str(const char* name, const char* doc) {
    return {name, V::String, 0, "", false, doc};
}
// Absent is 0 and present is 1. ReadAttribute does not look at a flag's value, so abs=0 switches
// the flag on just as abs=1 does.
constexpr AttributeInfo Flag(const char* name, const char* doc) {
    return {name, V::Flag, 0, "", false, doc};
}
// A default the reader takes from the state it runs in, or fills in after the read.
constexpr AttributeInfo Varies(const char* name, ValueKind kind, const char* text,
                               const char* doc) {
    // The 0 carries no meaning here. With defaultVaries set, the text says what stands in for a
    // missing value, such as the button's x for imagex, and is not a number to parse.
    return {name, kind, 0, text, true, doc};
}

// Font number 0 is a real font, so a missing type needs a value outside the font numbers, which is
// -1.
constexpr AttributeInfo kFontAttributes[] = {
    Int("type", -1, "-1", "font number for the page text: 0 is Tahoma 18, 1 up are ADDFONT's"),
    Colour("color", 0, "", "text colour RRGGBB; 000000 leaves the colour as it is"),
};
// Frames count from 1, and the frame width follows from the strip: a picture 200 pixels wide with
// frames=4 has frames of 50 pixels, which is also the hit width while sizex is 0.
constexpr AttributeInfo kButtonAttributes[] = {
    Int("x", -1, "-1", "left edge, in page coordinates unless abs"),
    Int("y", -1, "-1", "top edge, in page coordinates unless abs"),
    Int("sizex", 0, "0", "width of the hit area; 0 takes the picture's frame width"),
    Int("sizey", 0, "0", "height of the hit area; 0 takes the picture's height"),
    Str("src", "picture strip of the face: frames of equal width side by side"),
    Int("frames", 1, "1", "how many frames the picture strip holds"),
    Int("fframe", 1, "1", "first frame of the animation, from 1"),
    Int("lframe", 1, "1", "last frame of the animation"),
    Int("p1", 0, "0", "milliseconds before the first animation step"),
    Int("p2", 0, "0", "milliseconds per animation step"),
    Int("p3", 0, "0", "milliseconds a decoration pauses before it loops"),
    {"transparent", V::FlagOrColour, 0, "", false,
     "leave out the pixels of this colour RRGGBB (000000 without a value)"},
    Str("text", "caption, drawn in color and flowed as a word in article text"),
    Colour("color", 0x999900, "999900", "caption colour"),
    Colour("activecolor", 0xEEEE00, "EEEE00", "caption colour while the mouse is over it"),
    Str("status", "status text while the mouse is over it"),
    Flag("backimage", "the face is not drawn; the button only reacts"),
    Int("key", 0, "0", "Windows virtual-key code that presses it; 0 for none"),
    Int("class", 0, "0", "1 acts on a click or its key; 0 is a looping decoration"),
    Int("q", 0, "0",
        "action: 1 next page, 2 previous, 3 open data, 4 back, 5 module, 6 leave, "
        "7 stream, 8 minimise, 9 full screen, 10 pause music, 11 scroller text"),
    Str("data", "the entry the action works on"),
    Flag("abs",
         "x and y are window coordinates; with q=3 the opened document is replaced by "
         "the next one opened from it"),
    Varies("imagex", V::Integer, "the button's x", "where the face is drawn, left"),
    Varies("imagey", V::Integer, "the button's y", "where the face is drawn, top"),
};
// The two -1 defaults are independent of each other, so a picture can have a fixed left edge and
// still go where the pen is vertically.
constexpr AttributeInfo kImageAttributes[] = {
    Str("src", "the picture"),
    Int("x", -1, "-1", "left edge on the page; -1 places it by align"),
    Int("y", -1, "-1", "top edge on the page; -1 puts it at the pen"),
    Int("align", 0, "0", "0 or 1 left, 2 right, 3 centred; 1 and 2 make the text flow beside it"),
    {"status", V::FlagOrString, 0, "", false,
     "adds a hotspot over the picture that shows this status text"},
};
// Leaving cols out differs from writing 0: the first gives one column, the second keeps the count
// already set.
constexpr AttributeInfo kArticleAttributes[] = {
    Int("cols", 1, "1", "number of columns, 16 pixels apart; 0 keeps the count"),
    Str("status", "the page's status text"),
};
constexpr AttributeInfo kSetPosAttributes[] = {
    Int("x", 0, "0", "pen x, from the page area's left in window terms"),
    Int("y", 0, "0", "pen y, from the page area's top in window terms"),
};
// The name is in capitals and attribute names are compared exactly, so inc is not found. Wrapping
// works within a channel: F0 plus 20 gives 10 and carries nothing into the next one.
constexpr AttributeInfo kCTextAttributes[] = {
    Colour("INC", 0, "0", "added to the text colour after every drawn line, each channel wrapping"),
};
constexpr AttributeInfo kBackgroundAttributes[] = {
    Str("src", "the picture drawn at (0, 0) under everything"),
};
constexpr AttributeInfo kStatusAttributes[] = {
    Int("x", 0, "0", "left edge of the strip in the window"),
    Int("y", 0, "0", "top edge of the strip in the window"),
    Int("width", 0, "0", "width of the strip"),
    Int("height", 0, "0", "height of the strip"),
    Int("font", 0, "0", "font number of the status text"),
    Colour("color", 0xFFFFFF, "FFFFFF", "colour of the status text"),
};
// right and bottom are edges in the window, not a size as width and height are in STATUS.
constexpr AttributeInfo kSetPageBordersAttributes[] = {
    Int("left", 0, "0", "left edge of the page area in the window"),
    Int("right", 0, "0", "right edge of the page area"),
    Int("top", 0, "0", "top edge of the page area"),
    Int("bottom", 0, "0", "bottom edge of the page area"),
};
// Shared by PLAYMP3 and PLAYMOD. Both act by Visit::FirstUnlessBackground, which depends on the
// flag background, so that flag has to stay in this list.
constexpr AttributeInfo kPlayLibraryAttributes[] = {
    Str("name", "the music entry"),
    Flag("background", "acts on every visit, also once the document has been shown"),
};
// With the default lineheight of 26 the box needs at least 26 + 64 = 90 rows. The default sizey of
// 0 is below that, so a tag has to give the height.
constexpr AttributeInfo kScrollAttributes[] = {
    Str("text", "the scroller text: lines, and tag lines that begin with '<'"),
    Int("x", 0, "0", "left edge of the box in the window"),
    Int("y", 0, "0", "top edge of the box"),
    Int("sizex", 0, "0", "width of the box"),
    Int("sizey", 0, "0", "height of the box; at least lineheight + 64 rows"),
    Int("lineheight", 26, "26", "rows per line"),
    Int("speed", 2, "2", "frames per row the lines rise"),
    Int("font", 0, "0", "font number"),
    Colour("color", 0, "0", "text colour"),
};
constexpr AttributeInfo kPlayAhxAttributes[] = {
    Str("name", "the AHX tune"),
};
constexpr AttributeInfo kJumpyAttributes[] = {
    Str("text", "the ticker text, repeated without end; tags in it change the style"),
    Int("x", 0, "0", "left edge of the box in the window"),
    Int("y", 0, "0", "top edge of the box"),
    Int("sizex", 0, "0", "width of the box; letters enter at its right edge"),
    Int("sizey", 0, "0", "height of the box; letters hop along its bottom"),
    Int("speed", 2, "2", "pixels a letter moves left each frame"),
    Int("charwidth", 0, "0", "pixels between letters; 0 piles them up"),
    Int("font", 0, "0", "font number"),
    Colour("color", 0, "0", "letter colour"),
    Int("gforce", 0, "0", "left of gforcex letters fall by 9.78 / gforce a frame"),
    Varies("gforcex", V::Integer, "the box's x",
           "window x left of which letters hop higher and bounce off the background"),
};
constexpr AttributeInfo kAddFontAttributes[] = {
    Str("file", "the entry holding a TrueType or OpenType font; none takes a system font"),
    Str("name", "the font's family name"),
    Int("size", 0, "0", "cell height in pixels; 0 leaves the slot free"),
};
constexpr AttributeInfo kSlideshowAttributes[] = {
    Str("text", "the list of pictures, one name a line"),
    Int("x", 0, "0", "left edge of the box"),
    Int("y", 0, "0", "top edge of the box"),
    Int("sizex", 0, "0", "width of the box; slides are centred in it"),
    Int("sizey", 0, "0", "height of the box"),
    Int("delay", 5000, "5000", "milliseconds between slide changes"),
    Int("begin", 0, "0", "milliseconds before the first slide"),
    Flag("repeat", "start the list again at its end"),
    Flag("deletebackground", "fill the box with color before each slide"),
    Flag("fit", "scale slides larger than the box down into it, their shape kept"),
    Colour("color", 0, "0", "fill colour of deletebackground"),
};
// The command replaces the previous set, so a layer whose flag is left out is switched off, not
// left as it was.
constexpr AttributeInfo kSetEngineAttributes[] = {
    Flag("scroll", "the credits scroller"),
    Flag("slideshow", "the slideshow"),
    Flag("jumpy", "the bouncing ticker"),
    Flag("text", "the page, buttons, status strip and countdown over the background"),
    Flag("exit", "closes the presentation after the next frame"),
    Str("title", "names the window"),
};
constexpr AttributeInfo kScriptAttributes[] = {
    Str("text", "the timed script: one line a step"),
    Int("delay", 1000, "1000", "frames between lines"),
};
// The same name as SCRIPT's delay but another default: without it the delay in force stays, where
// SCRIPT would go back to 1000.
constexpr AttributeInfo kPauseAttributes[] = {
    Varies("delay", V::Integer, "the current delay", "frames between lines from here on"),
};
// The default of lasts is eight days, 8 x 86400 = 691200 seconds. The text of after takes over
// from that of during once at plus lasts has passed.
constexpr AttributeInfo kTimeAttributes[] = {
    Int("x", 0, "0", "left of the countdown text in the window"),
    Int("y", 0, "0", "top of the countdown text"),
    Int("font", 0, "0", "font number"),
    Colour("color", 0xFFFFFF, "FFFFFF", "text colour"),
    Varies("at", V::Moment, "2008-07-26T08:00:19Z", "the moment counted down to, with its zone"),
    Int("lasts", 691200, "691200", "seconds the event lasts after at"),
    Varies("during", V::String, "In progress ...", "shown while the event lasts"),
    Varies("after", V::String, "End ...", "shown once it is over"),
};

// These belong to tag lines inside a scroller text, so they have no command row. Speed, font and
// colour carry over when a line omits them; backmove does not, and a tag line without it returns
// to 0, running forwards.
constexpr AttributeInfo kScrollerLine[] = {
    Str("image", "a picture fed in under the lines"),
    Int("backmove", 0, "0", "runs backwards this many rows per line until a tag line without it"),
    Varies("speed", V::Integer, "as before", "frames per row from here on"),
    Varies("font", V::Integer, "as before", "font number from here on"),
    Varies("color", V::Colour, "as before", "text colour from here on"),
};
// Each of these carries over when a tag omits it, so a tag in the ticker text needs to name just
// what it changes.
constexpr AttributeInfo kJumpyLine[] = {
    Varies("speed", V::Integer, "as before", "pixels a frame from here on"),
    Varies("gforce", V::Integer, "as before", "gravity divisor from here on"),
    Varies("charwidth", V::Integer, "as before", "spacing from here on"),
    Varies("font", V::Integer, "as before", "font number from here on"),
    Varies("color", V::Colour, "as before", "letter colour from here on"),
};

using Vi = Visit;

// The row of a code sits at index code - 1, and NEXTPAGE and CLS have empty attribute lists. No
// row sets both booleans, as starting something and merely laying out exclude each other; STATUS,
// SETPAGEBORDERS, SETENGINE, PAUSE, TIME and CLS set neither. A new command needs its enumerator,
// a higher kCommandCount and a row at the matching place.
constexpr CommandInfo kCommands[kCommandCount] = {
    {kFont, "FONT", Vi::Every, false, true, kFontAttributes,
     "selects the font and colour of the page text from here on"},
    {kButton, "BUTTON", Vi::Every, false, true, kButtonAttributes,
     "a button: a picture strip or a caption that acts when clicked"},
    {kImage, "IMAGE", Vi::Every, false, true, kImageAttributes,
     "draws a picture into the page, where the text may flow around it"},
    {kArticle, "ARTICLE", Vi::First, false, true, kArticleAttributes,
     "the document's columns and the page's status text"},
    {kSetPos, "SETPOS", Vi::Every, false, true, kSetPosAttributes, "moves the pen"},
    {kNextPage, "NEXTPAGE", Vi::Every, false, true, {}, "ends the page here"},
    {kCText, "CTEXT", Vi::Every, false, true, kCTextAttributes,
     "steps the text colour after every line"},
    {kBackground, "BACKGROUND", Vi::Every, true, false, kBackgroundAttributes,
     "the background picture; only config.txt's is shown"},
    {kStatus, "STATUS", Vi::Every, false, false, kStatusAttributes,
     "the status strip, which names what the mouse is over"},
    {kSetPageBorders, "SETPAGEBORDERS", Vi::Every, false, false, kSetPageBordersAttributes,
     "the page area; the first one in config.txt sizes the page"},
    {kPlayMp3, "PLAYMP3", Vi::FirstUnlessBackground, true, false, kPlayLibraryAttributes,
     "plays an MP3 stream as the document's music"},
    {kScroll, "SCROLL", Vi::Every, true, false, kScrollAttributes,
     "starts the credits scroller over a text"},
    {kPlayAhx, "PLAYAHX", Vi::First, false, true, kPlayAhxAttributes, "plays an AHX tune"},
    {kJumpy, "JUMPY", Vi::Every, true, false, kJumpyAttributes,
     "starts the bouncing ticker over a text"},
    {kAddFont, "ADDFONT", Vi::Every, true, false, kAddFontAttributes,
     "adds a font as the next font number"},
    {kSlideshow, "SLIDESHOW", Vi::Every, true, false, kSlideshowAttributes,
     "starts a slideshow over a list of pictures"},
    {kSetEngine, "SETENGINE", Vi::Every, false, false, kSetEngineAttributes,
     "which layers run; replaces the previous set"},
    {kScript, "SCRIPT", Vi::Every, true, false, kScriptAttributes,
     "starts a timed script, one line every delay frames"},
    {kPause, "PAUSE", Vi::Every, false, false, kPauseAttributes,
     "holds the timed script until the slideshow has finished"},
    {kTime, "TIME", Vi::Every, false, false, kTimeAttributes,
     "the countdown: where, how, and to what moment"},
    {kCls, "CLS", Vi::Every, false, false, {}, "clears the screen to black"},
    {kPlayMod, "PLAYMOD", Vi::FirstUnlessBackground, true, false, kPlayLibraryAttributes,
     "plays a tracker module as the document's music"},
};

// Runs in the compiler. It also catches a row too few: the array has kCommandCount elements
// whatever is listed, a missing one is zero-filled, and its code 0 fails the comparison. A row too
// many does not compile in the first place.
constexpr bool InCodeOrder() {
    for (int32_t i = 0; i < kCommandCount; ++i) {
        if (kCommands[i].code != i + 1) return false;
    }
    return true;
}
static_assert(InCodeOrder(), "Commands()[code - 1] is the command of code");

}  // namespace

std::span<const CommandInfo> Commands() {
    return kCommands;
}

// The range test comes before the subtraction, so kNoCommand gives null instead of index -1. Code
// 22 is the last one accepted and yields index 21, PLAYMOD.
const CommandInfo* FindCommand(int32_t code) {
    if (code < 1 || code > kCommandCount) return nullptr;
    return &kCommands[code - 1];
}

std::span<const AttributeInfo> ScrollerLineAttributes() {
    return kScrollerLine;
}

std::span<const AttributeInfo> JumpyLineAttributes() {
    return kJumpyLine;
}

// A linear search for the whole name with case respected, where the first match would win over a
// duplicate. The result points into the caller's table and is good for as long as that table; the
// ones in this file last for the whole run.
const AttributeInfo* FindAttribute(std::span<const AttributeInfo> attributes,
                                   std::string_view name) {
    for (const AttributeInfo& a : attributes) {
        if (name == a.name) return &a;
    }
    return nullptr;
}

}  // namespace kel
