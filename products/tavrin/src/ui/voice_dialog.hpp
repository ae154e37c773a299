#pragma once

#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include "kestro_core/icons/icon.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The voice the score is played with: the transport bar's voice button and the dialog of
// six voices it opens. Choosing a voice closes the dialog and pushes `SetVoice`.
namespace tavrin::ui {

struct VoiceRow {
    std::string_view name_key;
    kestro_core::icons::Icon icon = kestro_core::icons::Icon::None;
    std::string_view hint_key;
};

// The voices in index order (0 piano .. 5 synth).
inline constexpr std::array<VoiceRow, 6> VOICE_ROWS = {{
    {"voice.piano", kestro_core::icons::Icon::PianoKeys, "voice.piano_hint"},
    {"voice.soft", kestro_core::icons::Icon::PianoKeys, "voice.soft_hint"},
    {"voice.guitar", kestro_core::icons::Icon::MusicNotes, "voice.guitar_hint"},
    {"voice.plucked", kestro_core::icons::Icon::MusicNotes, "voice.plucked_hint"},
    {"voice.flute", kestro_core::icons::Icon::Waveform, "voice.flute_hint"},
    {"voice.synth", kestro_core::icons::Icon::SlidersHorizontal, "voice.synth_hint"},
}};

// The dialog's rows, one full-width button per voice with 6 px between them, the one of
// `voice` selected (none above 5), everything at `opacity`. Returns the voice clicked.
std::optional<uint8_t> show_voice_rows(kestro_core::toolkit::Ui& ui, uint64_t voice, float opacity);

// The voice dialog (Id "tavrin-sound") while `ViewState::voice_dialog_open` is set; its rows
// fade in under "rows". A chosen voice clears the flag and pushes `SetVoice`; the close
// button, Escape and the backdrop only clear the flag.
void show_voice_dialog(kestro_core::toolkit::Context& ctx, app::ViewState& draft,
                       std::vector<UiCommand>& commands);

} // namespace tavrin::ui

namespace tavrin::ui::workspace {

// The transport bar's voice button: the current voice's name (index above 5: piano), drawn
// selected while the dialog is open; a click opens the dialog. Pushes no command.
void show_voice_button(kestro_core::toolkit::Ui& ui, app::ViewState& draft);

} // namespace tavrin::ui::workspace
