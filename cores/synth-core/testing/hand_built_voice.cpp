/*
 * Assembles a ModularVoice field by field from node fixtures, with fixed settings at 48 kHz. The
 * fixtures serve twice: first to make the shared program, then to build the voice's own nodes in
 * the same order.
 */
#include "synth_core/testing/hand_built_voice.hpp"

#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/program_fixture.hpp"

#include <cmath>
#include <utility>

namespace synth_core::testing {

modular::runtime::ModularVoice hand_built_voice(const std::vector<NodeFixture>& nodes) {
    ProgramFixture program = ProgramFixture::of(nodes);
    // Equal temperament around key 69: key 69 gives 440 Hz and key 81, twelve steps up, 880 Hz.
    // The table must be filled before the program is moved into the shared handle below.
    for (std::size_t k = 0; k < program.program.key_frequencies.size(); ++k) {
        program.program.key_frequencies[k] =
            440.0 * std::exp2((static_cast<double>(k) - 69.0) / 12.0);
    }
    modular::runtime::ModularVoice voice;
    voice.program = dsp_core::memory::Shared<modular::storage::ModularProgram>::create(
        std::nullopt, std::move(program.program));
    for (const NodeFixture& node : nodes) {
        voice.nodes.push_back(node.build());
    }
    voice.signals.assign(8, 0.0f);
    voice.envelope = envelope::AdsrEnvelope::create(48000.0f, {}, false);
    voice.performance = modular::performance::PerformanceSignals::create(48000.0f);
    voice.pitch_offset = 0.5;
    // Starts from the same 0.5 as pitch_offset, so the two agree from the outset.
    voice.pitch_offset_smoother =
        filter_core::smoothing::SmoothedParameter::create(0.5, 5.0, 48000.0);
    voice.level_setting = 0.8f;
    voice.velocity_sensitivity_setting = 0.25f;
    voice.level = {0.8f, 0.8f, 0.01f};
    voice.velocity_sensitivity = {0.25f, 0.25f, 0.01f};
    voice.glide = std::make_unique<modular::runtime::VoiceGlide>(
        *modular::runtime::build_voice_glide(1, 24.0f, 36.0f, 0, 48000.0f));
    return voice;
}

} // namespace synth_core::testing
