#pragma once

#include "filter_core/eq/eq_biquad.hpp"
#include "fx_core/graph/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

// The effects graph document: a small directed graph of stereo effect nodes with one input
// node and one output node, described by physical parameter values.
namespace fx_core::graph {

using filter_core::eq::EqBandType;

inline constexpr uint32_t MIN_SCHEMA_VERSION = 1;
inline constexpr uint32_t MAX_SCHEMA_VERSION = 3;
inline constexpr float MIN_SAMPLE_RATE = 8000.0f;
inline constexpr float MAX_SAMPLE_RATE = 384000.0f;

enum class SoftClipperMode : uint8_t {
    Cubic = 0,
    Tanh = 1,
    Hard = 2,
    Asymmetric = 3,
};

enum class EffectParameterKey : uint8_t {
    Level = 0,
    Pan = 1,
    Frequency = 2,
    GainDb = 3,
    Q = 4,
    DelayMs = 5,
    Feedback = 6,
    Mix = 7,
    DampingHz = 8,
    SlewMs = 9,
    PingPong = 10,
    Decay = 11,
    Damping = 12,
    PredelayMs = 13,
    Width = 14,
    CompressorEnabled = 15,
    ThresholdDb = 16,
    Ratio = 17,
    AttackMs = 18,
    ReleaseMs = 19,
    KneeDb = 20,
    MakeupDb = 21,
    Ceiling = 22,
    PeakReleaseMs = 23,
    DriveDb = 24,
    LfoRateHz = 25,
    Depth = 26,
    Spread = 27,
    Voices = 28,
    BaseDelayMs = 29,
    MaxDepthMs = 30,
};

inline constexpr size_t EFFECT_PARAMETER_KEY_COUNT = 31;

// Whether an equalizer of this mode has a gain_db parameter (peak and the shelves; lowpass,
// highpass and modes outside the enum have frequency and q only).
bool equalizer_has_gain(EqBandType mode) noexcept;

// The JSON names ("level", "eq" kinds and modes); empty for values outside the enums.
std::string_view key_name(EffectParameterKey key) noexcept;
std::string_view band_type_name(EqBandType type) noexcept;
std::string_view soft_clipper_mode_name(SoftClipperMode mode) noexcept;

// The description of one parameter of one node kind.
struct EffectParameterSpec {
    std::string_view label;
    std::string_view unit;
    double minimum = 0.0;
    double maximum = 0.0;
    double default_value = 0.0;
    double smoothing_ms = 0.0;
    EffectParameterKey key = EffectParameterKey::Level;
    bool integer = false;

    // The spec narrowed to a sample rate: frequency maxima to 0.45 x rate, the delay minimum
    // to one sample period, the default into the narrowed range.
    std::expected<EffectParameterSpec, EffectGraphError> for_sample_rate(float sample_rate) const;

    // The value a parameter slot starts with: finite, clamped into the rate-adapted range and
    // rounded half away from zero for integer specs.
    std::expected<double, EffectGraphError> resolve(uint32_t node_id, EffectParameterKey key,
                                                    double value, float sample_rate) const;

    bool operator==(const EffectParameterSpec&) const = default;
};

// A kind's specs in slot order (at most nine).
class EffectParameterSpecList {
public:
    static constexpr size_t CAPACITY = 9;

    std::span<const EffectParameterSpec> specs() const noexcept { return {items_.data(), count_}; }
    const EffectParameterSpec* begin() const noexcept { return items_.data(); }
    const EffectParameterSpec* end() const noexcept { return items_.data() + count_; }
    size_t size() const noexcept { return count_; }
    const EffectParameterSpec& operator[](size_t index) const noexcept;
    // The spec of `key`, or none when the kind has no such parameter.
    const EffectParameterSpec* find(EffectParameterKey key) const noexcept;

    void push_back(const EffectParameterSpec& spec) noexcept;

private:
    std::array<EffectParameterSpec, CAPACITY> items_{};
    size_t count_ = 0;
};

struct EffectNodeKind {
    struct Input {
        bool operator==(const Input&) const = default;
    };
    struct Gain {
        bool operator==(const Gain&) const = default;
    };
    struct Mixer {
        bool operator==(const Mixer&) const = default;
    };
    struct Equalizer {
        EqBandType mode = EqBandType::Peak;
        bool operator==(const Equalizer&) const = default;
    };
    struct Echo {
        float maximum_delay_ms = 1000.0f; // delay line capacity, admitted 1..=5000
        bool operator==(const Echo&) const = default;
    };
    struct Reverb {
        bool operator==(const Reverb&) const = default;
    };
    struct StereoWidth {
        bool operator==(const StereoWidth&) const = default;
    };
    struct LinkedBusDynamics {
        bool operator==(const LinkedBusDynamics&) const = default;
    };
    struct Compressor {
        bool operator==(const Compressor&) const = default;
    };
    struct SoftClipper {
        SoftClipperMode mode = SoftClipperMode::Cubic;
        bool operator==(const SoftClipper&) const = default;
    };
    struct Chorus {
        bool operator==(const Chorus&) const = default;
    };
    struct Phaser {
        uint32_t stages = 4; // admitted 2..=12
        bool operator==(const Phaser&) const = default;
    };

    // The alternative's index is the kind's tag byte.
    std::variant<Input, Gain, Mixer, Equalizer, Echo, Reverb, StereoWidth, LinkedBusDynamics,
                 Compressor, SoftClipper, Chorus, Phaser>
        value;

    uint8_t tag() const noexcept { return static_cast<uint8_t>(value.index()); }
    // The kind's JSON name ("input", "gain", ...).
    std::string_view name() const noexcept;
    // The lowest schema version that admits the kind.
    uint32_t minimum_schema_version() const noexcept;
    // The kind's parameter table in slot order.
    EffectParameterSpecList parameter_specs() const noexcept;

    bool operator==(const EffectNodeKind&) const = default;
};

struct EffectConnection {
    uint32_t source = 0;
    double gain = 1.0; // admitted -4..=4

    bool operator==(const EffectConnection&) const = default;
};

struct EffectNodeDocument {
    uint32_t id = 0;
    EffectNodeKind kind;
    std::map<EffectParameterKey, double> parameters; // absent keys take the kind's default
    std::vector<EffectConnection> inputs;

    // A node with no parameters and no inputs.
    static EffectNodeDocument create(uint32_t id, EffectNodeKind kind);

    // Builders: append a connection, or store a parameter (replacing an earlier value of the
    // same key). They check nothing; the compile does.
    EffectNodeDocument with_input(uint32_t source, double gain) &&;
    EffectNodeDocument with_parameter(EffectParameterKey key, double value) &&;

    // Floating-point equality of values and gains: a NaN is never equal.
    bool operator==(const EffectNodeDocument&) const = default;
};

struct EffectGraphDocument {
    uint32_t schema_version = MAX_SCHEMA_VERSION;
    std::vector<EffectNodeDocument> nodes; // document order
    uint32_t output = 0;

    // Runs the compile and keeps only its verdict.
    std::expected<void, EffectGraphError> validate() const;

    // The history bytes of all nodes at `sample_rate`. The document must have passed the
    // compile.
    std::expected<uint64_t, EffectGraphError> history_bytes(float sample_rate) const;

    bool operator==(const EffectGraphDocument&) const = default;
};

} // namespace fx_core::graph
