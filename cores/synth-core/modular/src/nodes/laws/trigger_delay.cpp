/*
 * Delays triggers on up to 32 lanes and turns them into pulses of a set width, counted in frames.
 * The node unpacks its slots and inputs into lane records, process detects edges, arms lanes and
 * advances their countdowns, and the node packs the results into its outputs. A lane is idle,
 * pending (delay running) or pulsing. Coupling decides whether lanes act alone, all follow lane 0,
 * or start one another in a chain. Countdowns and edge detectors persist, so each process call is
 * one frame.
 */
#include "synth_core/modular/nodes/laws/trigger_delay.hpp"

#include "synth_core/modular/nodes/laws/function_generator.hpp"

#include "base_core/check.hpp"

#include "base_core/arith.hpp"
#include <algorithm>
#include <cmath>

namespace synth_core::modular::nodes {

namespace {

// Comparisons only: a NaN bound leaves the value as it is.
using base_core::within;

// Non-finite settings take fixed fallbacks, so the later conversion of milliseconds to counts sees
// bounded numbers.
TriggerDelayLaneSettings clamped(TriggerDelayLaneSettings s) noexcept {
    s.delay_ms = std::isfinite(s.delay_ms) ? within(s.delay_ms, 0.0f, 60000.0f) : 0.0f;
    s.width_ms = std::isfinite(s.width_ms) ? within(s.width_ms, 0.0f, 60000.0f) : 10.0f;
    s.threshold = std::isfinite(s.threshold) ? within(s.threshold, -16.0f, 16.0f) : 0.5f;
    s.hysteresis = std::isfinite(s.hysteresis) ? within(s.hysteresis, 0.0f, 32.0f) : 0.0f;
    s.level = std::isfinite(s.level) ? within(s.level, -16.0f, 16.0f) : 1.0f;
    return s;
}

// Byte 0 is Ignore and 2 is Extend; 1 and all other bytes mean Restart.
TriggerPolicy policy_of(float slot) noexcept {
    const uint8_t byte = slot_byte(slot);
    return byte == 0 ? TriggerPolicy::Ignore
                     : (byte == 2 ? TriggerPolicy::Extend : TriggerPolicy::Restart);
}

TriggerCoupling coupling_of(float slot) noexcept {
    const uint8_t byte = slot_byte(slot);
    return byte == 0 ? TriggerCoupling::Independent
                     : (byte == 2 ? TriggerCoupling::Series : TriggerCoupling::Parallel);
}

} // namespace

// A request for zero lanes still yields one. The upper limit matters because process and render
// use fixed arrays of that size.
TriggerDelayLanes TriggerDelayLanes::create(float sample_rate, std::size_t lane_count) {
    const std::size_t count = lane_count == 0 ? 1 : lane_count;
    base_core::check(count <= TRIGGER_DELAY_LANES, "trigger delay needs 1 to 32 lanes");
    TriggerDelayLanes lanes;
    lanes.clock = trigger_delay::TriggerDelayClock::create(sample_rate);
    lanes.lanes.resize(count);
    return lanes;
}

// Drops delays and pulses but leaves the trigger detectors alone, so a trigger held high through a
// reset is not taken for a new edge.
void TriggerDelayLanes::clear() noexcept {
    for (Lane& lane : lanes) {
        lane.pending = false;
        lane.delay_countdown = 0;
        lane.pending_width = 0;
        lane.pulse_countdown = 0;
        lane.chain = false;
    }
}

// Starts a lane's delay, or applies its policy if it is busy. Pending and pulsing exclude each
// other: arming zeroes the pulse countdown, and firing ends the pending state.
void TriggerDelayLanes::arm(Lane& lane, const TriggerDelayLaneInput& input, bool series,
                            bool by_chain) noexcept {
    const uint64_t delay = trigger_delay::fraction::exact_product_fraction(
        clock, lane.settings.delay_ms, input.delay_offset_ms);
    const uint64_t width = trigger_delay::fraction::exact_product_fraction(
        clock, lane.settings.width_ms, input.width_offset_ms);
    const bool pulsing = lane.pulse_countdown != 0;
    if (lane.pending || pulsing) {
        switch (lane.settings.policy) {
        case TriggerPolicy::Ignore:
            return;
        // Extend never shortens and leaves the delay alone. With 100 frames of pulse left and a
        // new width of 480, the pulse runs 480 more; with 600 left it stays at 600.
        case TriggerPolicy::Extend:
            if (lane.pending) {
                lane.pending_width = std::max(lane.pending_width, width);
            } else {
                lane.pulse_countdown = std::max(lane.pulse_countdown, width);
            }
            return;
        // Restart falls through to a fresh arm, which cuts a running pulse until the new delay has
        // passed.
        case TriggerPolicy::Restart:
            break;
        }
    }
    lane.pending = true;
    lane.delay_countdown = delay;
    lane.pending_width = width;
    lane.pulse_countdown = 0;
    // Remembered at arming time, because the coupling may change before the lane fires.
    lane.chain = series || by_chain;
}

void TriggerDelayLanes::process(std::span<const TriggerDelayLaneSettings> settings,
                                TriggerCoupling coupling, float global_reset,
                                bool global_reset_connected, bool run,
                                std::span<const TriggerDelayLaneInput> inputs,
                                std::span<TriggerDelayLaneOutput> outputs) noexcept {
    const std::size_t count = inputs.size();
    base_core::check(count <= lanes.size() && settings.size() >= count && outputs.size() >= count,
                     "trigger delay lane spans");
    std::array<bool, TRIGGER_DELAY_LANES> arrival{};
    // Detectors run before the reset and run checks, so an edge that arrives while stopped is used
    // up and does not fire on resume.
    for (std::size_t l = 0; l < count; ++l) {
        Lane& lane = lanes[l];
        lane.settings = clamped(settings[l]);
        arrival[l] = lane.trigger
                         .update(inputs[l].trigger, inputs[l].connected, lane.settings.threshold,
                                 lane.settings.hysteresis)
                         .rising;
    }
    const bool reset_now = global_reset_connected && global_reset >= 0.5f;
    // Only the rising edge clears; holding the reset high does not keep the lanes cleared.
    const bool reset = reset_now && !reset_high;
    reset_high = reset_now;
    if (reset) {
        clear();
    }
    // No countdown moves here, so a stopped lane resumes where it paused and still reports busy.
    // Arrivals of this frame are dropped.
    if (reset || !run) {
        for (std::size_t l = 0; l < count; ++l) {
            const Lane& lane = lanes[l];
            outputs[l] = {0.0f, false, false, lane.pending || lane.pulse_countdown != 0};
        }
        return;
    }

    const bool series = coupling == TriggerCoupling::Series;
    // All arrivals are armed before any lane steps, so a delay of 0 fires in the frame of its
    // trigger. In Parallel an edge on lane 0 arms all lanes in use, while the others still answer
    // their own edges.
    for (std::size_t l = 0; l < count; ++l) {
        const bool parallel = coupling == TriggerCoupling::Parallel && arrival[0];
        if (arrival[l] || parallel) {
            arm(lanes[l], inputs[l], series, false);
        }
    }
    // Ascending order matters: a lane started by its predecessor is stepped later in this same
    // loop, so zero delays ripple through the whole chain in one frame.
    for (std::size_t l = 0; l < count; ++l) {
        Lane& lane = lanes[l];
        bool fired = false;
        // A delay of 3 armed in frame 0 counts 2, 1, 0 and fires in frame 3. A width of 2 then
        // gives two high frames, and a width of 0 reports a firing with no pulse.
        if (lane.pending && lane.delay_countdown == 0) {
            lane.pending = false;
            lane.pulse_countdown = lane.pending_width;
            fired = true;
            // The chain starts the next lane's delay in this same frame, before its own step.
            if (lane.chain && series && l + 1 < count) {
                arm(lanes[l + 1], inputs[l + 1], series, true);
            }
        }
        const bool high = lane.pulse_countdown != 0;
        outputs[l] = {high ? lane.settings.level : 0.0f, high, fired, lane.pending || high};
        if (lane.delay_countdown != 0) {
            --lane.delay_countdown;
        }
        if (lane.pulse_countdown != 0) {
            --lane.pulse_countdown;
        }
    }
}

void TriggerDelayNode::render(std::span<const float> inputs, std::span<const float> parameters,
                              std::span<float> outputs) noexcept {
    base_core::check(parameters.size() >= 2, "trigger delay needs its slots");
    // Two shared slots precede six per lane, so 14 parameters serve two lanes, which then need 8
    // inputs. Lanes without a full set of slots are not processed.
    const std::size_t count = std::min(lanes.lanes.size(), (parameters.size() - 2) / 6);
    base_core::check(inputs.size() >= 2 + 3 * count, "trigger delay needs its lane inputs");
    coupling = coupling_of(parameters[0]);
    std::array<TriggerDelayLaneSettings, TRIGGER_DELAY_LANES> settings{};
    std::array<TriggerDelayLaneInput, TRIGGER_DELAY_LANES> frame{};
    std::array<TriggerDelayLaneOutput, TRIGGER_DELAY_LANES> result{};
    for (std::size_t l = 0; l < count; ++l) {
        const std::size_t slot = 2 + 6 * l;
        // The policy sits in slot 4 of a lane but goes last in the record, after the level from
        // slot 5.
        settings[l] = {parameters[slot],     parameters[slot + 1], parameters[slot + 2],
                       parameters[slot + 3], parameters[slot + 5], policy_of(parameters[slot + 4])};
        frame[l] = {inputs[2 + 3 * l], own_trigger[l], inputs[3 + 3 * l], inputs[4 + 3 * l]};
    }
    lanes.process(std::span(settings).first(count), coupling,
                  global_reset_connected ? inputs[0] : 0.0f, global_reset_connected,
                  inputs[1] >= 0.5f, std::span(frame).first(count), std::span(result).first(count));
    bool any_busy = false;
    bool any_fired = false;
    for (std::size_t l = 0; l < count; ++l) {
        any_busy = any_busy || result[l].busy;
        any_fired = any_fired || result[l].fired;
    }
    if (outputs.size() >= 1) {
        outputs[0] = any_busy ? 1.0f : 0.0f;
    }
    if (outputs.size() >= 2) {
        outputs[1] = any_fired ? 1.0f : 0.0f;
    }
    // Writes whole triples only: with 7 outputs lane 0 fills 2 to 4, and lane 1 is left out
    // because it would need index 7.
    for (std::size_t l = 0; l < count && 4 + 3 * l < outputs.size(); ++l) {
        outputs[2 + 3 * l] = result[l].pulse;
        outputs[3 + 3 * l] = result[l].high ? 1.0f : 0.0f;
        outputs[4 + 3 * l] = result[l].fired ? 1.0f : 0.0f;
    }
}

// Copies into the existing lane storage without resizing, which is why the lane counts must be
// equal.
void TriggerDelayNode::copy_state_from(const TriggerDelayNode& other) noexcept {
    base_core::check(lanes.lanes.size() == other.lanes.lanes.size(),
                     "checkpoint trigger-delay lane counts must match");
    std::copy(other.lanes.lanes.begin(), other.lanes.lanes.end(), lanes.lanes.begin());
    lanes.clock = other.lanes.clock;
    lanes.reset_high = other.lanes.reset_high;
    coupling = other.coupling;
    global_reset_connected = other.global_reset_connected;
    own_trigger = other.own_trigger;
}

} // namespace synth_core::modular::nodes
