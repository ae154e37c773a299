#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestro_core/toolkit/id.hpp"
#include "notation_core/staff_engraving.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The staff view's engraving, kept between frames in the toolkit's per-context memory and
// rebuilt only when the music, the view size or the zoom changes.
namespace kestro_core::staff {

// The engraving to draw and, when the zoom alone changed, the one it replaced.
struct EngravingLookup {
    std::shared_ptr<const notation_core::StaffEngraving> current;
    std::shared_ptr<const notation_core::StaffEngraving> previous;
};

// The memory slot of an area's engraving: the area's Id with "staff-engraving".
toolkit::Id engraving_slot(toolkit::Id area);

// The area's engraving for `request`: the stored one when nothing it was built from
// changed, else a new one (stored in its place).
EngravingLookup engraving(toolkit::Ui& area, const notation_core::EngravingRequest& request);
// The same for an area given by its Id.
EngravingLookup engraving(toolkit::Context& ctx, toolkit::Id area,
                          const notation_core::EngravingRequest& request);

} // namespace kestro_core::staff
