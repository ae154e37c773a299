/*
 * Runs small stateful control laws on double-precision signals: sample-and-hold, a bank of them, a
 * sequential switch and a unit delay. One variant, law, holds the active kind, and templates over
 * the parameter type serve float and double parameters with the same logic. Rendering, full reset
 * and note start are separate paths, because a note start clears state only where a control asks
 * for it.
 */
#include "synth_core/modular/nodes/adapters/wide_values.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::nodes {

namespace {

// This overload pair lets the templates below choose the matching settings reader from the
// parameter type alone.
StepSettings64 settings_of(std::span<const double> parameters) noexcept {
    return step_settings_from_values_f64(parameters);
}
StepSettings settings_of(std::span<const float> parameters) noexcept {
    return step_settings_from_values(parameters);
}

template <class Parameter>
void render_wide(WideValueNode& node, std::span<const double> inputs,
                 std::span<const Parameter> parameters, std::span<double> outputs) noexcept {
    if (auto* hold = std::get_if<WideSampleHold>(&node.law)) {
        base_core::check(inputs.size() >= 2 && !outputs.empty(), "sample-hold needs two inputs");
        // The input is captured only on a low-to-high crossing of 0.5, and the new value goes out
        // in the same call. The old latch must be tested before it is overwritten below; a NaN
        // trigger counts as low.
        const bool high = inputs[1] >= 0.5;
        if (high && !hold->trigger_high) {
            hold->held = inputs[0];
        }
        hold->trigger_high = high;
        outputs[0] = hold->held;
    } else if (auto* bank = std::get_if<SampleHoldBankNode>(&node.law)) {
        bank->render_binary64(inputs, parameters, outputs);
    } else if (auto* law = std::get_if<SequentialSwitch>(&node.law)) {
        base_core::check(inputs.size() >= 4 && parameters.size() >= 8,
                         "sequential switch needs four inputs and eight slots");
        // Settings are refreshed before the triggers are processed, so a changed setting already
        // applies to this step.
        law->refresh(settings_of(parameters));
        const SwitchStep step =
            law->update_triggers_binary64(inputs[0], inputs[1], inputs[3], inputs[2] >= 0.5);
        write_wide_switch_outputs(step, inputs, parameters, outputs);
    }
    // The unit delay's value is carried by the render epochs.
}

template <class Parameter>
void reset_wide(WideValueNode& node, std::span<const Parameter> values) noexcept {
    if (auto* hold = std::get_if<WideSampleHold>(&node.law)) {
        *hold = WideSampleHold{};
    } else if (auto* bank = std::get_if<SampleHoldBankNode>(&node.law)) {
        bank->bank.clear();
    } else if (auto* law = std::get_if<SequentialSwitch>(&node.law)) {
        base_core::check(values.size() >= 5, "sequential switch needs its step settings");
        law->restart(settings_of(values));
    } else {
        // The last branch assumes the only remaining alternative. With a further kind in the
        // variant, std::get would throw inside this noexcept function and end the program.
        std::get<WideUnitDelay>(node.law) = WideUnitDelay{};
    }
}

// A plain sample-and-hold and the unit delay keep their state across notes; the bank and the
// switch reset only when their reset slot, 0 or 5, is on.
template <class Parameter>
void start_wide(WideValueNode& node, std::span<const Parameter> values) noexcept {
    if (auto* bank = std::get_if<SampleHoldBankNode>(&node.law)) {
        base_core::check(!values.empty(), "sample-hold bank needs its reset switch");
        // Narrowing makes both parameter types agree at the threshold: a double of 0.49999999999
        // rounds to 0.5f and counts as on.
        if (static_cast<float>(values[0]) >= 0.5f) { // compared as binary32
            bank->bank.clear();
        }
    } else if (auto* law = std::get_if<SequentialSwitch>(&node.law)) {
        base_core::check(values.size() >= 6, "sequential switch needs its reset switch");
        if (static_cast<float>(values[5]) >= 0.5f) {
            law->restart(settings_of(values));
        }
    }
}

} // namespace

void WideValueNode::start_note(std::span<const float> values,
                               std::span<const double> values64) noexcept {
    // An empty double span selects the float values; otherwise the float ones are ignored.
    if (values64.empty()) {
        start_wide(*this, values);
    } else {
        start_wide(*this, values64);
    }
}

void WideValueNode::reset_from_binary64(std::span<const double> values) noexcept {
    reset_wide(*this, values);
}

void WideValueNode::reset_from_binary32(std::span<const float> values) noexcept {
    reset_wide(*this, values);
}

void WideValueNode::refuse_kind() noexcept {
    base_core::fail_check("compiled wide value family");
}

void WideValueNode::render_binary64_params(std::span<const double> inputs,
                                           std::span<const double> parameters,
                                           std::span<double> outputs) noexcept {
    render_wide(*this, inputs, parameters, outputs);
}

void WideValueNode::render_binary32_params(std::span<const double> inputs,
                                           std::span<const float> parameters,
                                           std::span<double> outputs) noexcept {
    render_wide(*this, inputs, parameters, outputs);
}

// Both nodes must hold the same kind, since the bank's state is copied into existing storage
// instead of replacing the whole variant.
void WideValueNode::copy_checkpoint_from(const WideValueNode& other) noexcept {
    base_core::check(law.index() == other.law.index(), "checkpoint wide value family");
    if (auto* bank = std::get_if<SampleHoldBankNode>(&law)) {
        bank->copy_state_from(std::get<SampleHoldBankNode>(other.law)); // into its own list
        return;
    }
    law = other.law;
}

} // namespace synth_core::modular::nodes
