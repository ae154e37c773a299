#include "omr_core/engine/lumerra/level/level_lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace omr_core::lumerra::level {
namespace {

// About this many strips of columns across the page, each at least MIN_STRIP_WIDTH wide.
constexpr uint32_t STRIPS = 40;
constexpr uint32_t MIN_STRIP_WIDTH = 8;
// Bands are a tenth of the page high, their centres a twentieth apart (each overlaps half of
// the next).
constexpr uint32_t BAND_DIVISIONS = 20;
// A stroke pixel: paper at least this much brighter both above and below it, looked for two
// to four rows away (lines up to about five rows thick).
constexpr int STROKE_CONTRAST = 24;
constexpr int STROKE_NEAR = 2;
constexpr int STROKE_FAR = 4;
// Staff spacings looked for, in rows.
constexpr uint32_t MIN_SPACING = 4;
constexpr uint32_t MAX_SPACING = 100;
// The spacing's autocorrelation peak against the zero lag, and against the lag of one and a
// half spacings (where staff lines fall between each other): below either, no staves.
constexpr double MIN_PERIOD_PEAK = 0.25;
constexpr double MIN_PEAK_OVER_OFFBEAT = 2.0;
// Shifts between strips are searched within this share of the spacing.
constexpr float SEARCH_SHARE = 0.45f;
// A pair of strips counts where the shifted profiles correlate at least this well.
constexpr double MIN_CORRELATION = 0.5;
// A band needs this many pairs of strips that agree (and at least a quarter of all pairs).
constexpr size_t MIN_PAIRS = 5;
// A pair whose shift lies further than this from the fitted slope (pixels, or three times
// the median miss) is left out of the fit.
constexpr float MIN_MISS = 0.75f;
// A band whose kept shifts still miss their fit by more than this (root mean square, pixels)
// is not a staff.
constexpr float MAX_FIT_MISS = 1.0f;
// A band bending further than this share of the page height is not believed.
constexpr float MAX_BEND_SHARE = 0.05f;
// A band whose strokes centre closer than this share of the page height to those of the band
// above it measured the same staves, and is left out.
constexpr float MIN_BAND_GAP = 0.025f;
// A band's pairs must reach across at least this share of the page (a staff does; a title
// or a line of text in the middle of the page does not).
constexpr double MIN_SPAN = 0.5;
// A band's strokes must repeat at the staff spacing: their correlation at the spacing at
// least this share of that at none, and this many times that at one and a half spacings.
constexpr double MIN_BAND_PERIOD = 0.3;
constexpr double MIN_BAND_PEAK_OVER_OFFBEAT = 1.5;
// Pages whose lines bend less than this (pixels, and this share of the staff spacing), once
// the tilt they share is taken out, are read as they are: staff finding reads a page turned a
// little as well as a level one, and lines that stray by less than a quarter of a spacing.
// Long thin beams sloping the same way can pass for a bend of two or three pixels on a clean
// page.
constexpr float MIN_BEND = 1.0f;
constexpr float MIN_BEND_SPACINGS = 0.25f;
// The share of the width on either side left out when the bend is weighed.
constexpr double CURVE_MARGIN = 0.08;

constexpr uint8_t PAPER = 255;

LumerraError stopped() {
    return {LumerraError::Stopped{}};
}

// The strips' column ranges and each strip's stroke profile, row by row.
struct StrokeProfiles {
    uint32_t strip_width = 0;
    uint32_t strips = 0;
    uint32_t rows = 0;
    std::vector<float> values;  // strips x rows, strip by strip
    std::vector<float> columns; // the same, each stroke pixel counted times its column

    const float* strip(uint32_t s) const { return values.data() + size_t{s} * rows; }
};

StrokeProfiles stroke_profiles(const page_core::PageImage& page) {
    const uint32_t w = page.width;
    const uint32_t h = page.height;
    StrokeProfiles profiles;
    profiles.strip_width = std::max(MIN_STRIP_WIDTH, w / STRIPS);
    profiles.strips = w / profiles.strip_width;
    profiles.rows = h;
    profiles.values.assign(size_t{profiles.strips} * h, 0.0f);
    profiles.columns.assign(size_t{profiles.strips} * h, 0.0f);
    const uint32_t used = profiles.strips * profiles.strip_width;
    std::vector<int> contrast(used);
    for (uint32_t y = static_cast<uint32_t>(STROKE_FAR); y + STROKE_FAR < h; ++y) {
        const uint8_t* row = page.pixels.data() + size_t{y} * w;
        const auto at = [&](int dy) { return row + static_cast<std::ptrdiff_t>(dy) * w; };
        for (uint32_t x = 0; x < used; ++x) {
            int above = 0;
            int below = 0;
            for (int d = STROKE_NEAR; d <= STROKE_FAR; ++d) {
                above = std::max<int>(above, at(-d)[x]);
                below = std::max<int>(below, at(d)[x]);
            }
            const int c = std::min(above, below) - int{row[x]};
            contrast[x] = c >= STROKE_CONTRAST ? c : 0;
        }
        for (uint32_t s = 0; s < profiles.strips; ++s) {
            int64_t sum = 0;
            int64_t moment = 0;
            for (uint32_t x = s * profiles.strip_width; x < (s + 1) * profiles.strip_width; ++x) {
                sum += contrast[x];
                moment += int64_t{contrast[x]} * x;
            }
            profiles.values[size_t{s} * h + y] = static_cast<float>(sum);
            profiles.columns[size_t{s} * h + y] = static_cast<float>(moment);
        }
    }
    return profiles;
}

// The staff spacing the strips' profiles repeat at, summed over the strips (each narrow
// enough that a bent line stays sharp in it); none where nothing repeats like staff lines.
std::optional<uint32_t> staff_spacing(const StrokeProfiles& profiles) {
    const uint32_t longest = std::min(MAX_SPACING, profiles.rows / 8);
    if (longest <= MIN_SPACING + 1) {
        return std::nullopt;
    }
    // Lags up to 1.5 x the longest spacing, for the off-beat check.
    const uint32_t lags = longest * 3 / 2 + 2;
    std::vector<double> sums(lags, 0.0);
    for (uint32_t s = 0; s < profiles.strips; ++s) {
        const float* p = profiles.strip(s);
        for (uint32_t lag = 0; lag < lags; ++lag) {
            double sum = 0.0;
            for (uint32_t y = 0; y + lag < profiles.rows; ++y) {
                sum += double{p[y]} * p[y + lag];
            }
            sums[lag] += sum;
        }
    }
    if (!(sums[0] > 0.0)) {
        return std::nullopt;
    }
    // Past the line's own width: where the correlation first falls below half.
    uint32_t from = MIN_SPACING;
    while (from < longest && sums[from] >= 0.5 * sums[0]) {
        ++from;
    }
    uint32_t best = from;
    for (uint32_t lag = from; lag <= longest; ++lag) {
        if (sums[lag] > sums[best]) {
            best = lag;
        }
    }
    const double offbeat = sums[std::min<uint32_t>(lags - 1, best * 3 / 2)];
    if (best >= longest || sums[best] < MIN_PERIOD_PEAK * sums[0] ||
        sums[best] < MIN_PEAK_OVER_OFFBEAT * offbeat) {
        return std::nullopt;
    }
    return best;
}

// The shift between two neighbouring strips over one band, and how well it aligns them.
struct PairShift {
    float position = 0.0f; // the column between the two strips' centres
    float shift = 0.0f;    // rows the lines fall from the left strip to the right one
    float weight = 0.0f;
};

// `base` rows are added to every shift tried (the right profile read between its rows).
std::optional<PairShift> pair_shift(const float* left, const float* right, uint32_t rows,
                                    uint32_t top, uint32_t bottom, int reach, float base) {
    double left_energy = 0.0;
    double right_energy = 0.0;
    for (uint32_t y = top; y < bottom; ++y) {
        left_energy += double{left[y]} * left[y];
        right_energy += double{right[y]} * right[y];
    }
    if (!(left_energy > 0.0) || !(right_energy > 0.0)) {
        return std::nullopt;
    }
    const double whole = std::floor(base);
    const double part = base - whole;
    const auto right_at = [&](int64_t r) -> double {
        return r >= 0 && r < int64_t{rows} ? right[r] : 0.0;
    };
    const auto correlation = [&](int d) {
        double sum = 0.0;
        for (uint32_t y = top; y < bottom; ++y) {
            const int64_t other = int64_t{y} + d + static_cast<int64_t>(whole);
            const double value = right_at(other) + part * (right_at(other + 1) - right_at(other));
            sum += double{left[y]} * value;
        }
        return sum;
    };
    std::vector<double> values(static_cast<size_t>(2 * reach + 1));
    for (int d = -reach; d <= reach; ++d) {
        values[static_cast<size_t>(d + reach)] = correlation(d);
    }
    const auto best = std::ranges::max_element(values);
    const auto index = static_cast<int>(best - values.begin());
    // A peak at the edge of the search lies beyond it, or is a line of another pair.
    if (index == 0 || index == 2 * reach) {
        return std::nullopt;
    }
    const double normalised = *best / std::sqrt(left_energy * right_energy);
    if (!(normalised >= MIN_CORRELATION)) {
        return std::nullopt;
    }
    const double before = values[static_cast<size_t>(index - 1)];
    const double after = values[static_cast<size_t>(index + 1)];
    const double curve = before - 2.0 * *best + after;
    const double offset = curve < 0.0 ? 0.5 * (before - after) / curve : 0.0;
    PairShift pair;
    pair.shift = static_cast<float>(base + index - reach + std::clamp(offset, -0.5, 0.5));
    pair.weight = static_cast<float>(normalised);
    return pair;
}

// Weighted least squares of shift = c0 + c1 u + c2 u^2 (degree terms) over the kept pairs.
std::array<double, 3> fit_slope(std::span<const PairShift> pairs, const std::vector<bool>& kept,
                                std::span<const double> u, int degree) {
    const int n = degree + 1;
    std::array<std::array<double, 4>, 3> m{};
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (!kept[i]) {
            continue;
        }
        const std::array<double, 3> basis{1.0, u[i], u[i] * u[i]};
        const double w = pairs[i].weight;
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                m[r][c] += w * basis[r] * basis[c];
            }
            m[r][3] += w * basis[r] * pairs[i].shift;
        }
    }
    // Gaussian elimination with partial pivoting on the n x n system.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r) {
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) {
                pivot = r;
            }
        }
        std::swap(m[col], m[pivot]);
        if (std::fabs(m[col][col]) < 1e-12) {
            return {0.0, 0.0, 0.0};
        }
        for (int r = 0; r < n; ++r) {
            if (r != col) {
                const double f = m[r][col] / m[col][col];
                for (int c = col; c < 4; ++c) {
                    m[r][c] -= f * m[col][c];
                }
            }
        }
    }
    std::array<double, 3> coefficients{};
    for (int r = 0; r < n; ++r) {
        coefficients[r] = m[r][3] / m[r][r];
    }
    return coefficients;
}

// One band's heights across the page from its pairs' shifts, or none where they do not make
// a believable staff.
std::optional<std::vector<float>> band_heights(std::span<const PairShift> pairs, size_t all_pairs,
                                               uint32_t width, uint32_t strip_width,
                                               uint32_t page_height) {
    if (pairs.size() < std::max(MIN_PAIRS, all_pairs / 4)) {
        return std::nullopt;
    }
    const double middle = width / 2.0;
    std::vector<double> u(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        u[i] = (pairs[i].position - middle) / width;
    }
    std::vector<bool> kept(pairs.size(), true);
    std::array<double, 3> c{};
    size_t count = pairs.size();
    for (int round = 0; round < 3; ++round) {
        const int degree = count >= 8 ? 2 : 1;
        c = fit_slope(pairs, kept, u, degree);
        std::vector<float> misses(pairs.size());
        std::vector<float> kept_misses;
        for (size_t i = 0; i < pairs.size(); ++i) {
            misses[i] = std::fabs(pairs[i].shift -
                                  static_cast<float>(c[0] + c[1] * u[i] + c[2] * u[i] * u[i]));
            if (kept[i]) {
                kept_misses.push_back(misses[i]);
            }
        }
        std::ranges::nth_element(kept_misses, kept_misses.begin() + kept_misses.size() / 2);
        const float limit = std::max(MIN_MISS, 3.0f * kept_misses[kept_misses.size() / 2]);
        count = 0;
        for (size_t i = 0; i < pairs.size(); ++i) {
            kept[i] = misses[i] <= limit;
            count += kept[i] ? 1 : 0;
        }
        if (count < MIN_PAIRS) {
            return std::nullopt;
        }
    }
    c = fit_slope(pairs, kept, u, count >= 8 ? 2 : 1);
    double square_miss = 0.0;
    double weights = 0.0;
    double u_low = 1.0;
    double u_high = -1.0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (kept[i]) {
            const double miss = pairs[i].shift - (c[0] + c[1] * u[i] + c[2] * u[i] * u[i]);
            square_miss += pairs[i].weight * miss * miss;
            weights += pairs[i].weight;
            u_low = std::min(u_low, u[i]);
            u_high = std::max(u_high, u[i]);
        }
    }
    if (!(std::sqrt(square_miss / weights) <= MAX_FIT_MISS) || !(u_high - u_low >= MIN_SPAN)) {
        return std::nullopt;
    }
    // The shifts are rows per strip; summed over columns from the middle they give the height.
    // Past the outermost pairs (and half a strip) the height holds.
    const double half_strip = 0.5 * strip_width / width;
    u_low -= half_strip;
    u_high += half_strip;
    const double rows_per_u = static_cast<double>(width) / strip_width;
    std::vector<float> heights(width);
    float largest = 0.0f;
    for (uint32_t x = 0; x < width; ++x) {
        const double v = std::clamp((x + 0.5 - middle) / width, u_low, u_high);
        const double height = rows_per_u * (c[0] * v + c[1] * v * v / 2.0 + c[2] * v * v * v / 3.0);
        heights[x] = static_cast<float>(height);
        largest = std::max(largest, std::fabs(heights[x]));
    }
    if (!(largest <= MAX_BEND_SHARE * page_height)) {
        return std::nullopt;
    }
    return heights;
}

// The column the strokes of strip s in rows [top, bottom) centre on: a staff that begins or
// ends inside a strip fills only part of it. The strip's middle where it holds none.
float strip_centre(const StrokeProfiles& profiles, uint32_t s, uint32_t top, uint32_t bottom) {
    double sum = 0.0;
    double weight = 0.0;
    const size_t from = size_t{s} * profiles.rows;
    for (uint32_t y = top; y < bottom; ++y) {
        sum += profiles.columns[from + y];
        weight += profiles.values[from + y];
    }
    return weight > 0.0 ? static_cast<float>(sum / weight)
                        : (static_cast<float>(s) + 0.5f) * static_cast<float>(profiles.strip_width);
}

// Whether the strokes of rows [top, bottom) repeat at the staff spacing, as a staff's lines do.
bool repeats_like_a_staff(const StrokeProfiles& profiles, uint32_t top, uint32_t bottom,
                          uint32_t spacing) {
    const auto correlation = [&](uint32_t lag) {
        double sum = 0.0;
        for (uint32_t s = 0; s < profiles.strips; ++s) {
            const float* p = profiles.strip(s);
            for (uint32_t y = top; y < bottom && y + lag < profiles.rows; ++y) {
                sum += double{p[y]} * p[y + lag];
            }
        }
        return sum;
    };
    const double none = correlation(0);
    const double at = correlation(spacing);
    return none > 0.0 && at >= MIN_BAND_PERIOD * none &&
           at >= MIN_BAND_PEAK_OVER_OFFBEAT * correlation(spacing * 3 / 2);
}

// The row the strokes of rows [top, bottom) centre on, over all strips.
float stroke_centre(const StrokeProfiles& profiles, uint32_t top, uint32_t bottom) {
    double sum = 0.0;
    double weight = 0.0;
    for (uint32_t s = 0; s < profiles.strips; ++s) {
        const float* p = profiles.strip(s);
        for (uint32_t y = top; y < bottom; ++y) {
            sum += double{p[y]} * y;
            weight += p[y];
        }
    }
    return weight > 0.0 ? static_cast<float>(sum / weight)
                        : 0.5f * static_cast<float>(top + bottom);
}

// Where row y falls between the bands: the band at or above it and the weight of the next.
std::pair<size_t, float> band_between(const LineBend& bend, float y) {
    const std::vector<float>& rows = bend.band_rows;
    if (y <= rows.front()) {
        return {0, 0.0f};
    }
    if (y >= rows.back()) {
        return {rows.size() - 1, 0.0f};
    }
    const auto next = std::ranges::upper_bound(rows, y);
    const auto band = static_cast<size_t>(next - rows.begin()) - 1;
    return {band, (y - rows[band]) / (rows[band + 1] - rows[band])};
}

} // namespace

float bend_at(const LineBend& bend, float x, float y) {
    if (bend.band_rows.empty() || bend.width == 0) {
        return 0.0f;
    }
    const float column = std::clamp(x, 0.0f, static_cast<float>(bend.width - 1));
    const auto x0 = static_cast<size_t>(column);
    const size_t x1 = std::min<size_t>(x0 + 1, bend.width - 1);
    const float fx = column - static_cast<float>(x0);
    const auto at = [&](size_t band) {
        const float* h = bend.heights.data() + band * bend.width;
        return h[x0] + fx * (h[x1] - h[x0]);
    };
    const auto [band, weight] = band_between(bend, y);
    if (weight == 0.0f) {
        return at(band);
    }
    return at(band) + weight * (at(band + 1) - at(band));
}

float largest_curve(const LineBend& bend) {
    const uint32_t w = bend.width;
    if (bend.band_rows.empty() || w < 2) {
        return 0.0f;
    }
    // Each band's tilt: the least-squares slope of its heights across the page.
    const double middle = (w - 1) / 2.0;
    double spread = 0.0;
    for (uint32_t x = 0; x < w; ++x) {
        spread += (x - middle) * (x - middle);
    }
    std::vector<double> tilts;
    for (size_t b = 0; b < bend.band_rows.size(); ++b) {
        const float* h = bend.heights.data() + b * w;
        double sum = 0.0;
        for (uint32_t x = 0; x < w; ++x) {
            sum += (x - middle) * h[x];
        }
        tilts.push_back(sum / spread);
    }
    std::ranges::nth_element(tilts, tilts.begin() + tilts.size() / 2);
    const double tilt = tilts[tilts.size() / 2];
    // Within the page's margins: past a staff's ends its heights hold where the tilt would
    // go on.
    const auto margin = static_cast<uint32_t>(CURVE_MARGIN * w);
    float largest = 0.0f;
    for (size_t b = 0; b < bend.band_rows.size(); ++b) {
        const float* h = bend.heights.data() + b * w;
        for (uint32_t x = margin; x + margin < w; ++x) {
            largest = std::max(largest, static_cast<float>(std::fabs(h[x] - tilt * (x - middle))));
        }
    }
    return largest;
}

float largest_bend(const LineBend& bend) {
    float largest = 0.0f;
    for (const float h : bend.heights) {
        largest = std::max(largest, std::fabs(h));
    }
    return largest;
}

std::expected<LineBend, LumerraError> measure_bend(const page_core::PageImage& page,
                                                   const page_core::StopFlag& stop) {
    if (stop.is_requested()) {
        return std::unexpected(stopped());
    }
    LineBend bend;
    bend.width = page.width;
    if (!page.holds_its_pixels() || page.height < BAND_DIVISIONS * MIN_SPACING) {
        return bend;
    }
    const StrokeProfiles profiles = stroke_profiles(page);
    if (profiles.strips < 2 * MIN_PAIRS) {
        return bend;
    }
    const std::optional<uint32_t> spacing = staff_spacing(profiles);
    if (!spacing) {
        return bend;
    }
    bend.spacing = static_cast<float>(*spacing);
    const int reach = std::max(1, static_cast<int>(SEARCH_SHARE * static_cast<float>(*spacing)));
    const uint32_t h = page.height;
    const size_t all_pairs = profiles.strips - 1;
    std::vector<float> rows;
    std::vector<std::vector<float>> bands;
    for (uint32_t b = 1; b < BAND_DIVISIONS; ++b) {
        if (stop.is_requested()) {
            return std::unexpected(stopped());
        }
        const uint32_t top = static_cast<uint32_t>(uint64_t{h} * (b - 1) / BAND_DIVISIONS);
        const uint32_t bottom = static_cast<uint32_t>(uint64_t{h} * (b + 1) / BAND_DIVISIONS);
        // The shifts between strips, first as they are, then again with each strip moved by
        // the heights found: the peak of a correlation read between rows leans towards the
        // nearest whole row, and summed over twenty strips that lean would leave the ends of
        // a sloping line a row or more off; near a shift of nothing it leans by nothing.
        // A shift is taken between the two strips' stroke centres and scaled to a strip's width.
        std::vector<float> centres(profiles.strips);
        for (uint32_t s = 0; s < profiles.strips; ++s) {
            centres[s] = strip_centre(profiles, s, top, bottom);
        }
        const auto heights_from = [&](const std::vector<float>* first) {
            std::vector<PairShift> pairs;
            for (uint32_t s = 0; s + 1 < profiles.strips; ++s) {
                const float apart = centres[s + 1] - centres[s];
                if (!(apart >= 0.25f * static_cast<float>(profiles.strip_width))) {
                    continue;
                }
                const auto height = [&](float x) {
                    return (*first)[std::min<size_t>(static_cast<size_t>(x), page.width - 1)];
                };
                const float base =
                    first != nullptr ? height(centres[s + 1]) - height(centres[s]) : 0.0f;
                auto pair = pair_shift(profiles.strip(s), profiles.strip(s + 1), h, top, bottom,
                                       reach, base);
                if (pair) {
                    pair->position = 0.5f * (centres[s] + centres[s + 1]);
                    pair->shift *= static_cast<float>(profiles.strip_width) / apart;
                    pairs.push_back(*pair);
                }
            }
            return band_heights(pairs, all_pairs, page.width, profiles.strip_width, h);
        };
        auto heights = heights_from(nullptr);
        if (heights) {
            if (auto refined = heights_from(&*heights)) {
                heights = std::move(refined);
            }
        }
        // The heights belong to the rows the band's strokes lie on, not to its middle: a staff
        // near the band's edge bends as the page does there. A band whose strokes centre
        // where the band above it did measured the same staves.
        const float row = stroke_centre(profiles, top, bottom);
        if (heights && (rows.empty() || row >= rows.back() + MIN_BAND_GAP * h) &&
            repeats_like_a_staff(profiles, top, bottom, *spacing)) {
            rows.push_back(row);
            bands.push_back(std::move(*heights));
        }
    }
    // A band that disagrees with both neighbours at a column (text or beams read as lines)
    // takes the middle of the three there; the first and last bands the middle of themselves
    // and their two nearest.
    bend.band_rows = rows;
    bend.heights.resize(bands.size() * page.width);
    for (size_t b = 0; b < bands.size(); ++b) {
        float* out = bend.heights.data() + b * page.width;
        if (bands.size() < 3) {
            std::ranges::copy(bands[b], out);
            continue;
        }
        const size_t middle = std::clamp<size_t>(b, 1, bands.size() - 2);
        for (uint32_t x = 0; x < page.width; ++x) {
            std::array<float, 3> three{bands[middle - 1][x], bands[middle][x],
                                       bands[middle + 1][x]};
            std::ranges::nth_element(three, three.begin() + 1);
            out[x] = three[1];
        }
    }
    return bend;
}

page_core::PageImage level_page(const page_core::PageImage& page, const LineBend& bend) {
    if (bend.band_rows.empty() || !page.holds_its_pixels()) {
        return page;
    }
    page_core::PageImage out;
    out.origin = page.origin;
    out.transform = page.transform;
    out.width = page.width;
    out.height = page.height;
    out.pixels.resize(size_t{page.width} * page.height); // every pixel is written below
    const uint32_t w = page.width;
    const int64_t h = page.height;
    std::vector<float> shift(w);
    for (uint32_t y = 0; y < page.height; ++y) {
        const auto [band, weight] = band_between(bend, static_cast<float>(y));
        const float* upper = bend.heights.data() + band * w;
        const float* lower = weight == 0.0f ? upper : upper + w;
        for (uint32_t x = 0; x < w; ++x) {
            shift[x] = upper[x] + weight * (lower[x] - upper[x]);
        }
        uint8_t* row = out.pixels.data() + size_t{y} * w;
        for (uint32_t x = 0; x < w; ++x) {
            const float from = static_cast<float>(y) + shift[x];
            const float floor = std::floor(from);
            const auto y0 = static_cast<int64_t>(floor);
            const float f = from - floor;
            const auto pixel = [&](int64_t r) -> float {
                return r >= 0 && r < h ? page.pixels[static_cast<size_t>(r) * w + x] : PAPER;
            };
            const float value = pixel(y0) + f * (pixel(y0 + 1) - pixel(y0));
            row[x] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
        }
    }
    return out;
}

std::expected<std::optional<LevelledPage>, LumerraError>
level_lines(const page_core::PageImage& page, const page_core::StopFlag& stop) {
    auto bend = measure_bend(page, stop);
    if (!bend) {
        return std::unexpected(std::move(bend.error()));
    }
    if (!(largest_curve(*bend) > std::max(MIN_BEND, MIN_BEND_SPACINGS * bend->spacing))) {
        return std::optional<LevelledPage>{};
    }
    LevelledPage levelled;
    levelled.page = level_page(page, *bend);
    levelled.bend = std::move(*bend);
    return std::optional<LevelledPage>{std::move(levelled)};
}

model::SourceRegion unlevel_region(const page_core::PageTransform& transform, const LineBend& bend,
                                   const model::SourceRegion& region) {
    const double source_w = transform.source_width;
    const double source_h = transform.source_height;
    const double scale = transform.scale;
    if (!(source_w > 0.0) || !(source_h > 0.0) || !(scale > 0.0)) {
        return region;
    }
    // The page's transform turns page pixels into the picture's: scaled back, moved by the
    // crop, and turned about the centres. Its inverse takes the region's centre to the page.
    const double angle =
        -static_cast<double>(transform.rotation_degrees) * std::numbers::pi / 180.0;
    const double cos_a = std::cos(angle);
    const double sin_a = std::sin(angle);
    const double sx = (region.x + region.width / 2.0) * source_w - source_w / 2.0;
    const double sy = (region.y + region.height / 2.0) * source_h - source_h / 2.0;
    const double fx = cos_a * sx + sin_a * sy + transform.frame_width / 2.0;
    const double fy = -sin_a * sx + cos_a * sy + transform.frame_height / 2.0;
    const double px = (fx - transform.crop_x) * scale;
    const double py = (fy - transform.crop_y) * scale;
    const double shift = bend_at(bend, static_cast<float>(px), static_cast<float>(py)) / scale;
    // A move down the page is a move along the turned column in the picture.
    const auto dx = static_cast<float>(-sin_a * shift / source_w);
    const auto dy = static_cast<float>(cos_a * shift / source_h);
    const auto unit = [](float v) { return std::isnan(v) ? v : std::clamp(v, 0.0f, 1.0f); };
    const float left = unit(region.x + dx);
    const float top = unit(region.y + dy);
    const float right = unit(region.x + region.width + dx);
    const float bottom = unit(region.y + region.height + dy);
    return model::SourceRegion{region.page, left, top, right - left, bottom - top};
}

void unlevel_regions(PageReading& reading, const page_core::PageTransform& transform,
                     const LineBend& bend) {
    for (ReadMeasure& measure : reading.measures) {
        for (ReadEvent& event : measure.events) {
            if (event.region) {
                event.region = unlevel_region(transform, bend, *event.region);
            }
        }
    }
}

} // namespace omr_core::lumerra::level
