/*
 * Packs a node kind and its creation-time members into a tag and three numeric fields, and turns
 * kinds and their enumerations into JSON and debug names. The factories decide which member goes
 * into which field; eq and debug_text pick fields by tag, so they have to follow the same
 * assignment, while bytes writes out all the fields whatever the tag. Names come from constant
 * tables indexed by enumerator value, and a value past the end of its table gives an empty view.
 * debug_text depends on that empty view to fall back to plain numbers.
 */
#include "synth_core/modular/patch/node_kind.hpp"

#include <span>

namespace synth_core::modular::patch {
namespace {

// One row of a name table, with the spelling used in JSON and the one used in debug text. A row
// doesn't hold its enumerator, so its position in the table is the only link to the value it
// names.
struct EnumName {
    std::string_view json;
    std::string_view debug;
};

// Row n names the enumerator whose value is n: value 2 gives "pulse" and "Pulse". Reordering the
// enumeration without the rows still compiles and gives wrong names. The declared size rejects
// surplus rows, but rows left out become empty names at the end. The same holds for the tables
// below.
constexpr std::array<EnumName, 4> WAVEFORMS = {
    {{"sine", "Sine"}, {"saw", "Saw"}, {"pulse", "Pulse"}, {"triangle", "Triangle"}}};
constexpr std::array<EnumName, 2> SYNC_FILTERS = {{{"triangle", "Triangle"}, {"cubic", "Cubic"}}};
constexpr std::array<EnumName, 3> PHASE_SOURCE_LAWS = {{{"legacy_point", "LegacyPoint"},
                                                        {"reconstructed20", "Reconstructed20"},
                                                        {"moment20", "Moment20"}}};
constexpr std::array<EnumName, 2> LAW_ACCURACIES = {
    {{"legacy_f32", "LegacyF32"}, {"accurate", "Accurate"}}};
// Shares its first row with LAW_ACCURACIES and its second with NUMERICS_LAWS, so a name alone
// doesn't tell which enumeration it belongs to; the type of the field has to be known as well.
constexpr std::array<EnumName, 2> NUMERIC_PRECISIONS = {
    {{"legacy_f32", "LegacyF32"}, {"binary64", "Binary64"}}};
constexpr std::array<EnumName, 2> NUMERICS_LAWS = {
    {{"original", "Original"}, {"binary64", "Binary64"}}};
constexpr std::array<EnumName, 2> LFO_SHAPES = {{{"sine", "Sine"}, {"triangle", "Triangle"}}};
constexpr std::array<EnumName, 3> FILTER_MODES = {
    {{"lowpass", "Lowpass"}, {"bandpass", "Bandpass"}, {"highpass", "Highpass"}}};
// Not a prefix of FILTER_MODES: "highpass" is row 1 here and row 2 there, so the two enumerations
// can't share a table or be cast into each other.
constexpr std::array<EnumName, 2> LADDER_MODES = {
    {{"lowpass", "Lowpass"}, {"highpass", "Highpass"}}};
constexpr std::array<EnumName, 3> COMB_MODES = {{{"feedback", "Feedback"},
                                                 {"decay_positive", "DecayPositive"},
                                                 {"decay_negative", "DecayNegative"}}};
constexpr std::array<EnumName, 7> MATH_OPERATIONS = {{{"add", "Add"},
                                                      {"subtract", "Subtract"},
                                                      {"multiply", "Multiply"},
                                                      {"minimum", "Minimum"},
                                                      {"maximum", "Maximum"},
                                                      {"absolute", "Absolute"},
                                                      {"clamp", "Clamp"}}};
constexpr std::array<EnumName, 2> SLEW_MODES = {
    {{"linear", "Linear"}, {"exponential", "Exponential"}}};
constexpr std::array<EnumName, 2> FUNCTION_MODES = {{{"one_shot", "OneShot"}, {"gated", "Gated"}}};
constexpr std::array<EnumName, 2> SPECTRAL_INTERPOLATIONS = {
    {{"polar", "Polar"}, {"cartesian", "Cartesian"}}};

// Indexed by NodeKindTag, whose number is also the first byte of NodeKind::bytes. Renumbering tags
// therefore changes both the names found here and the bytes of kinds that already exist. A new row
// has to stand at the position given by its tag's value, since a row put in earlier shifts the
// names of all the kinds after it.
constexpr std::array<EnumName, NODE_KIND_COUNT> KINDS = {{
    {"performance", "Performance"},
    {"oscillator", "Oscillator"},
    {"sync_oscillator", "SyncOscillator"},
    {"multi_wave_oscillator", "MultiWaveOscillator"},
    {"wavefolder", "Wavefolder"},
    {"comb_resonator", "CombResonator"},
    {"unison", "Unison"},
    {"fm_operator", "FmOperator"},
    {"additive", "Additive"},
    {"wavetable", "Wavetable"},
    {"lfo", "Lfo"},
    {"envelope", "Envelope"},
    {"filter", "Filter"},
    {"state_variable_filter", "StateVariableFilter"},
    {"ladder_filter", "LadderFilter"},
    {"filter_bank", "FilterBank"},
    {"mixer", "Mixer"},
    {"vca", "Vca"},
    {"math", "Math"},
    {"noise", "Noise"},
    {"colored_noise", "ColoredNoise"},
    {"physical_noise", "PhysicalNoise"},
    {"sample_hold", "SampleHold"},
    {"sample_hold_bank", "SampleHoldBank"},
    {"trigger_delay", "TriggerDelay"},
    {"slew", "Slew"},
    {"step_sequencer", "StepSequencer"},
    {"musical_clock", "MusicalClock"},
    {"sequential_switch", "SequentialSwitch"},
    {"control_sequencer", "ControlSequencer"},
    {"unit_delay", "UnitDelay"},
    {"constant", "Constant"},
    {"output", "Output"},
    {"contour_envelope", "ContourEnvelope"},
    {"function_generator", "FunctionGenerator"},
    {"spectral_morph", "SpectralMorph"},
    {"sample_player", "SamplePlayer"},
    {"granular", "Granular"},
}};

// The cast to an unsigned index lets one comparison cover bad values on both sides, as a negative
// one would turn into a huge index. E is deduced from the value alone, so callers can pass a
// std::array of any length and have it convert to the span.
template <typename E> const EnumName* find_name(std::span<const EnumName> names, E value) noexcept {
    const auto index = static_cast<std::size_t>(value);
    return index < names.size() ? &names[index] : nullptr;
}

// The view points at a string literal, so it stays valid for the whole run and callers may keep
// it. An empty view means that the value names no row.
template <typename E> std::string_view json_of(std::span<const EnumName> names, E value) noexcept {
    const EnumName* name = find_name(names, value);
    return name != nullptr ? name->json : std::string_view();
}

template <typename E> std::string_view debug_of(std::span<const EnumName> names, E value) noexcept {
    const EnumName* name = find_name(names, value);
    return name != nullptr ? name->debug : std::string_view();
}

// Debug text of a kind's members, appended as " { name: value, ... }".
class MemberText {
public:
    // Keeps a reference and appends to the caller's string in place, so that string has to outlive
    // this object and already hold the kind's name.
    explicit MemberText(std::string& text) : text_(text) {}

    // Adds the closing brace only if a member was written, so a kind without members stays a bare
    // name such as "Mixer". It doesn't reset opened_, so a second call would append a second
    // brace.
    void close() {
        if (opened_) {
            text_ += " }";
        }
    }

    // An enumeration value shows its Debug name, or its number when it names no value.
    void add(std::string_view name, std::string_view debug, unsigned raw) {
        add(name, debug.empty() ? std::to_string(raw) : std::string(debug));
    }
    // Taking unsigned makes a uint8_t count print as a number: 8 becomes "8", not the character
    // with code 8.
    void add(std::string_view name, unsigned number) { add(name, std::to_string(number)); }
    void add(std::string_view name, const std::string& value) {
        // The first member opens the brace and later ones get a comma, so two calls give " { a: 1,
        // b: 2" and leave the end to close.
        text_ += opened_ ? ", " : " { ";
        opened_ = true;
        text_ += name;
        text_ += ": ";
        text_ += value;
    }

private:
    std::string& text_;
    bool opened_ = false;
};

} // namespace

// In the overloads from here on, the enumeration type of the argument picks the function and with
// it the table. A raw integer won't convert to a scoped enumeration, so a caller that holds a
// stored field has to cast it first. A cast value that is out of range gives an empty view.
std::string_view json_name(Waveform value) noexcept {
    return json_of(WAVEFORMS, value);
}
std::string_view debug_name(Waveform value) noexcept {
    return debug_of(WAVEFORMS, value);
}
std::string_view json_name(SyncFilter value) noexcept {
    return json_of(SYNC_FILTERS, value);
}
std::string_view debug_name(SyncFilter value) noexcept {
    return debug_of(SYNC_FILTERS, value);
}
std::string_view json_name(PhaseSourceLaw value) noexcept {
    return json_of(PHASE_SOURCE_LAWS, value);
}
std::string_view debug_name(PhaseSourceLaw value) noexcept {
    return debug_of(PHASE_SOURCE_LAWS, value);
}
std::string_view json_name(LawAccuracy value) noexcept {
    return json_of(LAW_ACCURACIES, value);
}
std::string_view debug_name(LawAccuracy value) noexcept {
    return debug_of(LAW_ACCURACIES, value);
}
std::string_view json_name(NumericPrecision value) noexcept {
    return json_of(NUMERIC_PRECISIONS, value);
}
std::string_view debug_name(NumericPrecision value) noexcept {
    return debug_of(NUMERIC_PRECISIONS, value);
}
std::string_view json_name(NumericsLaw value) noexcept {
    return json_of(NUMERICS_LAWS, value);
}
std::string_view debug_name(NumericsLaw value) noexcept {
    return debug_of(NUMERICS_LAWS, value);
}
std::string_view json_name(LfoShape value) noexcept {
    return json_of(LFO_SHAPES, value);
}
std::string_view debug_name(LfoShape value) noexcept {
    return debug_of(LFO_SHAPES, value);
}
std::string_view json_name(FilterMode value) noexcept {
    return json_of(FILTER_MODES, value);
}
std::string_view debug_name(FilterMode value) noexcept {
    return debug_of(FILTER_MODES, value);
}
std::string_view json_name(LadderMode value) noexcept {
    return json_of(LADDER_MODES, value);
}
std::string_view debug_name(LadderMode value) noexcept {
    return debug_of(LADDER_MODES, value);
}
std::string_view json_name(CombMode value) noexcept {
    return json_of(COMB_MODES, value);
}
std::string_view debug_name(CombMode value) noexcept {
    return debug_of(COMB_MODES, value);
}
std::string_view json_name(MathOperation value) noexcept {
    return json_of(MATH_OPERATIONS, value);
}
std::string_view debug_name(MathOperation value) noexcept {
    return debug_of(MATH_OPERATIONS, value);
}
std::string_view json_name(SlewMode value) noexcept {
    return json_of(SLEW_MODES, value);
}
std::string_view debug_name(SlewMode value) noexcept {
    return debug_of(SLEW_MODES, value);
}
std::string_view json_name(FunctionMode value) noexcept {
    return json_of(FUNCTION_MODES, value);
}
std::string_view debug_name(FunctionMode value) noexcept {
    return debug_of(FUNCTION_MODES, value);
}
std::string_view json_name(SpectralInterpolation value) noexcept {
    return json_of(SPECTRAL_INTERPOLATIONS, value);
}
std::string_view debug_name(SpectralInterpolation value) noexcept {
    return debug_of(SPECTRAL_INTERPOLATIONS, value);
}

std::string_view debug_name(NodeKindTag tag) noexcept {
    return debug_of(KINDS, tag);
}
// Reads the JSON column of KINDS, so Lfo gives "lfo" here and "Lfo" from debug_name. For a tag
// outside the table both return an empty view.
std::string_view type_name(NodeKindTag tag) noexcept {
    return json_of(KINDS, tag);
}

// Takes the default member values of the class instead of naming a tag, so changing those defaults
// changes what this returns.
NodeKind NodeKind::performance() noexcept {
    return {};
}
// The braces fill tag, first, second and identifier in that order. Fields that a kind doesn't use
// are set to 0, which keeps bytes the same for equal members; eq doesn't look at those fields.
NodeKind NodeKind::oscillator(Waveform waveform) noexcept {
    return {NodeKindTag::Oscillator, static_cast<uint8_t>(waveform), 0, 0};
}
NodeKind NodeKind::sync_oscillator(Waveform waveform) noexcept {
    return {NodeKindTag::SyncOscillator, static_cast<uint8_t>(waveform), 0, 0};
}
NodeKind NodeKind::multi_wave_oscillator() noexcept {
    return {NodeKindTag::MultiWaveOscillator, 0, 0, 0};
}
NodeKind NodeKind::wavefolder() noexcept {
    return {NodeKindTag::Wavefolder, 0, 0, 0};
}
// The fields run opposite to the parameters: the frequency needs 16 bits and so goes into the
// second field, while the mode takes the 8-bit first one.
NodeKind NodeKind::comb_resonator(uint16_t minimum_frequency_hz, CombMode mode) noexcept {
    return {NodeKindTag::CombResonator, static_cast<uint8_t>(mode), minimum_frequency_hz, 0};
}
// The waveform takes the first field, as in the other oscillator kinds that have one, which pushes
// the oscillator count into the second.
NodeKind NodeKind::unison(Waveform waveform, uint8_t oscillators) noexcept {
    return {NodeKindTag::Unison, static_cast<uint8_t>(waveform), oscillators, 0};
}
NodeKind NodeKind::fm_operator() noexcept {
    return {NodeKindTag::FmOperator, 0, 0, 0};
}
// Stores the count as given, with no range check. The other factories that take a count do the
// same, so limits have to be enforced elsewhere.
NodeKind NodeKind::additive(uint8_t partials) noexcept {
    return {NodeKindTag::Additive, partials, 0, 0};
}
// Bank and sample identifiers go into the 32-bit identifier field, the only one wide enough to
// hold them whole.
NodeKind NodeKind::wavetable(WavetableId bank) noexcept {
    return {NodeKindTag::Wavetable, 0, 0, bank.value};
}
NodeKind NodeKind::lfo(LfoShape shape) noexcept {
    return {NodeKindTag::Lfo, static_cast<uint8_t>(shape), 0, 0};
}
NodeKind NodeKind::envelope() noexcept {
    return {NodeKindTag::Envelope, 0, 0, 0};
}
NodeKind NodeKind::filter(FilterMode mode) noexcept {
    return {NodeKindTag::Filter, static_cast<uint8_t>(mode), 0, 0};
}
NodeKind NodeKind::state_variable_filter() noexcept {
    return {NodeKindTag::StateVariableFilter, 0, 0, 0};
}
NodeKind NodeKind::ladder_filter(LadderMode mode) noexcept {
    return {NodeKindTag::LadderFilter, static_cast<uint8_t>(mode), 0, 0};
}
NodeKind NodeKind::filter_bank() noexcept {
    return {NodeKindTag::FilterBank, 0, 0, 0};
}
NodeKind NodeKind::mixer() noexcept {
    return {NodeKindTag::Mixer, 0, 0, 0};
}
NodeKind NodeKind::vca() noexcept {
    return {NodeKindTag::Vca, 0, 0, 0};
}
NodeKind NodeKind::math(MathOperation operation) noexcept {
    return {NodeKindTag::Math, static_cast<uint8_t>(operation), 0, 0};
}
NodeKind NodeKind::noise() noexcept {
    return {NodeKindTag::Noise, 0, 0, 0};
}
NodeKind NodeKind::colored_noise(uint8_t sections) noexcept {
    return {NodeKindTag::ColoredNoise, sections, 0, 0};
}
NodeKind NodeKind::physical_noise(uint8_t sections) noexcept {
    return {NodeKindTag::PhysicalNoise, sections, 0, 0};
}
NodeKind NodeKind::sample_hold() noexcept {
    return {NodeKindTag::SampleHold, 0, 0, 0};
}
NodeKind NodeKind::sample_hold_bank(uint8_t channels) noexcept {
    return {NodeKindTag::SampleHoldBank, channels, 0, 0};
}
NodeKind NodeKind::trigger_delay(uint8_t channels) noexcept {
    return {NodeKindTag::TriggerDelay, channels, 0, 0};
}
NodeKind NodeKind::slew(SlewMode mode) noexcept {
    return {NodeKindTag::Slew, static_cast<uint8_t>(mode), 0, 0};
}
NodeKind NodeKind::step_sequencer() noexcept {
    return {NodeKindTag::StepSequencer, 0, 0, 0};
}
NodeKind NodeKind::musical_clock() noexcept {
    return {NodeKindTag::MusicalClock, 0, 0, 0};
}
NodeKind NodeKind::sequential_switch(uint8_t channels) noexcept {
    return {NodeKindTag::SequentialSwitch, channels, 0, 0};
}
NodeKind NodeKind::control_sequencer(uint8_t steps) noexcept {
    return {NodeKindTag::ControlSequencer, steps, 0, 0};
}
NodeKind NodeKind::unit_delay() noexcept {
    return {NodeKindTag::UnitDelay, 0, 0, 0};
}
NodeKind NodeKind::constant() noexcept {
    return {NodeKindTag::Constant, 0, 0, 0};
}
NodeKind NodeKind::output() noexcept {
    return {NodeKindTag::Output, 0, 0, 0};
}
NodeKind NodeKind::contour_envelope() noexcept {
    return {NodeKindTag::ContourEnvelope, 0, 0, 0};
}
// Here the count takes the first field and the mode the second, the reverse of unison, so code
// that reads the mode has to look at the second field.
NodeKind NodeKind::function_generator(uint8_t segments, FunctionMode mode) noexcept {
    return {NodeKindTag::FunctionGenerator, segments, static_cast<uint8_t>(mode), 0};
}
// The one kind that fills all three fields; eq therefore has to compare all of them for it.
NodeKind NodeKind::spectral_morph(uint8_t partials, SpectrumId bank,
                                  SpectralInterpolation interpolation) noexcept {
    return {NodeKindTag::SpectralMorph, partials, static_cast<uint8_t>(interpolation), bank.value};
}
NodeKind NodeKind::sample_player(SampleId sample) noexcept {
    return {NodeKindTag::SamplePlayer, 0, 0, sample.value};
}
NodeKind NodeKind::granular(SampleId sample, uint8_t grains) noexcept {
    return {NodeKindTag::Granular, grains, 0, sample.value};
}

// Writes a fixed little-endian layout by shifting, so the result doesn't depend on the byte order
// of the machine: tag, first, two bytes of second, four bytes of identifier. A comb resonator at
// 300 Hz has second = 0x012C, which gives 0x2C in byte 2 and 0x01 in byte 3.
std::array<uint8_t, 8> NodeKind::bytes() const noexcept {
    return {static_cast<uint8_t>(tag_),
            first_,
            static_cast<uint8_t>(second_),
            static_cast<uint8_t>(second_ >> 8),
            static_cast<uint8_t>(identifier_),
            static_cast<uint8_t>(identifier_ >> 8),
            static_cast<uint8_t>(identifier_ >> 16),
            static_cast<uint8_t>(identifier_ >> 24)};
}

// Compares only the fields that the shared tag uses, so stray values in unused fields don't make
// two kinds differ. A kind that gains a member needs a case here, or kinds that differ in that
// member will compare equal.
bool NodeKind::eq(const NodeKind& a, const NodeKind& b) noexcept {
    if (a.tag_ != b.tag_) {
        return false;
    }
    switch (a.tag_) {
    case NodeKindTag::Oscillator:
    case NodeKindTag::SyncOscillator:
    case NodeKindTag::Additive:
    case NodeKindTag::Lfo:
    case NodeKindTag::Filter:
    case NodeKindTag::LadderFilter:
    case NodeKindTag::Math:
    case NodeKindTag::ColoredNoise:
    case NodeKindTag::PhysicalNoise:
    case NodeKindTag::SampleHoldBank:
    case NodeKindTag::TriggerDelay:
    case NodeKindTag::Slew:
    case NodeKindTag::SequentialSwitch:
    case NodeKindTag::ControlSequencer:
        return a.first_ == b.first_;
    case NodeKindTag::CombResonator:
    case NodeKindTag::Unison:
    case NodeKindTag::FunctionGenerator:
        return a.first_ == b.first_ && a.second_ == b.second_;
    case NodeKindTag::SpectralMorph:
        return a.first_ == b.first_ && a.second_ == b.second_ && a.identifier_ == b.identifier_;
    // The identifier alone decides here, as these factories leave the first and second fields at
    // 0.
    case NodeKindTag::Wavetable:
    case NodeKindTag::SamplePlayer:
        return a.identifier_ == b.identifier_;
    case NodeKindTag::Granular:
        return a.first_ == b.first_ && a.identifier_ == b.identifier_;
    // Reached by kinds without members, for which equal tags are enough.
    default:
        return true;
    }
}

// Starts with the kind's name and appends members in the order of the factory's parameters, not of
// the fields. A unison of seven saws gives "Unison { waveform: Saw, oscillators: 7 }".
std::string NodeKind::debug_text() const {
    std::string text(debug_name(tag_));
    // A tag without a row has no known members either, so only its number is shown; tag 200 gives
    // "NodeKind(200)".
    if (text.empty()) {
        return "NodeKind(" + std::to_string(static_cast<unsigned>(tag_)) + ")";
    }
    MemberText members(text);
    switch (tag_) {
    case NodeKindTag::Oscillator:
    case NodeKindTag::SyncOscillator:
        // Passes the raw field along with the name, so a stored 9, which no waveform has, prints
        // as "waveform: 9" instead of an empty value.
        members.add("waveform", debug_name(waveform()), first_);
        break;
    case NodeKindTag::CombResonator:
        members.add("minimum_frequency_hz", second_);
        members.add("mode", debug_name(comb_mode()), first_);
        break;
    case NodeKindTag::Unison:
        members.add("waveform", debug_name(waveform()), first_);
        members.add("oscillators", oscillators());
        break;
    case NodeKindTag::Additive:
        members.add("partials", partials());
        break;
    case NodeKindTag::Wavetable:
        members.add("bank", wavetable_bank().debug_text());
        break;
    case NodeKindTag::Lfo:
        members.add("shape", debug_name(lfo_shape()), first_);
        break;
    case NodeKindTag::Filter:
        members.add("mode", debug_name(filter_mode()), first_);
        break;
    case NodeKindTag::LadderFilter:
        members.add("mode", debug_name(ladder_mode()), first_);
        break;
    case NodeKindTag::Math:
        members.add("operation", debug_name(operation()), first_);
        break;
    case NodeKindTag::ColoredNoise:
    case NodeKindTag::PhysicalNoise:
        members.add("sections", sections());
        break;
    case NodeKindTag::SampleHoldBank:
    case NodeKindTag::TriggerDelay:
    case NodeKindTag::SequentialSwitch:
        members.add("channels", channels());
        break;
    case NodeKindTag::Slew:
        members.add("mode", debug_name(slew_mode()), first_);
        break;
    case NodeKindTag::ControlSequencer:
        members.add("steps", steps());
        break;
    case NodeKindTag::FunctionGenerator:
        members.add("segments", segments());
        // The raw number comes from the second field, because the first holds the segment count.
        // Passing first_ would show the count in place of an unknown mode.
        members.add("mode", debug_name(function_mode()), second());
        break;
    case NodeKindTag::SpectralMorph:
        members.add("partials", partials());
        members.add("bank", spectrum_bank().debug_text());
        members.add("interpolation", debug_name(interpolation()), second());
        break;
    case NodeKindTag::SamplePlayer:
        members.add("sample", sample().debug_text());
        break;
    case NodeKindTag::Granular:
        members.add("sample", sample().debug_text());
        members.add("grains", grains());
        break;
    default:
        break;
    }
    // Has to run before the return, since it writes the closing brace into text itself.
    members.close();
    return text;
}

} // namespace synth_core::modular::patch
