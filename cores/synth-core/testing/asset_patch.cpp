/*
 * Builds a patch document whose sources read wavetable, spectrum and sample assets generated here
 * from formulas, with a just-intonation tuning. asset_patch_document assembles nodes, cables and
 * assets, which refer to one another by id. asset_patch_solo takes the same document and mutes all
 * sources but one.
 */
#include "synth_core/testing/asset_patch.hpp"

#include "synth_core/testing/patch_build.hpp"

#include <cmath>
#include <numbers>

namespace synth_core::testing {

namespace asset_patch_detail {

namespace patch = modular::patch;
using patch::ParameterId;
using patch::ParameterTag;

constexpr double PI = std::numbers::pi;
constexpr std::size_t FRAME = 256;
constexpr uint32_t SAMPLE_RATE = 48000;
constexpr std::size_t SAMPLE_FRAMES = 12000; // 110 whole cycles of 440 Hz

using patch_build::cable;
using patch_build::node;

// Harmonic k of a frame at amplitude `weight(k)`, k = 1..127.
template <class Weight> std::vector<float> frame(Weight weight) {
    std::vector<float> samples(FRAME);
    for (std::size_t i = 0; i < FRAME; ++i) {
        double sum = 0.0;
        // Stopping below FRAME / 2 leaves out the harmonic at half the frame length, whose sine is
        // zero at each sample point.
        for (std::size_t k = 1; k < FRAME / 2; ++k) {
            // The modulo on integers keeps the angle within one turn: k = 3 and i = 100 give 300,
            // which becomes 44 of 256.
            sum += weight(k) * std::sin(2.0 * PI * static_cast<double>(k * i % FRAME) /
                                        static_cast<double>(FRAME));
        }
        samples[i] = static_cast<float>(sum);
    }
    return samples;
}

patch::TuningDocument just_major() {
    patch::TuningDocument::Scale scale;
    scale.scale.name = "just major";
    const auto ratio = [](uint64_t n, uint64_t d) {
        return patch::ScaleInterval{patch::RatioInterval{n, d}};
    };
    // Degree 1 is the first entry, and the octave 2/1 closes the list as degree 7. The one entry
    // in cents, 386.3137, is the just major third 5/4, so both interval kinds are present.
    scale.scale.intervals = {ratio(9, 8), patch::ScaleInterval{patch::CentsInterval{386.3137}},
                             ratio(4, 3), ratio(3, 2),
                             ratio(5, 3), ratio(15, 8),
                             ratio(2, 1)};
    patch::KeyMapping& map = scale.mapping;
    map.first_key = 0;
    map.last_key = 127;
    map.middle_key = 60;
    map.reference_key = 60;
    map.reference_hz = 261.6255653005986;
    // Degree 7 is the 2/1 entry, so the pattern of 12 keys repeats at the octave.
    map.formal_octave = 7;
    // One entry per key counted from middle_key; keys with nullopt have no degree. Key 67 is 7
    // above 60 and has degree 4, the ratio 3/2, so it sounds at about 392.44 Hz.
    map.degrees = {0, std::nullopt, 1, std::nullopt, 2, 3, std::nullopt,
                   4, std::nullopt, 5, std::nullopt, 6};
    return {scale};
}

} // namespace asset_patch_detail

modular::patch::PatchDocument asset_patch_document() {
    using namespace asset_patch_detail;
    patch::PatchDocument d;
    d.schema_version = 33; // moment20 sources
    d.name = "assets";
    const ParameterId level{ParameterTag::Level};
    // The ids 7, 8 and 9 must match the wavetable, spectrum and sample added further down. Both
    // wavetable nodes read asset 7, and the sample player and the granular node share sample 9.
    d.nodes = {
        node(ASSET_POINT_WAVETABLE, patch::NodeKind::wavetable({7}), {{level, 0.25f}}),
        node(ASSET_MOMENT_WAVETABLE, patch::NodeKind::wavetable({7}), {{level, 0.25f}}),
        node(ASSET_SPECTRAL,
             patch::NodeKind::spectral_morph(4, {8}, patch::SpectralInterpolation::Polar),
             {{level, 0.25f}}),
        node(ASSET_SAMPLE_PLAYER, patch::NodeKind::sample_player({9}),
             {{level, 0.25f}, {ParameterId{ParameterTag::LoopMode}, 1.0f}}),
        // Grains of 100 ms, five a second: each sounds alone.
        node(ASSET_GRANULAR, patch::NodeKind::granular({9}, 8),
             {{level, 0.125f}, {ParameterId{ParameterTag::Rate}, 5.0f}}),
        node(ASSET_OUTPUT, patch::NodeKind::output()),
    };
    // Index 1 is ASSET_MOMENT_WAVETABLE in the list above; reordering that list would give the law
    // to another node. The law is what sets it apart from the point wavetable.
    d.nodes[1].phase_source_law = patch::PhaseSourceLaw::Moment20;
    d.output = patch::NodeId{ASSET_OUTPUT};
    for (const uint32_t source : ASSET_SOURCES) {
        // The sample player and the granular node feed output inputs 0 and 1 from their own ports
        // 0 and 1; the others send port 0 to both.
        const bool stereo = source == ASSET_SAMPLE_PLAYER || source == ASSET_GRANULAR;
        d.cables.push_back(cable(source, 0, ASSET_OUTPUT, 0));
        d.cables.push_back(cable(source, stereo ? 1 : 0, ASSET_OUTPUT, 1));
    }
    d.voice.envelope = {1.0f, 1.0f, 1.0f, 30.0f};
    d.voice.velocity_amount = 0.0f;
    d.voice.gain = 1.0f;

    // Two frames: the first has every harmonic at 0.3 / k, the second only the odd ones. Harmonic
    // 2 is 0.15 in the first and 0 in the second.
    d.wavetables.push_back(
        {patch::WavetableId{7},
         {frame([](std::size_t k) { return 0.3 / static_cast<double>(k); }),
          frame([](std::size_t k) { return k % 2 == 1 ? 0.3 / static_cast<double>(k) : 0.0; })}});
    patch::SpectrumAsset spectrum{patch::SpectrumId{8}, {}};
    for (const float brightness : {0.5f, 1.0f}) {
        std::vector<patch::SpectralPartial> partials;
        for (int k = 1; k <= 4; ++k) {
            // The power of brightness dims higher partials: for k = 3 the second value is 0.4 *
            // 0.25 / 3, about 0.033, at brightness 0.5 and about 0.133 at 1.0.
            partials.push_back(
                {static_cast<float>(k),
                 0.4f * std::pow(brightness, static_cast<float>(k - 1)) / static_cast<float>(k),
                 0.25f * static_cast<float>(k - 1)});
        }
        spectrum.frames.push_back(std::move(partials));
    }
    d.spectra.push_back(std::move(spectrum));
    patch::SampleAsset sample;
    sample.id = patch::SampleId{9};
    sample.sample_rate = SAMPLE_RATE;
    sample.root_frequency = 440.0f;
    sample.channels = 1;
    // The loop closes without a jump because the sample holds a whole number of cycles; changing
    // SAMPLE_FRAMES or the 440 has to keep that.
    sample.edge = patch::SampleEdge::Periodic;
    sample.reduction = patch::SampleReduction::BalancedF64;
    for (std::size_t i = 0; i < SAMPLE_FRAMES; ++i) {
        // Reducing 440 * i as an integer keeps the sine's argument exact and small: i = 110 gives
        // 48400, which becomes 400.
        sample.pcm.push_back(static_cast<float>(
            0.5 * std::sin(2.0 * PI * static_cast<double>(440 * i % SAMPLE_RATE) / SAMPLE_RATE)));
    }
    d.samples.push_back(std::move(sample));
    d.tuning = just_major();
    return d;
}

// Muting by level leaves nodes and cables in place, so the graph has the same shape for each
// choice. An id that matches no source mutes them all.
modular::patch::PatchDocument asset_patch_solo(uint32_t solo) {
    modular::patch::PatchDocument d = asset_patch_document();
    for (modular::patch::PatchNode& n : d.nodes) {
        if (n.id.value == solo || n.id.value == ASSET_OUTPUT) {
            continue;
        }
        // std::get throws if a node holds another kind of parameters; the output node was skipped
        // above.
        auto& values = std::get<modular::patch::Binary32Parameters>(n.parameters);
        for (auto& [id, value] : values) {
            if (id == modular::patch::ParameterId{modular::patch::ParameterTag::Level}) {
                value = 0.0f;
            }
        }
    }
    return d;
}

} // namespace synth_core::testing
