#pragma once

#include "kestro_core/components/staff/notation_model.hpp"
#include "kestro_core/theme/appearance.hpp"
#include "ui/ui_command.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The window's committed UI state, and the slot that one frame works in.
namespace tavrin::app {

// The committed UI state of the window; the frame works on a copy and writes it back at its
// end. Two states are equal when every field is; a NaN width is unequal to itself.
struct ViewState {
    std::optional<uint64_t> selected_bar;
    // Selection and editing state of the screens, named by the screens that use them.
    std::optional<uint64_t> screen_slot_1;
    std::optional<uint32_t> screen_slot_2;
    std::optional<uint64_t> screen_slot_3; // cleared when a check is located or a bar picked
    std::optional<uint32_t> screen_slot_4;
    std::optional<uint64_t> screen_slot_5; // cleared when the page set is put away
    std::optional<uint32_t> screen_slot_6;
    std::optional<std::string> bar_query;
    uint64_t voice = 0; // 0 piano, 1 soft piano, 2 guitar, 3 plucked string, 4 flute, 5 synth
    uint64_t shown_part = 0;
    uint32_t target_bpm = 120;
    float studio_width = 364.0f;
    float reference_width = 280.0f;
    uint16_t entry_voice = 1;
    uint16_t staff_zoom = 1000; // permille
    bool startup_open = true;
    bool notices_open = false;
    bool checks_open = false;
    bool studio_open = false;
    bool studio_pane = true;
    bool pages_compare = false;
    bool preferences_saved = true;
    bool settings_open = false;
    bool about_open = false;
    bool voice_dialog_open = false;
    bool clean_at_open = false;
    bool screen_flag = false;
    kestro_core::theme::Appearance appearance = kestro_core::theme::Appearance::Dark;
    uint8_t entry_staff = 1;
    kestro_core::staff::FollowRecord follow;
    std::optional<uint64_t> pages_total_seen;
    uint8_t studio_mode = 0; // 0 checks, 1 editor, 2 reference pages
    bool studio_scroll_reset = false;
    uint8_t check_filter = 0; // 0 open, 1 resolved, 2 all

    bool operator==(const ViewState&) const = default;

    // The state a new window starts with.
    static ViewState at_start(kestro_core::theme::Appearance appearance, bool startup_path_given);
};

using ui::UiCommand;
using ui::UiTag;

// One frame's transaction slot: the working draft (absent between frames) and the commands
// the screens queued, in order.
struct LogicalFrame {
    std::optional<ViewState> draft;
    std::vector<UiCommand> commands;
};

} // namespace tavrin::app
