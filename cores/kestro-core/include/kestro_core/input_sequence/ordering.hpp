#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestro_core/toolkit/context.hpp"

// Input in order: the toolkit hands each pass every raw event that arrived since the last
// one, while the kit's widgets expect a press and its release in separate passes. The
// `InputSequence` plugin holds raw events back per viewport and releases them in arrival
// order, ending each pass's batch right after the first event that matches one of its
// rules; the rest waits for the next pass, and the window keeps repainting until the
// queue is empty.
namespace kestro_core::input_sequence {

// A key pressed with any modifiers.
struct KeyRule {
    toolkit::Key key = toolkit::Key::Space;
    bool operator==(const KeyRule&) const = default;
};
// A key pressed with modifiers that match the pattern logically
// (`Modifiers::matches_logically`: extra Alt or Shift allowed, Ctrl and Command as given).
struct ShortcutRule {
    toolkit::Modifiers modifiers;
    toolkit::Key key = toolkit::Key::Space;
    bool operator==(const ShortcutRule&) const = default;
};
// A pointer button pressed.
struct PointerButtonRule {
    toolkit::PointerButton button = toolkit::PointerButton::Primary;
    bool operator==(const PointerButtonRule&) const = default;
};

using OrderingRule = std::variant<KeyRule, ShortcutRule, PointerButtonRule>;

// Whether `event` ends a batch under `rule`: a key press for a key or matching shortcut
// rule, a pointer-button press for a button rule. Releases, movement, wheel, text and
// everything else never do.
bool event_matches(const OrderingRule& rule, const toolkit::Event& event);

// One viewport's held-back events, oldest first, and the pass that last hooked them.
struct ViewportInputQueue {
    toolkit::Id viewport;
    std::optional<uint64_t> last_pass;
    std::deque<toolkit::Event> queue;
};

// The main window's viewport (one window is one viewport).
toolkit::Id main_viewport();

class InputSequence final : public toolkit::Plugin {
public:
    static constexpr std::string_view NAME = "Kestro ordered input";

    std::string_view name() const override { return NAME; }
    // Asks for another frame while the main viewport holds events back.
    void on_end_pass(toolkit::Context& ctx) override;
    // Reorders the pass's raw input for the main viewport.
    void hook_input(toolkit::Context& ctx, toolkit::RawInput& raw) override;

    // The reordering for one viewport in the pass numbered `pass`: a second call for the
    // same pass leaves `raw` untouched; otherwise `raw`'s events join the back of the
    // viewport's queue and the queue releases into `raw` up to and including the first
    // event that matches a rule (everything without rules). When events were held over
    // or are held back now, the pass's modifiers become those of the last released key or
    // pointer-button event.
    void hook_viewport_input(toolkit::Id viewport, uint64_t pass, toolkit::RawInput& raw);

    const std::vector<OrderingRule>& rules() const { return rules_; }
    void set_rules(std::span<const OrderingRule> rules);
    // The queue of a viewport, when one was made.
    const ViewportInputQueue* queue(toolkit::Id viewport) const;

private:
    std::vector<OrderingRule> rules_;
    std::unordered_map<toolkit::Id, ViewportInputQueue> queues_;
};

// The context's `InputSequence`, registered (without rules) when there is none.
toolkit::PluginHandle plugin_handle(toolkit::Context& ctx);

// Gives the plugin these rules, under its lock; an equal list leaves it untouched.
void set_ordering_rules(toolkit::Context& ctx, std::span<const OrderingRule> rules);

} // namespace kestro_core::input_sequence
