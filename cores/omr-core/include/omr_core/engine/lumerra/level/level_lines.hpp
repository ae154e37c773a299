#pragma once

#include "omr_core/engine/lumerra/records.hpp"

#include "page_core/normalize/page_records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

// Levelling the staff lines of a photographed page. The whole page is deskewed before it
// reaches the engine, but a photographed page is seldom flat: perspective gives the staves
// near the top another slope than those near the bottom, and curved paper bows every line.
// Staff finding reads level rows (and slants of a degree or two), so it finds such staves
// short or not at all. The page is resampled along columns so that each staff line keeps,
// across the page, the row it has at the page's middle column.
namespace omr_core::lumerra::level {

// How far the lines bend. In each band of rows, the row a line reaches at each column minus
// the row it has at the middle column; between band centres the heights are interpolated
// linearly, and above the first band and below the last they hold. No bands: nothing bends.
struct LineBend {
    uint32_t width = 0;
    float spacing = 0.0f;         // the staff spacing the lines repeat at; 0 when none was seen
    std::vector<float> band_rows; // the centre row of each band, ascending
    std::vector<float> heights;   // band_rows.size() x width, band by band

    bool operator==(const LineBend&) const = default;
};

// A page resampled so that its lines are level, with the bend it was levelled by.
struct LevelledPage {
    page_core::PageImage page;
    LineBend bend;

    bool operator==(const LevelledPage&) const = default;
};

// The bend's height at column x (clamped to the page) and row y: where the line through
// (x, y) of the levelled page lies on the page, y + bend_at(x, y).
float bend_at(const LineBend& bend, float x, float y);

// The largest height, either way, over the whole page; 0 without bands.
float largest_bend(const LineBend& bend);

// The largest height left once the tilt the bands share (the median of their least-squares
// slopes) is taken out, within the page less 8 % of its width on either side (its margins):
// how far the lines bend apart from the page being turned a little.
float largest_curve(const LineBend& bend);

// Measures the bend from thin horizontal strokes (dark rows with paper a few rows above and
// below) summed in about 40 narrow strips of columns: in overlapping bands of a tenth of the
// page's height, the vertical shift that best aligns each strip with the next (searched within
// less than half a staff spacing, the spacing read from the strips' autocorrelation) is the
// lines' slope there. A quadratic slope across the page fitted robustly to those shifts and
// summed from the middle column gives each band's heights. Bands without enough strokes that
// agree, that reach across less than half the page, or that do not repeat at the spacing (no
// staff) are left out and take their neighbours' heights. A page without staff-like rows has
// no bands. The stop flag is read before each band: `Stopped` once it is set.
std::expected<LineBend, LumerraError> measure_bend(const page_core::PageImage& page,
                                                   const page_core::StopFlag& stop);

// The page resampled by the bend: out(x, y) = in(x, y + bend_at(x, y)), read linearly between
// rows and white past the top and bottom. Origin, transform and size are kept.
page_core::PageImage level_page(const page_core::PageImage& page, const LineBend& bend);

// The levelled page when the page's lines bend by more than a pixel and a quarter of the
// staff spacing somewhere, apart from a tilt they share; none when they do not (the page is
// read as it is: staff finding reads a page turned by a little, or lines that stray by less,
// as well as a level one, and resampling would only blur it).
std::expected<std::optional<LevelledPage>, LumerraError>
level_lines(const page_core::PageImage& page, const page_core::StopFlag& stop);

// A region read on the levelled page moved back to where it lies on the page the engine was
// given: its centre, mapped back to page pixels through `transform`, is moved by the bend
// there; each edge is then clamped to the source picture as regions are made.
model::SourceRegion unlevel_region(const page_core::PageTransform& transform, const LineBend& bend,
                                   const model::SourceRegion& region);

// Every event's region of a reading made on a levelled page moved back as above.
void unlevel_regions(PageReading& reading, const page_core::PageTransform& transform,
                     const LineBend& bend);

} // namespace omr_core::lumerra::level
