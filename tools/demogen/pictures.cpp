/*
 * Paints the demo's pictures in memory and saves them as PNG files. A few clipped drawing helpers
 * change a Canvas in place, and one function per picture layers them from back to front, so the
 * order of calls decides what covers what. Lettering wraps FreeType and is opened once, then
 * passed by reference to the pictures that carry text. MakePictures builds the complete set first
 * and writes it afterwards. Random details come from fixed seeds held by each painter.
 */
#include "pictures.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "png.h"

namespace demogen {
namespace {

constexpr Rgba kKey = {255, 0, 255, 255};  // transparent colour of button strips
constexpr Rgba kBlack = {0, 0, 0, 255};

Rgba Mix(Rgba a, Rgba b, double t) {
    // Callers may overshoot: the map passes values near 1.9, which must end at the second colour
    // rather than wrap round in a byte.
    t = std::clamp(t, 0.0, 1.0);
    auto lerp = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (y - x) * t)); };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), 255};
}

// The right and bottom edges are exclusive, so adjoining rectangles share no pixels. Parts outside
// the canvas are clipped, and an empty range draws nothing.
void FillRect(Canvas& c, int x0, int y0, int x1, int y1, Rgba colour) {
    for (int y = std::max(0, y0); y < std::min(c.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(c.width, x1); ++x) c.At(x, y) = colour;
}

void VerticalGradient(Canvas& c, int y0, int y1, Rgba top, Rgba bottom) {
    for (int y = std::max(0, y0); y < std::min(c.height, y1); ++y) {
        // Dividing by the height less one lets the last row reach the bottom colour: rows 0 to 109
        // end at 109/109. The inner max avoids division by zero for a single row.
        const Rgba colour = Mix(top, bottom, double(y - y0) / std::max(1, y1 - y0 - 1));
        for (int x = 0; x < c.width; ++x) c.At(x, y) = colour;
    }
}

// Blends colour over the disc with a one-pixel soft edge.
void Disc(Canvas& c, double cx, double cy, double radius, Rgba colour, double opacity = 1.0) {
    for (int y = int(cy - radius - 1); y <= int(cy + radius + 1); ++y)
        for (int x = int(cx - radius - 1); x <= int(cx + radius + 1); ++x) {
            if (!c.Inside(x, y)) continue;
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Distance is measured from the pixel centre. With radius 5, a pixel at 4.5 is fully
            // covered, at 5 half and at 5.5 not at all.
            const double cover = std::clamp(radius - d + 0.5, 0.0, 1.0) * opacity;
            if (cover > 0) c.At(x, y) = Mix(c.At(x, y), colour, cover);
        }
}

// The radius must be above zero, because distances are divided by it.
void Glow(Canvas& c, double cx, double cy, double radius, Rgba colour, double strength) {
    for (int y = int(cy - radius); y <= int(cy + radius); ++y)
        for (int x = int(cx - radius); x <= int(cx + radius); ++x) {
            if (!c.Inside(x, y)) continue;
            const double d = std::hypot(x - cx, y - cy) / radius;
            // Squared falloff fades smoothly to nothing at the rim: halfway out, a quarter of the
            // strength is left.
            if (d < 1) c.At(x, y) = Mix(c.At(x, y), colour, strength * (1 - d) * (1 - d));
        }
}

void RoundedRect(Canvas& c, int x0, int y0, int x1, int y1, int radius, Rgba colour) {
    for (int y = std::max(0, y0); y < std::min(c.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(c.width, x1); ++x) {
            // Counts how far the pixel reaches into a corner zone, from 1 at its inner side to
            // radius at the outer edge, and is 0 in between. Both sides give the same counts,
            // which keeps the corners symmetrical.
            const int dx =
                x < x0 + radius ? x0 + radius - x : (x >= x1 - radius ? x - (x1 - radius - 1) : 0);
            const int dy =
                y < y0 + radius ? y0 + radius - y : (y >= y1 - radius ? y - (y1 - radius - 1) : 0);
            // Along straight edges one distance is 0, so the pixel passes. At the very corner both
            // equal the radius and it is left out. Pixels are replaced, not blended, so the edge
            // stays hard.
            if (dx * dx + dy * dy <= radius * radius) c.At(x, y) = colour;
        }
}

// The caller owns the state, so each picture has its own sequence. An extra draw shifts every
// value after it.
uint32_t Noise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Owns the FreeType library and one face, and is shared by reference because a copy would release
// both handles twice. Open must succeed before any text is measured or drawn, since those methods
// use the face unchecked.
class Lettering {
  public:
    // On failure the destructor still releases whatever was obtained, so the caller only has to
    // pass the error on.
    bool Open(const std::string& path, std::string& error) {
        if (FT_Init_FreeType(&library_) != 0) {
            error = "cannot start FreeType";
            return false;
        }
        if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) {
            error = "cannot open font " + path;
            return false;
        }
        return true;
    }
    ~Lettering() {
        // The face goes first, because closing the library also destroys the faces that belong to
        // it.
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    int Width(const std::string& text, int pixels) {
        FT_Set_Pixel_Sizes(face_, 0, pixels);
        int width = 0;
        // Unsigned, so that bytes above 127 do not become negative codes. Each byte is looked up
        // as one character, so multi-byte text is not decoded.
        for (unsigned char ch : text) {
            // Advances are in 1/64 pixel, and the shift drops the fraction. Draw steps the same
            // way, so measured and drawn widths match.
            if (FT_Load_Char(face_, ch, FT_LOAD_DEFAULT) == 0)
                width += int(face_->glyph->advance.x >> 6);
        }
        return width;
    }
    // Draws text with its baseline at y.
    void Draw(Canvas& c, const std::string& text, int x, int y, int pixels, Rgba colour) {
        FT_Set_Pixel_Sizes(face_, 0, pixels);
        for (unsigned char ch : text) {
            // A glyph that fails to load takes no room either, just as in Width.
            if (FT_Load_Char(face_, ch, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face_->glyph;
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    const int px = x + g->bitmap_left + int(col);
                    // bitmap_top counts upwards from the baseline while canvas rows grow
                    // downwards, hence the minus.
                    const int py = y - g->bitmap_top + int(row);
                    // Rows are pitch bytes apart, which need not equal the glyph width.
                    const uint8_t cover = g->bitmap.buffer[row * g->bitmap.pitch + col];
                    if (cover && c.Inside(px, py))
                        c.At(px, py) = Mix(c.At(px, py), colour, cover / 255.0);
                }
            x += int(g->advance.x >> 6);
        }
    }
    void DrawCentred(Canvas& c, const std::string& text, int cx, int y, int pixels, Rgba colour) {
        Draw(c, text, cx - Width(text, pixels) / 2, y, pixels, colour);
    }

  private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

Canvas Background(Lettering& font) {
    Canvas c(1280, 1024, kBlack);
    VerticalGradient(c, 0, 900, {8, 12, 38, 255}, {70, 34, 96, 255});
    uint32_t seed = 2027;
    for (int i = 0; i < 420; ++i) {
        // Separate declarators are evaluated in order, so x always takes the first number and y
        // the second.
        const int x = int(Noise(seed) % 1280), y = int(Noise(seed) % 760);
        // At most 254, so the cast to a byte below loses nothing.
        const int bright = 120 + int(Noise(seed) % 135);
        Disc(c, x, y, 0.6 + (Noise(seed) % 10) / 10.0,
             {uint8_t(bright), uint8_t(bright), 255, 255});
    }
    // The halo comes before the moon, which then covers its centre with a solid disc.
    Glow(c, 1130, 70, 60, {255, 240, 200, 255}, 0.5);
    Disc(c, 1130, 70, 26, {250, 244, 220, 255});
    // Panels behind the page, the slideshow, the scroller and the status strip.
    RoundedRect(c, 286, 126, 1014, 844, 14, {14, 16, 34, 255});
    RoundedRect(c, 1026, 126, 1262, 424, 12, {18, 20, 44, 255});
    RoundedRect(c, 1026, 436, 1262, 844, 12, {12, 14, 30, 255});
    RoundedRect(c, 20, 126, 270, 844, 12, {16, 18, 40, 255});
    font.Draw(c, "HARBOUR LIGHTS", 300, 92, 64, {255, 214, 120, 255});
    font.Draw(c, "a demoparty by the sea  -  20 to 23 August 2027", 304, 116, 18,
              {200, 190, 230, 255});
    // The ground of the ticker stays opaque black except for what letters bounce on.
    FillRect(c, 0, 900, 1280, 1024, kBlack);
    for (int i = 0; i < 5; ++i) {
        const int x = 60 + i * 110;
        // Five blocks share the bottom edge at 1004, while each top is 6 pixels higher than the
        // last, from 968 up to 944.
        RoundedRect(c, x, 968 - i * 6, x + 46, 1004, 10, {20, 60, 90, 255});
    }
    for (int x = 0; x < 1280; ++x) {
        // One column at a time, the water line swings less than 3 pixels around row 1006.
        const int y = 1006 + int(3 * std::sin(x / 18.0));
        FillRect(c, x, y, x + 1, 1024, {14, 40, 70, 255});
    }
    return c;
}

// A strip of frames that brighten from the first to the last.
Canvas ButtonStrip(int frames, int width, int height, Rgba base, Rgba lit) {
    Canvas c(width * frames, height, kKey);
    for (int f = 0; f < frames; ++f) {
        // The first frame gets 0 and the last exactly 1. A single frame would divide by zero, so
        // it stays at the base colour.
        const double t = frames > 1 ? double(f) / (frames - 1) : 0.0;
        const int x0 = f * width;
        // The outer shape brightens only 60 percent as far as the inner one, which leaves a darker
        // rim. The one-pixel inset keeps key colour between neighbouring frames.
        RoundedRect(c, x0 + 1, 1, x0 + width - 1, height - 1, height / 3, Mix(base, lit, t * 0.6));
        // Inset 3 pixels further with a radius 3 smaller, so both corners share a centre: 13 and
        // 10 for a height of 40.
        RoundedRect(c, x0 + 4, 4, x0 + width - 4, height - 4, height / 3 - 3, Mix(base, lit, t));
        Glow(c, x0 + 18, height / 2.0, height / 2.2, {255, 255, 255, 255}, 0.15 + 0.5 * t);
        Disc(c, x0 + 18, height / 2.0, 5, Mix({120, 120, 150, 255}, {255, 250, 200, 255}, t));
    }
    return c;
}

Canvas Beacon(int frames, int size) {
    Canvas c(size * frames, size, kKey);
    for (int f = 0; f < frames; ++f) {
        // The last frame stops one step short of a full turn, so a repeating strip does not show
        // the brightest frame twice. With 8 frames the beam is 1 at frame 0 and 0 at frame 4.
        const double phase = 2 * 3.14159265 * f / frames;
        const double cx = f * size + size / 2.0;
        RoundedRect(c, int(cx) - 6, size / 2, int(cx) + 6, size - 2, 3, {200, 200, 210, 255});
        FillRect(c, int(cx) - 6, size / 2 + 8, int(cx) + 6, size / 2 + 14, {200, 40, 40, 255});
        const double beam = 0.5 + 0.5 * std::cos(phase);
        Disc(c, cx, size / 2.0 - 2, 7, Mix({90, 80, 40, 255}, {255, 240, 140, 255}, beam));
    }
    return c;
}

// The variant picks both the sky colours and the scenery, and must be 0 to 3 because it indexes
// the table unchecked.
Canvas Slide(Lettering& font, int variant, const char* caption) {
    Canvas c(220, 160, kBlack);
    const Rgba skies[4][2] = {{{30, 20, 70, 255}, {250, 120, 60, 255}},
                              {{10, 20, 50, 255}, {40, 90, 150, 255}},
                              {{5, 5, 20, 255}, {60, 20, 90, 255}},
                              {{20, 60, 110, 255}, {150, 210, 240, 255}}};
    VerticalGradient(c, 0, 110, skies[variant][0], skies[variant][1]);
    VerticalGradient(c, 110, 160, {10, 30, 60, 255}, {4, 10, 24, 255});
    // A different seed for each variant gives each slide its own ripples.
    uint32_t seed = 77 + variant;
    for (int i = 0; i < 60; ++i) {
        // Rows 112 to 157 keep the ripples below the horizon at row 110.
        const int x = int(Noise(seed) % 220), y = 112 + int(Noise(seed) % 46);
        FillRect(c, x, y, x + 6 + int(Noise(seed) % 10), y + 1,
                 Mix(skies[variant][1], kBlack, 0.4));
    }
    // Painted after the sea, so the lower part of the sun lies over the water.
    if (variant == 0) Disc(c, 110, 108, 30, {255, 200, 90, 255});
    if (variant == 1) {
        FillRect(c, 150, 40, 162, 110, {230, 230, 235, 255});
        Glow(c, 156, 40, 50, {255, 250, 190, 255}, 0.9);
    }
    if (variant == 2) {
        for (int i = 0; i < 40; ++i)
            Disc(c, Noise(seed) % 220, Noise(seed) % 100, 1.0, {255, 255, 255, 255});
        // Drawn after the stars, so none shine through the moon.
        Disc(c, 60, 40, 14, {240, 240, 255, 255});
    }
    if (variant == 3) {
        for (int i = 0; i < 3; ++i)
            RoundedRect(c, 30 + i * 60, 80 - i * 8, 70 + i * 60, 110, 6, {240, 240, 250, 255});
    }
    font.DrawCentred(c, caption, 110, 150, 16, {255, 255, 255, 255});
    return c;
}

Canvas Boat() {
    Canvas c(160, 110, {14, 16, 34, 255});
    VerticalGradient(c, 0, 80, {40, 60, 120, 255}, {120, 150, 200, 255});
    VerticalGradient(c, 80, 110, {20, 50, 90, 255}, {10, 24, 50, 255});
    for (int y = 60; y < 84; ++y) {
        // The hull narrows by a pixel on each side every two rows, from 100 pixels wide at row 60
        // to 78 at row 83. Its last four rows overlap the sea, which starts at row 80.
        const int inset = (y - 60) / 2;
        FillRect(c, 30 + inset, y, 130 - inset, y + 1, {140, 40, 30, 255});
    }
    for (int y = 10; y < 60; ++y)
        FillRect(c, 80 - (y - 10) * 40 / 50, y, 80, y + 1, {240, 236, 220, 255});
    FillRect(c, 80, 8, 83, 62, {60, 40, 30, 255});
    return c;
}

Canvas Lighthouse() {
    Canvas c(110, 180, {14, 16, 34, 255});
    VerticalGradient(c, 0, 180, {10, 14, 40, 255}, {60, 40, 90, 255});
    for (int y = 40; y < 170; ++y) {
        // The tower widens downwards, from a half-width of 10 at row 40 to 19 at row 169.
        const int half = 10 + (y - 40) * 10 / 130;
        // Bands are 22 rows high and start light: rows 40 to 61 light, 62 to 83 red, and so on.
        const bool stripe = ((y - 40) / 22) % 2 == 0;
        FillRect(c, 55 - half, y, 55 + half, y + 1,
                 stripe ? Rgba{230, 230, 235, 255} : Rgba{200, 40, 40, 255});
    }
    FillRect(c, 40, 26, 70, 40, {40, 40, 50, 255});
    // Comes after the lamp room, so the light also brightens its dark walls.
    Glow(c, 55, 33, 40, {255, 240, 150, 255}, 0.9);
    FillRect(c, 0, 170, 110, 180, {20, 30, 50, 255});
    return c;
}

Canvas Map(Lettering& font) {
    Canvas c(240, 160, {24, 48, 84, 255});
    uint32_t seed = 5;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            // Two waves shape the coast and the last term raises the land towards the right. At x
            // = 120, y = 0 the sum is about 2.9, below the limit of 8, so the water from the
            // canvas fill remains.
            const double land = std::sin(x / 30.0) * 20 + std::cos(y / 25.0) * 18 + (x - 120) * 0.4;
            if (land > 8)
                c.At(x, y) = Mix({60, 110, 60, 255}, {150, 170, 90, 255}, (land - 8) / 40);
        }
    for (int i = 0; i < 30; ++i)
        Disc(c, Noise(seed) % 240, Noise(seed) % 160, 0.8, {200, 220, 255, 255});
    Disc(c, 170, 70, 6, {255, 80, 60, 255});
    font.Draw(c, "party hall", 132, 94, 14, {255, 255, 255, 255});
    return c;
}

Canvas Badge(Lettering& font) {
    Canvas c(200, 64, kBlack);
    RoundedRect(c, 0, 0, 200, 64, 18, {60, 30, 90, 255});
    // Four pixels in with a radius four smaller, which leaves an even border round the corners
    // too.
    RoundedRect(c, 4, 4, 196, 60, 14, {110, 50, 120, 255});
    font.DrawCentred(c, "HL 2027", 100, 44, 32, {255, 214, 120, 255});
    return c;
}

}  // namespace

bool MakePictures(const std::string& folder, const std::string& fontPath, std::string& error) {
    Lettering font;
    if (!font.Open(fontPath, error)) return false;
    struct Output {
        const char* name;
        Canvas canvas;
    };
    // Each canvas is finished before the first file is opened, so all of them are in memory at
    // once. The names are relative to folder, whose subfolders must already exist.
    const Output outputs[] = {
        {"background.png", Background(font)},
        {"buttons/blue.png", ButtonStrip(8, 230, 40, {30, 50, 110, 255}, {70, 130, 230, 255})},
        {"buttons/amber.png", ButtonStrip(8, 230, 40, {90, 60, 20, 255}, {230, 170, 60, 255})},
        {"buttons/red.png", ButtonStrip(8, 230, 40, {90, 20, 30, 255}, {220, 60, 70, 255})},
        {"buttons/small.png", ButtonStrip(4, 110, 32, {40, 40, 70, 255}, {110, 110, 190, 255})},
        {"buttons/beacon.png", Beacon(8, 64)},
        {"slides/sunset.png", Slide(font, 0, "sunset at the pier")},
        {"slides/beacon.png", Slide(font, 1, "the old lighthouse")},
        {"slides/stars.png", Slide(font, 2, "nights on the beach")},
        {"slides/sails.png", Slide(font, 3, "the regatta")},
        {"art/boat.png", Boat()},
        {"art/lighthouse.png", Lighthouse()},
        {"art/map.png", Map(font)},
        {"art/badge.png", Badge(font)},
    };
    for (const Output& out : outputs) {
        if (!WritePng(folder + "/" + out.name, out.canvas)) {
            // Stops at the first failure; pictures already written stay on disk.
            error = std::string("cannot write ") + out.name;
            return false;
        }
    }
    return true;
}

}  // namespace demogen
