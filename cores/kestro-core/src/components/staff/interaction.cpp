/*
 * Turns pointer input on an engraved staff into notes, bars, menu targets and pitch drags.
 * hit_note is the common base: the context menu picks its note with it and a press starts a drag
 * with it, after the engraving's origin has been subtracted from the point. The menu target and
 * the running drag live between frames in the context's temporary memory, in slots derived from
 * the response's id, so that id has to stay the same from frame to frame.
 */
#include "kestro_core/components/staff/interaction.hpp"

#include <algorithm>
#include <cmath>

#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/layout.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/timeline/timeline.hpp"

namespace kestro_core::staff {

using notation_core::placement::EngravedNote;
using toolkit::Vec2;

namespace {

constexpr const char* MENU_TARGET_SALT = "note-menu-target";
constexpr const char* PITCH_DRAG_SALT = "staff-pitch-drag";

// The stored menu target, with the engraving it was picked on.
struct StoredMenuTarget {
    // Weak, so that an open menu does not keep a replaced engraving alive. Once it has expired,
    // lock() gives null, which matches no live engraving.
    std::weak_ptr<const notation_core::StaffEngraving> engraving;
    NoteMenuTarget target;
};

// The lowest byte of glyph_kind is the open-head mark and the next one the stem mark: 0x0001 is an
// open head without a stem, 0x0101 one with a stem.
bool open_head_without_stem(const EngravedNote& note) {
    const uint32_t open = note.glyph_kind & 0xFFu;
    const uint32_t stem = (note.glyph_kind >> 8) & 0xFFu;
    return open != 0 && stem == 0;
}

// Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to a
// huge distance.
uint64_t distance(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

const EngravedNote* hit_note(std::span<const EngravedNote> notes, Vec2 point, float s) {
    const EngravedNote* best = nullptr;
    float best_distance = 0.0f;
    for (const EngravedNote& note : notes) {
        const float dx = point.x - note.head_x;
        const float dy = point.y - note.y;
        const float width = open_head_without_stem(note) ? 1.688f : 1.18f;
        // The head's half width plus a quarter space is the reach on each side. With s = 10 that
        // is 8.4 for a normal head and 10.94 for the wider open one, and 5.5 up or down for both.
        if (std::fabs(dx) > width * s * 0.5f + 0.25f * s || std::fabs(dy) > 0.55f * s) {
            continue;
        }
        const float d = dx * dx + dy * dy;
        // The strict comparison leaves the earlier note in place when two are equally near.
        if (best == nullptr || d < best_distance) {
            best = &note;
            best_distance = d;
        }
    }
    return best;
}

std::optional<uint64_t> bar_at(const EngravedNote* found,
                               std::span<const notation_core::placement::EngravedSystem> systems,
                               Vec2 point) {
    // A note that was hit decides the bar even if the point lies outside that bar's rectangle.
    if (found != nullptr) {
        return found->bar;
    }
    return layout::hit_bar_area(systems, point);
}

const score_core::timeline::BarSpan*
nearest_bar_pass(std::span<const score_core::timeline::BarSpan> played, uint64_t key,
                 uint64_t current) {
    const score_core::timeline::BarSpan* kept = nullptr;
    for (const auto& record : played) {
        if (record.measure_index != key) {
            continue;
        }
        if (kept == nullptr) {
            kept = &record;
            continue;
        }
        const uint64_t d_new = distance(record.bar_position, current);
        const uint64_t d_kept = distance(kept->bar_position, current);
        // On a tie the pass at or after the current one wins, whichever comes first in the list:
        // with passes at 2 and 6 and the current one at 4, the result is 6.
        if (d_new < d_kept ||
            (d_new == d_kept && kept->bar_position < current && record.bar_position >= current)) {
            kept = &record;
        }
    }
    return kept;
}

std::optional<uint64_t> bar_start_near_playhead(const BarView& bars, uint64_t index,
                                                std::optional<uint64_t> current_pass) {
    // Without played bars the written index is itself the answer and is not checked against
    // written_bars. Otherwise it is translated through the bar's measure_index to the position of
    // a pass, with a missing current pass counted as 0.
    if (!bars.played_bars) {
        return index;
    }
    if (index >= bars.written_bars.size()) {
        return std::nullopt;
    }
    const uint64_t key = bars.written_bars[index].measure_index;
    const auto* pass = nearest_bar_pass(*bars.played_bars, key, current_pass.value_or(0));
    if (pass == nullptr) {
        return std::nullopt;
    }
    return pass->bar_position;
}

std::optional<NoteMenuTarget>
note_context_menu(toolkit::Ui& ui, const toolkit::Response& response,
                  const std::shared_ptr<const notation_core::StaffEngraving>& engraving,
                  Vec2 origin, const BarView& bars, std::optional<uint64_t> current_pass,
                  uint64_t part, const NoteMenuCallback* callback) {
    toolkit::Context& ctx = ui.ctx();
    const toolkit::Id popup = response.id.with(NOTE_MENU_POPUP);
    const toolkit::Id slot = response.id.with(MENU_TARGET_SALT);
    const bool open = ctx.is_popup_open(popup);
    // close_popup takes no id, so the check that this very popup is open comes first. The stored
    // target is dropped in either case.
    const auto close = [&]() -> std::optional<NoteMenuTarget> {
        if (open && ctx.is_popup_open(popup)) {
            ctx.close_popup();
        }
        ctx.memory().remove_temp<StoredMenuTarget>(slot);
        return std::nullopt;
    };

    // Pick reads a new note under the pointer, on a long touch or secondary click. Load reuses the
    // stored target while the popup is open, including on frames with another kind of click.
    enum class Mode { Pick, Load };
    Mode mode = Mode::Load;
    if (response.long_touched) {
        mode = Mode::Pick;
    } else if (response.fake_primary_click ||
               std::any_of(response.clicked_by.begin(), response.clicked_by.end(),
                           [](bool b) { return b; })) {
        if (response.secondary_clicked()) {
            mode = Mode::Pick;
        } else if (!open) {
            return std::nullopt;
        }
    } else if (!open) {
        return std::nullopt;
    }

    NoteMenuTarget target;
    if (mode == Mode::Pick) {
        if (!response.interact_pointer_pos || !engraving) {
            return close();
        }
        const Vec2 point = *response.interact_pointer_pos - origin;
        const EngravedNote* note = hit_note(engraving->engraving.notes, point, engraving->space);
        if (note == nullptr) {
            return close();
        }
        target = {bar_start_near_playhead(bars, note->bar, current_pass), part, note->note};
    } else {
        const auto* stored = ctx.memory().get_temp_ptr<StoredMenuTarget>(slot);
        // A staff that was engraved anew since the pick closes the menu, because the stored note
        // belongs to the earlier engraving.
        if (stored == nullptr || stored->engraving.lock() != engraving) {
            return close();
        }
        target = stored->target;
    }
    if (callback == nullptr || !*callback) {
        return close();
    }
    // Later frames without a new pick load the target from here. It is removed again below if the
    // callback leaves the popup closed.
    if (mode == Mode::Pick) {
        ctx.memory().insert_temp(slot, StoredMenuTarget{engraving, target});
    }
    (*callback)(ui, response, target);
    if (!ctx.is_popup_open(popup)) {
        ctx.memory().remove_temp<StoredMenuTarget>(slot);
    }
    return target;
}

PointerSnapshot pointer_snapshot(const toolkit::Context& ctx) {
    const toolkit::PointerInfo& pointer = ctx.pointer();
    constexpr int PRIMARY = static_cast<int>(toolkit::PointerButton::Primary);
    PointerSnapshot s;
    s.press_origin = pointer.press_origin;
    s.input_flag = ctx.window().focused;
    s.primary_pressed = pointer.pressed[PRIMARY];
    s.primary_down = pointer.down[PRIMARY];
    s.position = pointer.pos;
    const auto& events = ctx.events();
    // Walks backwards to find the latest primary release of the frame. Its position replaces the
    // pointer's, so a drag ends where the button was let go.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        const auto* button = std::get_if<toolkit::PointerButtonEvent>(&*it);
        if (button != nullptr && button->button == toolkit::PointerButton::Primary &&
            !button->pressed) {
            s.primary_released = true;
            s.position = button->pos;
            break;
        }
    }
    return s;
}

// The hit test runs in the engraving's own coordinates, while the returned head centre has the
// origin added back and can be compared with pointer positions.
std::optional<std::pair<uint64_t, Vec2>>
begin_pitch_drag(const notation_core::StaffEngraving& engraving, Vec2 origin, Vec2 press) {
    const EngravedNote* note = hit_note(engraving.engraving.notes, press - origin, engraving.space);
    if (note == nullptr) {
        return std::nullopt;
    }
    return std::pair{note->note, Vec2{note->head_x, note->y} + origin};
}

// A press on a note creates the drag, each frame with the button down stores it again, and
// release, disabling, lost focus or a pinch removes it. The outcome tells the caller whether to
// show, commit or drop the change.
PitchDragOutcome pitch_drag(toolkit::Ui& ui, const toolkit::Response& response, bool enabled,
                            float step, const notation_core::StaffEngraving& engraving,
                            Vec2 origin) {
    toolkit::Context& ctx = ui.ctx();
    const toolkit::Id slot = response.id.with(PITCH_DRAG_SALT);
    const auto forget = [&] { ctx.memory().remove_temp<PitchDrag>(slot); };
    if (!enabled) {
        forget();
        return DragIdle{};
    }
    const PointerSnapshot snap = pointer_snapshot(ctx);
    if (!snap.input_flag || ctx.pinch_in_progress()) {
        forget();
        return DragCancelled{};
    }

    PitchDrag drag;
    // A press that misses every note also forgets a drag left in the slot, so it cannot be picked
    // up by the next frames.
    if (snap.primary_pressed && response.is_pointer_button_down_on && snap.press_origin) {
        const auto begun = begin_pitch_drag(engraving, origin, *snap.press_origin);
        if (!begun) {
            forget();
            return DragIdle{};
        }
        drag = PitchDrag{begun->first, *snap.press_origin, begun->second, false, false};
    } else if (const auto* stored = ctx.memory().get_temp_ptr<PitchDrag>(slot)) {
        drag = *stored;
    } else {
        return DragIdle{};
    }

    const auto& events = ctx.events();
    const bool escape = std::any_of(events.begin(), events.end(), [](const toolkit::Event& e) {
        const auto* k = std::get_if<toolkit::KeyEvent>(&e);
        return k != nullptr && k->pressed && k->key == toolkit::Key::Escape &&
               k->modifiers.is_none();
    });
    // The mark is stored with the drag, so the rest of the hold stays cancelled and the release
    // commits nothing.
    if (escape) {
        ctx.consume_key(toolkit::Key::Escape);
        drag.cancelled = true;
    }

    int steps = 0;
    if (snap.position && step > 0.0f) {
        // y grows downwards, so moving up gives positive steps: a press at 100, the pointer at 88
        // and a step of 5 give 2.4, rounded to 2. The clamp keeps the count within the int8_t used
        // on commit.
        const float raw = std::round((drag.press.y - snap.position->y) / step);
        steps = static_cast<int>(std::clamp(raw, -127.0f, 127.0f));
    }
    // Once set, this stays set. Dragging away and back to the start therefore ends as cancelled on
    // release, not as an idle click.
    if (steps != 0) {
        drag.moved = true;
    }

    if (snap.primary_released) {
        forget();
        if (steps == 0 || drag.cancelled) {
            if (drag.moved || drag.cancelled) {
                return DragCancelled{};
            }
            return DragIdle{};
        }
        return DragCommitted{static_cast<int8_t>(steps), drag.note};
    }
    if (snap.primary_down) {
        ctx.memory().insert_temp(slot, drag);
        if (drag.cancelled) {
            return DragCancelled{};
        }
        if (!drag.moved) {
            return DragIdle{};
        }
        // The second point is the head's centre moved by whole steps, not the raw pointer: a
        // centre at 100 with 2 steps of 5 gives 90.
        return DragMoving{drag.centre,
                          {drag.centre.x, drag.centre.y - static_cast<float>(steps) * step}};
    }
    // Reached when the button is neither down nor seen released in this frame's events.
    forget();
    if (drag.moved || drag.cancelled) {
        return DragCancelled{};
    }
    return DragIdle{};
}

} // namespace kestro_core::staff
