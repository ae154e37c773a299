/*
 * Samples and holds up to 32 channels per frame, with a clock, reset, gain and offset for each. A
 * node call decodes the parameter slots and inputs into per-channel records, `process_frame`
 * updates the bank and fills the results, and the node then packs these into a flat output list.
 * Between frames the bank remembers each channel's held value, clock level and reset level, plus
 * the global reset level and whether a first frame has run. Float and double rendering share one
 * template but store their held values separately.
 */
#include "synth_core/modular/nodes/laws/sample_hold_bank.hpp"

#include "base_core/check.hpp"

#include "base_core/arith.hpp"
#include <algorithm>
#include <cmath>

namespace synth_core::modular::nodes {

namespace {

constexpr float LIMIT = 1000000.0f;

// Comparisons only: a NaN bound leaves the value as it is.
using base_core::within;

using base_core::finite_or;

// A mode slot: truncated to 0..=255 (NaN as 0); above 4 taken as 0.
uint8_t hold_mode_of(float slot) noexcept {
    // Clamped before the cast, since converting a float outside the byte's range is undefined.
    const float whole = std::isnan(slot) ? 0.0f : within(std::trunc(slot), 0.0f, 255.0f);
    const auto mode = static_cast<uint8_t>(whole);
    return mode > 4 ? 0 : mode;
}

template <class Value>
SchmittTrigger::Edge schmitt_update(bool& high, Value input, bool connected, float threshold,
                                    float width) noexcept {
    if (!connected || !std::isfinite(input)) {
        // A disconnected or non-finite input drops the level without reporting a falling edge, so
        // it cannot trigger an edge capture. The next high input then counts as a fresh rising
        // edge.
        high = false;
        return {false, false, false};
    }
    const bool was = high;
    const Value t = threshold;
    const Value half = static_cast<Value>(width) / Value{2};
    if (!high && input >= t + half) {
        high = true;
    } else if (high && input < t - half) {
        high = false;
    }
    return {high && !was, !high && was, high};
}

} // namespace

SchmittTrigger::Edge SchmittTrigger::update(float input, bool connected, float threshold,
                                            float width) noexcept {
    return schmitt_update(high, input, connected, threshold, width);
}

SchmittTrigger::Edge SchmittTrigger::update(double input, bool connected, float threshold,
                                            float width) noexcept {
    return schmitt_update(high, input, connected, threshold, width);
}

SampleHoldBank SampleHoldBank::create(std::size_t channel_count) {
    base_core::check(channel_count >= 1 && channel_count <= SAMPLE_HOLD_CHANNELS,
                     "sample-hold bank needs 1 to 32 channels");
    SampleHoldBank bank;
    bank.channels.resize(channel_count);
    return bank;
}

namespace {

// The unnamed argument only selects the overload, giving `process_frame` the field of its own
// width. Writing one field leaves the other unchanged.
float& held_of(SampleHoldBank::Channel& channel, float) noexcept {
    return channel.held;
}
double& held_of(SampleHoldBank::Channel& channel, double) noexcept {
    return channel.held64;
}

// One frame of the bank's law in the width of `Value`.
template <class Value>
void process_frame(SampleHoldBank& bank, std::span<const SampleHoldBankChannelSettings> settings,
                   Value global_reset, bool global_reset_connected, bool enable,
                   std::span<const BasicSampleHoldChannelInput<Value>> inputs,
                   std::span<BasicSampleHoldChannelOutput<Value>> outputs) noexcept {
    base_core::check(inputs.size() <= bank.channels.size() && settings.size() >= inputs.size() &&
                         outputs.size() >= inputs.size(),
                     "sample-hold bank channel spans");
    const Value limit = LIMIT;
    const bool global_high = global_reset_connected && global_reset >= Value{0.5};
    // The global edge is worked out once, before the loop, so that all channels in the frame see
    // it even though `reset_high` is already updated.
    const bool global_edge = global_high && !bank.reset_high;
    bank.reset_high = global_high;
    for (std::size_t c = 0; c < inputs.size(); ++c) {
        SampleHoldBank::Channel& channel = bank.channels[c];
        Value& held = held_of(channel, Value{});
        const BasicSampleHoldChannelInput<Value>& in = inputs[c];
        SampleHoldBankChannelSettings s = settings[c];
        // Settings are cleaned in a local copy, which is then kept in the channel: a non-finite
        // threshold becomes 0.5 and a non-finite hysteresis 0.
        s.threshold = std::isfinite(s.threshold) ? within(s.threshold, -16.0f, 16.0f) : 0.5f;
        s.hysteresis = std::isfinite(s.hysteresis) ? within(s.hysteresis, 0.0f, 32.0f) : 0.0f;
        s.reset_value = finite_or(s.reset_value, 0.0f);
        channel.settings = s;

        // The trigger is updated even while capturing is disabled or a reset is due. An edge that
        // arrives then is used up and does not cause a late capture afterwards.
        const SchmittTrigger::Edge clock =
            channel.clock.update(in.clock, in.clock_connected, s.threshold, s.hysteresis);
        const bool own_high = in.reset_connected && in.reset >= Value{0.5};
        const bool own_edge = own_high && !channel.reset_high;
        channel.reset_high = own_high;
        // Resets act on rising edges, so a reset input that stays high does not keep the channel
        // pinned. The first frame counts as a reset too, which loads the reset values before
        // anything is output.
        const bool reset = global_edge || own_edge || !bank.initialised;
        if (reset) {
            held = within(static_cast<Value>(s.reset_value), -limit, limit);
        }

        bool capturing = false;
        // Modes 0 to 2 capture on the rising, falling or either edge; 3 and 4 follow the signal
        // for as long as the clock is high or low.
        switch (s.mode) {
        case 0:
            capturing = clock.rising;
            break;
        case 1:
            capturing = clock.falling;
            break;
        case 2:
            capturing = clock.rising || clock.falling;
            break;
        case 3:
            capturing = in.clock_connected && clock.level;
            break;
        case 4:
            // The connection test matters here because a disconnected clock reads as low and would
            // otherwise make the channel follow the signal all the time.
            capturing = in.clock_connected && !clock.level;
            break;
        default:
            break;
        }
        // A reset wins over a capture in the same frame, so the reset value stays for that frame.
        const bool captured = capturing && enable && !reset;
        // A non-finite signal leaves the old value in place, although `captured` is still reported
        // as true.
        if (captured && std::isfinite(in.signal)) {
            held = in.signal;
        }
        const Value gain = std::isfinite(s.gain) ? within(s.gain, -16.0f, 16.0f) : 1.0f;
        const Value offset = std::isfinite(s.offset) ? within(s.offset, -LIMIT, LIMIT) : 0.0f;
        BasicSampleHoldChannelOutput<Value>& out = outputs[c];
        out.held = held;
        // The limit applies to the mapped output; the captured signal in `held` is passed on
        // unlimited. A held 0.25 with gain 2 and offset 1 maps to 1.5.
        out.mapped = within(gain * held + offset, -limit, limit);
        out.captured = captured;
        out.tracking = captured && (s.mode == 3 || s.mode == 4);
    }
    // Set after the loop so that every channel handled in the first frame receives its reset.
    bank.initialised = true;
}

} // namespace

void SampleHoldBank::process_binary32(std::span<const SampleHoldBankChannelSettings> settings,
                                      float global_reset, bool global_reset_connected, bool enable,
                                      std::span<const SampleHoldChannelInput> inputs,
                                      std::span<SampleHoldChannelOutput> outputs) noexcept {
    process_frame<float>(*this, settings, global_reset, global_reset_connected, enable, inputs,
                         outputs);
}

void SampleHoldBank::process(std::span<const SampleHoldBankChannelSettings> settings,
                             double global_reset, bool global_reset_connected, bool enable,
                             std::span<const SampleHoldChannelInput64> inputs,
                             std::span<SampleHoldChannelOutput64> outputs) noexcept {
    process_frame<double>(*this, settings, global_reset, global_reset_connected, enable, inputs,
                          outputs);
}

namespace {

// The node's frame in the width of `Value`, its slots read as binary32 settings.
template <class Value, class Parameter>
void render_bank_node(SampleHoldBankNode& node, std::span<const Value> inputs,
                      std::span<const Parameter> parameters, std::span<Value> outputs) noexcept {
    SampleHoldBank& bank = node.bank;
    base_core::check(!parameters.empty(), "sample-hold bank needs its slots");
    // Slot 0 stands apart and each channel takes six slots after it, so 13 slots serve two
    // channels. The check above keeps the unsigned subtraction from wrapping on an empty span, and
    // a partial group is ignored.
    const std::size_t count = std::min(bank.channels.size(), (parameters.size() - 1) / 6);
    // Inputs 0 to 2 are the shared clock, global reset and enable, followed by signal, clock and
    // reset for each channel; channel 1 uses 6, 7 and 8.
    base_core::check(inputs.size() >= 3 + 3 * count, "sample-hold bank needs its channel inputs");
    const auto slot_of = [&](std::size_t i) { return static_cast<float>(parameters[i]); };
    std::array<SampleHoldBankChannelSettings, SAMPLE_HOLD_CHANNELS> settings{};
    std::array<BasicSampleHoldChannelInput<Value>, SAMPLE_HOLD_CHANNELS> frame{};
    std::array<BasicSampleHoldChannelOutput<Value>, SAMPLE_HOLD_CHANNELS> result{};
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t slot = 1 + 6 * c;
        // The mode is the first slot of the group but the last value in the initialiser, so the
        // slots are not passed in order.
        settings[c] = {slot_of(slot + 1), slot_of(slot + 2), slot_of(slot + 3),
                       slot_of(slot + 4), slot_of(slot + 5), hold_mode_of(slot_of(slot))};
        BasicSampleHoldChannelInput<Value>& in = frame[c];
        in.signal = inputs[3 + 3 * c];
        // A channel without its own clock follows the shared one on input 0. Resets have no such
        // fallback: without its own, a channel is given 0 and marked unconnected.
        in.clock = node.own_clock[c] ? inputs[4 + 3 * c] : inputs[0];
        in.reset_connected = node.own_reset[c];
        in.reset = node.own_reset[c] ? inputs[5 + 3 * c] : Value(0);
    }
    process_frame<Value>(bank, std::span(settings).first(count),
                         node.global_reset_connected ? inputs[1] : Value(0),
                         node.global_reset_connected, inputs[2] >= Value(0.5),
                         std::span<const BasicSampleHoldChannelInput<Value>>(frame).first(count),
                         std::span(result).first(count));
    bool any_captured = false;
    bool any_tracking = false;
    for (std::size_t c = 0; c < count; ++c) {
        any_captured = any_captured || result[c].captured;
        any_tracking = any_tracking || result[c].tracking;
    }
    if (outputs.size() >= 1) {
        outputs[0] = any_captured ? Value(1) : Value(0);
    }
    if (outputs.size() >= 2) {
        outputs[1] = any_tracking ? Value(1) : Value(0);
    }
    // The condition tests the last index of a channel's group, so a group that does not fit
    // completely is skipped. Channel 0 needs six outputs and channel 1 needs ten.
    for (std::size_t c = 0; c < count && 5 + 4 * c < outputs.size(); ++c) {
        outputs[2 + 4 * c] = result[c].held;
        outputs[3 + 4 * c] = result[c].mapped;
        outputs[4 + 4 * c] = result[c].captured ? Value(1) : Value(0);
        outputs[5 + 4 * c] = result[c].tracking ? Value(1) : Value(0);
    }
}

} // namespace

void SampleHoldBankNode::render(std::span<const float> inputs, std::span<const float> parameters,
                                std::span<float> outputs) noexcept {
    render_bank_node(*this, inputs, parameters, outputs);
}

void SampleHoldBankNode::render_binary64(std::span<const double> inputs,
                                         std::span<const float> parameters,
                                         std::span<double> outputs) noexcept {
    render_bank_node(*this, inputs, parameters, outputs);
}

// Double slots are narrowed to float while decoding, so settings have float precision here
// although the signals stay in double.
void SampleHoldBankNode::render_binary64(std::span<const double> inputs,
                                         std::span<const double> parameters,
                                         std::span<double> outputs) noexcept {
    render_bank_node(*this, inputs, parameters, outputs);
}

void SampleHoldBankNode::copy_state_from(const SampleHoldBankNode& other) noexcept {
    base_core::check(bank.channels.size() == other.bank.channels.size(),
                     "checkpoint sample-hold channel counts must match");
    // Copies into the elements already present rather than resizing, which is why the counts have
    // to match. The node's connection flags are copied as well, so the target also takes over the
    // source's wiring.
    std::copy(other.bank.channels.begin(), other.bank.channels.end(), bank.channels.begin());
    bank.reset_high = other.bank.reset_high;
    bank.initialised = other.bank.initialised;
    global_reset_connected = other.global_reset_connected;
    own_clock = other.own_clock;
    own_reset = other.own_reset;
}

void SampleHoldBank::clear() noexcept {
    for (Channel& channel : channels) {
        channel.held = 0.0f;
        channel.held64 = 0.0;
        channel.clock = {};
        channel.reset_high = false;
    }
    reset_high = false;
    // Makes the next frame act as a reset, so the zeros written above are replaced by the
    // configured reset values before a processed channel outputs anything.
    initialised = false;
}

} // namespace synth_core::modular::nodes
