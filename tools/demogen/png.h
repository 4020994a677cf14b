// Minimal PNG and WAV writers for generated demo assets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace demogen {

struct Rgba {
    uint8_t r, g, b, a;
};

// Pixels lie row by row without gaps, so pixel (x, y) is at y * width + x.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;

    Canvas(int w, int h, Rgba fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    // Does no bounds check; callers clip their ranges or ask Inside first.
    Rgba& At(int x, int y) { return pixels[size_t(y) * width + x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Both writers replace an existing file and return false on failure.
bool WritePng(const std::string& path, const Canvas& canvas);
bool WriteWavMono16(const std::string& path, const std::vector<int16_t>& samples, int rate);

}  // namespace demogen
