#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The closed vocabulary of parameter keys of the modular synthesizer: every parameter of
// every node kind is named by a `ParameterId`, a tag and an index byte. The index counts
// only for the indexed families (tags 171 to 212: partials, unison oscillators, segments,
// channels, stages, trigger and capture lanes); for every other tag it is carried but
// ignored. Keys are written in documents by their JSON names and shown by their Debug names.
namespace synth_core::modular::patch {

class JsonWriter;
struct JsonWriteError;

enum class ParameterTag : uint8_t {
    // 0..9
    Ratio = 0,
    Coarse,
    Fine,
    Level,
    PulseWidth,
    Position,
    PhaseModDepth,
    Phase,
    Retrigger,
    Rate,
    // 10..19
    Offset = 10,
    Attack,
    Decay,
    Sustain,
    Release,
    Cutoff,
    Resonance,
    Feedback,
    Damping,
    ResonanceDecay,
    // 20..29
    KeyTracking = 20,
    Drive,
    Saturation,
    PassbandCompensation,
    Slope,
    OutputGain,
    InputGain,
    LowpassGain,
    BandpassGain,
    HighpassGain,
    // 30..39
    Quality = 30,
    Spacing,
    Mix,
    LowCutoff,
    HighCutoff,
    Band01,
    Band02,
    Band03,
    Band04,
    Band05,
    // 40..49
    Band06 = 40,
    Band07,
    Band08,
    Band09,
    Band10,
    Band11,
    Band12,
    Band13,
    Band14,
    Center01,
    // 50..59
    Center02 = 50,
    Center03,
    Center04,
    Center05,
    Center06,
    Center07,
    Center08,
    Center09,
    Center10,
    Center11,
    // 60..69
    Center12 = 60,
    Gain1,
    Gain2,
    Gain3,
    Gain4,
    Gain,
    Bias,
    Curve,
    Scale,
    Value,
    // 70..79
    Pan = 70,
    Length,
    Duty,
    Step01,
    Step02,
    Step03,
    Step04,
    Step05,
    Step06,
    Step07,
    // 80..89
    Step08 = 80,
    Step09,
    Step10,
    Step11,
    Step12,
    Step13,
    Step14,
    Step15,
    Step16,
    Step17,
    // 90..99
    Step18 = 90,
    Step19,
    Step20,
    Step21,
    Step22,
    Step23,
    Step24,
    Step25,
    Step26,
    Step27,
    // 100..109
    Step28 = 100,
    Step29,
    Step30,
    Step31,
    Step32,
    Delay,
    Hold,
    AttackCurve,
    DecayCurve,
    ReleaseCurve,
    // 110..119
    MorphPosition = 110,
    MorphCvAmount,
    MorphStart,
    MorphEnd,
    Speed,
    SampleStart,
    SampleEnd,
    SampleOffset,
    LoopMode,
    Crossfade,
    // 120..129
    CrossfadeCurve = 120,
    Freeze,
    PositionCvAmount,
    GrainSize,
    GrainPositionSpread,
    GrainPitchSpread,
    GrainPanSpread,
    GrainGainSpread,
    GrainSizeSpread,
    GrainTimingSpread,
    // 130..139
    GrainReverseChance = 130,
    GrainWindowShape,
    GrainWindowWidth,
    GrainWindowSkew,
    GrainBoundaryMode,
    RandomSeed,
    ScanRate,
    UnisonDetune,
    UnisonSpread,
    UnisonPhaseSpread,
    // 140..149
    UnisonNormalization = 140,
    RiseTime,
    FallTime,
    RiseRate,
    FallRate,
    InitialValue,
    ReferenceFrequency,
    TimeScale,
    LoopStart,
    LoopEnd,
    // 150..159
    SustainPoint = 150,
    ReleaseStart,
    InitialStep,
    Direction,
    Threshold,
    Hysteresis,
    Offset1,
    Offset2,
    Offset3,
    Coupling,
    // 160..169
    FollowerRatio = 160,
    FollowerCoarse,
    FollowerFine,
    FollowerPhase,
    SyncClockRatio,
    SyncClockCoarse,
    SyncClockFine,
    SyncClockPhase,
    SyncMode,
    SyncPhase,
    // 170..179
    SyncStrength = 170,
    PartialRatio,
    PartialLevel,
    PartialPhase,
    PartialEnvelopeAmount,
    PartialDelay,
    PartialAttack,
    PartialHold,
    PartialDecay,
    PartialSustain,
    // 180..189
    PartialRelease = 180,
    PartialAttackCurve,
    PartialDecayCurve,
    PartialReleaseCurve,
    PartialEnvelopeRetrigger,
    UnisonRatio,
    UnisonFine,
    UnisonLevel,
    UnisonPan,
    UnisonPhase,
    // 190..199
    UnisonPulseWidth = 190,
    SegmentTime,
    SegmentValue,
    SegmentCurve,
    ChannelGain,
    StageValue1,
    StageValue2,
    StageValue3,
    StageTimeScale,
    StageDuty,
    // 200..209
    StageMode = 200,
    TriggerDelayMs,
    TriggerWidthMs,
    TriggerThreshold,
    TriggerHysteresis,
    TriggerPolicy,
    TriggerLevel,
    CaptureMode,
    CaptureThreshold,
    CaptureHysteresis,
    // 210..212
    CaptureGain = 210,
    CaptureOffset,
    CaptureResetValue,
};

inline constexpr std::size_t PARAMETER_TAG_COUNT = 213;
inline constexpr uint8_t FIRST_INDEXED_TAG = 171;

// The longest JSON name of any key with any index byte ("partial_envelope_retrigger_256").
inline constexpr std::size_t MAX_PARAMETER_JSON_NAME = 32;

// A JSON name held without allocation.
struct ParameterJsonName {
    std::array<char, MAX_PARAMETER_JSON_NAME> bytes{};
    uint8_t length = 0;

    std::string_view view() const noexcept { return {bytes.data(), length}; }
};

// An indexed key whose index is not below its family's bound cannot be written.
struct ParameterBoundError {
    std::string_view message() const noexcept { return "indexed parameter exceeds its bound"; }
    bool operator==(const ParameterBoundError&) const = default;
};

struct ParameterId {
    ParameterTag tag = ParameterTag::Ratio;
    uint8_t index = 0;

    // Equal tags and, for the indexed tags only, equal indexes.
    static bool eq(ParameterId a, ParameterId b) noexcept;
    bool operator==(const ParameterId& other) const noexcept { return eq(*this, other); }

    bool is_indexed() const noexcept {
        const auto value = static_cast<uint8_t>(tag);
        return value >= FIRST_INDEXED_TAG && value < PARAMETER_TAG_COUNT;
    }
    // The family's index bound of an indexed key; none for a plain key.
    std::optional<uint8_t> bound() const noexcept;

    // The key's name in code ("PartialRatio").
    std::string_view debug_name() const noexcept;
    // "Ratio" for a plain key, "PartialRatio(4)" for an indexed one (zero-based index).
    std::string debug_text() const;
    // The display name, whatever the index: "band07", "partial_ratio_1" for index 0.
    ParameterJsonName json_name() const noexcept;
    // The name a document may carry: fails for an indexed key beyond its family's bound.
    std::expected<ParameterJsonName, ParameterBoundError> checked_json_name() const noexcept;
    // Writes the checked name as a JSON string value; a key beyond its bound writes nothing
    // and stops the writer with "indexed parameter exceeds its bound".
    std::expected<void, JsonWriteError> serialize_checked(JsonWriter& writer) const;
};

// The family bound of an indexed tag (64, 16 or 32), 0 for a plain tag.
uint8_t index_bound(ParameterTag tag) noexcept;
std::string_view debug_name(ParameterTag tag) noexcept;

} // namespace synth_core::modular::patch
