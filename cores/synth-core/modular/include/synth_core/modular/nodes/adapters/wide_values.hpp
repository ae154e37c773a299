#pragma once

#include "synth_core/modular/nodes/adapters/controls.hpp"
#include "synth_core/modular/nodes/laws/sample_hold_bank.hpp"

#include <cstdint>
#include <span>
#include <variant>

// The wide value family: the sample-hold, sample-hold bank, sequential switch and unit delay
// when the graph runs binary64 signals. Their states and outputs are binary64; their slots
// arrive as binary64 or binary32 values and act alike. Nothing per frame allocates.
namespace synth_core::modular::nodes {

struct WideSampleHold {
    double held = 0.0;
    bool trigger_high = false;

    bool operator==(const WideSampleHold&) const = default;
};

struct WideUnitDelay {
    double value = 0.0; // carried by the voice's render epochs

    bool operator==(const WideUnitDelay&) const = default;
};

struct WideValueNode {
    std::variant<WideSampleHold, SampleHoldBankNode, SequentialSwitch, WideUnitDelay> law;

    // `kind_code`'s low byte names the member (22 sample-hold, 23 bank, 28 switch, 30 unit
    // delay); a bank's channel count is its second byte. `connected(i)` tells whether input i
    // is cabled. Any other code ends the program.
    template <class Connected>
    static WideValueNode create(uint32_t kind_code, std::span<const float> parameters,
                                Connected connected) {
        switch (kind_code & 0xFF) {
        case 22:
            return {WideSampleHold{}};
        case 23:
            return {SampleHoldBankNode::create((kind_code >> 8) & 0xFF, connected)};
        case 28:
            return {SequentialSwitch::create(step_settings_from_values(parameters), connected(0),
                                             connected(1), connected(3))};
        case 30:
            return {WideUnitDelay{}};
        default:
            refuse_kind();
        }
    }

    // One frame: binary64 inputs and outputs, binary64 or binary32 slots.
    void render_binary64_params(std::span<const double> inputs, std::span<const double> parameters,
                                std::span<double> outputs) noexcept;
    void render_binary32_params(std::span<const double> inputs, std::span<const float> parameters,
                                std::span<double> outputs) noexcept;
    // The note start from the node's control values (`values64` when it has binary64 ones):
    // the bank clears every channel when slot 0 is on, the switch restarts from its settings
    // when slot 5 is on; the sample-hold and the unit delay keep their state.
    void start_note(std::span<const float> values, std::span<const double> values64) noexcept;
    // The voice's reset: held values, channels and the delayed value cleared, the switch
    // restarted from its settings.
    void reset_from_binary64(std::span<const double> values) noexcept;
    void reset_from_binary32(std::span<const float> values) noexcept;
    // The twin voice's state of the same member.
    void copy_checkpoint_from(const WideValueNode& other) noexcept;

    bool operator==(const WideValueNode&) const = default;

private:
    [[noreturn]] static void refuse_kind() noexcept;
};

} // namespace synth_core::modular::nodes
