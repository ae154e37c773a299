/*
 * Builds a fixed five-node patch document by hand: a sine oscillator runs through a lowpass filter
 * into a VCA, an envelope drives the VCA's second input, and the VCA feeds both inputs of the
 * output node. The caller chooses only the render quality, so two calls with the same quality
 * describe the same patch.
 */
#include "synth_core/testing/lowpassed_sine_patch.hpp"

#include "synth_core/testing/patch_build.hpp"

namespace synth_core::testing {

namespace {

namespace patch = modular::patch;
using patch::ParameterId;
using patch::ParameterTag;

using patch_build::cable;
using patch_build::node;

} // namespace

patch::PatchDocument lowpassed_sine_patch(patch::RenderQuality quality) {
    patch::PatchDocument d;
    d.schema_version = 27;
    d.name = "lowpassed sine";
    d.nodes = {node(1, patch::NodeKind::oscillator(patch::Waveform::Sine)),
               node(2, patch::NodeKind::filter(patch::FilterMode::Lowpass),
                    {{ParameterId{ParameterTag::Cutoff}, 400.0f},
                     {ParameterId{ParameterTag::Resonance}, 0.0f},
                     {ParameterId{ParameterTag::KeyTracking}, 0.0f}}),
               node(3, patch::NodeKind::envelope(),
                    {{ParameterId{ParameterTag::Attack}, 10.0f},
                     {ParameterId{ParameterTag::Decay}, 150.0f},
                     {ParameterId{ParameterTag::Sustain}, 0.6f},
                     {ParameterId{ParameterTag::Release}, 200.0f}}),
               node(4, patch::NodeKind::vca()), node(5, patch::NodeKind::output())};
    // This id and those in the cables are the numbers given to node() above, counted from 1, not
    // positions in the list, so renumbering a node means changing them here too.
    d.output = patch::NodeId{5};
    // Unconnected, the oscillator's frequency follows the voice and the envelope's gate the
    // voice gate.
    d.cables = {cable(1, 0, 2, 0), cable(2, 0, 4, 0), cable(3, 0, 4, 1), cable(4, 0, 5, 0),
                cable(4, 0, 5, 1)};
    d.voice.envelope = {0.5f, 1.0f, 1.0f, 400.0f};
    d.voice.velocity_amount = 1.0f;
    d.voice.gain = 0.5f;
    d.quality = quality;
    return d;
}

} // namespace synth_core::testing
