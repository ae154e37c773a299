/*
 * Makes one sample node kind for each tag and lists the selectors worth trying with it. A caller
 * can loop over modular_kind_selectors(tag) and pass each value to modular_kind to cover the
 * variants of a kind. What the selector means depends on the tag: for some it is a mode, for
 * others a count, and the rest ignore it. The two switches must agree, so a kind that starts using
 * its selector needs an entry in both.
 */
#include "synth_core/testing/modular_kinds.hpp"

namespace synth_core::testing {

using modular::patch::NodeKind;
using modular::patch::NodeKindTag;
namespace patch = modular::patch;

// Members that the selector does not set are fixed, so a tag and selector always give the same
// kind.
NodeKind modular_kind(NodeKindTag tag, uint8_t selector) {
    switch (tag) {
    case NodeKindTag::Performance:
        return NodeKind::performance();
    case NodeKindTag::Oscillator:
        return NodeKind::oscillator(patch::Waveform::Saw);
    case NodeKindTag::SyncOscillator:
        return NodeKind::sync_oscillator(patch::Waveform::Pulse);
    case NodeKindTag::MultiWaveOscillator:
        return NodeKind::multi_wave_oscillator();
    case NodeKindTag::Wavefolder:
        return NodeKind::wavefolder();
    case NodeKindTag::CombResonator:
        // The selector is cast without a range check, so for this tag it should be one of the
        // values listed in modular_kind_selectors, 0 to 2.
        return NodeKind::comb_resonator(20, static_cast<patch::CombMode>(selector));
    case NodeKindTag::Unison:
        // Here the selector goes in as a count, unclamped, so out-of-range counts reach the node
        // kind as they are.
        return NodeKind::unison(patch::Waveform::Saw, selector);
    case NodeKindTag::FmOperator:
        return NodeKind::fm_operator();
    case NodeKindTag::Additive:
        return NodeKind::additive(selector);
    case NodeKindTag::Wavetable:
        // Wavetable, spectrum and sample ids are only references; no asset is made here, so a
        // document using these kinds has to supply its own.
        return NodeKind::wavetable(patch::WavetableId{3});
    case NodeKindTag::Lfo:
        return NodeKind::lfo(patch::LfoShape::Triangle);
    case NodeKindTag::Envelope:
        return NodeKind::envelope();
    case NodeKindTag::Filter:
        return NodeKind::filter(patch::FilterMode::Bandpass);
    case NodeKindTag::StateVariableFilter:
        return NodeKind::state_variable_filter();
    case NodeKindTag::LadderFilter:
        return NodeKind::ladder_filter(patch::LadderMode::Highpass);
    case NodeKindTag::FilterBank:
        return NodeKind::filter_bank();
    case NodeKindTag::Mixer:
        return NodeKind::mixer();
    case NodeKindTag::Vca:
        return NodeKind::vca();
    case NodeKindTag::Math:
        return NodeKind::math(patch::MathOperation::Clamp);
    case NodeKindTag::Noise:
        return NodeKind::noise();
    case NodeKindTag::ColoredNoise:
        return NodeKind::colored_noise(4);
    case NodeKindTag::PhysicalNoise:
        return NodeKind::physical_noise(6);
    case NodeKindTag::SampleHold:
        return NodeKind::sample_hold();
    case NodeKindTag::SampleHoldBank:
        return NodeKind::sample_hold_bank(selector);
    case NodeKindTag::TriggerDelay:
        return NodeKind::trigger_delay(selector);
    case NodeKindTag::Slew:
        return NodeKind::slew(static_cast<patch::SlewMode>(selector));
    case NodeKindTag::StepSequencer:
        return NodeKind::step_sequencer();
    case NodeKindTag::MusicalClock:
        return NodeKind::musical_clock();
    case NodeKindTag::SequentialSwitch:
        return NodeKind::sequential_switch(selector);
    case NodeKindTag::ControlSequencer:
        return NodeKind::control_sequencer(selector);
    case NodeKindTag::UnitDelay:
        return NodeKind::unit_delay();
    case NodeKindTag::Constant:
        return NodeKind::constant();
    case NodeKindTag::Output:
        return NodeKind::output();
    case NodeKindTag::ContourEnvelope:
        return NodeKind::contour_envelope();
    case NodeKindTag::FunctionGenerator:
        return NodeKind::function_generator(selector, patch::FunctionMode::Gated);
    case NodeKindTag::SpectralMorph:
        return NodeKind::spectral_morph(selector, patch::SpectrumId{2},
                                        patch::SpectralInterpolation::Cartesian);
    case NodeKindTag::SamplePlayer:
        return NodeKind::sample_player(patch::SampleId{5});
    case NodeKindTag::Granular:
        return NodeKind::granular(patch::SampleId{9}, 3);
    }
    // Reached only by a value that matches no case. Leaving out a default label lets a compiler
    // warn when a new tag has no case.
    return NodeKind::performance();
}

std::vector<uint8_t> modular_kind_selectors(NodeKindTag tag) {
    switch (tag) {
    case NodeKindTag::CombResonator:
        return {0, 1, 2};
    case NodeKindTag::Slew:
        return {0, 1};
    case NodeKindTag::Unison:
    case NodeKindTag::Additive:
    case NodeKindTag::SampleHoldBank:
    case NodeKindTag::TriggerDelay:
    case NodeKindTag::SequentialSwitch:
    case NodeKindTag::ControlSequencer:
    case NodeKindTag::FunctionGenerator:
    case NodeKindTag::SpectralMorph: {
        std::vector<uint8_t> counts;
        // Gives the 66 values from 0 to 65, so a caller meets zero and large counts as well as
        // ordinary ones. They are not filtered by what a kind accepts, so some may be rejected
        // later.
        for (unsigned count = 0; count <= 65; ++count) {
            counts.push_back(static_cast<uint8_t>(count));
        }
        return counts;
    }
    default:
        // Kinds that ignore the selector get a single value, so a loop over the list still visits
        // them once rather than not at all.
        return {0};
    }
}

} // namespace synth_core::testing
