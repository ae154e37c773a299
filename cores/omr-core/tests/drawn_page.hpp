#pragma once

#include "omr_core/engine/lumerra/symbols.hpp"

#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

// Pages drawn by the tests, and detections built by hand.
namespace omr_core::lumerra::testing {

class DrawnPage {
public:
    DrawnPage(uint32_t width, uint32_t height, uint8_t paper = 255) {
        image_.width = width;
        image_.height = height;
        image_.pixels.assign(size_t{width} * height, paper);
    }

    // Fills columns [x0, x1) of rows [y0, y1), clipped to the page.
    DrawnPage& fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t grey = 0) {
        for (uint32_t y = y0; y < std::min(y1, image_.height); ++y) {
            for (uint32_t x = x0; x < std::min(x1, image_.width); ++x) {
                image_.pixels[size_t{y} * image_.width + x] = grey;
            }
        }
        return *this;
    }

    // Five lines `thickness` rows thick, the first starting at row `top`, `spacing` rows apart,
    // over columns [left, right).
    DrawnPage& staff(uint32_t top, uint32_t spacing, uint32_t left, uint32_t right,
                     uint32_t thickness = 2, uint8_t grey = 0) {
        for (uint32_t line = 0; line < 5; ++line) {
            fill(left, top + line * spacing, right, top + line * spacing + thickness, grey);
        }
        return *this;
    }

    const page_core::PageImage& image() const { return image_; }

private:
    page_core::PageImage image_;
};

inline Detection detection(std::string_view name, float x1, float y1, float x2, float y2,
                           float score = 0.9f) {
    Detection d;
    d.class_name = name;
    d.x1 = x1;
    d.y1 = y1;
    d.x2 = x2;
    d.y2 = y2;
    d.score = score;
    return d;
}

// A symbol `width` wide and `height` high centred at (x, y).
inline Detection centred(std::string_view name, float x, float y, float width, float height,
                         float score = 0.9f) {
    return detection(name, x - width / 2.0f, y - height / 2.0f, x + width / 2.0f, y + height / 2.0f,
                     score);
}

} // namespace omr_core::lumerra::testing
