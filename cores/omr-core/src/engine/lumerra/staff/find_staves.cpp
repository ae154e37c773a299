#include "omr_core/engine/lumerra/staff/find_staves.hpp"

#include "omr_core/engine/lumerra/order/orders.hpp"
#include "omr_core/engine/lumerra/staff/probe.hpp"

#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace omr_core::lumerra::staff {
namespace {

constexpr uint8_t SURE_INK = 96;      // darker is always ink
constexpr uint8_t SURE_PAPER = 177;   // lighter is always paper
constexpr uint8_t BRIGHT_PAPER = 185; // a neighbour brighter than this makes grey ink
constexpr int GREY_CONTRAST = 23;     // ... and so does one more than this much brighter
constexpr uint32_t STOP_CHECK_ROWS = 64;
constexpr size_t PROBE_REACH = 5;
constexpr size_t BRIDGED_GAP = 2;

// Columns [start, end) of one run of ink.
struct Run {
    size_t start = 0;
    size_t end = 0;
    size_t length() const { return end - start; }
};

// One line: a stretch of consecutive rows with a long run.
struct Line {
    size_t left = 0;
    size_t right = 0;
    float y = 0.0f;
};

using NeighbourRows = std::array<std::optional<std::span<const uint8_t>>, 2>;

// How the rows are read: as printed pages are, or with the allowances a photographed page
// needs (see find_staves).
enum class Reading : uint8_t { Strict, Tolerant };

// Marks the ink of `row` in `ink` (1 ink, 0 paper). Grey is ink beside bright paper or
// paper clearly brighter than itself. Read tolerantly, a pixel lighter than the grey bound is
// ink too when the paper beside it is clearly brighter still.
void mark_ink(std::span<const uint8_t> row, const NeighbourRows& neighbours, Reading reading,
              std::span<uint8_t> ink) {
    const uint8_t palest = reading == Reading::Tolerant ? 255 - GREY_CONTRAST : SURE_PAPER + 1;
    const bool has_neighbour = neighbours[0].has_value() || neighbours[1].has_value();
    const size_t last_column = row.empty() ? 0 : row.size() - 1;
    for (size_t x = 0; x < row.size(); ++x) {
        const uint8_t v = row[x];
        bool is_ink = v < SURE_INK;
        if (!is_ink && !has_neighbour) {
            is_ink = v <= SURE_PAPER;
        } else if (!is_ink && v < palest) {
            const std::array<size_t, 3> columns{x >= PROBE_REACH ? x - PROBE_REACH : 0, x,
                                                std::min(x + PROBE_REACH, last_column)};
            const uint8_t brightest = probe_max(neighbours, columns, 0);
            const bool brighter = brightest - v > GREY_CONTRAST;
            is_ink = v <= SURE_PAPER ? brightest > BRIGHT_PAPER || brighter : brighter;
        }
        ink[x] = is_ink ? 1 : 0;
    }
}

// The longest run of ink in `ink` (the first of equally long ones); (0, 0) without ink.
Run longest_run(std::span<const uint8_t> ink) {
    Run best;
    std::optional<size_t> start;
    size_t last_ink = 0;
    for (size_t x = 0; x < ink.size(); ++x) {
        if (ink[x] == 0) {
            continue;
        }
        if (start && x - last_ink - 1 > BRIDGED_GAP) {
            if (last_ink + 1 - *start > best.length()) {
                best = Run{*start, last_ink + 1};
            }
            start = x;
        } else if (!start) {
            start = x;
        }
        last_ink = x;
    }
    if (start && last_ink + 1 - *start > best.length()) {
        best = Run{*start, last_ink + 1};
    }
    return best;
}

// Five lines make a staff when their gaps agree with their mean spacing, the spacing is at
// least 2.5 and the columns they share are at least `min_length` long.
std::optional<Staff> staff_of(std::span<const Line, 5> lines, size_t min_length) {
    const float s = (lines[4].y - lines[0].y) * 0.25f;
    const float tolerance = s * 0.24f;
    for (size_t i = 0; i < 4; ++i) {
        const float gap = lines[i + 1].y - lines[i].y;
        if (!(std::abs(gap - s) <= tolerance)) {
            return std::nullopt;
        }
    }
    if (!(s >= 2.5f)) {
        return std::nullopt;
    }
    size_t left = 0;
    size_t right = SIZE_MAX;
    for (const Line& line : lines) {
        left = std::max(left, line.left);
        right = std::min(right, line.right);
    }
    const size_t extent = right > left ? right - left : 0;
    if (extent < min_length) {
        return std::nullopt;
    }
    return Staff{lines[2].y, s, static_cast<float>(left), static_cast<float>(right)};
}

// The line candidates of the page, top to bottom.
std::expected<std::vector<Line>, LumerraError>
line_bands(const page_core::PageImage& page, Reading reading, const page_core::StopFlag& stop) {
    const size_t w = page.width;
    const uint32_t h = page.height;
    const uint32_t g = std::clamp<uint32_t>(h / 180, 3, 8);
    const size_t min_length = std::max<size_t>(w / 7, 12);
    const std::span<const uint8_t> pixels(page.pixels);
    const auto row_at = [&](uint32_t y) { return pixels.subspan(size_t{y} * w, w); };

    std::vector<Line> lines;
    bool band_open = false;
    uint32_t band_first = 0; // first row of the open band
    Line band;
    const auto close_band = [&](uint32_t last_row) {
        band.y = static_cast<float>(uint64_t{band_first} + last_row) * 0.5f;
        lines.push_back(band);
        band_open = false;
    };
    // The ink of the rows around the one taken, each marked once: ink[(y + 1) % 3] holds row
    // y + 1 while row y is taken.
    std::array<std::vector<uint8_t>, 3> ink;
    std::vector<uint8_t> beside(w);
    const auto mark_row = [&](uint32_t y) {
        NeighbourRows neighbours;
        if (y >= g) {
            neighbours[0] = row_at(y - g);
        }
        if (uint64_t{y} + g < h) {
            neighbours[1] = row_at(y + g);
        }
        std::vector<uint8_t>& marks = ink[y % 3];
        marks.resize(w);
        mark_ink(row_at(y), neighbours, reading, marks);
    };
    if (h > 0) {
        mark_row(0);
    }
    for (uint32_t y = 0; y < h; ++y) {
        if (y % STOP_CHECK_ROWS == 0 && stop.is_requested()) {
            return std::unexpected(LumerraError{LumerraError::Stopped{}});
        }
        if (uint64_t{y} + 1 < h) {
            mark_row(y + 1);
        }
        std::span<const uint8_t> row_ink = ink[y % 3];
        if (reading == Reading::Tolerant) {
            // A line that is not quite level passes from row to row along its length: its
            // run is taken over the row and the rows beside it.
            std::copy(row_ink.begin(), row_ink.end(), beside.begin());
            const auto add_row = [&](uint32_t r) {
                const std::vector<uint8_t>& marks = ink[r % 3];
                for (size_t x = 0; x < w; ++x) {
                    beside[x] |= marks[x];
                }
            };
            if (y > 0) {
                add_row(y - 1);
            }
            if (uint64_t{y} + 1 < h) {
                add_row(y + 1);
            }
            row_ink = beside;
        }
        const Run run = longest_run(row_ink);
        if (run.length() >= min_length) {
            if (!band_open) {
                band_open = true;
                band_first = y;
                band = Line{run.start, run.end, 0.0f};
            } else {
                band.left = std::min(band.left, run.start);
                band.right = std::max(band.right, run.end);
            }
        } else if (band_open) {
            close_band(y - 1);
        }
    }
    if (band_open) {
        close_band(h - 1);
    }
    return lines;
}

std::vector<Staff> staves_of_lines(std::span<const Line> lines, size_t min_length) {
    std::vector<Staff> staves;
    size_t i = 0;
    while (i + 5 <= lines.size()) {
        if (const std::optional<Staff> found =
                staff_of(std::span<const Line, 5>(lines.data() + i, 5), min_length)) {
            staves.push_back(*found);
            i += 5;
        } else {
            i += 1;
        }
    }
    return staves;
}

} // namespace

// The page is read strictly first, as a printed page. A photographed page is seldom flat and
// its thin lines come out soft: a staff line that is not quite level leaves no long run in
// the row where it passes to the next, and a softened line can be paler than the grey bound,
// so a strict reading may miss lines and with them whole staves. The page is therefore also
// read tolerantly (pale ink counted, runs taken over three rows), and the staves only that
// reading finds, clear of every staff the strict one found, join them. A staff the strict
// reading found stands as it found it.
std::expected<std::vector<Staff>, LumerraError> find_staves(const page_core::PageImage& page,
                                                            const page_core::StopFlag& stop) {
    if (page.pixels.size() < size_t{page.width} * page.height) {
        throw EngineInvariantError("page pixels shorter than the page");
    }
    const size_t min_length = std::max<size_t>(page.width / 7, 12);
    auto strict = line_bands(page, Reading::Strict, stop);
    if (!strict) {
        return std::unexpected(std::move(strict.error()));
    }
    std::vector<Staff> staves = staves_of_lines(*strict, min_length);
    auto tolerant = line_bands(page, Reading::Tolerant, stop);
    if (!tolerant) {
        return std::unexpected(std::move(tolerant.error()));
    }
    const std::size_t strict_count = staves.size();
    for (const Staff& found : staves_of_lines(*tolerant, min_length)) {
        const bool clear =
            std::none_of(staves.begin(), staves.begin() + static_cast<std::ptrdiff_t>(strict_count),
                         [&](const Staff& s) {
                             const float reach = 2.0f * (s.spacing + found.spacing);
                             return std::abs(s.centre_y - found.centre_y) < reach;
                         });
        if (clear) {
            staves.push_back(found);
        }
    }
    std::stable_sort(staves.begin(), staves.end(), [](const Staff& a, const Staff& b) {
        return order::total_less(a.centre_y, b.centre_y);
    });
    return staves;
}

float median_spacing(std::span<const Staff> staves) {
    if (staves.empty()) {
        throw EngineInvariantError("median spacing of no staves");
    }
    std::vector<float> spacings;
    spacings.reserve(staves.size());
    for (const Staff& s : staves) {
        spacings.push_back(s.spacing);
    }
    std::stable_sort(spacings.begin(), spacings.end(), order::total_less);
    return spacings[spacings.size() / 2];
}

} // namespace omr_core::lumerra::staff
