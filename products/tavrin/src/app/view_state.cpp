/*
 * Builds the state of a new window; its startup dialog opens unless a path was given.
 */
#include "app/view_state.hpp"

namespace tavrin::app {

ViewState ViewState::at_start(kestro_core::theme::Appearance appearance, bool startup_path_given) {
    ViewState view;
    view.appearance = appearance;
    view.startup_open = !startup_path_given;
    return view;
}

} // namespace tavrin::app
