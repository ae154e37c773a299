#include "omr_core/engine/lumerra/read/clef_marks.hpp"

#include "omr_core/engine/lumerra/ink.hpp"
#include "omr_core/engine/lumerra/tokens/class_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace omr_core::lumerra::read {
namespace {

// Distances in staff spaces below the staff's bottom line.
constexpr float WINDOW_TOP = 0.3f;    // the window looked at starts here, in a treble clef's tail
constexpr float WINDOW_BOTTOM = 4.2f; // and ends here, short of a lower staff's clef
// A clef's ink running on past LONG_TAIL holds the figure where its lowest rows are wider than
// a tail's end.
constexpr float LONG_TAIL = 2.3f;
constexpr float FIGURE_LOWER_PART = 0.6f;
constexpr float FIGURE_WIDE_AS_TAIL = 0.7f;
constexpr float FIGURE_EARLIEST = 1.2f; // the figure starts no higher than this
constexpr float FIGURE_LATEST = 3.0f;   // and ends no lower than this
constexpr float FIGURE_GAP = 0.6f;      // spaces of paper between the tail and the figure, at most
constexpr float FIGURE_LOWEST = 0.4f;   // its height, at least
constexpr float FIGURE_HIGHEST = 1.3f;
constexpr float FIGURE_NARROWEST = 0.3f; // its width
constexpr float FIGURE_WIDEST = 1.3f;
constexpr float PAPER_BELOW = 0.5f; // paper under the figure, at least

constexpr std::string_view TREBLE = "clef_G2";
constexpr std::string_view TREBLE_OCTAVE_LOWER = "clef_G2_8b";

// A C clef is centred on the line it marks: the alto clef's on the middle line, the tenor
// clef's one space above it. The detector's boxes nearly always put a C clef's centre within
// a quarter space of one of the two lines, whichever class it gives; a centre between the
// two tells nothing.
constexpr std::string_view ALTO = "clef_C3";
constexpr std::string_view TENOR = "clef_C4";
constexpr float ALTO_REACH = 0.4f;    // spaces off the middle line, at most
constexpr float TENOR_NEAREST = 0.6f; // spaces above the middle line, from here
constexpr float TENOR_FURTHEST = 1.5f;

// The staff of `staves` that `d` lies on: its centre within two spaces of the middle line,
// between the staff's ends; the nearest of them.
const Staff* staff_under(std::span<const Staff> staves, const Detection& d) {
    const Staff* on = nullptr;
    for (const Staff& staff : staves) {
        const float off = std::fabs(centre_y(d) - staff.centre_y);
        if (off <= 2.0f * staff.spacing && centre_x(d) >= staff.left &&
            centre_x(d) <= staff.right &&
            (on == nullptr || off < std::fabs(centre_y(d) - on->centre_y))) {
            on = &staff;
        }
    }
    return on;
}

// A time signature is printed at the same place on every staff of a system. One read this
// surely, over at least half the narrower box's width, on another staff within this many
// spaces of the clef's, is what the clef was read from. (On the clef's own staff alone a meter
// may as well have been read from the clef.)
constexpr float METER_SCORE = 0.4f;
// A meter read faintly both on the clef's staff and on a staff near it is one too.
constexpr float FAINT_METER_SCORE = 0.25f;
constexpr float SYSTEM_NEIGHBOUR = 14.0f;
constexpr float SHARED_WIDTH = 0.5f;

// Whether boxes `a` and `b` share at least SHARED_WIDTH of the narrower one's width.
bool stand_over_each_other(const Detection& a, const Detection& b) {
    const float shared = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
    return shared >= SHARED_WIDTH * std::min(a.x2 - a.x1, b.x2 - b.x1);
}

} // namespace

bool shows_eight_below(const page_core::PageImage& page, const Staff& staff,
                       const Detection& clef) {
    const float s = staff.spacing;
    if (!(s >= 4.0f) || page.width == 0 || page.height == 0 ||
        page.pixels.size() != size_t{page.width} * page.height) {
        return false;
    }
    const float bottom_line = staff.centre_y + 2.0f * s;
    const float limit_x = static_cast<float>(page.width) - 1.0f;
    const float limit_y = static_cast<float>(page.height) - 1.0f;
    const auto x0 = static_cast<int32_t>(std::clamp(std::floor(clef.x1), 0.0f, limit_x));
    const auto x1 = static_cast<int32_t>(std::clamp(std::ceil(clef.x2), 0.0f, limit_x));
    const auto top =
        static_cast<int32_t>(std::clamp(std::round(bottom_line + WINDOW_TOP * s), 0.0f, limit_y));
    const auto end = static_cast<int32_t>(
        std::clamp(std::round(bottom_line + WINDOW_BOTTOM * s), 0.0f, limit_y));
    if (x1 <= x0 || end <= top) {
        return false;
    }
    const uint8_t ink = ink_below(page, x0, x1, top, end);
    const auto inked = [&](int32_t x, int32_t y) {
        return page.pixels[static_cast<size_t>(y) * page.width + static_cast<size_t>(x)] < ink;
    };
    const auto row_inked = [&](int32_t y) {
        for (int32_t x = x0; x <= x1; ++x) {
            if (inked(x, y)) {
                return true;
            }
        }
        return false;
    };
    // In spaces, from the leftmost ink to the rightmost in rows from..=to.
    const auto ink_width = [&](int32_t from, int32_t to) {
        int32_t left = x1 + 1;
        int32_t right = x0 - 1;
        for (int32_t row = std::max(from, top); row <= to; ++row) {
            for (int32_t x = x0; x <= x1; ++x) {
                if (inked(x, row)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return static_cast<float>(std::max(right - left + 1, 0)) / s;
    };
    const auto paper_under = [&](int32_t last_row) {
        const auto paper_end = static_cast<int32_t>(
            std::min(std::round(static_cast<float>(last_row) + PAPER_BELOW * s), limit_y));
        for (int32_t row = last_row + 1; row <= paper_end; ++row) {
            if (row_inked(row)) {
                return false;
            }
        }
        return true;
    };
    const auto below_line = [&](int32_t row) {
        return (static_cast<float>(row) - bottom_line) / s;
    };

    // The clef's tail: the inked rows the window opens with.
    int32_t y = top;
    while (y <= end && row_inked(y)) {
        ++y;
    }
    const int32_t tail_end = y - 1;
    // Set close under the tail, the figure joins it in the rows: the ink then runs on further
    // than any plain clef's tail, past the box the detector gave the clef, and ends wider than
    // a tail does.
    const float past_box = (static_cast<float>(tail_end) - clef.y2) / s;
    const int32_t lower_part = static_cast<int32_t>(std::round(FIGURE_LOWER_PART * s));
    if (below_line(tail_end) >= LONG_TAIL && below_line(tail_end) <= FIGURE_LATEST &&
        past_box >= FIGURE_LOWEST && past_box <= FIGURE_HIGHEST + FIGURE_GAP &&
        ink_width(tail_end - lower_part, tail_end) >= FIGURE_WIDE_AS_TAIL) {
        return paper_under(tail_end);
    }
    // Else it stands apart, paper between them.
    while (y <= end && !row_inked(y)) {
        ++y;
    }
    if (y > end || static_cast<float>(y - tail_end) > FIGURE_GAP * s ||
        below_line(y) < FIGURE_EARLIEST) {
        return false;
    }
    const int32_t band_top = y;
    while (y <= end && row_inked(y)) {
        ++y;
    }
    const int32_t band_bottom = y - 1;
    const float height = static_cast<float>(band_bottom - band_top + 1) / s;
    const float width = ink_width(band_top, band_bottom);
    return below_line(band_bottom) <= FIGURE_LATEST && height >= FIGURE_LOWEST &&
           height <= FIGURE_HIGHEST && width >= FIGURE_NARROWEST && width <= FIGURE_WIDEST &&
           paper_under(band_bottom);
}

void mark_octave_clefs(const page_core::PageImage& page, std::span<const Staff> staves,
                       std::vector<Detection>& detections) {
    for (Detection& d : detections) {
        if (d.class_name != TREBLE) {
            continue;
        }
        const Staff* on = staff_under(staves, d);
        if (on != nullptr && shows_eight_below(page, *on, d)) {
            d.class_name = TREBLE_OCTAVE_LOWER;
        }
    }
}

void place_c_clefs(std::span<const Staff> staves, std::vector<Detection>& detections) {
    for (Detection& d : detections) {
        if (d.class_name != ALTO && d.class_name != TENOR) {
            continue;
        }
        const Staff* on = staff_under(staves, d);
        if (on == nullptr || !(on->spacing > 0.0f)) {
            continue;
        }
        const float above = (on->centre_y - centre_y(d)) / on->spacing;
        if (std::fabs(above) <= ALTO_REACH) {
            d.class_name = ALTO;
        } else if (above >= TENOR_NEAREST && above <= TENOR_FURTHEST) {
            d.class_name = TENOR;
        }
    }
}

void drop_clefs_read_from_meters(std::span<const Staff> staves,
                                 std::vector<Detection>& detections) {
    // Each meter with the staff it lies on.
    std::vector<std::pair<const Detection*, const Staff*>> meters;
    for (const Detection& d : detections) {
        if (d.score >= FAINT_METER_SCORE && tokens::meter_of_class(d.class_name)) {
            if (const Staff* its = staff_under(staves, d)) {
                meters.emplace_back(&d, its);
            }
        }
    }
    std::vector<bool> dropped(detections.size(), false);
    for (size_t i = 0; i < detections.size(); ++i) {
        const Detection& clef = detections[i];
        const Staff* on = staff_under(staves, clef);
        if (on == nullptr || !tokens::clef_of_class(clef.class_name)) {
            continue;
        }
        // The meters standing over the clef on its own staff and on the staves near it.
        bool own = false;
        bool beside = false;
        bool surer_beside = false;
        for (const auto& [meter, its] : meters) {
            if (!stand_over_each_other(clef, *meter) ||
                std::fabs(its->centre_y - on->centre_y) > SYSTEM_NEIGHBOUR * on->spacing) {
                continue;
            }
            own = own || its == on;
            beside = beside || its != on;
            surer_beside = surer_beside ||
                           (its != on && meter->score >= METER_SCORE && meter->score > clef.score);
        }
        dropped[i] = surer_beside || (own && beside);
    }
    size_t kept = 0;
    for (size_t i = 0; i < detections.size(); ++i) {
        if (!dropped[i]) {
            detections[kept++] = detections[i];
        }
    }
    detections.resize(kept);
}

} // namespace omr_core::lumerra::read
