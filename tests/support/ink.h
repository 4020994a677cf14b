// Where a surface holds anything but its background: the box the tests measure
// drawn text and pictures by.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "gfx/surface.h"

namespace kel::testing {

struct Ink {
    int32_t left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    bool any() const { return left <= right; }
};

inline Ink InkOf(const Surface& s, uint32_t background) {
    Ink ink;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            if (s.At(x, y) == background) continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

}  // namespace kel::testing
