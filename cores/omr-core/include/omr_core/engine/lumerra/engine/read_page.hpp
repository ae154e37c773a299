#pragma once

#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/symbols.hpp"
#include "omr_core/engine/lumerra/ties/ties.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

namespace page_core {
class StopFlag;
struct PageImage;
} // namespace page_core

namespace omr_core::lumerra::detect {
struct DetectorSessions;
}

// Reading one page end to end: staves, symbols at a scale chosen from the staff spacing,
// systems, the context model, measures and ties, read again at other scales when the bars do
// not add up.
namespace omr_core::lumerra::engine {

class LumerraModels;

// The reading of one pass with the tie arcs it found.
struct PassReading {
    PageReading reading;
    std::vector<ties::TieCandidate> ties;

    bool operator==(const PassReading&) const = default;
};

// The detector's input size for the page (its longer side in the detector's input): the
// longer side x factor / spacing / 32, rounded to the nearest integer (ties to even) and
// saturated to u32 (NaN gives 0), clamped to 20..=128, times 32.
uint32_t model_input_size(const page_core::PageImage& page, float spacing, float factor);

// The input size of a page without staves: 2048, or 1120 for a page at least three times
// as wide as high.
uint32_t unstaffed_input_size(const page_core::PageImage& page);

// Stopped once the flag is set.
std::expected<void, LumerraError> reading_control(const page_core::StopFlag& stop);

// The page's final reading: passes at up to three scales merged, ties linked and the bars
// checked (page note 16 counts the bars that do not fill their meter). A page whose staff
// lines bend (a photographed page) is read levelled, its regions moved back onto `page`; a
// page whose lines are level is read as it is, as is a levelled page that could not be read.
// A pixel buffer shorter than width x height is Unreadable "invalid grayscale page"; a page
// without staves and almost no ink is NoStaff; a poisoned lock is Failed. The detector lock
// is held for each reading of the page and released on every outcome.
std::expected<PageReading, LumerraError> read_page(LumerraModels& models,
                                                   const page_core::PageImage& page,
                                                   uint64_t page_index,
                                                   const page_core::StopFlag& stop);

// One pass at input size `target`; `detector` is the models' detector, whose lock the caller
// holds. The merged staves are read first, then the pixel staves, then those of the bar boxes.
std::expected<PassReading, LumerraError>
read_pass(LumerraModels& models, detect::DetectorSessions& detector,
          const page_core::PageImage& page, uint64_t page_index, std::span<const Staff> staves,
          uint32_t target, const page_core::StopFlag& stop);

// The second half of a pass for one staff list: systems, the context model (under its lock),
// measures and tie candidates.
std::expected<PassReading, LumerraError>
read_with_staves(LumerraModels& models, const page_core::PageImage& page, uint64_t page_index,
                 std::span<const Detection> detections, std::span<const Staff> staves,
                 const page_core::StopFlag& stop);

// The passes of a page once its staves are known: the first at the size of factor 10.6, then
// retries at 9.8 and 11.5 until the reading fits, each merged in, or taking the reading's place
// where it found another number of bars, with fewer bars that show a barline missed or stray
// and no more misfits; then ties and the bar check. `pass` reads one pass at an input size.
using PassReader = std::function<std::expected<PassReading, LumerraError>(uint32_t target)>;
std::expected<PageReading, LumerraError> read_passes(const page_core::PageImage& page,
                                                     std::span<const Staff> staves,
                                                     const page_core::StopFlag& stop,
                                                     const PassReader& pass);

// The fallback between staff lists of one pass: the merged staves, then the pixel staves
// when they differ, then the bar-box staves (page note 13 when a list other than the pixel
// staves' count was read). A refusal for the page's layout (systems of three staves or more)
// on the pixel staves ends the fallback; on the merged staves only the pixel staves are tried
// after it. `read` reads the page with one staff list.
using StavesReader =
    std::function<std::expected<PassReading, LumerraError>(std::span<const Staff> staves)>;
std::expected<PassReading, LumerraError> read_staff_lists(std::span<const Staff> pixel,
                                                          std::span<const Staff> measure,
                                                          std::span<const Staff> merged,
                                                          const StavesReader& read);

} // namespace omr_core::lumerra::engine
