/*
 * Derives note durations from the beams visible in the page pixels. Symbols are first split into
 * stemmed heads and beam boxes; each head is then linked to its direct neighbours in the list, a
 * window of rows is chosen along its stem, and dark runs are counted beside the stem towards each
 * linked neighbour. The count selects the duration, stored under the head's peak rank. Heads
 * without a link or a usable count get no entry, so the caller's own value is not contradicted.
 */
#include "omr_core/engine/lumerra/beams/beam_durations.hpp"

#include "omr_core/engine/lumerra/beams/beam_candidates.hpp"

#include "base_core/arith.hpp"
#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace omr_core::lumerra::beams {
namespace {

constexpr float MIN_SPACING = 4.0f;
constexpr float STEM_INSET = 1.5f;
constexpr float SURE = 0.7f;
constexpr float UNLIKELY = 0.25f;
constexpr float TWO_STEMS = 0.45f;
constexpr float BEAM_SCORE = 0.45f;
// Pixels at or below the threshold count as ink; this value serves when the stem column has too
// little contrast to set its own.
constexpr uint8_t DEFAULT_INK = 140;
constexpr int OWN_THRESHOLD_CONTRAST = 35;
// From this score on, a single counted beam no longer yields a duration.
constexpr float CONFIDENT_FLAG = 0.85f;

enum class Stem { Down, Up };

struct Candidate {
    const Detection* symbol;
    Stem stem;
    float stem_x;
};

// The stem direction of a candidate, none for any other symbol.
std::optional<Stem> candidate_stem(const Detection& d) {
    if (d.grace || d.dots != 0 ||
        std::ranges::find(FLAGGED_HEADS, d.class_name) == FLAGGED_HEADS.end()) {
        return std::nullopt;
    }
    const auto [down, up, both] = d.stem_dist;
    // Written as a negation so that a NaN probability gives no stem.
    if (!(both < TWO_STEMS)) {
        return std::nullopt;
    }
    if (down >= SURE && up < UNLIKELY) {
        return Stem::Down;
    }
    if (up >= SURE && down < UNLIKELY) {
        return Stem::Up;
    }
    return std::nullopt;
}

// A position rounded half away from zero to an index: negative gives 0, NaN gives 0.
size_t idx(float v) {
    return static_cast<size_t>(base_core::round_to_u64(v));
}

// The lengths of one call, in binary32.
struct Lengths {
    float s;
    float gap_min;    // 0.4 s
    float gap_max;    // 3.5 s
    float beam_x;     // 0.5 s
    float beam_y;     // 0.4 s
    float clearance;  // 1.15 s
    float reach;      // 7.5 s
    float side_probe; // 0.35 s
    // The floor of 2 rows keeps single-row specks from counting on small staves: spacing 8 gives
    // 1.76, raised to 2, while spacing 20 gives 4.4, so a run needs 5 rows.
    float min_run;    // max(0.22 s, 2)

    explicit Lengths(float spacing)
        : s(spacing), gap_min(0.4f * spacing), gap_max(3.5f * spacing), beam_x(0.5f * spacing),
          beam_y(0.4f * spacing), clearance(1.15f * spacing), reach(7.5f * spacing),
          side_probe(0.35f * spacing), min_run(std::max(0.22f * spacing, 2.0f)) {}
};

// Reads a row-major greyscale page by column. It keeps a reference to the page's pixels, so the
// page must outlive it.
class PageColumns {
public:
    explicit PageColumns(const page_core::PageImage& page)
        : pixels_(page.pixels), width_(page.width), height_(page.height) {}

    uint32_t height() const { return height_; }
    bool has_pixels() const { return width_ > 0 && !pixels_.empty(); }

    // The column of x, capped at the last column.
    size_t column(float x) const { return std::min<size_t>(idx(x), width_ - 1); }

    // The ink threshold of the stem column over the window rows.
    uint8_t threshold(size_t column, size_t first, size_t last) const {
        if (!has_pixels()) {
            return DEFAULT_INK;
        }
        int lightest = -1;
        int darkest = 256;
        for (size_t row = first; row < last; ++row) {
            const size_t index = row * width_ + column;
            // The index grows with the row, so the first one past the data ends the scan.
            if (index >= pixels_.size()) {
                break;
            }
            lightest = std::max<int>(lightest, pixels_[index]);
            darkest = std::min<int>(darkest, pixels_[index]);
        }
        // Takes the middle between darkest and lightest when they differ by 35 or more: 20 and 200
        // give 110, while 10 and 30 fall back to 140. If no row was read, `lightest` is still -1
        // and the default applies.
        if (lightest >= 0 && lightest - darkest >= OWN_THRESHOLD_CONTRAST) {
            return static_cast<uint8_t>((darkest + lightest) / 2);
        }
        return DEFAULT_INK;
    }

    // The dark runs of at least `min_run` rows in the window at x.
    uint32_t lines_at(float x, size_t first, size_t last, uint8_t threshold, float min_run) const {
        // The negated test also turns away a NaN x, which would otherwise be read as column 0.
        if (width_ == 0 || !(x >= 0.0f)) {
            return 0;
        }
        const size_t col = column(x);
        uint32_t lines = 0;
        uint32_t run = 0;
        for (size_t row = first; row < last; ++row) {
            const size_t index = row * width_ + col;
            if (index >= pixels_.size()) {
                break;
            }
            if (pixels_[index] <= threshold) {
                ++run;
            } else {
                lines += static_cast<float>(run) >= min_run ? 1 : 0;
                run = 0;
            }
        }
        // A run still open at the window's end has met no light pixel to close it, so it is
        // counted here.
        return lines + (static_cast<float>(run) >= min_run ? 1 : 0);
    }

private:
    const std::vector<uint8_t>& pixels_;
    uint32_t width_;
    uint32_t height_;
};

} // namespace

bool is_beam_candidate(const Detection& symbol) {
    return candidate_stem(symbol).has_value();
}

BeamDurationMap beam_durations(const page_core::PageImage& page, const Staff& staff,
                               std::span<const Detection* const> symbols) {
    BeamDurationMap durations;
    if (staff.spacing < MIN_SPACING) {
        return durations;
    }
    const Lengths len(staff.spacing);
    std::vector<Candidate> candidates;
    std::vector<const Detection*> beams;
    for (const Detection* symbol : symbols) {
        if (const std::optional<Stem> stem = candidate_stem(*symbol)) {
            // The stem stands at the left edge of a head with its stem down and at the right edge
            // with it up, 1.5 pixels inside the box.
            const float stem_x =
                *stem == Stem::Down ? symbol->x1 + STEM_INSET : symbol->x2 - STEM_INSET;
            candidates.push_back({symbol, *stem, stem_x});
        } else if (symbol->class_name == "beam" && symbol->score >= BEAM_SCORE) {
            beams.push_back(symbol);
        }
    }
    if (candidates.size() < 2) {
        return durations;
    }
    const PageColumns columns(page);
    const auto height = static_cast<float>(columns.height());
    // Neighbours share a beam only if their stems point the same way and stand between 0.4 and 3.5
    // spacings apart: with spacing 10, a gap of 20 links and 40 does not. The gap is signed, so
    // the left head has to come first in `symbols`.
    const auto links = [&](const Candidate& left, const Candidate& right) {
        const float gap = right.stem_x - left.stem_x;
        return left.stem == right.stem && gap > len.gap_min && gap < len.gap_max;
    };

    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        const Candidate* previous =
            i > 0 && links(candidates[i - 1], c) ? &candidates[i - 1] : nullptr;
        const Candidate* next =
            i + 1 < candidates.size() && links(c, candidates[i + 1]) ? &candidates[i + 1] : nullptr;
        if (previous == nullptr && next == nullptr) {
            continue;
        }
        const bool up = c.stem == Stem::Up;
        const float centre = centre_y(*c.symbol);

        // The nearest beam over the stem, on its side of the head.
        const Detection* beam = nullptr;
        float nearest = 0.0f;
        for (const Detection* b : beams) {
            const float beam_centre = centre_y(*b);
            const bool over_stem = b->x1 - len.beam_x <= c.stem_x && c.stem_x <= b->x2 + len.beam_x;
            const bool stem_side = up ? beam_centre < centre : beam_centre > centre;
            const float distance = std::fabs(beam_centre - centre);
            // The strict comparison keeps the earlier box when two are equally near.
            if (over_stem && stem_side && (beam == nullptr || distance < nearest)) {
                beam = b;
                nearest = distance;
            }
        }

        // The window covers the beam box plus 0.4 spacing, cut off 1.15 spacings from the head's
        // centre so the head is not counted as a line. Without a box it runs from that cut to 7.5
        // spacings from the staff centre: with spacing 10, staff centre 180 and an upward stem
        // from a head at 200, from 105 to 188.5.
        float start = 0.0f;
        float end = 0.0f;
        if (beam != nullptr && up) {
            start = std::max(beam->y1 - len.beam_y, 0.0f);
            end = std::min(centre - len.clearance, beam->y2 + len.beam_y);
        } else if (beam != nullptr) {
            start = std::max(centre + len.clearance, beam->y1 - len.beam_y);
            end = std::min(height, beam->y2 + len.beam_y);
        } else if (up) {
            start = std::max(staff.centre_y - len.reach, 0.0f);
            end = std::max(centre - len.clearance, 0.0f);
        } else {
            start = centre + len.clearance;
            end = std::min(staff.centre_y + len.reach, height);
        }
        start = std::max(start, 0.0f);
        end = std::isnan(end) ? height : std::min(end, height);
        const size_t first = idx(start);
        const size_t last = idx(end);
        // Fewer than 3 rows cannot be judged. Adding to `first` avoids the wrap that last - first
        // would have when the window is reversed.
        if (last <= first + 2) {
            continue;
        }

        const uint8_t threshold =
            columns.threshold(columns.has_pixels() ? columns.column(c.stem_x) : 0, first, last);
        const auto count_towards = [&](const Candidate* other, float side_x) -> uint32_t {
            if (other == nullptr) {
                return 0;
            }
            // A line must also be present halfway to the neighbour before those beside the stem
            // are counted; a mark that ends short of the midpoint, as a flag does, adds nothing.
            const float midpoint = (other->stem_x + c.stem_x) / 2.0f;
            if (columns.lines_at(midpoint, first, last, threshold, len.min_run) == 0) {
                return 0;
            }
            return columns.lines_at(side_x, first, last, threshold, len.min_run);
        };
        // The fuller side wins: a head with 2 lines to its left and 1 to its right counts as 2 and
        // gets 120.
        const uint32_t beams_seen = std::max(count_towards(previous, c.stem_x - len.side_probe),
                                             count_towards(next, c.stem_x + len.side_probe));
        std::optional<uint32_t> duration;
        // A single line is weak evidence, so it yields to a confidently classified head. Counts of
        // 0 or above 3 leave the duration unset.
        if (beams_seen == 1 && c.symbol->score < CONFIDENT_FLAG) {
            duration = 240;
        } else if (beams_seen == 2) {
            duration = 120;
        } else if (beams_seen == 3) {
            duration = 60;
        }
        if (duration) {
            durations[c.symbol->peak_rank] = *duration;
        }
    }
    return durations;
}

} // namespace omr_core::lumerra::beams
