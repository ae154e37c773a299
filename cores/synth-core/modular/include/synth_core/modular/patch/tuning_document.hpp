#pragma once

#include "synth_core/voices/modular/patch/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// A patch's tuning: twelve-tone equal temperament, a scale laid onto the keyboard by a key
// mapping, or an explicit frequency per key; and the transpose, fine tune and reference
// controls that apply on top of it.
namespace synth_core::modular::patch {

struct CentsInterval {
    double value = 0.0;
    bool operator==(const CentsInterval&) const = default;
};

struct RatioInterval {
    uint64_t numerator = 1;
    uint64_t denominator = 1;
    bool operator==(const RatioInterval&) const = default;
};

struct ScaleInterval {
    using Cents = CentsInterval;
    using Ratio = RatioInterval;

    // The alternative's index is the stored tag (0 cents, 1 ratio).
    std::variant<Cents, Ratio> value;

    bool operator==(const ScaleInterval&) const = default;
};

struct ScaleDefinition {
    std::string name;
    std::vector<ScaleInterval> intervals;

    bool operator==(const ScaleDefinition&) const = default;
};

struct KeyMapping {
    uint8_t first_key = 0;
    uint8_t last_key = 127;
    uint8_t middle_key = 60;
    uint8_t reference_key = 69;
    double reference_hz = 440.0;
    int32_t formal_octave = 12;                  // in scale degrees
    std::vector<std::optional<int32_t>> degrees; // a scale degree, or an unmapped key

    bool operator==(const KeyMapping&) const = default;
};

struct TuningDocument {
    struct EqualTemperament {
        bool operator==(const EqualTemperament&) const = default;
    };
    struct Scale {
        ScaleDefinition scale;
        KeyMapping mapping;
        bool operator==(const Scale&) const = default;
    };
    struct KeyFrequencies {
        std::string name;
        uint8_t reference_key = 69;
        std::vector<std::optional<double>> frequencies_hz;
        bool operator==(const KeyFrequencies&) const = default;
    };

    std::variant<EqualTemperament, Scale, KeyFrequencies> value;

    bool is_equal_temperament() const noexcept { return value.index() == 0; }

    // Appends the tuning as a document of its own (pretty layout, depth 0). On failure the
    // buffer is left as it was.
    JsonWriteResult write_json(std::string& buffer) const;

    bool operator==(const TuningDocument&) const = default;
};

struct TuningControls {
    float transpose_semitones = 0.0f;
    float fine_cents = 0.0f;
    std::optional<double> reference_hz;

    // Both binary32 members +0.0 (all bits zero) and no reference: the patch leaves the
    // controls out.
    bool is_neutral() const noexcept;

    bool operator==(const TuningControls&) const = default;
};

// Each record as a JSON object at the writer's current depth.
JsonWriteResult write_json(const ScaleInterval& interval, JsonWriter& writer);
JsonWriteResult write_json(const ScaleDefinition& scale, JsonWriter& writer);
JsonWriteResult write_json(const KeyMapping& mapping, JsonWriter& writer);
JsonWriteResult write_json(const TuningDocument& tuning, JsonWriter& writer);
JsonWriteResult write_json(const TuningControls& controls, JsonWriter& writer);

} // namespace synth_core::modular::patch
