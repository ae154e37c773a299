/*
 * Describes a patch node by its kind and packs that kind with its few structural choices into an
 * eight-byte value. The named static functions build a NodeKind, and the typed getters cast its
 * stored bytes back to enumerations, counts and identifiers. The getters share the same three
 * fields and do not look at the tag, so a caller reads tag() first and then asks for the members
 * that kind carries. Equality, the packed word and the debug text work from the same record.
 */
#pragma once

#include "synth_core/modular/patch/identifiers.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What a patch node is: its kind with the few structural choices the kind carries, and the
// one-byte enumerations of the node records.
namespace synth_core::modular::patch {

// Enumerators count from zero in declaration order, and for the enumerations a NodeKind carries
// that number is the stored byte. Reordering them would change what an existing record means: byte
// 1 equal to 1 reads back as Saw here.
enum class Waveform : uint8_t { Sine, Saw, Pulse, Triangle };
// This enumeration and the four after it have no getter in NodeKind; they describe choices kept
// outside the packed record.
enum class SyncFilter : uint8_t { Triangle, Cubic };
enum class PhaseSourceLaw : uint8_t { LegacyPoint, Reconstructed20, Moment20 };
enum class LawAccuracy : uint8_t { LegacyF32, Accurate };
// PatchDocument holds four separate fields of this type, for signal, parameter, target and
// mapping, and all start as LegacyF32.
enum class NumericPrecision : uint8_t { LegacyF32, Binary64 };
enum class NumericsLaw : uint8_t { Original, Binary64 };
enum class LfoShape : uint8_t { Sine, Triangle };
enum class FilterMode : uint8_t { Lowpass, Bandpass, Highpass };
// Not interchangeable with FilterMode through a cast: Highpass is 1 here but 2 there, where 1
// means Bandpass.
enum class LadderMode : uint8_t { Lowpass, Highpass };
enum class CombMode : uint8_t { Feedback, DecayPositive, DecayNegative };
enum class MathOperation : uint8_t { Add, Subtract, Multiply, Minimum, Maximum, Absolute, Clamp };
enum class SlewMode : uint8_t { Linear, Exponential };
enum class FunctionMode : uint8_t { OneShot, Gated };
enum class SpectralInterpolation : uint8_t { Polar, Cartesian };

// Each enumeration's document string ("legacy_point") and Debug name ("LegacyPoint"); a
// value outside the enumeration gives an empty text.
std::string_view json_name(Waveform value) noexcept;
// The overload is chosen by the enumeration's type. Scoped enumerations do not convert from
// integers, so a raw byte has to be cast to the right one first.
std::string_view debug_name(Waveform value) noexcept;
std::string_view json_name(SyncFilter value) noexcept;
std::string_view debug_name(SyncFilter value) noexcept;
std::string_view json_name(PhaseSourceLaw value) noexcept;
std::string_view debug_name(PhaseSourceLaw value) noexcept;
std::string_view json_name(LawAccuracy value) noexcept;
std::string_view debug_name(LawAccuracy value) noexcept;
std::string_view json_name(NumericPrecision value) noexcept;
std::string_view debug_name(NumericPrecision value) noexcept;
std::string_view json_name(NumericsLaw value) noexcept;
std::string_view debug_name(NumericsLaw value) noexcept;
std::string_view json_name(LfoShape value) noexcept;
std::string_view debug_name(LfoShape value) noexcept;
std::string_view json_name(FilterMode value) noexcept;
std::string_view debug_name(FilterMode value) noexcept;
std::string_view json_name(LadderMode value) noexcept;
std::string_view debug_name(LadderMode value) noexcept;
std::string_view json_name(CombMode value) noexcept;
std::string_view debug_name(CombMode value) noexcept;
std::string_view json_name(MathOperation value) noexcept;
std::string_view debug_name(MathOperation value) noexcept;
std::string_view json_name(SlewMode value) noexcept;
std::string_view debug_name(SlewMode value) noexcept;
std::string_view json_name(FunctionMode value) noexcept;
std::string_view debug_name(FunctionMode value) noexcept;
std::string_view json_name(SpectralInterpolation value) noexcept;
std::string_view debug_name(SpectralInterpolation value) noexcept;

// The values are written out because the tag becomes the low byte of NodeKind::word(). Renumbering
// a kind changes every word built from it.
enum class NodeKindTag : uint8_t {
    Performance = 0,
    Oscillator = 1,
    SyncOscillator = 2,
    MultiWaveOscillator = 3,
    Wavefolder = 4,
    CombResonator = 5,
    Unison = 6,
    FmOperator = 7,
    Additive = 8,
    Wavetable = 9,
    Lfo = 10,
    Envelope = 11,
    Filter = 12,
    StateVariableFilter = 13,
    LadderFilter = 14,
    FilterBank = 15,
    Mixer = 16,
    Vca = 17,
    Math = 18,
    Noise = 19,
    ColoredNoise = 20,
    PhysicalNoise = 21,
    SampleHold = 22,
    SampleHoldBank = 23,
    TriggerDelay = 24,
    Slew = 25,
    StepSequencer = 26,
    MusicalClock = 27,
    SequentialSwitch = 28,
    ControlSequencer = 29,
    UnitDelay = 30,
    Constant = 31,
    Output = 32,
    ContourEnvelope = 33,
    FunctionGenerator = 34,
    SpectralMorph = 35,
    SamplePlayer = 36,
    Granular = 37,
};

// One more than the last tag, Granular = 37, since the tags run from 0 without gaps. A kind
// appended as 38 needs this raised to 39.
inline constexpr std::size_t NODE_KIND_COUNT = 38;

// "MultiWaveOscillator" and the document's "multi_wave_oscillator"; empty for a byte that
// names no kind.
std::string_view debug_name(NodeKindTag tag) noexcept;
std::string_view type_name(NodeKindTag tag) noexcept;

// A node kind as one packed 8-byte record: byte 0 the kind, byte 1 its first one-byte member,
// byte 2 its second one (the comb keeps its minimum frequency in bytes 2-3 and its mode in
// byte 1), bytes 4-7 its identifier (wavetable, spectrum or sample). Bytes a kind does not
// use are zero. Build one with the constructor named after the kind.
class NodeKind {
public:
    NodeKind() = default; // Performance

    static NodeKind performance() noexcept;
    static NodeKind oscillator(Waveform waveform) noexcept;
    static NodeKind sync_oscillator(Waveform waveform) noexcept;
    static NodeKind multi_wave_oscillator() noexcept;
    static NodeKind wavefolder() noexcept;
    // The arguments are not in record order: the frequency goes to the 16-bit field in bytes 2-3
    // and the mode to byte 1.
    static NodeKind comb_resonator(uint16_t minimum_frequency_hz, CombMode mode) noexcept;
    static NodeKind unison(Waveform waveform, uint8_t oscillators) noexcept;
    static NodeKind fm_operator() noexcept;
    // Counts travel as one byte, so 255 is the largest. A wider argument is reduced modulo 256
    // before the call, turning 256 into 0, and the NodeKind result has no way to report an error.
    static NodeKind additive(uint8_t partials) noexcept;
    static NodeKind wavetable(WavetableId bank) noexcept;
    static NodeKind lfo(LfoShape shape) noexcept;
    static NodeKind envelope() noexcept;
    static NodeKind filter(FilterMode mode) noexcept;
    static NodeKind state_variable_filter() noexcept;
    static NodeKind ladder_filter(LadderMode mode) noexcept;
    static NodeKind filter_bank() noexcept;
    static NodeKind mixer() noexcept;
    static NodeKind vca() noexcept;
    static NodeKind math(MathOperation operation) noexcept;
    static NodeKind noise() noexcept;
    static NodeKind colored_noise(uint8_t sections) noexcept;
    static NodeKind physical_noise(uint8_t sections) noexcept;
    static NodeKind sample_hold() noexcept;
    static NodeKind sample_hold_bank(uint8_t channels) noexcept;
    static NodeKind trigger_delay(uint8_t channels) noexcept;
    static NodeKind slew(SlewMode mode) noexcept;
    static NodeKind step_sequencer() noexcept;
    static NodeKind musical_clock() noexcept;
    static NodeKind sequential_switch(uint8_t channels) noexcept;
    static NodeKind control_sequencer(uint8_t steps) noexcept;
    static NodeKind unit_delay() noexcept;
    static NodeKind constant() noexcept;
    static NodeKind output() noexcept;
    static NodeKind contour_envelope() noexcept;
    static NodeKind function_generator(uint8_t segments, FunctionMode mode) noexcept;
    // Uses all three member fields: partials in byte 1, interpolation in byte 2 and the bank in
    // bytes 4-7.
    static NodeKind spectral_morph(uint8_t partials, SpectrumId bank,
                                   SpectralInterpolation interpolation) noexcept;
    static NodeKind sample_player(SampleId sample) noexcept;
    static NodeKind granular(SampleId sample, uint8_t grains) noexcept;

    NodeKindTag tag() const noexcept { return tag_; }
    // The raw members: byte 1, byte 2, bytes 2-3 and bytes 4-7.
    uint8_t first() const noexcept { return first_; }
    // Keeps the low eight bits of the 16-bit field. For a comb with a minimum frequency of 300
    // this gives 44 (300 - 256), so that kind needs second_wide().
    uint8_t second() const noexcept { return static_cast<uint8_t>(second_); }
    uint16_t second_wide() const noexcept { return second_; }
    uint32_t identifier() const noexcept { return identifier_; }

    // The members by name, for the kinds that carry them.
    Waveform waveform() const noexcept { return static_cast<Waveform>(first_); }
    // Sits in the second member because a Unison's first byte already holds its waveform.
    uint8_t oscillators() const noexcept { return second(); }          // Unison
    // The same byte serves several getters, so a mismatched call returns a plausible number rather
    // than failing: on a CombResonator this yields the mode.
    uint8_t partials() const noexcept { return first_; }               // Additive, SpectralMorph
    uint8_t sections() const noexcept { return first_; }               // the shaped noises
    uint8_t channels() const noexcept { return first_; }               // banks, switch
    uint8_t steps() const noexcept { return first_; }                  // ControlSequencer
    uint8_t segments() const noexcept { return first_; }               // FunctionGenerator
    uint8_t grains() const noexcept { return first_; }                 // Granular
    uint16_t minimum_frequency_hz() const noexcept { return second_; } // CombResonator
    CombMode comb_mode() const noexcept { return static_cast<CombMode>(first_); }
    SlewMode slew_mode() const noexcept { return static_cast<SlewMode>(first_); }
    LfoShape lfo_shape() const noexcept { return static_cast<LfoShape>(first_); }
    FilterMode filter_mode() const noexcept { return static_cast<FilterMode>(first_); }
    LadderMode ladder_mode() const noexcept { return static_cast<LadderMode>(first_); }
    MathOperation operation() const noexcept { return static_cast<MathOperation>(first_); }
    FunctionMode function_mode() const noexcept { return static_cast<FunctionMode>(second()); }
    SpectralInterpolation interpolation() const noexcept {
        return static_cast<SpectralInterpolation>(second());
    }
    // The three identifier getters wrap the same 32 bits; the tag alone tells whether they name a
    // wavetable, a spectrum or a sample.
    WavetableId wavetable_bank() const noexcept { return {identifier_}; }
    SpectrumId spectrum_bank() const noexcept { return {identifier_}; }
    SampleId sample() const noexcept { return {identifier_}; }

    // The record's first 32 bits: kind byte, byte 1, bytes 2-3.
    uint32_t word() const noexcept {
        // Unison with Saw and 4 oscillators gives 6 + (1 << 8) + (4 << 16) = 0x00040106. Widening
        // before the shift keeps the arithmetic unsigned, as a second_ of 0x8000 or more moved up
        // 16 bits would not fit a 32-bit int. The identifier is left out, so two Granular kinds
        // differing only in their sample share one word.
        return static_cast<uint32_t>(tag_) | (static_cast<uint32_t>(first_) << 8) |
               (static_cast<uint32_t>(second_) << 16);
    }
    // The eight bytes in record order.
    std::array<uint8_t, 8> bytes() const noexcept;

    // Equal tags and equal members of that kind.
    static bool eq(const NodeKind& a, const NodeKind& b) noexcept;
    bool operator==(const NodeKind& other) const noexcept { return eq(*this, other); }

    // "Unison { waveform: Saw, oscillators: 4 }", "Output".
    std::string debug_text() const;

private:
    // Private because it stores the raw fields without checking that they suit the tag; outside
    // code starts from the named functions or the default.
    constexpr NodeKind(NodeKindTag tag, uint8_t first, uint16_t second, uint32_t identifier)
        : tag_(tag), first_(first), second_(second), identifier_(identifier) {}

    // Declaration order fixes the offsets 0, 1, 2 and 4, and the zero initialisers make a default
    // NodeKind a Performance whose word() is 0.
    NodeKindTag tag_ = NodeKindTag::Performance;
    uint8_t first_ = 0;
    uint16_t second_ = 0;
    uint32_t identifier_ = 0;
};

// Sizes 1 + 1 + 2 + 4 fill the record without padding. One more byte-sized member would normally
// grow it to 12, because the 32-bit field sets the alignment.
static_assert(sizeof(NodeKind) == 8);

} // namespace synth_core::modular::patch
