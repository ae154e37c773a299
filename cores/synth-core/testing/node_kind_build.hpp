/*
 * Turns a tag into a node kind by asking the source for just the members that kind has, and counts
 * the named values of an enumeration. The source is taken by reference because a request may move
 * it on, as when it reads through a document or draws random numbers. The sequence of requests is
 * therefore part of the contract, and changing it changes what such a source returns or accepts. A
 * kind without members leaves the source untouched.
 */
#pragma once

#include "synth_core/modular/patch/patch_document.hpp"

#include <string_view>

// Builds a node kind of a given tag with its members taken, in document order, from a source:
// the test reader takes them from a kind's JSON members, the generators draw them at random.
// A source offers `choice<E>(name)` for an enumeration member and `number<T>(name)` for a
// count or an identifier.
namespace synth_core::testing {

// The number of values of an enumeration with document names (`json_name`).
template <typename E> unsigned named_value_count() {
    // Counts up from zero until json_name gives an empty name, so named values must be contiguous
    // from zero: names at 0, 1 and 2 give 3, and a name after a gap would not be counted. The
    // bound of 256 ends the loop if the names never run out.
    unsigned count = 0;
    while (count < 256 && !modular::patch::json_name(static_cast<E>(count)).empty()) {
        ++count;
    }
    return count;
}

template <typename Source>
modular::patch::NodeKind build_node_kind(modular::patch::NodeKindTag tag, Source& source) {
    namespace patch = modular::patch;
    using patch::NodeKind;
    using Tag = patch::NodeKindTag;
    // These lambdas ask the source only when called, so defining them consumes nothing. The
    // template keyword is needed because Source is a dependent type; without it the angle bracket
    // would parse as a less-than sign.
    const auto waveform = [&] { return source.template choice<patch::Waveform>("waveform"); };
    const auto u8 = [&](std::string_view name) { return source.template number<uint8_t>(name); };
    const auto u32 = [&](std::string_view name) { return source.template number<uint32_t>(name); };
    switch (tag) {
    case Tag::Performance:
        return NodeKind::performance();
    case Tag::Oscillator:
        return NodeKind::oscillator(waveform());
    case Tag::SyncOscillator:
        return NodeKind::sync_oscillator(waveform());
    case Tag::MultiWaveOscillator:
        return NodeKind::multi_wave_oscillator();
    case Tag::Wavefolder:
        return NodeKind::wavefolder();
    case Tag::CombResonator: {
        // C++ leaves the order in which function arguments are evaluated unspecified. Reading the
        // minimum into a local first puts it ahead of mode; with both requests written as
        // arguments, a sequential source could be asked for mode first.
        const auto minimum = source.template number<uint16_t>("minimum_frequency_hz");
        return NodeKind::comb_resonator(minimum, source.template choice<patch::CombMode>("mode"));
    }
    case Tag::Unison: {
        // The shape is read ahead of the call for the same reason, so waveform comes before
        // oscillators.
        const patch::Waveform shape = waveform();
        return NodeKind::unison(shape, u8("oscillators"));
    }
    case Tag::FmOperator:
        return NodeKind::fm_operator();
    case Tag::Additive:
        return NodeKind::additive(u8("partials"));
    case Tag::Wavetable:
        return NodeKind::wavetable(patch::WavetableId{u32("bank")});
    case Tag::Lfo:
        return NodeKind::lfo(source.template choice<patch::LfoShape>("shape"));
    case Tag::Envelope:
        return NodeKind::envelope();
    case Tag::Filter:
        return NodeKind::filter(source.template choice<patch::FilterMode>("mode"));
    case Tag::StateVariableFilter:
        return NodeKind::state_variable_filter();
    case Tag::LadderFilter:
        return NodeKind::ladder_filter(source.template choice<patch::LadderMode>("mode"));
    case Tag::FilterBank:
        return NodeKind::filter_bank();
    case Tag::Mixer:
        return NodeKind::mixer();
    case Tag::Vca:
        return NodeKind::vca();
    case Tag::Math:
        return NodeKind::math(source.template choice<patch::MathOperation>("operation"));
    case Tag::Noise:
        return NodeKind::noise();
    case Tag::ColoredNoise:
        return NodeKind::colored_noise(u8("sections"));
    case Tag::PhysicalNoise:
        return NodeKind::physical_noise(u8("sections"));
    case Tag::SampleHold:
        return NodeKind::sample_hold();
    case Tag::SampleHoldBank:
        return NodeKind::sample_hold_bank(u8("channels"));
    case Tag::TriggerDelay:
        return NodeKind::trigger_delay(u8("channels"));
    case Tag::Slew:
        return NodeKind::slew(source.template choice<patch::SlewMode>("mode"));
    case Tag::StepSequencer:
        return NodeKind::step_sequencer();
    case Tag::MusicalClock:
        return NodeKind::musical_clock();
    case Tag::SequentialSwitch:
        return NodeKind::sequential_switch(u8("channels"));
    case Tag::ControlSequencer:
        return NodeKind::control_sequencer(u8("steps"));
    case Tag::UnitDelay:
        return NodeKind::unit_delay();
    case Tag::Constant:
        return NodeKind::constant();
    case Tag::Output:
        return NodeKind::output();
    case Tag::ContourEnvelope:
        return NodeKind::contour_envelope();
    case Tag::FunctionGenerator: {
        const uint8_t segments = u8("segments");
        return NodeKind::function_generator(segments,
                                            source.template choice<patch::FunctionMode>("mode"));
    }
    case Tag::SpectralMorph: {
        // Only the last request stays inside the call, which fixes the order as partials, bank,
        // interpolation.
        const uint8_t partials = u8("partials");
        const patch::SpectrumId bank{u32("bank")};
        return NodeKind::spectral_morph(
            partials, bank, source.template choice<patch::SpectralInterpolation>("interpolation"));
    }
    case Tag::SamplePlayer:
        return NodeKind::sample_player(patch::SampleId{u32("sample")});
    case Tag::Granular: {
        const patch::SampleId sample{u32("sample")};
        return NodeKind::granular(sample, u8("grains"));
    }
    }
    // Reached only by a tag that matches no case, such as an integer cast from outside the
    // enumeration; the source is then left unread. The switch has no default, so a compiler can
    // warn when an enumerator lacks a case.
    return NodeKind::performance();
}

} // namespace synth_core::testing
