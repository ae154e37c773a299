/*
 * Turns parameter tags and indices into debug names, JSON names and index bounds. DEBUG_NAMES is
 * the single source of spelling: JSON names are derived from it by writing it in snake case and,
 * for an indexed parameter, adding a lane number. Indices count from 0 inside the program and in
 * debug text but from 1 in JSON. Compile-time checks tie the table to the enumeration and keep the
 * longest JSON name within its limit.
 */
#include "synth_core/modular/patch/parameter_id.hpp"

#include <algorithm>
#include <charconv>

namespace synth_core::modular::patch {
namespace {

// The Debug names in tag order.
constexpr std::array<std::string_view, PARAMETER_TAG_COUNT> DEBUG_NAMES = {
    "Ratio",
    "Coarse",
    "Fine",
    "Level",
    "PulseWidth",
    "Position",
    "PhaseModDepth",
    "Phase",
    "Retrigger",
    "Rate",
    "Offset",
    "Attack",
    "Decay",
    "Sustain",
    "Release",
    "Cutoff",
    "Resonance",
    "Feedback",
    "Damping",
    "ResonanceDecay",
    "KeyTracking",
    "Drive",
    "Saturation",
    "PassbandCompensation",
    "Slope",
    "OutputGain",
    "InputGain",
    "LowpassGain",
    "BandpassGain",
    "HighpassGain",
    "Quality",
    "Spacing",
    "Mix",
    "LowCutoff",
    "HighCutoff",
    "Band01",
    "Band02",
    "Band03",
    "Band04",
    "Band05",
    "Band06",
    "Band07",
    "Band08",
    "Band09",
    "Band10",
    "Band11",
    "Band12",
    "Band13",
    "Band14",
    "Center01",
    "Center02",
    "Center03",
    "Center04",
    "Center05",
    "Center06",
    "Center07",
    "Center08",
    "Center09",
    "Center10",
    "Center11",
    "Center12",
    "Gain1",
    "Gain2",
    "Gain3",
    "Gain4",
    "Gain",
    "Bias",
    "Curve",
    "Scale",
    "Value",
    "Pan",
    "Length",
    "Duty",
    "Step01",
    "Step02",
    "Step03",
    "Step04",
    "Step05",
    "Step06",
    "Step07",
    "Step08",
    "Step09",
    "Step10",
    "Step11",
    "Step12",
    "Step13",
    "Step14",
    "Step15",
    "Step16",
    "Step17",
    "Step18",
    "Step19",
    "Step20",
    "Step21",
    "Step22",
    "Step23",
    "Step24",
    "Step25",
    "Step26",
    "Step27",
    "Step28",
    "Step29",
    "Step30",
    "Step31",
    "Step32",
    "Delay",
    "Hold",
    "AttackCurve",
    "DecayCurve",
    "ReleaseCurve",
    "MorphPosition",
    "MorphCvAmount",
    "MorphStart",
    "MorphEnd",
    "Speed",
    "SampleStart",
    "SampleEnd",
    "SampleOffset",
    "LoopMode",
    "Crossfade",
    "CrossfadeCurve",
    "Freeze",
    "PositionCvAmount",
    "GrainSize",
    "GrainPositionSpread",
    "GrainPitchSpread",
    "GrainPanSpread",
    "GrainGainSpread",
    "GrainSizeSpread",
    "GrainTimingSpread",
    "GrainReverseChance",
    "GrainWindowShape",
    "GrainWindowWidth",
    "GrainWindowSkew",
    "GrainBoundaryMode",
    "RandomSeed",
    "ScanRate",
    "UnisonDetune",
    "UnisonSpread",
    "UnisonPhaseSpread",
    "UnisonNormalization",
    "RiseTime",
    "FallTime",
    "RiseRate",
    "FallRate",
    "InitialValue",
    "ReferenceFrequency",
    "TimeScale",
    "LoopStart",
    "LoopEnd",
    "SustainPoint",
    "ReleaseStart",
    "InitialStep",
    "Direction",
    "Threshold",
    "Hysteresis",
    "Offset1",
    "Offset2",
    "Offset3",
    "Coupling",
    "FollowerRatio",
    "FollowerCoarse",
    "FollowerFine",
    "FollowerPhase",
    "SyncClockRatio",
    "SyncClockCoarse",
    "SyncClockFine",
    "SyncClockPhase",
    "SyncMode",
    "SyncPhase",
    "SyncStrength",
    "PartialRatio",
    "PartialLevel",
    "PartialPhase",
    "PartialEnvelopeAmount",
    "PartialDelay",
    "PartialAttack",
    "PartialHold",
    "PartialDecay",
    "PartialSustain",
    "PartialRelease",
    "PartialAttackCurve",
    "PartialDecayCurve",
    "PartialReleaseCurve",
    "PartialEnvelopeRetrigger",
    "UnisonRatio",
    "UnisonFine",
    "UnisonLevel",
    "UnisonPan",
    "UnisonPhase",
    "UnisonPulseWidth",
    "SegmentTime",
    "SegmentValue",
    "SegmentCurve",
    "ChannelGain",
    "StageValue1",
    "StageValue2",
    "StageValue3",
    "StageTimeScale",
    "StageDuty",
    "StageMode",
    "TriggerDelayMs",
    "TriggerWidthMs",
    "TriggerThreshold",
    "TriggerHysteresis",
    "TriggerPolicy",
    "TriggerLevel",
    "CaptureMode",
    "CaptureThreshold",
    "CaptureHysteresis",
    "CaptureGain",
    "CaptureOffset",
    "CaptureResetValue",
};

// The first tag of each indexed family after tag 171, with the bound of the family that starts
// there; each family runs to the next start.
struct IndexedFamily {
    // Both numbers fit in a byte because tags and indices do. The bound is exclusive: 64 allows
    // indices 0 to 63.
    uint8_t first = 0;
    uint8_t bound = 0;
};
// Rows have to stay in ascending order of first, because index_bound keeps the last row that
// starts at or before the tag. Inserting a tag into DEBUG_NAMES moves the starts of the families
// after it, and these numbers have to move too.
constexpr std::array<IndexedFamily, 7> INDEXED_FAMILIES = {{
    {171, 64}, // partial keys
    {185, 16}, // unison oscillator keys
    {191, 64}, // segment keys
    {194, 16}, // channel gain
    {195, 32}, // stage keys
    {201, 32}, // trigger keys
    {207, 32}, // capture keys
}};

// Writes `name` in snake case: an underscore before every capital letter but the first, every
// letter in lower case, digits kept with the letters before them.
constexpr std::size_t write_snake_case(std::string_view name, char* out) noexcept {
    // Writes no terminator and checks no size, so the caller needs room for up to twice the name's
    // length. "MorphCvAmount" becomes "morph_cv_amount", and "Band01" becomes "band01".
    std::size_t length = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            if (i != 0) {
                out[length++] = '_';
            }
            out[length++] = static_cast<char>(c - 'A' + 'a');
        } else {
            out[length++] = c;
        }
    }
    return length;
}

// The name an indexed family is written under before its lane number. The two trigger
// times drop the unit that ends their Debug names.
constexpr std::string_view family_stem(ParameterTag tag) noexcept {
    // Tests the raw value before indexing, so an unknown tag gives "?" instead of reading past the
    // table.
    const auto value = static_cast<uint8_t>(tag);
    const std::string_view name = value < PARAMETER_TAG_COUNT ? DEBUG_NAMES[value] : "?";
    if (tag == ParameterTag::TriggerDelayMs || tag == ParameterTag::TriggerWidthMs) {
        // Cuts the two letters of "Ms": "TriggerDelayMs" becomes "TriggerDelay", and index 2 is
        // then written as "trigger_delay_3".
        return name.substr(0, name.size() - 2);
    }
    return name;
}

// Runs at compile time over each tag and writes the real names, so the limit follows the table
// without a hand-kept number. The longest is "partial_envelope_retrigger" with 26 characters, plus
// 4 for the lane, which makes 30. A name that overran scratch would stop the build, as constant
// evaluation doesn't allow it.
constexpr std::size_t longest_json_name() noexcept {
    std::size_t longest = 0;
    std::array<char, 64> scratch{};
    for (std::size_t tag = 0; tag < PARAMETER_TAG_COUNT; ++tag) {
        const auto t = static_cast<ParameterTag>(tag);
        std::size_t length = write_snake_case(family_stem(t), scratch.data());
        if (tag >= FIRST_INDEXED_TAG) {
            length += 4; // "_" and at most "256"
        }
        longest = std::max(longest, length);
    }
    return longest;
}
static_assert(longest_json_name() <= MAX_PARAMETER_JSON_NAME);
// Checks the table at its last name and at the start of the indexed families, so a row added or
// dropped before either place without its enumerator stops the build. Two swapped rows elsewhere
// would still pass.
static_assert(DEBUG_NAMES[static_cast<uint8_t>(ParameterTag::CaptureResetValue)] ==
              "CaptureResetValue");
static_assert(DEBUG_NAMES[FIRST_INDEXED_TAG] == "PartialRatio");

} // namespace

// Returns how many indices the tag accepts, or 0 for an unknown tag or one before the first
// family. Tag 196 passes the starts 171, 185, 191, 194 and 195, so the bound ends at 32, from the
// row starting at 195.
uint8_t index_bound(ParameterTag tag) noexcept {
    const auto value = static_cast<uint8_t>(tag);
    if (value >= PARAMETER_TAG_COUNT) {
        return 0;
    }
    uint8_t bound = 0;
    for (const IndexedFamily& family : INDEXED_FAMILIES) {
        if (value >= family.first) {
            bound = family.bound;
        }
    }
    return bound;
}

std::string_view debug_name(ParameterTag tag) noexcept {
    const auto value = static_cast<uint8_t>(tag);
    return value < PARAMETER_TAG_COUNT ? DEBUG_NAMES[value] : std::string_view("?");
}

// Ignores the index of a parameter that isn't indexed, so two such ids with the same tag are equal
// whatever their index holds.
bool ParameterId::eq(ParameterId a, ParameterId b) noexcept {
    return a.tag == b.tag && (!a.is_indexed() || a.index == b.index);
}

// Returns no value, rather than 0, for a parameter that takes no index.
std::optional<uint8_t> ParameterId::bound() const noexcept {
    if (!is_indexed()) {
        return std::nullopt;
    }
    return index_bound(tag);
}

std::string_view ParameterId::debug_name() const noexcept {
    // The qualifier is needed: inside the class, a plain debug_name finds the member, which takes
    // no argument, and hides the free function.
    return patch::debug_name(tag);
}

// Shows the index from 0, so "PartialRatio(3)" is the parameter that JSON calls "partial_ratio_4".
std::string ParameterId::debug_text() const {
    std::string text(debug_name());
    if (is_indexed()) {
        text += '(' + std::to_string(index) + ')';
    }
    return text;
}

// Doesn't test the index against the family's bound; checked_json_name does that first.
ParameterJsonName ParameterId::json_name() const noexcept {
    ParameterJsonName name;
    char* out = name.bytes.data();
    std::size_t length = write_snake_case(family_stem(tag), out);
    if (is_indexed()) {
        out[length++] = '_';
        // Widened before adding 1, so index 255 gives 256 instead of wrapping to 0. This is the
        // three-digit case that longest_json_name allows for.
        const auto number = static_cast<unsigned>(index) + 1;
        length = static_cast<std::size_t>(
            std::to_chars(out + length, name.bytes.data() + name.bytes.size(), number).ptr - out);
    }
    name.length = static_cast<uint8_t>(length);
    return name;
}

std::expected<ParameterJsonName, ParameterBoundError>
ParameterId::checked_json_name() const noexcept {
    // The bound is exclusive: for a partial key, index 63 passes and is written as 64, while index
    // 64 is an error.
    if (is_indexed() && index >= index_bound(tag)) {
        return std::unexpected(ParameterBoundError{});
    }
    return json_name();
}

} // namespace synth_core::modular::patch
