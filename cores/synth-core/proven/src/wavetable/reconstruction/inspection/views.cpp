/*
 * Looks up the curve of frame f in mip m of the template's read grid, returning null for an
 * unusable rate, an empty template handle or an index out of range.
 */
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"

#include <cmath>

namespace synth_core::wavetable::reconstruction {

const dsp_core::periodic::FrameCurve*
WavetableGeometry::frame_cells(const WavetableGeometry& geometry, uint64_t m, uint64_t f) noexcept {
    if (!std::isfinite(geometry.rate) || !(geometry.rate > 0.0) || geometry.wavetable.is_null()) {
        return nullptr;
    }
    const auto& grid = geometry.wavetable->read_view.grid;
    if (m >= grid.size() || f >= grid[m].size()) {
        return nullptr;
    }
    return &grid[m][f];
}

} // namespace synth_core::wavetable::reconstruction
