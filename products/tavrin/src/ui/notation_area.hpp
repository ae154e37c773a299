#pragma once

#include "kestro_core/components/staff/interaction.hpp"
#include "kestro_core/components/staff/notation_model.hpp"
#include "kestro_core/components/staff/staff_view.hpp"
#include "kestro_core/toolkit/geometry.hpp"

#include <string_view>

namespace kestro_core::toolkit {
class Ui;
}

namespace tavrin::ui {

// The notation view inside a scroll area (both directions) keyed by `id`, filling
// `size` from the area's cursor; returns what the user did in the view.
kestro_core::staff::StaffEvent
show_notation_area(kestro_core::toolkit::Ui& ui, std::string_view id,
                   kestro_core::toolkit::Vec2 size, kestro_core::staff::NotationModel& model,
                   bool editable, const kestro_core::staff::NoteMenuCallback* note_menu = nullptr);

} // namespace tavrin::ui
