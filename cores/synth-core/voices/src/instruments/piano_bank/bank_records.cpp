/*
 * Brings the numeric fields of piano layers, regions and pedal samples into fixed ranges, in
 * place, so that later code meets finite values and ordered key and velocity ranges. Float fields
 * go through one helper that replaces non-finite input and then clamps; key and velocity fields go
 * through another, shared by layers and regions. Asset references are not checked here.
 */
#include "synth_core/voices/instruments/piano_bank/bank_records.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <utility>

namespace synth_core::instruments::piano {

namespace {

constexpr uint8_t MAX_KEY = 127;

// The fallback comes before the clamp, because a NaN compares false with both bounds and would
// pass through it. Infinity takes the fallback too: an infinite layer gain becomes 1, not 4.
float sanitised(float value, float when_not_finite, float low, float high) noexcept {
    return std::clamp(base_core::finite_or(value, when_not_finite), low, high);
}

// Each bound at most 127, then low <= high.
void order_range(uint8_t& low, uint8_t& high) noexcept {
    low = std::min(low, MAX_KEY);
    high = std::min(high, MAX_KEY);
    if (low > high) {
        std::swap(low, high);
    }
}

// A reversed range is swapped, not refused: keys 200..60 are first cut to 127..60, then become
// 60..127.
template <typename Layer> void sanitise_keys(Layer& layer) noexcept {
    layer.root = std::min(layer.root, MAX_KEY);
    order_range(layer.key_low, layer.key_high);
    order_range(layer.velocity_low, layer.velocity_high);
}

} // namespace

void PianoLayer::sanitise(std::span<PianoLayer> layers) noexcept {
    for (PianoLayer& layer : layers) {
        layer.tune = sanitised(layer.tune, 0.0f, -100.0f, 100.0f);
        layer.gain = sanitised(layer.gain, 1.0f, 0.0f, 4.0f);
        layer.amp_veltrack = sanitised(layer.amp_veltrack, 100.0f, -100.0f, 100.0f);
        sanitise_keys(layer);
    }
}

PianoRegion PianoRegion::make(uint64_t asset, uint8_t root) noexcept {
    PianoRegion region;
    region.asset = asset;
    region.root = std::min(root, MAX_KEY);
    return region;
}

void PianoRegion::sanitise(std::span<PianoRegion> regions) noexcept {
    for (PianoRegion& region : regions) {
        region.tune = sanitised(region.tune, 0.0f, -100.0f, 100.0f);
        region.pitch_keytrack = sanitised(region.pitch_keytrack, 100.0f, -1200.0f, 1200.0f);
        region.volume = sanitised(region.volume, 0.0f, -144.0f, 6.0f);
        region.amp_veltrack = sanitised(region.amp_veltrack, 100.0f, -100.0f, 100.0f);
        region.rt_decay = sanitised(region.rt_decay, 0.0f, 0.0f, 200.0f);
        sanitise_keys(region);
    }
}

void PedalSample::sanitise(std::span<PedalSample> samples) noexcept {
    for (PedalSample& sample : samples) {
        sample.volume = sanitised(sample.volume, 0.0f, -144.0f, 6.0f);
    }
}

} // namespace synth_core::instruments::piano
