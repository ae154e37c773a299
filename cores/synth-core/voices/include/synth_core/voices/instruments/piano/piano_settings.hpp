#pragma once

#include "synth_core/voices/records/instrument_records.hpp"

#include <cstdint>
#include <optional>

// The piano's seven tone settings: the payload of its parameter records and of its factory
// descriptor.
namespace synth_core::instruments::piano {

struct PianoSettings {
    float brightness = 0.62f;  // 0..=1: the model's spectral tilt, the sampled voices' low-pass
    float hammer = 0.52f;      // 0..=1: the model's hammer noise and upper partials
    float decay = 0.68f;       // 0..=1: the model's free decay
    float width = 0.72f;       // 0..=1: stereo spread by key, of the samples' own image too
    float release_ms = 650.0f; // 20..=5000
    float tune_cents = 0.0f;   // -100..=100
    float gain = 0.9f;         // 0..=4, smoothed

    // Each non-finite value takes its default above, then the value is clamped.
    PianoSettings sanitised() const noexcept;

    // The settings in a parameter record of kind 7 (the seven values in field order), and
    // back: none for a record of another kind.
    instrument::InstrumentParameters to_parameters() const noexcept;
    static std::optional<PianoSettings>
    from_parameters(const instrument::InstrumentParameters& parameters) noexcept;

    bool operator==(const PianoSettings&) const = default;
};

// The voice choices "Piano" and "Soft piano", built with 48 voices.
inline constexpr PianoSettings PIANO_PRESET{0.62f, 0.54f, 0.68f, 0.68f, 580.0f, 0.0f, 0.96f};
inline constexpr PianoSettings SOFT_PIANO_PRESET{0.32f, 0.22f, 0.78f, 0.62f, 940.0f, 0.0f, 0.94f};
inline constexpr uint64_t PRESET_VOICES = 48;

} // namespace synth_core::instruments::piano
