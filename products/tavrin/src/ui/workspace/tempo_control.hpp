#pragma once

#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include <cstdint>
#include <vector>

namespace kestro_core::toolkit {
class Ui;
struct Response;
} // namespace kestro_core::toolkit
namespace kestro_core::i18n {
struct Catalog;
}
namespace tavrin_engine::domain {
class DocumentSession;
}

// The transport bar's tempo field: the tempo that sounds at the playhead, stepped, dragged
// or typed. A change writes the working draft's target tempo; the frame transaction hands it
// to the session after the frame.
namespace tavrin::ui::workspace {

// What the field works with in one pass.
struct TempoNumbers {
    // The tempo that sounds at the playhead with the target applied.
    uint32_t shown = 0;
    // The score's starting tempo, and the written tempo at the playhead (the starting tempo
    // where the tempo map gives none).
    float starting = 120.0f;
    float written_here = 120.0f;
    // The sounding range: the tempos targets 40 and 240 give here.
    uint32_t minimum = 40;
    uint32_t maximum = 240;
    bool operator==(const TempoNumbers&) const = default;
};

// The numbers of an open document's field for the draft's `target`.
TempoNumbers tempo_numbers(const tavrin_engine::domain::DocumentSession& session, uint32_t target);

// The target that makes `value` sound where the written tempo is `written_here`: starting x
// value / written here in 32-bit floating point, rounded half away from zero (negative and
// NaN give 0), then kept within 40..240.
uint32_t target_for_tempo(float starting, uint32_t value, float written_here);

// The field's size: min(128, available) wide but at least 84; 24 high, 28 with comfortable
// density.
struct TempoFieldSize {
    float width = 128.0f;
    float height = 24.0f;
    bool operator==(const TempoFieldSize&) const = default;
};
TempoFieldSize tempo_field_size(float available, bool comfortable);

// The field (Id "tavrin-tempo"); without a document, a disabled "— BPM" button.
void show_tempo_control(kestro_core::toolkit::Ui& ui,
                        const tavrin_engine::domain::DocumentSession& session,
                        app::ViewState& draft, std::vector<UiCommand>& commands);

} // namespace tavrin::ui::workspace
