/*
 * Derives a darkness threshold from the paper's brightness in a rectangle, and measures the
 * longest vertical run of pixels strictly darker than a given threshold. Bounds are inclusive and
 * not checked, so callers must keep them inside the page.
 */
#include "omr_core/engine/lumerra/ink.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace omr_core::lumerra {

uint8_t ink_below(const page_core::PageImage& page, int32_t x0, int32_t x1, int32_t top,
                  int32_t bottom) {
    constexpr float INK_SHARE = 0.65f;
    std::array<uint32_t, 256> shades{};
    for (int32_t y = top; y <= bottom; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            ++shades[page.pixels[static_cast<size_t>(y) * page.width + static_cast<size_t>(x)]];
        }
    }
    const uint64_t pixels =
        static_cast<uint64_t>(x1 - x0 + 1) * static_cast<uint64_t>(bottom - top + 1);
    uint64_t brighter = 0;
    // Walks down from white until the brightest tenth is counted: with 100 pixels, the ten
    // brightest at 240, paper stops at 240 and the result is 156.
    size_t paper = 256;
    while (paper > 0 && brighter * 10 < pixels) {
        brighter += shades[--paper];
    }
    return static_cast<uint8_t>(std::lround(INK_SHARE * static_cast<float>(paper)));
}

int32_t longest_ink_run(const page_core::PageImage& page, int32_t x, int32_t top, int32_t bottom,
                        uint8_t ink) {
    int32_t longest = 0;
    int32_t run = 0;
    for (int32_t y = top; y <= bottom; ++y) {
        run = page.pixels[static_cast<size_t>(y) * page.width + static_cast<size_t>(x)] < ink
                  ? run + 1
                  : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace omr_core::lumerra
