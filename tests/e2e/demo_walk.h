// A reader's walk through the bundled demo, shared by the headless run and the real
// window: the steps, what each must show, and the probes that check it. Places come
// from the demo's own scripts, so moving a button or a box keeps the walk valid.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_support.h"

namespace kel::testing {

namespace fs = std::filesystem;

inline constexpr int kWindowW = 1280;
inline constexpr int kWindowH = 1024;

struct Region {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline fs::path DemoSource() {
    return fs::path(KEL_SOURCE_DIR) / "examples" / "demo";
}
inline fs::path DemoBuild() {
    return fs::path(KEL_BINARY_DIR) / "demo";
}
inline fs::path KelProgram() {
    return fs::path(KEL_BINARY_DIR) / "src" / "app" / "kel";
}

// The first `<COMMAND ...>` of `script` whose text holds `containing`; empty when none.
inline std::string FindTag(const std::string& script, const std::string& command,
                           const std::string& containing = "") {
    for (size_t at = script.find("<" + command + " "); at != std::string::npos;
         at = script.find("<" + command + " ", at + 1)) {
        const size_t end = script.find('>', at);
        if (end == std::string::npos) break;
        const std::string tag = script.substr(at, end - at + 1);
        if (tag.find(containing) != std::string::npos) return tag;
    }
    return {};
}

// The value of ` name=` in a tag, quoted or up to the next space.
inline std::optional<std::string> AttributeText(const std::string& tag, const std::string& name) {
    const size_t at = tag.find(" " + name + "=");
    if (at == std::string::npos) return std::nullopt;
    size_t begin = at + name.size() + 2;
    size_t end = 0;
    if (begin < tag.size() && tag[begin] == '"') {
        end = tag.find('"', ++begin);
    } else {
        end = tag.find_first_of(" >", begin);
    }
    if (end == std::string::npos) return std::nullopt;
    return tag.substr(begin, end - begin);
}

inline int Attribute(const std::string& tag, const std::string& name, int base = 10) {
    const auto text = AttributeText(tag, name);
    EXPECT_TRUE(text.has_value()) << name << " missing in " << tag;
    return text ? static_cast<int>(std::stol(*text, nullptr, base)) : 0;
}

// Where the demo puts what the walk touches, read from its scripts.
struct DemoLayout {
    Region page;
    Region status;
    uint32_t statusColour = 0;
    Region programme;  // the global button that opens the programme
    int nextPageKey = 0;
    int leaveKey = 0;
    Region farewellTop;  // where the exit script's scroller box covers the page's upper half
    fs::path background;
};

// A global button's rectangle: its picture strip gives the size of one frame.
inline Region ButtonRegion(const std::string& tag) {
    Region r{Attribute(tag, "x"), Attribute(tag, "y"), 0, 0};
    const auto src = AttributeText(tag, "src");
    const Picture strip = src ? ReadPicture(DemoBuild() / "stage" / *src) : Picture{};
    EXPECT_GT(strip.width, 0) << "cannot read the button picture of " << tag;
    r.w = strip.width / std::max(1, Attribute(tag, "frames"));
    r.h = strip.height;
    return r;
}

inline DemoLayout ReadDemoLayout() {
    DemoLayout demo;
    const std::string config = ReadText(DemoSource() / "config.txt");
    const std::string borders = FindTag(config, "SETPAGEBORDERS");
    const int left = Attribute(borders, "left");
    const int top = Attribute(borders, "top");
    demo.page = {left, top, Attribute(borders, "right") - left, Attribute(borders, "bottom") - top};
    const std::string status = FindTag(config, "STATUS");
    demo.status = {Attribute(status, "x"), Attribute(status, "y"), Attribute(status, "width"),
                   Attribute(status, "height")};
    demo.statusColour = static_cast<uint32_t>(Attribute(status, "color", 16));
    demo.programme = ButtonRegion(FindTag(config, "BUTTON", "text=\"Programme\""));
    demo.nextPageKey = Attribute(FindTag(config, "BUTTON", "text=\"Next page\""), "key");
    demo.leaveKey = Attribute(FindTag(config, "BUTTON", "text=\"Leave\""), "key");
    // The farewell scrolls its credits in from the bottom of its box, over the background
    // picture; the page above was covered a moment before. (Not the box's own upper half:
    // over the whole window that holds the sidebar's buttons, kept on the background.)
    const std::string farewell = FindTag(ReadText(DemoSource() / "end.txt"), "SCROLL");
    const int boxX = Attribute(farewell, "x");
    const int boxY = Attribute(farewell, "y");
    const int fromX = std::max(demo.page.x, boxX);
    const int fromY = std::max(demo.page.y, boxY);
    const int toX = std::min(demo.page.x + demo.page.w, boxX + Attribute(farewell, "sizex"));
    const int toY =
        std::min(demo.page.y + demo.page.h / 2, boxY + Attribute(farewell, "sizey") / 2);
    demo.farewellTop = {fromX, fromY, toX - fromX, toY - fromY};
    EXPECT_TRUE(toX > fromX && toY > fromY) << "the farewell's box misses the page: " << farewell;
    demo.background = DemoBuild() / "stage" / *AttributeText(FindTag(config, "BACKGROUND"), "src");
    return demo;
}

// Points where the demo draws nothing over its background picture.
inline const std::vector<Region>& BackgroundProbes() {
    static const std::vector<Region> probes = {
        {5, 5, 1, 1},      {1275, 5, 1, 1},  {640, 125, 1, 1},  {5, 700, 1, 1},
        {1275, 700, 1, 1}, {640, 888, 1, 1}, {1100, 430, 1, 1},
    };
    return probes;
}

// ---- What a step must show ----

enum class Look : uint8_t {
    Same,       // the region as in the shot of step `against`
    Differs,    // not as in that shot
    Bare,       // the background picture and nothing over it
    Covered,    // something drawn over the background picture
    HasColour,  // a pixel within a small distance of `colour`
};

struct Expect {
    Look look;
    Region region;
    int against = -1;
    uint32_t colour = 0;
};

enum class Act : uint8_t { Move, Click, RightClick, Key };

struct Step {
    const char* name;
    Act act;
    int x = 0;  // Move and Click
    int y = 0;
    int key = 0;  // virtual-key code
    std::vector<Expect> expects;
    bool transient = false;  // what it shows lasts only a moment after the action
    bool closes = false;     // the window closes on it
};

inline std::vector<Step> ReaderWalk(const DemoLayout& d) {
    const Region& page = d.page;
    const int programmeX = d.programme.x + d.programme.w / 2;
    const int programmeY = d.programme.y + d.programme.h / 2;
    std::vector<Expect> start = {{Look::HasColour, d.status, -1, d.statusColour},
                                 {Look::Covered, page}};
    for (const Region& probe : BackgroundProbes()) start.push_back({Look::Bare, probe});
    // Corners of the page halves, away from the words a page may hold as buttons.
    const int rightHalfX = page.x + page.w - 10;
    const int leftHalfX = page.x + 10;
    const int cornerY = page.y + 10;
    return {
        {"first page", Act::Move, 640, kWindowH - 8, 0, start},  // the mouse over nothing
        {"hover Programme",
         Act::Move,
         programmeX,
         programmeY,
         0,
         {{Look::Differs, d.status, 0}, {Look::Differs, d.programme, 0}, {Look::Same, page, 0}}},
        {"open the programme",
         Act::Click,
         programmeX,
         programmeY,
         0,
         {{Look::Differs, page, 0}, {Look::Same, d.status, 1}}},
        {"back by the right button", Act::RightClick, 0, 0, 0, {{Look::Same, page, 0}}},
        {"next page by the right half",
         Act::Click,
         rightHalfX,
         cornerY,
         0,
         {{Look::Differs, page, 0}}},
        {"next page by key",
         Act::Key,
         0,
         0,
         d.nextPageKey,
         {{Look::Differs, page, 4}, {Look::Differs, page, 0}}},
        {"previous page by the left half",
         Act::Click,
         leftHalfX,
         cornerY,
         0,
         {{Look::Same, page, 4}, {Look::Covered, d.farewellTop}}},
        {"leave once: the farewell scroller starts",
         Act::Key,
         0,
         0,
         d.leaveKey,
         {{Look::Bare, d.farewellTop}},
         true},
        {"leave again: the window closes", Act::Key, 0, 0, d.leaveKey, {}, false, true},
    };
}

// ---- Probes ----

inline bool SameRegion(const Picture& a, const Picture& b, const Region& r) {
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) {
            if (a.At(x, y) != b.At(x, y)) return false;
        }
    }
    return true;
}

inline bool HasColourNear(const Picture& p, const Region& r, uint32_t colour) {
    const auto channel = [](uint32_t v, int shift) { return static_cast<int>(v >> shift & 0xFF); };
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) {
            int distance = 0;
            for (int shift : {0, 8, 16}) {
                distance = std::max(distance,
                                    std::abs(channel(p.At(x, y), shift) - channel(colour, shift)));
            }
            if (distance <= 24) return true;
        }
    }
    return false;
}

// Empty when every expectation of the step holds in `shot`; otherwise what failed.
inline std::string Mismatches(const Step& step, const Picture& shot,
                              const std::vector<Picture>& earlier, const Picture& background) {
    std::string failed;
    for (const Expect& e : step.expects) {
        bool ok = false;
        switch (e.look) {
            case Look::Same:
            case Look::Differs: {
                const bool same = SameRegion(shot, earlier.at(e.against), e.region);
                ok = same == (e.look == Look::Same);
                break;
            }
            case Look::Bare:
            case Look::Covered:
                ok = SameRegion(shot, background, e.region) == (e.look == Look::Bare);
                break;
            case Look::HasColour:
                ok = HasColourNear(shot, e.region, e.colour);
                break;
        }
        if (!ok) {
            static const char* const names[] = {"same as", "different from", "bare", "covered",
                                                "with the colour"};
            std::ostringstream line;
            line << "  region " << e.region.x << "," << e.region.y << " " << e.region.w << "x"
                 << e.region.h << " not " << names[static_cast<int>(e.look)];
            if (e.against >= 0) line << " step " << e.against;
            if (e.look == Look::HasColour) line << " " << std::hex << e.colour;
            failed += line.str() + "\n";
        }
    }
    return failed;
}

// ---- Sound ----

// The largest sample magnitude in a 16-bit WAV file; -1 when it cannot be read.
inline int WavPeak(const fs::path& path) {
    const std::string bytes = ReadText(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return -1;
    const auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            const size_t end = std::min(bytes.size(), at + 8 + size_t{size});
            int peak = 0;
            for (size_t i = at + 8; i + 1 < end; i += 2) {
                const auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                                         static_cast<uint8_t>(bytes[i + 1]) << 8);
                peak = std::max(peak, std::abs(static_cast<int>(sample)));
            }
            return peak;
        }
        at += 8 + size_t{size} + (size & 1);
    }
    return -1;
}

}  // namespace kel::testing
