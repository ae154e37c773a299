/*
 * Builds tables of parameter descriptors at compile time and answers two questions: which slots a
 * node kind has, and at which slot a given key sits. Rows come from S; kinds with lanes take a
 * prefix of a table built for the largest count, or one of several tables laid end to end. Both
 * public functions go through select, which turns a NodeKind into a shape, a span and a lane
 * count. Slot numbers are array positions, so row order, tag order, the Shape enum and SHAPES must
 * agree. All tables are constants with static storage, so returned spans stay valid.
 */
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace synth_core::modular::nodes {
namespace {

using patch::NodeKind;
using patch::NodeKindTag;
using patch::ParameterId;
using D = ParameterDescriptor;
using T = patch::ParameterTag;

// The unit column as the catalogs are written; a star marks the positive continuous scale,
// and every choice is stepped.
enum class U : uint8_t {
    Hz,
    // Each starred row in the tables below has a minimum above zero, as a positive scale needs. A
    // positive minimum does not force the star, though: "Grain duration" in GRANULAR starts at 1
    // ms and still uses plain Ms.
    HzStar,
    Ms,
    MsStar,
    Semitones,
    Cents,
    Plain,
    PlainStar,
    Cycles,
    Index,
    Choice,
    Decibels,
    DecibelsPerOctave,
    QStar,
    PerSecond,
};

// Builds one table row. The unit argument carries both the unit and the scale, so a row cannot
// name a starred unit and forget its scale. The key index is 0 here; with_lanes overwrites it for
// the rows of a lane. The label is a view, not a copy, so it must point at storage that outlives
// the tables, as string literals do.
constexpr D S(std::string_view label, float minimum, float maximum, float default_value,
              float smoothing_ms, T tag, U unit) {
    // The initializer is positional and relies on the field order of ParameterDescriptor. Unit and
    // scale start as Plain and Continuous, so each case below sets just what differs from that.
    D slot{label,
           minimum,
           maximum,
           default_value,
           smoothing_ms,
           ParameterId{tag, 0},
           ParameterUnit::Plain,
           ParameterScale::Continuous};
    switch (unit) {
    case U::Hz:
        slot.unit = ParameterUnit::Hz;
        break;
    case U::HzStar:
        slot.unit = ParameterUnit::Hz;
        slot.scale = ParameterScale::PositiveContinuous;
        break;
    case U::Ms:
        slot.unit = ParameterUnit::Ms;
        break;
    case U::MsStar:
        slot.unit = ParameterUnit::Ms;
        slot.scale = ParameterScale::PositiveContinuous;
        break;
    case U::Semitones:
        slot.unit = ParameterUnit::Semitones;
        break;
    case U::Cents:
        slot.unit = ParameterUnit::Cents;
        break;
    case U::Plain:
        slot.unit = ParameterUnit::Plain;
        break;
    case U::PlainStar:
        slot.unit = ParameterUnit::Plain;
        slot.scale = ParameterScale::PositiveContinuous;
        break;
    case U::Cycles:
        slot.unit = ParameterUnit::Cycles;
        break;
    case U::Index:
        slot.unit = ParameterUnit::Index;
        break;
    // The one case that yields a stepped scale. Rows using it have a smoothing time of 0
    // throughout the tables, because values between two choices carry no meaning; keep that when
    // adding a choice.
    case U::Choice:
        slot.unit = ParameterUnit::Choice;
        slot.scale = ParameterScale::Stepped;
        break;
    case U::Decibels:
        slot.unit = ParameterUnit::Decibels;
        break;
    case U::DecibelsPerOctave:
        slot.unit = ParameterUnit::DecibelsPerOctave;
        break;
    case U::QStar:
        slot.unit = ParameterUnit::Q;
        slot.scale = ParameterScale::PositiveContinuous;
        break;
    case U::PerSecond:
        slot.unit = ParameterUnit::PerSecond;
        break;
    }
    return slot;
}

// A catalog with lanes: the fixed head, then `Count` copies of the lane, lane i's keys
// carrying index i.
template <std::size_t Count, std::size_t Head, std::size_t Lane>
constexpr std::array<D, Head + Lane * Count> with_lanes(const std::array<D, Head>& head,
                                                        const std::array<D, Lane>& lane) {
    // The value-initialized table is needed because a constant expression may not read elements
    // that were never initialized; the two loops then overwrite every slot.
    std::array<D, Head + Lane * Count> table{};
    for (std::size_t slot = 0; slot < Head; ++slot) {
        table[slot] = head[slot];
    }
    for (std::size_t i = 0; i < Count; ++i) {
        for (std::size_t l = 0; l < Lane; ++l) {
            // The lane row is copied so that its tag, range and default are shared by each lane
            // while the index differs. With a head of 2 and a lane of 6, lane 3's second row lands
            // in slot 2 + 6 x 3 + 1 = 21 and carries index 3.
            D slot = lane[l];
            // The index is a byte, so a lane count above 256 would wrap and give two lanes the
            // same key. The largest count used in the tables is 64.
            slot.key.index = static_cast<uint8_t>(i);
            table[Head + Lane * i + l] = slot;
        }
    }
    return table;
}

// Where the table of count n starts when the tables of counts 1, 2, ... lie one after another.
constexpr std::size_t count_table_start(std::size_t head, std::size_t lane, std::size_t count) {
    // Adds up the sizes head + lane x n for n from 1 to count - 1. With head 8 and lane 1, count 3
    // starts at 8 x 2 + 1 x 2 x 3 / 2 = 19, which is 9 slots for count 1 plus 10 for count 2.
    // Count 1 gives 0, and the division is exact since one of two neighbouring numbers is even.
    return head * (count - 1) + lane * (count - 1) * count / 2;
}

// The tables of counts 1 to `MaxCount` one after another; `follow_count` sets the head's
// count-dependent ranges and defaults.
template <std::size_t MaxCount, std::size_t Head, std::size_t Lane, typename FollowCount>
constexpr auto tables_per_count(const std::array<D, Head>& head, const std::array<D, Lane>& lane,
                                FollowCount follow_count) {
    // The start of the table after the last one equals the total length, so the same formula sizes
    // the array. For 16 counts with head 8 and lane 1 that is 8 x 16 + 16 x 17 / 2 = 264 slots.
    std::array<D, count_table_start(Head, Lane, MaxCount + 1)> tables{};
    // Lanes lie in index order after the head, so the first Head + Lane x count slots of the
    // largest table are exactly the rows that a smaller count needs. One build therefore serves as
    // the source for each count.
    const auto largest = with_lanes<MaxCount>(head, lane);
    for (std::size_t count = 1; count <= MaxCount; ++count) {
        const std::size_t start = count_table_start(Head, Lane, count);
        for (std::size_t slot = 0; slot < Head + Lane * count; ++slot) {
            tables[start + slot] = largest[slot];
        }
        // Runs after the copy, since the copied head rows still hold the values of count 1. The
        // callback gets a pointer to the first slot of this count's table and addresses head rows
        // by position. The count is passed as a float because ranges and defaults are floats.
        follow_count(&tables[start], static_cast<float>(count));
    }
    return tables;
}

// The fixed catalogs.

constexpr std::array OSCILLATOR{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Pulse width", 0.05f, 0.95f, 0.5f, 5.0f, T::PulseWidth, U::Plain),
    S("Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::Phase, U::Cycles),
    S("Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
};

// The first seven rows keep the tags and slots of OSCILLATOR, so Level is slot 3 in both; the rows
// of the following oscillator and the sync come after them. Retrigger defaults to 1 here instead
// of 0. The choices in the SyncMode label run in value order from 0, so its default of 1 means
// hard.
constexpr std::array SYNC_OSCILLATOR{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Pulse width", 0.05f, 0.95f, 0.5f, 5.0f, T::PulseWidth, U::Plain),
    S("Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::Phase, U::Cycles),
    S("Restart both phases on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
    S("Following frequency ratio", 0.0f, 64.0f, 2.5f, 5.0f, T::FollowerRatio, U::Plain),
    S("Following transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::FollowerCoarse, U::Semitones),
    S("Following fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::FollowerFine, U::Cents),
    S("Following note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::FollowerPhase, U::Cycles),
    S("Sync mode: free / hard / reverse / soft", 0.0f, 3.0f, 1.0f, 0.0f, T::SyncMode, U::Choice),
    S("Sync reset/pull target", 0.0f, 1.0f, 0.0f, 5.0f, T::SyncPhase, U::Cycles),
    S("Soft circular phase pull", 0.0f, 1.0f, 1.0f, 5.0f, T::SyncStrength, U::Plain),
    S("Following read phase modulation index", 0.0f, 64.0f, 0.0f, 5.0f, T::PhaseModDepth, U::Index),
};

// Has the slot plan of SYNC_OSCILLATOR, with the sync clock's tuning in slots 7 to 10 where that
// table has the follower's. The sync rows in slots 11 to 14 share their tags with it, but SyncMode
// defaults to 0, free, instead of 1.
constexpr std::array MULTI_WAVE_OSCILLATOR{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Pulse width", 0.05f, 0.95f, 0.5f, 5.0f, T::PulseWidth, U::Plain),
    S("Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::Phase, U::Cycles),
    S("Restart audible and sync phases on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
    S("Sync clock frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::SyncClockRatio, U::Plain),
    S("Sync clock transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::SyncClockCoarse, U::Semitones),
    S("Sync clock fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::SyncClockFine, U::Cents),
    S("Sync clock note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::SyncClockPhase, U::Cycles),
    S("Sync mode: free / hard / reverse / soft", 0.0f, 3.0f, 0.0f, 0.0f, T::SyncMode, U::Choice),
    S("Audible sync reset/pull target", 0.0f, 1.0f, 0.0f, 5.0f, T::SyncPhase, U::Cycles),
    S("Soft circular phase pull", 0.0f, 1.0f, 1.0f, 5.0f, T::SyncStrength, U::Plain),
    S("Audible read phase modulation index", 0.0f, 64.0f, 0.0f, 5.0f, T::PhaseModDepth, U::Index),
};

// The fold threshold starts at 0.01 and not at 0, which its positive scale depends on. Output gain
// is a signed plain factor here, so a negative value flips the polarity.
constexpr std::array WAVEFOLDER{
    S("Fold drive", 0.0f, 32.0f, 2.0f, 5.0f, T::Drive, U::Plain),
    S("Input bias", -8.0f, 8.0f, 0.0f, 5.0f, T::Bias, U::Plain),
    S("Fold threshold", 0.01f, 4.0f, 1.0f, 5.0f, T::Threshold, U::PlainStar),
    S("Aligned dry / folded mix", 0.0f, 1.0f, 1.0f, 5.0f, T::Mix, U::Plain),
    S("Output gain", -4.0f, 4.0f, 1.0f, 10.0f, T::OutputGain, U::Plain),
    S("Output offset", -4.0f, 4.0f, 0.0f, 10.0f, T::Offset, U::Plain),
    S("Reset folding history on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
};

// The feedback limits stop just short of 1 in either sign. A loop whose gain reaches 1 in
// magnitude no longer dies away, so widening this range would let the resonance ring without end.
constexpr std::array COMB_FEEDBACK{
    S("Fundamental ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Signed loop feedback", -0.999999f, 0.999999f, 0.8f, 5.0f, T::Feedback, U::Plain),
    S("Loop damping memory", 0.0f, 0.95f, 0.25f, 5.0f, T::Damping, U::Plain),
    S("Excitation gain", 0.0f, 4.0f, 1.0f, 10.0f, T::InputGain, U::Plain),
    S("Output gain", -4.0f, 4.0f, 1.0f, 10.0f, T::OutputGain, U::Plain),
    S("Dry/resonant mix", 0.0f, 1.0f, 1.0f, 10.0f, T::Mix, U::Plain),
    S("Clear resonance on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
};

// Matches COMB_FEEDBACK row for row except slot 3, where ResonanceDecay in milliseconds replaces
// Feedback. A Feedback key therefore has no slot in this catalog, nor a ResonanceDecay key in the
// other.
constexpr std::array COMB_DECAY{
    S("Fundamental ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Fundamental decay target", 50.0f, 60000.0f, 1000.0f, 10.0f, T::ResonanceDecay, U::MsStar),
    S("Loop damping memory", 0.0f, 0.95f, 0.25f, 5.0f, T::Damping, U::Plain),
    S("Excitation gain", 0.0f, 4.0f, 1.0f, 10.0f, T::InputGain, U::Plain),
    S("Output gain", -4.0f, 4.0f, 1.0f, 10.0f, T::OutputGain, U::Plain),
    S("Dry/resonant mix", 0.0f, 1.0f, 1.0f, 10.0f, T::Mix, U::Plain),
    S("Clear resonance on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
};

// Slots match OSCILLATOR except slot 4, which holds PhaseModDepth in place of PulseWidth.
constexpr std::array FM_OPERATOR{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Phase modulation index", 0.0f, 64.0f, 1.0f, 5.0f, T::PhaseModDepth, U::Index),
    S("Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::Phase, U::Cycles),
    S("Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
};

// Frame position takes slot 4 and PhaseModDepth moves to the end, slot 7, whereas FM_OPERATOR has
// it in slot 4. The same key can sit in different slots for different kinds, so a slot number
// means nothing without its kind.
constexpr std::array WAVETABLE{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Frame position", 0.0f, 1.0f, 0.0f, 10.0f, T::Position, U::Plain),
    S("Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::Phase, U::Cycles),
    S("Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
    S("Phase modulation index", 0.0f, 64.0f, 1.0f, 5.0f, T::PhaseModDepth, U::Index),
};

// Tags are shared between kinds while labels and ranges are not: Level is shown as "Depth" here
// and ends at 1, where the oscillators allow 4. The rate may be 0, which is why it uses Hz without
// the star.
constexpr std::array LFO{
    S("Rate", 0.0f, 40.0f, 1.0f, 5.0f, T::Rate, U::Hz),
    S("Depth", 0.0f, 1.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Offset", -1.0f, 1.0f, 0.0f, 10.0f, T::Offset, U::Plain),
    S("Restart on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
};

// The three times have minimums of 0.5, 1 and 2 ms, which is what allows the positive scale. Times
// and sustain have no smoothing; the output level does.
constexpr std::array ENVELOPE{
    S("Attack", 0.5f, 20000.0f, 5.0f, 0.0f, T::Attack, U::MsStar),
    S("Decay", 1.0f, 20000.0f, 150.0f, 0.0f, T::Decay, U::MsStar),
    S("Sustain", 0.0f, 1.0f, 0.7f, 0.0f, T::Sustain, U::Plain),
    S("Release", 2.0f, 30000.0f, 250.0f, 0.0f, T::Release, U::MsStar),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
};

// Resonance runs from 0 to 1 here. STATE_VARIABLE_FILTER has Quality in that slot instead, so a
// Resonance key finds no slot there.
constexpr std::array FILTER{
    S("Cutoff", 20.0f, 20000.0f, 1200.0f, 5.0f, T::Cutoff, U::HzStar),
    S("Resonance", 0.0f, 1.0f, 0.2f, 10.0f, T::Resonance, U::Plain),
    S("Key tracking around MIDI 60", -2.0f, 2.0f, 0.0f, 5.0f, T::KeyTracking, U::Plain),
};

// The gains at the two ends are in decibels with 0 as unity, while the three mix gains between
// them are plain signed factors with 1 as unity. InputGain and OutputGain are plain factors in the
// comb catalogs, so the unit has to be read from the row and cannot be inferred from the tag.
constexpr std::array STATE_VARIABLE_FILTER{
    S("Cutoff", 20.0f, 20000.0f, 1200.0f, 5.0f, T::Cutoff, U::HzStar),
    S("Q", 0.25f, 32.0f, 0.70710677f, 5.0f, T::Quality, U::QStar),
    S("Key tracking around MIDI 60", -2.0f, 2.0f, 0.0f, 5.0f, T::KeyTracking, U::Plain),
    S("Lowpass mix gain", -4.0f, 4.0f, 1.0f, 10.0f, T::LowpassGain, U::Plain),
    S("Raw bandpass mix gain", -4.0f, 4.0f, 0.0f, 10.0f, T::BandpassGain, U::Plain),
    S("Highpass mix gain", -4.0f, 4.0f, 0.0f, 10.0f, T::HighpassGain, U::Plain),
    S("Input gain", -96.0f, 24.0f, 0.0f, 10.0f, T::InputGain, U::Decibels),
    S("Output gain", -96.0f, 24.0f, 0.0f, 10.0f, T::OutputGain, U::Decibels),
};

// Resonance may go past 1, the self-oscillation threshold named in its label, up to 1.25. Slope is
// a smoothed continuous value from 6 to 24 dB per octave and not a choice, so settings between the
// whole multiples of 6 are valid.
constexpr std::array LADDER_FILTER{
    S("Stage cutoff / resonance tuning", 20.0f, 20000.0f, 1200.0f, 5.0f, T::Cutoff, U::HzStar),
    S("Resonance (1 = self-oscillation threshold)", 0.0f, 1.25f, 0.2f, 10.0f, T::Resonance,
      U::Plain),
    S("Key tracking around MIDI 60", -2.0f, 2.0f, 0.0f, 5.0f, T::KeyTracking, U::Plain),
    S("Input drive", -24.0f, 36.0f, 0.0f, 10.0f, T::Drive, U::Decibels),
    S("Stage saturation", 0.0f, 1.0f, 1.0f, 10.0f, T::Saturation, U::Plain),
    S("Low-frequency gain compensation", 0.0f, 1.0f, 0.0f, 10.0f, T::PassbandCompensation,
      U::Plain),
    S("Output tap slope", 6.0f, 24.0f, 24.0f, 10.0f, T::Slope, U::DecibelsPerOctave),
    S("Output gain", -36.0f, 12.0f, 0.0f, 10.0f, T::OutputGain, U::Decibels),
};

// The level tags are shifted by one against the band numbers: Band01 is the lowpass and Band14 the
// highpass, so band n uses the level tag numbered n + 1 but the center tag numbered n. Band 3, for
// example, has its level under Band04 in slot 11 and its center under Center03 in slot 24.
constexpr std::array FILTER_BANK{
    S("Global tuning", -48.0f, 48.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Bandpass Q", 0.5f, 32.0f, 7.0f, 5.0f, T::Quality, U::QStar),
    S("Log-frequency spacing around 1 kHz", 0.25f, 4.0f, 1.0f, 5.0f, T::Spacing, U::PlainStar),
    S("Lowpass cutoff", 20.0f, 20000.0f, 100.0f, 5.0f, T::LowCutoff, U::HzStar),
    S("Highpass cutoff", 20.0f, 20000.0f, 7500.0f, 5.0f, T::HighCutoff, U::HzStar),
    S("Output gain", -36.0f, 12.0f, 0.0f, 10.0f, T::OutputGain, U::Decibels),
    S("Dry/wet", 0.0f, 1.0f, 1.0f, 10.0f, T::Mix, U::Plain),
    S("Key tracking around MIDI 60", -2.0f, 2.0f, 0.0f, 5.0f, T::KeyTracking, U::Plain),
    S("Lowpass level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band01, U::Plain),
    S("Band 1 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band02, U::Plain),
    S("Band 2 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band03, U::Plain),
    S("Band 3 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band04, U::Plain),
    S("Band 4 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band05, U::Plain),
    S("Band 5 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band06, U::Plain),
    S("Band 6 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band07, U::Plain),
    S("Band 7 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band08, U::Plain),
    S("Band 8 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band09, U::Plain),
    S("Band 9 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band10, U::Plain),
    S("Band 10 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band11, U::Plain),
    S("Band 11 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band12, U::Plain),
    S("Band 12 level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band13, U::Plain),
    S("Highpass level", -4.0f, 4.0f, 1.0f, 10.0f, T::Band14, U::Plain),
    S("Band 1 center", 20.0f, 20000.0f, 125.0f, 5.0f, T::Center01, U::HzStar),
    S("Band 2 center", 20.0f, 20000.0f, 175.0f, 5.0f, T::Center02, U::HzStar),
    S("Band 3 center", 20.0f, 20000.0f, 250.0f, 5.0f, T::Center03, U::HzStar),
    S("Band 4 center", 20.0f, 20000.0f, 350.0f, 5.0f, T::Center04, U::HzStar),
    S("Band 5 center", 20.0f, 20000.0f, 500.0f, 5.0f, T::Center05, U::HzStar),
    S("Band 6 center", 20.0f, 20000.0f, 700.0f, 5.0f, T::Center06, U::HzStar),
    S("Band 7 center", 20.0f, 20000.0f, 1000.0f, 5.0f, T::Center07, U::HzStar),
    S("Band 8 center", 20.0f, 20000.0f, 1400.0f, 5.0f, T::Center08, U::HzStar),
    S("Band 9 center", 20.0f, 20000.0f, 2000.0f, 5.0f, T::Center09, U::HzStar),
    S("Band 10 center", 20.0f, 20000.0f, 2800.0f, 5.0f, T::Center10, U::HzStar),
    S("Band 11 center", 20.0f, 20000.0f, 4000.0f, 5.0f, T::Center11, U::HzStar),
    S("Band 12 center", 20.0f, 20000.0f, 5600.0f, 5.0f, T::Center12, U::HzStar),
};

// The gains are signed, so an input can be subtracted as well as added. Each one defaults to
// unity.
constexpr std::array MIXER{
    S("Input 1", -4.0f, 4.0f, 1.0f, 10.0f, T::Gain1, U::Plain),
    S("Input 2", -4.0f, 4.0f, 1.0f, 10.0f, T::Gain2, U::Plain),
    S("Input 3", -4.0f, 4.0f, 1.0f, 10.0f, T::Gain3, U::Plain),
    S("Input 4", -4.0f, 4.0f, 1.0f, 10.0f, T::Gain4, U::Plain),
};

constexpr std::array VCA{
    S("Gain", 0.0f, 4.0f, 1.0f, 10.0f, T::Gain, U::Plain),
    S("Control bias", -1.0f, 1.0f, 0.0f, 10.0f, T::Bias, U::Plain),
    S("Exponential response (0 = linear)", 0.0f, 8.0f, 0.0f, 10.0f, T::Curve, U::Plain),
};

constexpr std::array MATH{
    S("Scale", -16.0f, 16.0f, 1.0f, 10.0f, T::Scale, U::Plain),
    S("Offset", -16.0f, 16.0f, 0.0f, 10.0f, T::Offset, U::Plain),
};

constexpr std::array NOISE{
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
};

// The default slope of -3.0103 dB per octave is 10 x log10(1/2), so power halves with each octave.
// The seed stops at 2^24 - 1 because parameters are floats, and a 32-bit float still holds each
// whole number up to there exactly; a larger range would make neighbouring seeds collapse into
// one.
constexpr std::array COLORED_NOISE{
    S("Output level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Bilinear spectrum slope", -6.0f, 6.0f, -3.0103f, 5.0f, T::Slope, U::DecibelsPerOctave),
    S("Approximation range start", 1.0f, 20000.0f, 20.0f, 5.0f, T::LowCutoff, U::HzStar),
    S("Approximation range end", 1.0f, 20000.0f, 20000.0f, 5.0f, T::HighCutoff, U::HzStar),
    S("Unity magnitude frequency", 1.0f, 20000.0f, 1000.0f, 5.0f, T::ReferenceFrequency, U::HzStar),
    S("Note-start seed", 0.0f, 16777215.0f, 0.0f, 0.0f, T::RandomSeed, U::Choice),
    S("Restart history on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
    S("Output offset", -4.0f, 4.0f, 0.0f, 10.0f, T::Offset, U::Plain),
};

// Keeps the slots, tags, ranges and defaults of COLORED_NOISE; just the slope label differs. A
// change to one table usually needs the same change in the other if a patch is to read alike for
// both kinds.
constexpr std::array PHYSICAL_NOISE{
    S("Output level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Physical-Hz spectrum slope", -6.0f, 6.0f, -3.0103f, 5.0f, T::Slope, U::DecibelsPerOctave),
    S("Approximation range start", 1.0f, 20000.0f, 20.0f, 5.0f, T::LowCutoff, U::HzStar),
    S("Approximation range end", 1.0f, 20000.0f, 20000.0f, 5.0f, T::HighCutoff, U::HzStar),
    S("Unity magnitude frequency", 1.0f, 20000.0f, 1000.0f, 5.0f, T::ReferenceFrequency, U::HzStar),
    S("Note-start seed", 0.0f, 16777215.0f, 0.0f, 0.0f, T::RandomSeed, U::Choice),
    S("Restart history on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
    S("Output offset", -4.0f, 4.0f, 0.0f, 10.0f, T::Offset, U::Plain),
};

// Rates are in units per second and may be 0, so they carry the continuous scale and not the
// positive one.
constexpr std::array SLEW_LINEAR{
    S("Rise rate", 0.0f, 1000000000.0f, 24.0f, 5.0f, T::RiseRate, U::PerSecond),
    S("Fall rate", 0.0f, 1000000000.0f, 36.0f, 5.0f, T::FallRate, U::PerSecond),
    S("Reset value", -1000000.0f, 1000000.0f, 0.0f, 0.0f, T::InitialValue, U::Plain),
    S("Reset on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
    S("Output gain", -4.0f, 4.0f, 1.0f, 10.0f, T::Gain, U::Plain),
    S("Output offset", -1000000.0f, 1000000.0f, 0.0f, 10.0f, T::Offset, U::Plain),
};

// Shares slots 2 to 5 with SLEW_LINEAR, but slots 0 and 1 hold time constants under their own
// tags, RiseTime and FallTime. A RiseRate key is thus unknown here. The minimum of 0.01 ms keeps
// the time constant away from zero.
constexpr std::array SLEW_EXPONENTIAL{
    S("Rise time constant", 0.01f, 60000.0f, 120.0f, 5.0f, T::RiseTime, U::MsStar),
    S("Fall time constant", 0.01f, 60000.0f, 250.0f, 5.0f, T::FallTime, U::MsStar),
    S("Reset value", -1000000.0f, 1000000.0f, 0.0f, 0.0f, T::InitialValue, U::Plain),
    S("Reset on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
    S("Output gain", -4.0f, 4.0f, 1.0f, 10.0f, T::Gain, U::Plain),
    S("Output offset", -1000000.0f, 1000000.0f, 0.0f, 10.0f, T::Offset, U::Plain),
};

// The maximum of Length must equal the number of step rows that the table below appends. All 32
// step rows are in the catalog whatever Length is set to, since Length is a parameter and not part
// of the node kind.
constexpr std::array STEP_SEQUENCER_HEAD{
    S("Internal step clock", 0.0f, 40.0f, 4.0f, 5.0f, T::Rate, U::Hz),
    S("Steps", 1.0f, 32.0f, 8.0f, 0.0f, T::Length, U::Choice),
    S("Gate fraction", 0.01f, 0.99f, 0.5f, 5.0f, T::Duty, U::Plain),
};

// Steps 1 to 32 follow the head, one key each (`Step01` .. `Step32`).
constexpr auto STEP_SEQUENCER = [] {
    // 3 head rows plus 32 steps give 35 slots, the longest head that any shape has.
    std::array<D, STEP_SEQUENCER_HEAD.size() + 32> table{};
    for (std::size_t slot = 0; slot < STEP_SEQUENCER_HEAD.size(); ++slot) {
        table[slot] = STEP_SEQUENCER_HEAD[slot];
    }
    for (std::size_t k = 0; k < 32; ++k) {
        // Counts up from Step01, which requires the 32 step tags to be consecutive in
        // ParameterTag: k = 31 must land on Step32. A tag inserted among them would silently give
        // the later rows the wrong keys.
        const auto tag = static_cast<T>(static_cast<uint8_t>(T::Step01) + k);
        // Step rows are plain keys with index 0, not a lane, so they are found through HEAD_SLOTS
        // like any head row. Step05, for example, sits in slot 3 + 4 = 7.
        table[STEP_SEQUENCER_HEAD.size() + k] =
            S("Step pitch offset", -96.0f, 96.0f, 0.0f, 0.0f, tag, U::Semitones);
    }
    return table;
}();

// The ratio range is symmetric around 1: the minimum 0.015625 is 1/64, one cycle in 64 quarters,
// and the maximum is 64 cycles in one quarter. The range never touches 0, which the positive scale
// needs.
constexpr std::array MUSICAL_CLOCK{
    S("Cycles / quarter", 0.015625f, 64.0f, 1.0f, 0.0f, T::Ratio, U::PlainStar),
    S("Phase offset", 0.0f, 1.0f, 0.0f, 0.0f, T::Offset, U::Cycles),
    S("Pulse duty", 0.0f, 1.0f, 0.5f, 0.0f, T::Duty, U::Plain),
};

constexpr std::array CONSTANT{
    S("Value", -1000000.0f, 1000000.0f, 0.0f, 10.0f, T::Value, U::Plain),
};

constexpr std::array OUTPUT{
    S("Gain", 0.0f, 4.0f, 1.0f, 10.0f, T::Gain, U::Plain),
    S("Stereo balance", -1.0f, 1.0f, 0.0f, 10.0f, T::Pan, U::Plain),
};

// Unlike ENVELOPE, the times here may be 0, so they use Ms without the star. The stage tags are
// the same ones, but Delay comes first and moves Attack to slot 1 and Hold moves Decay to slot 3.
constexpr std::array CONTOUR_ENVELOPE{
    S("Delay", 0.0f, 20000.0f, 0.0f, 0.0f, T::Delay, U::Ms),
    S("Attack", 0.0f, 20000.0f, 5.0f, 0.0f, T::Attack, U::Ms),
    S("Hold", 0.0f, 20000.0f, 0.0f, 0.0f, T::Hold, U::Ms),
    S("Decay", 0.0f, 20000.0f, 150.0f, 0.0f, T::Decay, U::Ms),
    S("Sustain", 0.0f, 1.0f, 0.7f, 0.0f, T::Sustain, U::Plain),
    S("Release", 0.0f, 30000.0f, 250.0f, 0.0f, T::Release, U::Ms),
    S("Attack curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::AttackCurve, U::Plain),
    S("Decay curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::DecayCurve, U::Plain),
    S("Release curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::ReleaseCurve, U::Plain),
    S("Reset envelope level on gate", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
    S("Contour level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
};

// Start 0 and end 1 select the whole source by default, and a negative speed plays it backwards.
// The LoopMode label lists its choices from 0 up, so the default is one shot.
constexpr std::array SAMPLE_PLAYER{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Signed playback speed", -4.0f, 4.0f, 1.0f, 5.0f, T::Speed, U::Plain),
    S("Source region start", 0.0f, 1.0f, 0.0f, 5.0f, T::SampleStart, U::Plain),
    S("Source region end", 0.0f, 1.0f, 1.0f, 5.0f, T::SampleEnd, U::Plain),
    S("Note start within source region", 0.0f, 1.0f, 0.0f, 0.0f, T::SampleOffset, U::Plain),
    S("One shot / forward / ping pong", 0.0f, 2.0f, 0.0f, 0.0f, T::LoopMode, U::Choice),
    S("Source loop overlap", 0.0f, 2000.0f, 0.0f, 5.0f, T::Crossfade, U::Ms),
    S("Linear to cosine overlap", 0.0f, 1.0f, 1.0f, 5.0f, T::CrossfadeCurve, U::Plain),
    S("Restart on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
    S("Freeze source cursor/scan", 0.0f, 1.0f, 0.0f, 0.0f, T::Freeze, U::Choice),
    S("Live read-position displacement", -1.0f, 1.0f, 0.0f, 5.0f, T::Position, U::Plain),
    S("Source position CV amount", -4.0f, 4.0f, 1.0f, 5.0f, T::PositionCvAmount, U::Plain),
};

// Each spread and the reverse probability default to 0, so random variation between grains has to
// be turned on. Position is an absolute point from 0 to 1 here, starting at 0.5, while the same
// tag in SAMPLE_PLAYER is a displacement from -1 to 1. Rate is the grain density; the movement
// through the source has its own tag, ScanRate.
constexpr std::array GRANULAR{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Signed playback speed", -4.0f, 4.0f, 1.0f, 5.0f, T::Speed, U::Plain),
    S("Grain scan position", 0.0f, 1.0f, 0.5f, 5.0f, T::Position, U::Plain),
    S("Source region start", 0.0f, 1.0f, 0.0f, 5.0f, T::SampleStart, U::Plain),
    S("Source region end", 0.0f, 1.0f, 1.0f, 5.0f, T::SampleEnd, U::Plain),
    S("Grain density", 0.0f, 1000.0f, 40.0f, 5.0f, T::Rate, U::Hz),
    S("Grain duration", 1.0f, 2000.0f, 100.0f, 5.0f, T::GrainSize, U::Ms),
    S("Birth-position spread", 0.0f, 1.0f, 0.0f, 5.0f, T::GrainPositionSpread, U::Plain),
    S("Birth-pitch spread", 0.0f, 2400.0f, 0.0f, 5.0f, T::GrainPitchSpread, U::Cents),
    S("Stereo balance", -1.0f, 1.0f, 0.0f, 10.0f, T::Pan, U::Plain),
    S("Birth-pan spread", 0.0f, 1.0f, 0.0f, 5.0f, T::GrainPanSpread, U::Plain),
    S("Birth-gain spread", 0.0f, 24.0f, 0.0f, 5.0f, T::GrainGainSpread, U::Decibels),
    S("Birth-duration spread", 0.0f, 1.0f, 0.0f, 5.0f, T::GrainSizeSpread, U::Plain),
    S("Launch-interval spread", 0.0f, 1.0f, 0.0f, 5.0f, T::GrainTimingSpread, U::Plain),
    S("Reverse-grain probability", 0.0f, 1.0f, 0.0f, 5.0f, T::GrainReverseChance, U::Plain),
    S("Hann / triangle / Gaussian / Tukey", 0.0f, 3.0f, 0.0f, 0.0f, T::GrainWindowShape, U::Choice),
    S("Gaussian width / Tukey taper", 0.05f, 1.0f, 0.5f, 5.0f, T::GrainWindowWidth, U::Plain),
    S("Window peak position", 0.05f, 0.95f, 0.5f, 5.0f, T::GrainWindowSkew, U::Plain),
    S("Independent source scan rate", -4.0f, 4.0f, 0.0f, 5.0f, T::ScanRate, U::Hz),
    S("Restart on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
    S("Freeze source cursor/scan", 0.0f, 1.0f, 0.0f, 0.0f, T::Freeze, U::Choice),
    S("Clamp / wrap / reflect grains", 0.0f, 2.0f, 0.0f, 0.0f, T::GrainBoundaryMode, U::Choice),
    S("Birth-randomness seed", 0.0f, 16777215.0f, 0.0f, 0.0f, T::RandomSeed, U::Choice),
    S("Source position CV amount", -4.0f, 4.0f, 1.0f, 5.0f, T::PositionCvAmount, U::Plain),
};

// The catalogs with lanes, built for the largest count; a smaller count takes a prefix.

constexpr std::array UNISON_HEAD{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Pulse width", 0.05f, 0.95f, 0.5f, 5.0f, T::PulseWidth, U::Plain),
    S("Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::Phase, U::Cycles),
    S("Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
    S("Outer unison detune", 0.0f, 2400.0f, 15.0f, 5.0f, T::UnisonDetune, U::Cents),
    S("Symmetric stereo spread", 0.0f, 1.0f, 0.6f, 10.0f, T::UnisonSpread, U::Plain),
    S("Restart phase span", 0.0f, 1.0f, 0.0f, 0.0f, T::UnisonPhaseSpread, U::Cycles),
    S("Count gain normalization exponent", 0.0f, 1.0f, 1.0f, 10.0f, T::UnisonNormalization,
      U::Plain),
};
constexpr std::array UNISON_LANE{
    S("Oscillator frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::UnisonRatio, U::Plain),
    S("Oscillator fine tune", -2400.0f, 2400.0f, 0.0f, 5.0f, T::UnisonFine, U::Cents),
    S("Oscillator signed level", -4.0f, 4.0f, 1.0f, 10.0f, T::UnisonLevel, U::Plain),
    S("Oscillator pan offset", -1.0f, 1.0f, 0.0f, 10.0f, T::UnisonPan, U::Plain),
    S("Oscillator restart phase offset", -1.0f, 1.0f, 0.0f, 0.0f, T::UnisonPhase, U::Cycles),
    S("Oscillator pulse width offset", -0.45f, 0.45f, 0.0f, 5.0f, T::UnisonPulseWidth, U::Plain),
};
// 11 head rows plus 16 lanes of 6 give 107 slots. The lane limit must match the one that select
// passes to prefix.
constexpr auto UNISON = with_lanes<16>(UNISON_HEAD, UNISON_LANE);

// The same rows as FM_OPERATOR, in the same slots.
constexpr std::array ADDITIVE_HEAD{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Phase modulation index", 0.0f, 64.0f, 1.0f, 5.0f, T::PhaseModDepth, U::Index),
    S("Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::Phase, U::Cycles),
    S("Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
};
// Partial i's ratio defaults to i + 1; only the first partial sounds by default.
constexpr std::array ADDITIVE_LANE{
    S("Partial frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::PartialRatio, U::Plain),
    S("Partial signed level", -4.0f, 4.0f, 0.0f, 10.0f, T::PartialLevel, U::Plain),
    S("Partial phase offset", -1.0f, 1.0f, 0.0f, 5.0f, T::PartialPhase, U::Cycles),
    S("Partial envelope amount", 0.0f, 1.0f, 0.0f, 5.0f, T::PartialEnvelopeAmount, U::Plain),
    S("Delay", 0.0f, 20000.0f, 0.0f, 0.0f, T::PartialDelay, U::Ms),
    S("Attack", 0.0f, 20000.0f, 5.0f, 0.0f, T::PartialAttack, U::Ms),
    S("Hold", 0.0f, 20000.0f, 0.0f, 0.0f, T::PartialHold, U::Ms),
    S("Decay", 0.0f, 20000.0f, 150.0f, 0.0f, T::PartialDecay, U::Ms),
    S("Sustain", 0.0f, 1.0f, 0.7f, 0.0f, T::PartialSustain, U::Plain),
    S("Release", 0.0f, 30000.0f, 250.0f, 0.0f, T::PartialRelease, U::Ms),
    S("Attack curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::PartialAttackCurve, U::Plain),
    S("Decay curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::PartialDecayCurve, U::Plain),
    S("Release curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::PartialReleaseCurve, U::Plain),
    S("Reset envelope level on gate", 0.0f, 1.0f, 0.0f, 0.0f, T::PartialEnvelopeRetrigger,
      U::Choice),
};
// The lane template can hold just one default per row, so defaults that depend on the partial are
// patched in after the lanes have been laid out.
constexpr auto ADDITIVE = [] {
    auto table = with_lanes<64>(ADDITIVE_HEAD, ADDITIVE_LANE);
    for (std::size_t i = 0; i < 64; ++i) {
        // PartialRatio is the first row of its lane, so partial i's ratio sits at 7 + 14 x i. For
        // i = 2 that is slot 35 with a default of 3. The last partial gets 64, exactly the row's
        // maximum, so more partials would need a wider range too.
        table[ADDITIVE_HEAD.size() + ADDITIVE_LANE.size() * i].default_value =
            static_cast<float>(i + 1);
    }
    // The row after the first ratio, slot 8, is the level of partial 0. The other levels keep the
    // template's default of 0.
    table[ADDITIVE_HEAD.size() + 1].default_value = 1.0f;
    return table;
}();

constexpr std::array SAMPLE_HOLD_BANK_HEAD{
    S("Reset hold bank on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
};
// Gain and offset have a smoothing time while the capture settings and the reset value have none.
constexpr std::array SAMPLE_HOLD_BANK_LANE{
    S("Capture (0 rising, 1 falling, 2 both, 3 track high, 4 track low)", 0.0f, 4.0f, 0.0f, 0.0f,
      T::CaptureMode, U::Choice),
    S("Clock threshold", -16.0f, 16.0f, 0.5f, 0.0f, T::CaptureThreshold, U::Plain),
    S("Clock hysteresis width", 0.0f, 32.0f, 0.0f, 0.0f, T::CaptureHysteresis, U::Plain),
    S("Live mapped gain", -16.0f, 16.0f, 1.0f, 5.0f, T::CaptureGain, U::Plain),
    S("Live mapped offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, T::CaptureOffset, U::Plain),
    S("Reset held value", -1000000.0f, 1000000.0f, 0.0f, 0.0f, T::CaptureResetValue, U::Plain),
};
// 1 head row plus 32 lanes of 6 give 193 slots; channel i begins at slot 1 + 6 x i.
constexpr auto SAMPLE_HOLD_BANK = with_lanes<32>(SAMPLE_HOLD_BANK_HEAD, SAMPLE_HOLD_BANK_LANE);

constexpr std::array TRIGGER_DELAY_HEAD{
    S("Coupling (0 independent, 1 parallel, 2 series)", 0.0f, 2.0f, 1.0f, 0.0f, T::Coupling,
      U::Choice),
    S("Reset bank on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
};
// According to their labels, delay and width are latched when a trigger arrives, so a change
// affects later triggers and not one already under way. The level is live, and it is the one row
// of the lane with smoothing.
constexpr std::array TRIGGER_DELAY_LANE{
    S("Delay (latched on arrival)", 0.0f, 60000.0f, 0.0f, 0.0f, T::TriggerDelayMs, U::Ms),
    S("Pulse width (latched on arrival)", 0.0f, 60000.0f, 10.0f, 0.0f, T::TriggerWidthMs, U::Ms),
    S("Trigger threshold", -16.0f, 16.0f, 0.5f, 0.0f, T::TriggerThreshold, U::Plain),
    S("Trigger hysteresis width", 0.0f, 32.0f, 0.0f, 0.0f, T::TriggerHysteresis, U::Plain),
    S("Busy retrigger (0 ignore, 1 restart, 2 extend)", 0.0f, 2.0f, 1.0f, 0.0f, T::TriggerPolicy,
      U::Choice),
    S("Live pulse level", -16.0f, 16.0f, 1.0f, 5.0f, T::TriggerLevel, U::Plain),
};
// 2 head rows plus 32 lanes of 6 give 194 slots.
constexpr auto TRIGGER_DELAY = with_lanes<32>(TRIGGER_DELAY_HEAD, TRIGGER_DELAY_LANE);

// The first seven rows equal ADDITIVE_HEAD; the four morph rows follow. Lanes therefore begin at
// slot 11 here and at slot 7 there, although both kinds use the same partial tags.
constexpr std::array SPECTRAL_MORPH_HEAD{
    S("Frequency ratio", 0.0f, 64.0f, 1.0f, 5.0f, T::Ratio, U::Plain),
    S("Transpose", -96.0f, 96.0f, 0.0f, 5.0f, T::Coarse, U::Semitones),
    S("Fine tune", -1200.0f, 1200.0f, 0.0f, 5.0f, T::Fine, U::Cents),
    S("Level", 0.0f, 4.0f, 1.0f, 10.0f, T::Level, U::Plain),
    S("Phase modulation index", 0.0f, 64.0f, 1.0f, 5.0f, T::PhaseModDepth, U::Index),
    S("Note start phase", 0.0f, 1.0f, 0.0f, 0.0f, T::Phase, U::Cycles),
    S("Restart phase on note", 0.0f, 1.0f, 0.0f, 0.0f, T::Retrigger, U::Choice),
    S("Morph position", 0.0f, 1.0f, 0.0f, 5.0f, T::MorphPosition, U::Plain),
    S("Morph position CV amount", -4.0f, 4.0f, 1.0f, 5.0f, T::MorphCvAmount, U::Plain),
    S("Scan start", 0.0f, 1.0f, 0.0f, 5.0f, T::MorphStart, U::Plain),
    S("Scan end", 0.0f, 1.0f, 1.0f, 5.0f, T::MorphEnd, U::Plain),
};
// Uses the tags of ADDITIVE_LANE in the same order, but ratio and level are multipliers here, so
// both default to 1 for each partial. That is why this table needs no patching pass as ADDITIVE
// does.
constexpr std::array SPECTRAL_MORPH_LANE{
    S("Partial frequency multiplier", 0.0f, 64.0f, 1.0f, 5.0f, T::PartialRatio, U::Plain),
    S("Partial signed level multiplier", -4.0f, 4.0f, 1.0f, 10.0f, T::PartialLevel, U::Plain),
    S("Partial phase offset", -1.0f, 1.0f, 0.0f, 5.0f, T::PartialPhase, U::Cycles),
    S("Partial envelope amount", 0.0f, 1.0f, 0.0f, 5.0f, T::PartialEnvelopeAmount, U::Plain),
    S("Delay", 0.0f, 20000.0f, 0.0f, 0.0f, T::PartialDelay, U::Ms),
    S("Attack", 0.0f, 20000.0f, 5.0f, 0.0f, T::PartialAttack, U::Ms),
    S("Hold", 0.0f, 20000.0f, 0.0f, 0.0f, T::PartialHold, U::Ms),
    S("Decay", 0.0f, 20000.0f, 150.0f, 0.0f, T::PartialDecay, U::Ms),
    S("Sustain", 0.0f, 1.0f, 0.7f, 0.0f, T::PartialSustain, U::Plain),
    S("Release", 0.0f, 30000.0f, 250.0f, 0.0f, T::PartialRelease, U::Ms),
    S("Attack curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::PartialAttackCurve, U::Plain),
    S("Decay curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::PartialDecayCurve, U::Plain),
    S("Release curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::PartialReleaseCurve, U::Plain),
    S("Reset envelope level on gate", 0.0f, 1.0f, 0.0f, 0.0f, T::PartialEnvelopeRetrigger,
      U::Choice),
};
// 11 head rows plus 64 lanes of 14 give 907 slots.
constexpr auto SPECTRAL_MORPH = with_lanes<64>(SPECTRAL_MORPH_HEAD, SPECTRAL_MORPH_LANE);

// The catalogs with one table per count; the head rows hold the values of count 1.

constexpr std::array SEQUENTIAL_SWITCH_HEAD{
    S("Active stages", 1.0f, 1.0f, 1.0f, 0.0f, T::Length, U::Choice),
    S("Reset stage (zero-based)", 0.0f, 0.0f, 0.0f, 0.0f, T::InitialStep, U::Choice),
    S("Direction (0 forward, 1 reverse, 2 ping-pong)", 0.0f, 2.0f, 0.0f, 0.0f, T::Direction,
      U::Choice),
    S("Clock/reset threshold", -16.0f, 16.0f, 0.5f, 0.0f, T::Threshold, U::Plain),
    S("Clock/reset hysteresis width", 0.0f, 32.0f, 0.0f, 0.0f, T::Hysteresis, U::Plain),
    S("Reset on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
    S("Output gain", -16.0f, 16.0f, 1.0f, 5.0f, T::Gain, U::Plain),
    S("Output offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, T::Offset, U::Plain),
};
// A family of a single row, so its first and last tag are the same and channel i's gain sits at 8
// + i.
constexpr std::array SEQUENTIAL_SWITCH_LANE{
    S("Channel signed gain", -16.0f, 16.0f, 1.0f, 5.0f, T::ChannelGain, U::Plain),
};
// A prefix of one large table would not do here, because the ranges of Length and InitialStep
// depend on the channel count. With 4 channels, Length runs from 1 to 4 and defaults to 4, and
// InitialStep runs from 0 to 3.
constexpr auto SEQUENTIAL_SWITCH = tables_per_count<16>(
    SEQUENTIAL_SWITCH_HEAD, SEQUENTIAL_SWITCH_LANE, [](D* head, float channels) {
        head[0].maximum = channels; // Length
        head[0].default_value = channels;
        head[1].maximum = channels - 1.0f; // InitialStep
    });

// Length and InitialStep sit in slots 1 and 2, after the rate, and the callback below reaches them
// by position. A row inserted before them must be followed by new indices there.
constexpr std::array CONTROL_SEQUENCER_HEAD{
    S("Internal rate", 0.0f, 1000.0f, 4.0f, 5.0f, T::Rate, U::Hz),
    S("Active steps", 1.0f, 1.0f, 1.0f, 0.0f, T::Length, U::Choice),
    S("Reset step (zero-based)", 0.0f, 0.0f, 0.0f, 0.0f, T::InitialStep, U::Choice),
    S("Direction (0 forward, 1 reverse, 2 ping-pong)", 0.0f, 2.0f, 0.0f, 0.0f, T::Direction,
      U::Choice),
    S("Trigger threshold", -16.0f, 16.0f, 0.5f, 0.0f, T::Threshold, U::Plain),
    S("Trigger hysteresis width", 0.0f, 32.0f, 0.0f, 0.0f, T::Hysteresis, U::Plain),
    S("Reset on note", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
    S("Traversal (0 once, 1 loop)", 0.0f, 1.0f, 1.0f, 0.0f, T::LoopMode, U::Choice),
    S("Row 1 gain", -16.0f, 16.0f, 1.0f, 5.0f, T::Gain1, U::Plain),
    S("Row 2 gain", -16.0f, 16.0f, 1.0f, 5.0f, T::Gain2, U::Plain),
    S("Row 3 gain", -16.0f, 16.0f, 1.0f, 5.0f, T::Gain3, U::Plain),
    S("Row 1 offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, T::Offset1, U::Plain),
    S("Row 2 offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, T::Offset2, U::Plain),
    S("Row 3 offset", -1000000.0f, 1000000.0f, 0.0f, 5.0f, T::Offset3, U::Plain),
};
// The multiplier is bounded away from 0, so a step cannot be scaled down to no duration at all.
// Mode and multiplier are latched on entry to a step, as their labels say, and have no smoothing.
constexpr std::array CONTROL_SEQUENCER_LANE{
    S("Row 1 value", -1000000.0f, 1000000.0f, 0.0f, 5.0f, T::StageValue1, U::Plain),
    S("Row 2 value", -1000000.0f, 1000000.0f, 0.0f, 5.0f, T::StageValue2, U::Plain),
    S("Row 3 value", -1000000.0f, 1000000.0f, 0.0f, 5.0f, T::StageValue3, U::Plain),
    S("Step duration multiplier (latched on entry)", 0.125f, 128.0f, 1.0f, 0.0f, T::StageTimeScale,
      U::Plain),
    S("Internal gate fraction", 0.0f, 1.0f, 0.5f, 0.0f, T::StageDuty, U::Plain),
    S("Step mode (0 normal, 1 skip, 2 stop; latched on entry)", 0.0f, 2.0f, 0.0f, 0.0f,
      T::StageMode, U::Choice),
};
// One table of 14 + 6 x n slots for each n from 1 to 32, which makes 3616 slots in total.
constexpr auto CONTROL_SEQUENCER =
    tables_per_count<32>(CONTROL_SEQUENCER_HEAD, CONTROL_SEQUENCER_LANE, [](D* head, float steps) {
        head[1].maximum = steps; // Length
        head[1].default_value = steps;
        head[2].maximum = steps - 1.0f; // InitialStep
    });

// Two ways of counting segments meet in this head. LoopStart and LoopEnd are zero-based positions,
// SustainPoint counts from 1 with 0 as off, and ReleaseStart is zero-based but may also equal the
// count, which means completing. The callback below sets their limits by position, so the order of
// slots 3 to 6 must stay.
constexpr std::array FUNCTION_GENERATOR_HEAD{
    S("Initial value", -1000000.0f, 1000000.0f, 0.0f, 0.0f, T::InitialValue, U::Plain),
    S("Segment time multiplier", 0.001f, 1000.0f, 1.0f, 5.0f, T::TimeScale, U::PlainStar),
    S("Loop: off / while gate / always", 0.0f, 2.0f, 0.0f, 0.0f, T::LoopMode, U::Choice),
    S("First loop segment (zero based)", 0.0f, 0.0f, 0.0f, 0.0f, T::LoopStart, U::Choice),
    S("Last loop segment (inclusive)", 0.0f, 0.0f, 0.0f, 0.0f, T::LoopEnd, U::Choice),
    S("Hold after segment: 0 off, 1..count", 0.0f, 1.0f, 0.0f, 0.0f, T::SustainPoint, U::Choice),
    S("Release segment (count completes)", 0.0f, 1.0f, 0.0f, 0.0f, T::ReleaseStart, U::Choice),
    S("Restart level: current / initial", 0.0f, 1.0f, 1.0f, 0.0f, T::Retrigger, U::Choice),
    S("Function gain", -4.0f, 4.0f, 1.0f, 10.0f, T::Gain, U::Plain),
    S("Function offset", -1000000.0f, 1000000.0f, 0.0f, 10.0f, T::Offset, U::Plain),
};
// A duration of 0 is allowed, so the time uses Ms without the star.
constexpr std::array FUNCTION_GENERATOR_LANE{
    S("Segment duration", 0.0f, 60000.0f, 100.0f, 0.0f, T::SegmentTime, U::Ms),
    S("Segment target", -1000000.0f, 1000000.0f, 0.0f, 0.0f, T::SegmentValue, U::Plain),
    S("Segment curvature", -8.0f, 8.0f, 0.0f, 5.0f, T::SegmentCurve, U::Plain),
};
// With 4 segments, LoopStart and LoopEnd may go up to 3, SustainPoint and ReleaseStart up to 4,
// and both LoopEnd and ReleaseStart default to 3, the last segment. With 1 segment the results
// equal the values written in the head.
constexpr auto FUNCTION_GENERATOR = tables_per_count<64>(
    FUNCTION_GENERATOR_HEAD, FUNCTION_GENERATOR_LANE, [](D* head, float segments) {
        head[3].maximum = segments - 1.0f; // LoopStart
        head[4].maximum = segments - 1.0f; // LoopEnd
        // By default the loop ends at the last segment, and as LoopStart defaults to 0 it spans
        // the whole function once looping is switched on.
        head[4].default_value = segments - 1.0f;
        head[5].maximum = segments; // SustainPoint
        head[6].maximum = segments; // ReleaseStart
        head[6].default_value = segments - 1.0f;
    });

// How a kind's plain keys and its indexed family find their slots.

enum class Shape : uint8_t {
    // Has to stay the first value: a default Selection uses it, and the first entry of SHAPES is
    // the matching empty layout.
    Empty,
    Oscillator,
    SyncOscillator,
    MultiWaveOscillator,
    Wavefolder,
    // Shapes are not one to one with node kinds. The comb resonator splits into this and
    // CombDecay, and the slew into a linear and an exponential shape, because their slots carry
    // different keys.
    CombFeedback,
    CombDecay,
    Unison,
    FmOperator,
    Additive,
    Wavetable,
    Lfo,
    Envelope,
    Filter,
    StateVariableFilter,
    LadderFilter,
    FilterBank,
    Mixer,
    Vca,
    Math,
    Noise,
    ColoredNoise,
    PhysicalNoise,
    SampleHoldBank,
    TriggerDelay,
    SlewLinear,
    SlewExponential,
    StepSequencer,
    MusicalClock,
    SequentialSwitch,
    ControlSequencer,
    Constant,
    Output,
    ContourEnvelope,
    FunctionGenerator,
    SpectralMorph,
    SamplePlayer,
    // Must stay the last value, since SHAPE_COUNT is derived from it. A shape added after it would
    // lie outside SHAPES and HEAD_SLOTS.
    Granular,
};
constexpr std::size_t SHAPE_COUNT = static_cast<std::size_t>(Shape::Granular) + 1;

// A shape's fixed head (every slot of a catalog without lanes, the count-1 table of a
// catalog with one table per count) and its indexed family: lane i's key of tag t sits at
// base + stride x i + (t - first_tag).
struct ShapeLayout {
    // For a shape with one table per count, the ranges in this span are those of count 1. It is
    // used for finding slots, where positions and keys matter and ranges do not.
    std::span<const D> head;
    // First and last tag are inclusive bounds of the family. Every tag between them must belong to
    // the lane.
    uint8_t first_tag = 0;
    uint8_t last_tag = 0;
    // Equals the head's length, as the lanes begin right after it.
    uint16_t base = 0;
    uint16_t stride = 0; // 0: no indexed family
};

// Leaves the stride at 0, which makes parameter_index refuse indexed keys for this shape.
constexpr ShapeLayout plain(std::span<const D> slots) {
    return {slots};
}

// Derives the layout from the same arrays that the tables are built from, so base and stride
// follow when a row is added. The tag bounds come from the lane's first and last row, which is
// right just as long as the rows are in tag order.
template <std::size_t Head, std::size_t Lane>
constexpr ShapeLayout laned(const std::array<D, Head>& head, const std::array<D, Lane>& lane) {
    return {head, static_cast<uint8_t>(lane.front().key.tag),
            static_cast<uint8_t>(lane.back().key.tag), static_cast<uint16_t>(Head),
            static_cast<uint16_t>(Lane)};
}

// Indexed by the value of Shape, so the entries must be in the enum's order. The compiler does not
// catch two swapped entries: a kind would then simply get another kind's slots. An entry left off
// the end would become an empty layout.
constexpr std::array<ShapeLayout, SHAPE_COUNT> SHAPES = {{
    plain({}),
    plain(OSCILLATOR),
    plain(SYNC_OSCILLATOR),
    plain(MULTI_WAVE_OSCILLATOR),
    plain(WAVEFOLDER),
    plain(COMB_FEEDBACK),
    plain(COMB_DECAY),
    laned(UNISON_HEAD, UNISON_LANE),
    plain(FM_OPERATOR),
    laned(ADDITIVE_HEAD, ADDITIVE_LANE),
    plain(WAVETABLE),
    plain(LFO),
    plain(ENVELOPE),
    plain(FILTER),
    plain(STATE_VARIABLE_FILTER),
    plain(LADDER_FILTER),
    plain(FILTER_BANK),
    plain(MIXER),
    plain(VCA),
    plain(MATH),
    plain(NOISE),
    plain(COLORED_NOISE),
    plain(PHYSICAL_NOISE),
    laned(SAMPLE_HOLD_BANK_HEAD, SAMPLE_HOLD_BANK_LANE),
    laned(TRIGGER_DELAY_HEAD, TRIGGER_DELAY_LANE),
    plain(SLEW_LINEAR),
    plain(SLEW_EXPONENTIAL),
    plain(STEP_SEQUENCER),
    plain(MUSICAL_CLOCK),
    laned(SEQUENTIAL_SWITCH_HEAD, SEQUENTIAL_SWITCH_LANE),
    laned(CONTROL_SEQUENCER_HEAD, CONTROL_SEQUENCER_LANE),
    plain(CONSTANT),
    plain(OUTPUT),
    plain(CONTOUR_ENVELOPE),
    laned(FUNCTION_GENERATOR_HEAD, FUNCTION_GENERATOR_LANE),
    laned(SPECTRAL_MORPH_HEAD, SPECTRAL_MORPH_LANE),
    plain(SAMPLE_PLAYER),
    plain(GRANULAR),
}};

// The slot of each plain tag within each shape's head, first match first; NO_SLOT where the
// shape has no such key.
constexpr uint8_t NO_SLOT = 0xFF;
using HeadSlots = std::array<uint8_t, patch::FIRST_INDEXED_TAG>;

// Trades a small byte table per shape for a search through the rows at run time. It is filled
// during compilation, where a head row whose tag is not below FIRST_INDEXED_TAG would index past
// the array and so stop the build.
constexpr std::array<HeadSlots, SHAPE_COUNT> HEAD_SLOTS = [] {
    std::array<HeadSlots, SHAPE_COUNT> all{};
    for (std::size_t shape = 0; shape < SHAPE_COUNT; ++shape) {
        HeadSlots& slots = all[shape];
        slots.fill(NO_SLOT);
        const std::span<const D> head = SHAPES[shape].head;
        // Runs from the last row to the first so that, if a tag occurs twice, the earlier row is
        // written last and wins. The decrement inside the condition lets an unsigned counter reach
        // slot 0 and end there, and skips the loop for an empty head.
        for (std::size_t slot = head.size(); slot-- > 0;) {
            // The slot must stay below 0xFF to fit the byte and differ from NO_SLOT; the longest
            // head has 35 rows.
            slots[static_cast<uint8_t>(head[slot].key.tag)] = static_cast<uint8_t>(slot);
        }
    }
    return all;
}();

// A kind's catalog: its shape, its slots and its lane count.
struct Selection {
    Shape shape = Shape::Empty;
    // Views one of the constant tables above and owns nothing.
    std::span<const D> slots;
    // Stays 0 for a catalog without lanes; otherwise it is the limit for a key's index.
    unsigned lanes = 0;
};

// Selects the catalog for kinds whose ranges do not depend on the count. Nothing is copied: the
// span covers the head and the first lanes of the large table.
template <std::size_t N>
Selection prefix(Shape shape, const std::array<D, N>& largest, unsigned count,
                 unsigned max_count) noexcept {
    const ShapeLayout& layout = SHAPES[static_cast<std::size_t>(shape)];
    // Counts outside 1 to max_count give an empty selection, so a malformed kind behaves like one
    // without parameters instead of producing a span past the end of the table.
    if (count < 1 || count > max_count) {
        return {};
    }
    // A sample-hold bank with 3 channels gets the first 1 + 6 x 3 = 19 of its 193 slots.
    return {shape, std::span<const D>(largest).first(layout.base + layout.stride * count), count};
}

// Selects the catalog for kinds with a complete table per count. The tables must have been laid
// out by tables_per_count with the same head and lane sizes as the shape's layout, since both
// sides compute the start with count_table_start.
template <std::size_t N>
Selection per_count(Shape shape, const std::array<D, N>& tables, unsigned count,
                    unsigned max_count) noexcept {
    const ShapeLayout& layout = SHAPES[static_cast<std::size_t>(shape)];
    if (count < 1 || count > max_count) {
        return {};
    }
    // For a control sequencer with 2 steps the start is 14 + 6 = 20, right after the table of
    // count 1, and the span takes 14 + 6 x 2 = 26 slots from there.
    const std::size_t start = count_table_start(layout.base, layout.stride, count);
    return {shape, std::span<const D>(tables).subspan(start, layout.base + layout.stride * count),
            count};
}

// For shapes without lanes the head is the whole catalog. Using this for a laned shape would drop
// its lanes.
Selection whole(Shape shape) noexcept {
    return {shape, SHAPES[static_cast<std::size_t>(shape)].head, 0};
}

// The single place that maps a node kind to its catalog, so the list of slots and the key lookup
// cannot disagree. The limits passed here must equal the counts that the tables were built with: a
// higher one would let a span run past its table, a lower one would hide valid nodes.
Selection select(const NodeKind& kind) noexcept {
    switch (kind.tag()) {
    case NodeKindTag::Oscillator:
        return whole(Shape::Oscillator);
    case NodeKindTag::SyncOscillator:
        return whole(Shape::SyncOscillator);
    case NodeKindTag::MultiWaveOscillator:
        return whole(Shape::MultiWaveOscillator);
    case NodeKindTag::Wavefolder:
        return whole(Shape::Wavefolder);
    case NodeKindTag::CombResonator:
        // Tests for 0 alone, so any other value of first() selects the decay variant.
        return whole(kind.first() == 0 ? Shape::CombFeedback : Shape::CombDecay);
    case NodeKindTag::Unison:
        return prefix(Shape::Unison, UNISON, kind.oscillators(), 16);
    case NodeKindTag::FmOperator:
        return whole(Shape::FmOperator);
    case NodeKindTag::Additive:
        return prefix(Shape::Additive, ADDITIVE, kind.partials(), 64);
    case NodeKindTag::Wavetable:
        return whole(Shape::Wavetable);
    case NodeKindTag::Lfo:
        return whole(Shape::Lfo);
    case NodeKindTag::Envelope:
        return whole(Shape::Envelope);
    case NodeKindTag::Filter:
        return whole(Shape::Filter);
    case NodeKindTag::StateVariableFilter:
        return whole(Shape::StateVariableFilter);
    case NodeKindTag::LadderFilter:
        return whole(Shape::LadderFilter);
    case NodeKindTag::FilterBank:
        return whole(Shape::FilterBank);
    case NodeKindTag::Mixer:
        return whole(Shape::Mixer);
    case NodeKindTag::Vca:
        return whole(Shape::Vca);
    case NodeKindTag::Math:
        return whole(Shape::Math);
    case NodeKindTag::Noise:
        return whole(Shape::Noise);
    case NodeKindTag::ColoredNoise:
        return whole(Shape::ColoredNoise);
    case NodeKindTag::PhysicalNoise:
        return whole(Shape::PhysicalNoise);
    case NodeKindTag::SampleHoldBank:
        return prefix(Shape::SampleHoldBank, SAMPLE_HOLD_BANK, kind.channels(), 32);
    case NodeKindTag::TriggerDelay:
        return prefix(Shape::TriggerDelay, TRIGGER_DELAY, kind.channels(), 32);
    case NodeKindTag::Slew:
        // Looks at the lowest bit alone: an even value is linear, an odd one exponential, and the
        // higher bits have no influence on the catalog.
        return whole((kind.first() & 1) == 0 ? Shape::SlewLinear : Shape::SlewExponential);
    case NodeKindTag::StepSequencer:
        return whole(Shape::StepSequencer);
    case NodeKindTag::MusicalClock:
        return whole(Shape::MusicalClock);
    case NodeKindTag::SequentialSwitch:
        return per_count(Shape::SequentialSwitch, SEQUENTIAL_SWITCH, kind.channels(), 16);
    case NodeKindTag::ControlSequencer:
        return per_count(Shape::ControlSequencer, CONTROL_SEQUENCER, kind.steps(), 32);
    case NodeKindTag::Constant:
        return whole(Shape::Constant);
    case NodeKindTag::Output:
        return whole(Shape::Output);
    case NodeKindTag::ContourEnvelope:
        return whole(Shape::ContourEnvelope);
    case NodeKindTag::FunctionGenerator:
        return per_count(Shape::FunctionGenerator, FUNCTION_GENERATOR, kind.segments(), 64);
    case NodeKindTag::SpectralMorph:
        return prefix(Shape::SpectralMorph, SPECTRAL_MORPH, kind.partials(), 64);
    case NodeKindTag::SamplePlayer:
        return whole(Shape::SamplePlayer);
    case NodeKindTag::Granular:
        return whole(Shape::Granular);
    // These kinds have no parameters. They are listed by name, with no default case, so that a
    // compiler that warns about unhandled enum values can point out a newly added kind.
    case NodeKindTag::Performance:
    case NodeKindTag::SampleHold:
    case NodeKindTag::UnitDelay:
        break;
    }
    // Also reached when the tag byte matches none of the cases.
    return {};
}

} // namespace

// Returns the slots in the order that parameter_index numbers them, so its result can be used
// directly as an index into this span for the same kind. The span is empty for a kind without
// parameters and for a lane count out of range.
std::span<const ParameterDescriptor> parameter_catalog(const patch::NodeKind& kind) noexcept {
    return select(kind).slots;
}

// Finds a slot without searching. A plain key is looked up in the byte table of its shape, an
// indexed key is computed from the layout. The result is empty when the kind does not have the
// key.
std::optional<std::size_t> parameter_index(const patch::NodeKind& kind,
                                           patch::ParameterId key) noexcept {
    const Selection selection = select(kind);
    // Covers kinds without parameters and lane counts out of range in one test, before any table
    // is read.
    if (selection.slots.empty()) {
        return std::nullopt;
    }
    const auto tag = static_cast<uint8_t>(key.tag);
    if (!key.is_indexed()) {
        if (tag >= patch::FIRST_INDEXED_TAG) {
            return std::nullopt; // a byte that names no key
        }
        // The check above keeps the tag within the table's row. Plain keys are matched by tag
        // alone; their index plays no part.
        const uint8_t slot = HEAD_SLOTS[static_cast<std::size_t>(selection.shape)][tag];
        return slot == NO_SLOT ? std::nullopt : std::optional<std::size_t>(slot);
    }
    const ShapeLayout& layout = SHAPES[static_cast<std::size_t>(selection.shape)];
    // Rejects shapes without a family, tags of another kind's family, and lanes this node does not
    // have. The lower bound also keeps the subtraction below from wrapping. In a Unison with 4
    // oscillators, index 3 passes and index 4 does not, although the shared table holds 16 lanes.
    if (layout.stride == 0 || tag < layout.first_tag || tag > layout.last_tag ||
        key.index >= selection.lanes) {
        return std::nullopt;
    }
    // UnisonPan of oscillator 2 gives 11 + 6 x 2 + 3 = 26: the head, two full lanes, then the
    // fourth row of the lane. The stride is widened first so the product is computed as a size_t.
    // The result is relative to the kind's own span, also where that span starts in the middle of
    // a larger array.
    return layout.base + std::size_t{layout.stride} * key.index + (tag - layout.first_tag);
}

} // namespace synth_core::modular::nodes
