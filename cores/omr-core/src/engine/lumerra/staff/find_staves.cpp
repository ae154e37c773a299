#include "omr_core/engine/lumerra/staff/find_staves.hpp"

#include "omr_core/engine/lumerra/order/orders.hpp"
#include "omr_core/engine/lumerra/staff/probe.hpp"

#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>

namespace omr_core::lumerra::staff {
namespace {

constexpr uint8_t SURE_INK = 96;      // darker is always ink
constexpr uint8_t SURE_PAPER = 177;   // lighter is always paper
constexpr uint8_t BRIGHT_PAPER = 185; // a neighbour brighter than this makes grey ink
constexpr int GREY_CONTRAST = 23;     // ... and so does one more than this much brighter
constexpr uint32_t STOP_CHECK_ROWS = 64;
constexpr size_t PROBE_REACH = 5;
// Read faintly, a pixel is ink when the paper beside it is brighter by more than this.
constexpr int FAINT_CONTRAST = 10;
constexpr size_t FAINT_MIN_WIDTH = 256;     // the narrowest page read faintly
constexpr float FAINT_REACH_FURTHER = 2.0f; // spacings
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

// How the rows are read: as printed pages are, with the allowances a photographed page
// needs, or as a faint photograph's rows averaged along their length are (see find_staves).
enum class Reading : uint8_t { Strict, Tolerant, Faint };

// Marks the ink of `row` in `ink` (1 ink, 0 paper). Grey is ink beside bright paper or
// paper clearly brighter than itself. Read tolerantly, a pixel lighter than the grey bound is
// ink too when the paper beside it is clearly brighter still.
void mark_ink(std::span<const uint8_t> row, const NeighbourRows& neighbours, Reading reading,
              std::span<uint8_t> ink) {
    const uint8_t palest = reading == Reading::Strict ? SURE_PAPER + 1 : 255 - GREY_CONTRAST;
    const int contrast = reading == Reading::Faint ? FAINT_CONTRAST : GREY_CONTRAST;
    // A faint reading's columns are already as wide as the averaged stretch of a row.
    const size_t probe_reach = reading == Reading::Faint ? 1 : PROBE_REACH;
    const bool has_neighbour = neighbours[0].has_value() || neighbours[1].has_value();
    const size_t last_column = row.empty() ? 0 : row.size() - 1;
    for (size_t x = 0; x < row.size(); ++x) {
        const uint8_t v = row[x];
        bool is_ink = v < SURE_INK;
        if (!is_ink && !has_neighbour) {
            is_ink = v <= SURE_PAPER;
        } else if (!is_ink && v < palest) {
            const std::array<size_t, 3> columns{x >= probe_reach ? x - probe_reach : 0, x,
                                                std::min(x + probe_reach, last_column)};
            const uint8_t brightest = probe_max(neighbours, columns, 0);
            const bool brighter = brightest - v > contrast;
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

// The slopes, in degrees, along which the tolerant reading reads the page, in the order they
// are tried: level first, then slanted, since the staves of a page photographed at a slant
// keep slopes of their own after the page is deskewed as a whole, up to a degree or so apart
// from top to bottom.
constexpr std::array<float, 13> SLANTS{0.0f,  -0.25f, 0.25f,  -0.5f, 0.5f,  -0.75f, 0.75f,
                                       -1.0f, 1.0f,   -1.25f, 1.25f, -1.5f, 1.5f};

// Page rows a row slanted by `degrees` falls per column to the right.
double slope_of(float degrees) {
    return std::tan(static_cast<double>(degrees) * std::numbers::pi / 180.0);
}

// Grows the band of line rows that a row with `run` extends, or closes it when the run is
// short: the rows are fed top to bottom, `close` once after the last.
class BandScan {
public:
    explicit BandScan(size_t min_length) : min_length_(min_length) {}

    void row(uint32_t y, Run run) {
        if (run.length() >= min_length_) {
            if (!open_) {
                open_ = true;
                first_ = y;
                band_ = Line{run.start, run.end, 0.0f};
            } else {
                band_.left = std::min(band_.left, run.start);
                band_.right = std::max(band_.right, run.end);
            }
        } else if (open_) {
            close(y - 1);
        }
    }

    void close(uint32_t last_row) {
        if (open_) {
            band_.y = static_cast<float>(uint64_t{first_} + last_row) * 0.5f;
            lines_.push_back(band_);
            open_ = false;
        }
    }

    std::vector<Line> take() { return std::move(lines_); }

private:
    size_t min_length_;
    bool open_ = false;
    uint32_t first_ = 0; // first row of the open band
    Line band_;
    std::vector<Line> lines_;
};

// Marks the ink of every row of the page, row by row, handing each row's marks and the
// marks of the rows beside it to `take(y, above, row, below)` (above and below empty at the
// page's edges). Ends with `Stopped` when the flag is set.
template <typename Take>
std::expected<void, LumerraError> mark_rows(const page_core::PageImage& page, Reading reading,
                                            const page_core::StopFlag& stop, Take take) {
    const size_t w = page.width;
    const uint32_t h = page.height;
    const uint32_t g = std::clamp<uint32_t>(h / 180, 3, 8);
    const std::span<const uint8_t> pixels(page.pixels);
    const auto row_at = [&](uint32_t y) { return pixels.subspan(size_t{y} * w, w); };
    // The ink of the rows around the one taken, each marked once: ink[(y + 1) % 3] holds row
    // y + 1 while row y is taken.
    std::array<std::vector<uint8_t>, 3> ink;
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
        const std::span<const uint8_t> none;
        take(y, y > 0 ? std::span<const uint8_t>(ink[(y - 1) % 3]) : none,
             std::span<const uint8_t>(ink[y % 3]),
             uint64_t{y} + 1 < h ? std::span<const uint8_t>(ink[(y + 1) % 3]) : none);
    }
    return {};
}

// The line candidates of a page read strictly, top to bottom.
std::expected<std::vector<Line>, LumerraError>
strict_bands(const page_core::PageImage& page, size_t min_length, const page_core::StopFlag& stop) {
    BandScan scan(min_length);
    auto marked = mark_rows(page, Reading::Strict, stop,
                            [&](uint32_t y, std::span<const uint8_t>, std::span<const uint8_t> row,
                                std::span<const uint8_t>) { scan.row(y, longest_run(row)); });
    if (!marked) {
        return std::unexpected(std::move(marked.error()));
    }
    scan.close(page.height > 0 ? page.height - 1 : 0);
    return scan.take();
}

// The page's ink read tolerantly, one byte a pixel: a line that is not quite level passes
// from row to row along its length, so each row holds the ink of the rows beside it too.
std::expected<std::vector<uint8_t>, LumerraError>
tolerant_ink(const page_core::PageImage& page, Reading reading, const page_core::StopFlag& stop) {
    const size_t w = page.width;
    std::vector<uint8_t> ink(w * page.height);
    auto marked = mark_rows(page, reading, stop,
                            [&](uint32_t y, std::span<const uint8_t> above,
                                std::span<const uint8_t> row, std::span<const uint8_t> below) {
                                uint8_t* out = ink.data() + size_t{y} * w;
                                std::copy(row.begin(), row.end(), out);
                                for (const std::span<const uint8_t> beside : {above, below}) {
                                    for (size_t x = 0; x < beside.size(); ++x) {
                                        out[x] |= beside[x];
                                    }
                                }
                            });
    if (!marked) {
        return std::unexpected(std::move(marked.error()));
    }
    return ink;
}

// The page narrowed `reach` times, each pixel the mean of the pixels of its row within `reach`
// of the column it stands for (fewer at the row's ends): a level line keeps its depth while
// the grain of a photograph evens out, and a line's rows are read in a fraction of the time.
page_core::PageImage averaged_along_rows(const page_core::PageImage& page, size_t reach) {
    const size_t w = page.width;
    const size_t narrow = (w + reach - 1) / reach;
    std::vector<uint8_t> pixels(narrow * page.height);
    std::vector<uint32_t> sums(w + 1);
    for (size_t y = 0; y < page.height; ++y) {
        const uint8_t* row = page.pixels.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            sums[x + 1] = sums[x] + row[x];
        }
        uint8_t* out = pixels.data() + y * narrow;
        for (size_t c = 0; c < narrow; ++c) {
            const size_t x = c * reach;
            const size_t from = x >= reach ? x - reach : 0;
            const size_t to = std::min(x + reach + 1, w);
            const auto count = static_cast<uint32_t>(to - from);
            out[c] = static_cast<uint8_t>((sums[to] - sums[from] + count / 2) / count);
        }
    }
    return page_core::PageImage::make(page.origin, std::move(pixels), static_cast<uint32_t>(narrow),
                                      page.height);
}

// The line candidates of tolerantly read ink along rows that fall `slope` page rows a column
// to the right (a negative slope rises), top to bottom. A line's y is where it crosses the
// page's middle column.
std::expected<std::vector<Line>, LumerraError> slanted_bands(std::span<const uint8_t> ink, size_t w,
                                                             uint32_t h, double slope,
                                                             size_t min_length,
                                                             const page_core::StopFlag& stop) {
    // Columns [start, end) whose pixels lie `shift` rows below the slanted row's middle.
    struct Segment {
        size_t start;
        size_t end;
        int64_t shift;
    };
    const double middle = static_cast<double>(w) * 0.5;
    std::vector<Segment> segments;
    for (size_t x = 0; x < w; ++x) {
        const auto shift =
            static_cast<int64_t>(std::lround((static_cast<double>(x) + 0.5 - middle) * slope));
        if (segments.empty() || segments.back().shift != shift) {
            segments.push_back(Segment{x, x + 1, shift});
        } else {
            segments.back().end = x + 1;
        }
    }
    BandScan scan(min_length);
    std::vector<uint8_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        if (y % STOP_CHECK_ROWS == 0 && stop.is_requested()) {
            return std::unexpected(LumerraError{LumerraError::Stopped{}});
        }
        for (const Segment& segment : segments) {
            const int64_t source = int64_t{y} + segment.shift;
            uint8_t* out = row.data() + segment.start;
            const size_t count = segment.end - segment.start;
            if (source < 0 || source >= int64_t{h}) {
                std::fill_n(out, count, uint8_t{0});
            } else {
                std::copy_n(ink.data() + static_cast<size_t>(source) * w + segment.start, count,
                            out);
            }
        }
        scan.row(y, longest_run(row));
    }
    scan.close(h > 0 ? h - 1 : 0);
    return scan.take();
}

// The columns lines [first, first + 5) cover between them, counted once a line.
size_t reach_of_five(std::span<const Line> lines, size_t first) {
    size_t reach = 0;
    for (size_t i = first; i < first + 5; ++i) {
        reach += lines[i].right - lines[i].left;
    }
    return reach;
}

// The staves of the line candidates, top to bottom. Long beams or an ending's bracket just
// above a staff, as far from its top line and from each other as the lines are apart, make
// five even lines with the staff's upper lines; the staff's own five lines then also make
// one, reaching further across the page (a beam spans a few notes, a staff's lines the whole
// system). Of the fives that share lines, the one whose lines reach furthest is taken. The
// lines are compared one by one, not by the stretch all five share: a staff line's run can
// break where a chord's heads or a beam crowd it, and then what it shares with the others is
// no longer than what a bracket's fives share.
std::vector<Staff> staves_of_lines(std::span<const Line> lines, size_t min_length) {
    const auto staff_at = [&](size_t i) {
        return i + 5 <= lines.size()
                   ? staff_of(std::span<const Line, 5>(lines.data() + i, 5), min_length)
                   : std::nullopt;
    };
    std::vector<Staff> staves;
    size_t i = 0;
    while (i + 5 <= lines.size()) {
        std::optional<Staff> found = staff_at(i);
        if (!found) {
            i += 1;
            continue;
        }
        size_t first = i;
        for (size_t next = i + 1; next < first + 5; ++next) {
            const std::optional<Staff> other = staff_at(next);
            if (other && reach_of_five(lines, next) > reach_of_five(lines, first)) {
                found = other;
                first = next;
            }
        }
        staves.push_back(*found);
        i = first + 5;
    }
    return staves;
}

// Whether two readings found one staff: the same middle line and spacing, within a tenth of
// the spacing.
bool same_staff(const Staff& a, const Staff& b) {
    const float tenth = 0.1f * std::min(a.spacing, b.spacing);
    return std::abs(a.centre_y - b.centre_y) <= tenth && std::abs(a.spacing - b.spacing) <= tenth;
}

// The spacing most of the staves the readings found agree with (within a quarter), the
// smaller of equally supported ones; a real staff is found by several readings alike.
float common_spacing(std::span<const std::vector<Staff>> readings) {
    std::vector<float> spacings;
    for (const std::vector<Staff>& reading : readings) {
        for (const Staff& staff : reading) {
            spacings.push_back(staff.spacing);
        }
    }
    std::stable_sort(spacings.begin(), spacings.end(), order::total_less);
    float best = 0.0f;
    size_t best_support = 0;
    for (const float spacing : spacings) {
        const auto support =
            static_cast<size_t>(std::ranges::count_if(spacings, [spacing](float other) {
                return std::abs(other - spacing) <= 0.25f * spacing;
            }));
        if (support > best_support) {
            best = spacing;
            best_support = support;
        }
    }
    return best;
}

// The staves of a page's ink read as `reading` reads it (tolerantly or faintly), level and then
// along each slant in turn: one list of staves a slant. Each of the page's columns stands for
// `column_width` columns of the page the staves are placed on.
std::expected<std::vector<std::vector<Staff>>, LumerraError>
slanted_readings(const page_core::PageImage& page, Reading reading, size_t min_length,
                 size_t column_width, const page_core::StopFlag& stop) {
    auto ink = tolerant_ink(page, reading, stop);
    if (!ink) {
        return std::unexpected(std::move(ink.error()));
    }
    const double middle = static_cast<double>(page.width) * 0.5;
    std::vector<std::vector<Staff>> readings;
    for (const float slant : SLANTS) {
        const double slope = slope_of(slant) * static_cast<double>(column_width);
        auto lines = slanted_bands(*ink, page.width, page.height, slope, min_length, stop);
        if (!lines) {
            return std::unexpected(std::move(lines.error()));
        }
        std::vector<Staff> found = staves_of_lines(*lines, min_length);
        // A slanted staff is placed where it crosses the middle of its own extent.
        for (Staff& staff : found) {
            const double across = (static_cast<double>(staff.left) + staff.right) * 0.5 - middle;
            staff.centre_y += static_cast<float>(across * slope);
            staff.left *= static_cast<float>(column_width);
            staff.right *= static_cast<float>(column_width);
        }
        readings.push_back(std::move(found));
    }
    return readings;
}

} // namespace

// The page is read strictly first, as a printed page. A photographed page is seldom flat and
// its thin lines come out soft: a staff line that is not quite level leaves no long run in
// the row where it passes to the next, and a softened line can be paler than the grey bound,
// so a strict reading may miss lines and with them whole staves. The page is therefore also
// read tolerantly (pale ink counted, runs taken over three rows), level and then along rows
// slanted a little either way, since each staff of a photographed page keeps a slope of its
// own. A dim photograph's lines can lie barely below its paper, under grain as strong as
// they are: the page is read once more the same way with each row averaged along its length
// and a smaller contrast counted as ink. The staves only those readings find, clear of every
// staff found before them, join the strict ones. A staff found before keeps its place and
// spacing, and reaches as far as any reading finds its lines reaching: the strict reading
// ends a grey line where note heads lie above and below it (a chord of a second on the line),
// since it looks there for the line's contrast with paper, and the rows beside the line's
// carry it on. Five bands that are no staff's lines can be evenly spaced by chance: the lines
// of different staves run together, or beams and stems read along a slant. Such a "staff" is
// far wider or narrower than the page's staves: a staff is kept only when its spacing is
// within half to twice the spacing most of the staves found agree with.
std::expected<std::vector<Staff>, LumerraError> find_staves(const page_core::PageImage& page,
                                                            const page_core::StopFlag& stop) {
    if (page.pixels.size() < size_t{page.width} * page.height) {
        throw EngineInvariantError("page pixels shorter than the page");
    }
    const size_t w = page.width;
    const size_t min_length = std::max<size_t>(w / 7, 12);
    auto strict = strict_bands(page, min_length, stop);
    if (!strict) {
        return std::unexpected(std::move(strict.error()));
    }
    // Every reading's staves: strict first, then tolerant and faint, each level, then by slant.
    std::vector<std::vector<Staff>> readings{staves_of_lines(*strict, min_length)};
    auto tolerant = slanted_readings(page, Reading::Tolerant, min_length, 1, stop);
    if (!tolerant) {
        return std::unexpected(std::move(tolerant.error()));
    }
    // A page too narrow to average along its rows has no faint reading.
    const size_t reach = std::clamp<size_t>(w / 200, 3, 12);
    auto faint = w >= FAINT_MIN_WIDTH
                     ? slanted_readings(averaged_along_rows(page, reach), Reading::Faint,
                                        std::max<size_t>(min_length / reach, 1), reach, stop)
                     : std::vector<std::vector<Staff>>{};
    if (!faint) {
        return std::unexpected(std::move(faint.error()));
    }
    readings.insert(readings.end(), std::make_move_iterator(tolerant->begin()),
                    std::make_move_iterator(tolerant->end()));
    const size_t first_faint = readings.size();
    // Averaging carries a line's ink up to `reach` columns past either of its ends.
    for (std::vector<Staff>& reading : *faint) {
        for (Staff& staff : reading) {
            staff.left += static_cast<float>(reach);
            staff.right -= static_cast<float>(reach);
        }
        std::erase_if(reading, [min_length](const Staff& staff) {
            return !(staff.right - staff.left >= static_cast<float>(min_length));
        });
        readings.push_back(std::move(reading));
    }
    const float common = common_spacing(readings);
    const auto is_staff = [common](const Staff& candidate) {
        return candidate.spacing >= 0.5f * common && candidate.spacing <= 2.0f * common;
    };
    std::vector<Staff> staves;
    std::ranges::copy_if(readings.front(), std::back_inserter(staves), is_staff);
    const auto clear_of_staves = [&](const Staff& found) {
        return std::ranges::none_of(staves, [&](const Staff& s) {
            const float apart = 2.0f * (s.spacing + found.spacing);
            return std::abs(s.centre_y - found.centre_y) < apart;
        });
    };
    for (size_t r = 1; r < readings.size(); ++r) {
        for (const Staff& found : readings[r]) {
            if (!is_staff(found)) {
                continue;
            }
            if (clear_of_staves(found)) {
                staves.push_back(found);
                continue;
            }
            // The same staff found again reaches as far as its lines reach in either reading.
            // A faint reading places a line's ends only to within the stretch it averages, so
            // it carries a staff on only where it finds it reaching well further.
            const bool faint_reading = r >= first_faint;
            for (Staff& s : staves) {
                if (!same_staff(s, found)) {
                    continue;
                }
                const float margin = faint_reading ? FAINT_REACH_FURTHER * s.spacing : 0.0f;
                if (found.left < s.left - margin) {
                    s.left = found.left;
                }
                if (found.right > s.right + margin) {
                    s.right = found.right;
                }
            }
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
