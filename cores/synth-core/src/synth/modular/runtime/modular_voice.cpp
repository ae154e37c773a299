/*
 * Derives the fixed values a modular voice works with from a compiled program and the sample
 * rates: envelope, pitch offset, glide and smoothing coefficients. Rates that are not finite or
 * are too low are replaced or raised before most of them are used, so that the results stay
 * usable. The voice's own methods at the end stop on a failed check.
 */
#include "synth_core/synth/modular/runtime/modular_voice.hpp"

#include "synth_core/synth/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::modular::runtime {

// Tag 3 means no glide at all. Tags 1 and 2 take the given times if these are in range; otherwise
// the defaults stay and the configuration becomes the fallback, as for tag 2 with a rise of 0.005.
// Tag 0 also keeps the defaults but retains the given configuration.
std::optional<VoiceGlide> build_voice_glide(uint32_t tag, float rise, float fall,
                                            uint32_t configuration, float graph_rate) noexcept {
    if (tag == 3) {
        return std::nullopt;
    }
    VoiceGlide glide;
    glide.configuration = configuration;
    const bool linear = tag == 1 && std::isfinite(rise) && std::isfinite(fall) && rise >= 0.0f &&
                        fall >= 0.0f && rise <= 1e9f && fall <= 1e9f;
    // NaN fails these comparisons and infinity exceeds the upper bounds, so no separate finite
    // test is needed.
    const bool exponential =
        tag == 2 && rise >= 0.01f && rise <= 60000.0f && fall >= 0.01f && fall <= 60000.0f;
    if (linear || exponential) {
        glide.mode = tag;
        glide.rise = rise;
        glide.fall = fall;
    } else if (tag != 0) {
        glide.configuration = FALLBACK_GLIDE_CONFIGURATION;
    }
    const auto law = glide.mode == 2 ? nodes::SlewLaw::Exponential : nodes::SlewLaw::Linear;
    glide.slew = nodes::Slew::create(graph_rate, law, {glide.rise, glide.fall, 0.0f});
    return glide;
}

VoiceSetup VoiceSetup::create(const storage::ModularProgram& program, float sample_rate,
                              float graph_rate, bool wide_carrier) noexcept {
    VoiceSetup v;
    v.output_rate = sample_rate;
    v.graph_rate = graph_rate;
    const bool finite = std::isfinite(sample_rate);
    v.voice_rate = finite ? std::max(sample_rate, 8000.0f) : 48000.0f;
    // Unlike the voice rate, this one is rounded and also capped at 384000. 44100 with a quality
    // factor of 2 gives 88200.
    const double base =
        finite ? std::round(std::clamp(double{sample_rate}, 8000.0, 384000.0)) : 48000.0;
    v.transport_rate = base * static_cast<double>(program.quality_factor());

    const patch::VoiceEnvelope& e = program.voice.envelope;
    v.envelope = envelope::AdsrEnvelope::create(
        v.voice_rate, envelope::AdsrSettings{e.attack_ms, e.decay_ms, e.sustain, e.release_ms},
        program.envelope_law == 1);

    // Without a reference frequency of its own the ratio is 1 and the logarithm adds nothing. A
    // fine tune of 50 and a transpose of 12 then give 12.5 semitones.
    const double reference = program.reference_frequency.value_or(program.reference_hz);
    v.pitch_offset = double{program.fine_tune} / 100.0 + double{program.transpose} +
                     12.0 * std::log2(reference / program.reference_hz);
    // Pitch mode 0 keeps the offset active even when it is zero.
    v.pitch_offset_active = v.pitch_offset != 0.0 || program.pitch_mode == 0;

    if (!wide_carrier) {
        const storage::CompiledVoiceMode& mode = program.compiled_voice_mode;
        v.glide = build_voice_glide(mode.tag, mode.rise, mode.fall, mode.configuration, graph_rate);
    }
    for (const storage::ProgramNode& node : program.nodes) {
        v.has_musical_clock =
            v.has_musical_clock || node.compiled.kind.tag() == patch::NodeKindTag::MusicalClock;
    }
    v.pitch_offset_smoother =
        filter_core::smoothing::SmoothedParameter::create(v.pitch_offset, 5.0, graph_rate);

    // fmax returns the other operand for NaN, so k is at least 0.01. At 48000 Hz k is 480 and the
    // coefficient is about 0.0021.
    const float k = std::fmax(sample_rate, 1.0f) * 0.01f;
    v.frame_smoothing = k <= 1.1920929e-7f ? 1.0f : 1.0f - std::exp(-1.0f / k);
    // Over 3 ms of the voice rate: a rate that is not finite or not positive would never fade.
    v.fade_coefficient = std::exp(-6.9077554f / (0.003f * v.voice_rate));
    return v;
}

} // namespace synth_core::modular::runtime

namespace synth_core::modular::runtime {

ModularVoice ModularVoice::create(dsp_core::memory::Shared<storage::ModularProgram>, float,
                                  uint64_t, const VoiceBuildContext&,
                                  const nodes::PreparedResources&,
                                  const storage::VoiceStoragePlan&) {
    base_core::fail_check("the modular voice construction is not built yet");
}

bool ModularVoice::is_active() const noexcept {
    base_core::fail_check("the modular voice render is not built yet");
}

void ModularVoice::render_dispatch(std::span<float>, std::span<float>) noexcept {
    base_core::fail_check("the modular voice render is not built yet");
}

} // namespace synth_core::modular::runtime
