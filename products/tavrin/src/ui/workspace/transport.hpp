#pragma once

#include "app/frame_transaction.hpp"
#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include "tavrin_engine/domain/playback_clock.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit
namespace tavrin_engine::domain {
class DocumentSession;
struct ScoreDocument;
} // namespace tavrin_engine::domain

// The transport bar along the bottom of the main window (play or pause, stop, the time
// readout, the bar button, tempo and voice), and the Space and arrow keys that play, pause
// and step through bars without it.
namespace tavrin::ui::workspace {

using app::AudioState;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::PlaybackClock;

// Whether the open score can play now, and else why (an application catalog key; empty
// when there is no reason to show).
struct PlaybackReadiness {
    bool can_play = false;
    std::string_view reason_key;
    bool operator==(const PlaybackReadiness&) const = default;
};

// The number of bar passes of the open document's timeline (a bar heard twice through a
// repeat counts twice); 0 without a document.
uint64_t bar_pass_count(const DocumentSession& session);

// In order: no document, no reason; nothing to play, "footer.no_take"; no audio output,
// "footer.no_device"; audio running, can play; else "footer.opening_audio".
PlaybackReadiness playback_readiness(const DocumentSession& session, AudioState audio);
// The same for a document (none: no document).
PlaybackReadiness playback_readiness(const tavrin_engine::domain::ScoreDocument* document,
                                     AudioState audio);

// Stopped within 0.05 s of the end of a known length ("Play again").
bool clock_at_end(const PlaybackClock& clock);

// A playback time as minutes and seconds, each at least two digits ("62:05", "125:00"):
// whole seconds are the floor of a positive finite value (0 otherwise), saturating at the
// largest whole number.
std::string play_time_text(double seconds);

// The command of this frame's Space, Right and Left presses (without modifiers), taking the
// press that decides it; none when blocked, without a document, while a job runs or without
// bar passes (nothing taken then), and Space is left alone while the score cannot play.
std::optional<UiCommand> space_key_command(kestro_core::toolkit::Context& ctx,
                                           const DocumentSession& session, AudioState audio,
                                           bool blocked);

// The bar as a bottom panel of `area` (Id "tavrin_transport"): 40 px high with its controls
// and a 1 px border line along its top. Returns the panel's height.
float show_transport_bar(kestro_core::toolkit::Ui& area, const DocumentSession& session,
                         AudioState audio, app::ViewState& draft, std::vector<UiCommand>& commands);

inline constexpr float TRANSPORT_HEIGHT = 40.0f;

} // namespace tavrin::ui::workspace

namespace tavrin::ui::studio {

// The row inside the transport bar.
void show_transport_controls(kestro_core::toolkit::Ui& ui,
                             const tavrin_engine::domain::DocumentSession& session,
                             app::AudioState audio, app::ViewState& draft,
                             std::vector<UiCommand>& commands);

} // namespace tavrin::ui::studio
