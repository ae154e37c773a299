#pragma once

#include "synth_core/voices/modular/patch/voice_settings.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

// The twenty voice-level controls of a modular instrument's performance node as one record:
// its catalog, validation, single updates and the three-way merge with which a newly
// installed mapping keeps the live values of the controls it did not touch. Records are
// values; nothing here allocates.
namespace synth_core::modular::performance {

inline constexpr std::size_t PERFORMANCE_CONTROL_COUNT = 20;

struct PerformanceControl {
    std::string_view label;
    std::string_view unit; // the unit, or the choices joined by "|"
    double minimum = 0.0;
    double maximum = 0.0;
    double default_value = 0.0;
    bool whole = false;
};

const std::array<PerformanceControl, PERFORMANCE_CONTROL_COUNT>&
performance_control_catalog() noexcept;

struct PerformanceUpdate;

struct PerformanceControls {
    patch::VoiceEnvelope envelope;
    float voice_gain = 0.5f;
    float velocity_amount = 1.0f;
    std::optional<patch::MonoConfig> mono; // none: polyphonic play
    float master_transpose = 0.0f;         // semitones
    float master_fine_tune = 0.0f;         // cents
    std::optional<double> reference;       // the override reference, Hz
    double base_reference_hz = 440.0;      // the program's own reference
    // The installed mapping's own settings (which controls the record defines); none for a
    // record without a mapping.
    std::optional<patch::ControlMemory> mapping;
    // Marks an incoming record carries: its mapping owns these controls even where their
    // values equal the base (7..15, 12..15, 19).
    bool exclude_monophonic = false;
    bool exclude_glide_rates = false;
    bool exclude_reference = false;

    // The effective value of control `kind` (0..19); kinds 6, 8, 9, 10, 18 as 0 or 1 and 7,
    // 11 as 0..2. Polyphonic records read 7..15 as their defaults.
    double value(uint8_t kind) const noexcept;
    // (explicit value, configuration value) as the record's mapping defines the control.
    std::pair<std::optional<double>, std::optional<double>>
    value_source(uint8_t kind) const noexcept;

    bool validate() const noexcept;
    // Refused (false, nothing changed) for play mode, for a value that fails its control's
    // checks, for controls the play mode or glide does not have, or when the record would
    // not validate.
    bool set(uint8_t kind, double value) noexcept;
    // Only with a monophonic play mode.
    bool set_glide(const voice::Glide& glide) noexcept;
    bool apply_update(const PerformanceUpdate& update) noexcept;

    // (rise, fall) of the configured glide of that law, or its defaults.
    std::pair<float, float> exponential_glide_rates() const noexcept;
    std::pair<float, float> linear_glide_rates() const noexcept;

    // The record the host's preflight and install start from: the installed record, with
    // the monophonic voice's own configuration when the record plays monophonically, over
    // the program's reference (`program_reference_hz`, the compiled program's own).
    static PerformanceControls effective(const PerformanceControls& installed,
                                         const std::optional<patch::MonoConfig>& voice,
                                         double program_reference_hz) noexcept;
    // Starting from `result` (the incoming record), every control the incoming mapping did
    // not touch (value and definition equal to `base`'s, and not excluded by its marks)
    // takes the live value.
    static void carry_live_values(PerformanceControls& result, const PerformanceControls& incoming,
                                  const PerformanceControls& base,
                                  const PerformanceControls& live) noexcept;

    bool operator==(const PerformanceControls&) const = default;
};

struct PerformanceUpdate {
    struct Whole {
        PerformanceControls controls;
    };
    struct PlayMode {
        std::optional<patch::MonoConfig> mono;
    };
    struct Tuning {
        float transpose = 0.0f;
        float fine_tune = 0.0f;
        std::optional<double> reference; // none: no override
    };
    struct GlideSetting {
        voice::Glide glide;
    };
    struct Control {
        uint8_t kind = 0;
        double value = 0.0;
    };
    std::variant<Whole, PlayMode, Tuning, GlideSetting, Control> value;
};

} // namespace synth_core::modular::performance
