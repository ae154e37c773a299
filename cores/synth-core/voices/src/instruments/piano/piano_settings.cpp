/*
 * Brings piano settings into range and converts them to and from the generic parameter block. Both
 * conversions rely on the same order of seven floats.
 */
#include "synth_core/voices/instruments/piano/piano_settings.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace synth_core::instruments::piano {

namespace {

// The finite test comes first, so infinity gives the fallback and not the nearer limit; a release
// of NaN becomes 650 ms, while 10 ms becomes 20.
float clamped_or(float value, float when_not_finite, float low, float high) noexcept {
    return std::clamp(base_core::finite_or(value, when_not_finite), low, high);
}

constexpr uint32_t PIANO_KIND = static_cast<uint32_t>(instrument::InstrumentKind::Piano);

} // namespace

PianoSettings PianoSettings::sanitised() const noexcept {
    return {clamped_or(brightness, 0.62f, 0.0f, 1.0f),
            clamped_or(hammer, 0.52f, 0.0f, 1.0f),
            clamped_or(decay, 0.68f, 0.0f, 1.0f),
            clamped_or(width, 0.72f, 0.0f, 1.0f),
            clamped_or(release_ms, 650.0f, 20.0f, 5000.0f),
            clamped_or(tune_cents, 0.0f, -100.0f, 100.0f),
            clamped_or(gain, 0.9f, 0.0f, 4.0f)};
}

instrument::InstrumentParameters PianoSettings::to_parameters() const noexcept {
    // This order is the payload's layout and must match the indices in `from_parameters`.
    const std::array<float, 7> values{brightness, hammer,     decay, width,
                                      release_ms, tune_cents, gain};
    instrument::InstrumentParameters parameters;
    parameters.kind = PIANO_KIND;
    std::memcpy(parameters.payload.data(), values.data(), sizeof values);
    return parameters;
}

std::optional<PianoSettings>
PianoSettings::from_parameters(const instrument::InstrumentParameters& parameters) noexcept {
    // Another kind's payload is not read. Values come back unclamped, so the caller has to apply
    // `sanitised`.
    if (parameters.kind != PIANO_KIND) {
        return std::nullopt;
    }
    std::array<float, 7> values{};
    std::memcpy(values.data(), parameters.payload.data(), sizeof values);
    return PianoSettings{values[0], values[1], values[2], values[3],
                         values[4], values[5], values[6]};
}

} // namespace synth_core::instruments::piano
