#pragma once

#include <optional>

#include "kestro_core/components/staff/notation_model.hpp"
#include "kestro_core/toolkit/color.hpp"

namespace score_core::model {
struct Part;
}
namespace kestro_core::theme {
struct Theme;
}
namespace kestro_core::toolkit {
class Painter;
}

// One frame of the staff view: the visible systems of a cached engraving, painted in
// engraving coordinates within the painter's clip rectangle.
namespace notation_core {
struct StaffEngraving;
}

namespace kestro_core::staff::paint {

// The colour at a fraction `f` of its opacity: the same colour, its alpha times f
// (premultiplied bytes).
toolkit::Color32 fade(toolkit::Color32 color, float f);

// The notation view's colours, from a theme.
struct StaffColors {
    toolkit::Color32 ink;             // text
    toolkit::Color32 ink_soft;        // text x 0.88
    toolkit::Color32 ink_arcs;        // text x 0.72
    toolkit::Color32 ink_marks;       // text x 0.8
    toolkit::Color32 ink_barline;     // text x 0.6
    toolkit::Color32 ink_heavy;       // text x 0.75
    toolkit::Color32 ink_faint;       // text x 0.4
    toolkit::Color32 bar_number;      // muted text
    toolkit::Color32 playhead_number; // accent strong
    toolkit::Color32 playhead_wash;   // accent soft x 0.24
    toolkit::Color32 cursor_glow;     // accent x 0.18
    toolkit::Color32 selection_wash;  // accent x 0.22

    static StaffColors of(const theme::Theme& theme);
};

// Draws the staves, signs, notes, marks, playhead and selection of every system that meets
// the painter's clip rectangle. `part` is the part shown (none when out of range).
void paint_staff(toolkit::Painter& painter, const NotationModel& model,
                 const score_core::model::Part* part,
                 const notation_core::StaffEngraving& engraving,
                 const std::optional<PlayheadBar>& playhead, const theme::Theme& theme);

} // namespace kestro_core::staff::paint
