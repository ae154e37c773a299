#pragma once

#include "kestro_core/components/button/busy.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// The kit's progress bar: its Id, the fill easing towards the progress over 0.14 s (none
// while busy), then the row and the bar drawn by `busy::show` in a child scope.
namespace kestro_core::progress {

inline constexpr float FILL_SECONDS = 0.14f;

// The bar's response (the strip the bar was drawn in).
toolkit::Response show(toolkit::Ui& ui, const components::ProgressSpec& spec);

} // namespace kestro_core::progress

namespace kestro_core::button {
// The framed progress bar under the name the buttons' callers know it by.
inline toolkit::Response show_filled(toolkit::Ui& ui, const components::ProgressSpec& spec) {
    return progress::show(ui, spec);
}
} // namespace kestro_core::button
