/*
 * Maps control values and inputs onto the parameter records of a sample player and a grain cloud,
 * renders one frame per call and writes gain-scaled stereo plus status outputs. Both render
 * methods resolve a frequency through the node's tuning cache and turn it into a playback speed
 * relative to root_hz before they call the player or cloud. GranularNode::control_record also
 * serves the planning of grain windows, so a change to its indices affects both uses.
 */
#include "synth_core/modular/nodes/sample/sample_nodes.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace synth_core::modular::nodes {

namespace {

constexpr float SPEED_LIMIT = 4.0f;

// NaN compares false and therefore counts as low.
bool high(float value) noexcept {
    return value >= 0.5f;
}

// clamp(Speed + offset, -4, 4) x (f / root), the product in binary64.
double playback_speed(float speed, float offset, float frequency, double root_hz) noexcept {
    const float clamped = std::clamp(speed + offset, -SPEED_LIMIT, SPEED_LIMIT);
    return static_cast<double>(clamped) * (static_cast<double>(frequency) / root_hz);
}

} // namespace

// The bounds keep the cast in range, since converting an out-of-range float to an integer is
// undefined. Fractions are dropped: 2.9 gives 2.
uint8_t control_byte(float value) noexcept {
    if (!(value > 0.0f)) {
        return 0; // NaN and everything at or below 0
    }
    return value >= 255.0f ? 255 : static_cast<uint8_t>(value);
}

// Fractions are dropped, NaN and negative values give 0, and infinity gives the largest seed.
uint32_t granular_seed(float value) noexcept {
    if (!(value > 0.0f)) {
        return 0;
    }
    // 4294967040 is the largest binary32 value below 2^32.
    if (value > 4294967040.0f) {
        return 4294967295u;
    }
    return static_cast<uint32_t>(value);
}

// -- Sample player

SamplePlayerNode SamplePlayerNode::create(const SampleEntry& entry, float sample_rate) noexcept {
    return SamplePlayerNode{entry.root_hz, tuning::TuningCache{},
                            sample::SamplePlayer::create(entry.sample.clone(), sample_rate)};
}

void SamplePlayerNode::render(std::span<const float> inputs, std::span<const float> values,
                              std::span<float> outputs) noexcept {
    base_core::check(values.size() >= 15, "sample player needs 15 control values");
    base_core::check(outputs.size() >= 4, "sample player needs four outputs");
    const bool frozen_by_value = high(values[12]);
    // The tenth input is the freeze input. It is read only when values[12] does not already freeze
    // the player, so nine inputs are enough in that case.
    base_core::check(inputs.size() >= (frozen_by_value ? 9u : 10u),
                     "sample player needs its inputs");
    const uint8_t mode = control_byte(values[8]);

    sample::SamplePlayerParameters record;
    record.region_start = values[5];
    record.region_end = values[6];
    record.note_start = values[7];
    record.overlap = values[9] + inputs[7];
    record.overlap_curve = values[10];
    // Modes above 1 all become 2.
    record.loop_mode = mode == 0 ? 0 : (mode == 1 ? 1 : 2);
    record.restart_on_note = high(values[11]);
    record.freeze = frozen_by_value || high(inputs[9]);

    const float frequency = tuning::resolve_frequency(cache, inputs, values);
    // The limit of 4 applies before the pitch ratio: 3 + 2 is clamped to 4, and at twice the root
    // frequency the result is 8.
    const double speed = playback_speed(values[4], inputs[3], frequency, root_hz);
    const float displacement = inputs[4] * values[14] + values[13];
    const sample::SamplePlayerFrame frame =
        player.render(record, speed, displacement, high(inputs[5]), high(inputs[6]));

    const float gain = values[3] * inputs[8];
    outputs[0] = frame.left * gain;
    outputs[1] = frame.right * gain;
    const uint64_t frames = player.sample().frames();
    // Dividing by the last frame's index puts the final frame at 1: position 50 of 101 frames
    // gives 0.5. Samples with one frame or none divide by 1, which avoids a zero divisor and
    // unsigned wraparound.
    const double divisor = frames > 1 ? static_cast<double>(frames - 1) : 1.0;
    outputs[2] = static_cast<float>(std::clamp(frame.position / divisor, 0.0, 1.0));
    // Read after the player has rendered, so it reports the state this frame left behind.
    outputs[3] = player.playing() ? 1.0f : 0.0f;
}

// -- Granular

sample::GrainCloudParameters GranularNode::control_record(std::span<const float> values,
                                                          std::span<const float> inputs) noexcept {
    base_core::check(values.size() >= 27 && inputs.size() >= 12,
                     "granular node needs 27 control values and 12 inputs");
    sample::GrainCloudParameters p;
    p.region_start = values[6];
    p.region_end = values[7];
    // values[26] scales the scan input: 0.2 + 0.5 * 0.4 gives 0.4.
    p.scan_position = values[5] + inputs[4] * values[26];
    p.scan_rate = values[21];
    p.density = values[8] + inputs[5];
    p.interval_spread = values[16];
    p.duration = values[9] + inputs[6];
    p.duration_spread = values[15];
    p.position_spread = values[10];
    p.pitch_spread = values[11];
    p.reverse_probability = values[17];
    p.pan = values[12] + inputs[9];
    p.pan_spread = values[13];
    p.gain_spread = values[14];
    p.window_width = values[19];
    p.window_skew = values[20];
    p.seed = granular_seed(values[25]);
    // Choices past the end select the last one, so a shape value of 7 becomes 3 and a boundary
    // mode of 7 becomes 2.
    p.window_shape = std::min<uint8_t>(control_byte(values[18]), 3);
    p.boundary_mode = std::min<uint8_t>(control_byte(values[24]), 2);
    p.restart_on_note = high(values[22]);
    p.freeze = high(values[23]) || high(inputs[10]);
    return p;
}

// The optional window is moved into the cloud, while the sample handle is cloned and the entry
// keeps its own.
GranularNode GranularNode::create(const SampleEntry& entry, float sample_rate,
                                  const sample::GrainStoragePlan& plan, uint32_t seed,
                                  std::optional<sample::PlanHandle<sample::GrainWindow>> window) {
    return GranularNode{sample::GrainCloud::create(entry.sample.clone(), sample_rate, plan, seed,
                                                   std::move(window)),
                        entry.root_hz, tuning::TuningCache{}};
}

void GranularNode::render(std::span<const float> inputs, std::span<const float> values,
                          std::span<float> outputs) noexcept {
    base_core::check(outputs.size() >= 5, "granular node needs five outputs");
    // This call checks the sizes of both spans, so it must come before the direct reads of values
    // and inputs below.
    const sample::GrainCloudParameters record = control_record(values, inputs);
    const float frequency = tuning::resolve_frequency(cache, inputs, values);
    const double speed = playback_speed(values[4], inputs[3], frequency, root_hz);
    const sample::GrainCloudFrame frame =
        cloud.render(record, speed, high(inputs[7]), high(inputs[8]));
    const float gain = values[3] * inputs[11];
    outputs[0] = frame.left * gain;
    outputs[1] = frame.right * gain;
    outputs[2] = static_cast<float>(frame.active);
    outputs[3] = frame.active > 0 ? 1.0f : 0.0f;
    outputs[4] = static_cast<float>(frame.scan_position);
}

} // namespace synth_core::modular::nodes
