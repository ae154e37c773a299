/*
 * Builds a voice's glide from its compiled setting. Tag 1 selects a linear slew and tag 2 an
 * exponential one, each with its own accepted range, and tag 3 means no glide object at all. The
 * accepted function runs the same construction and compares the resulting mode to tell whether the
 * setting was taken as given.
 */
#include "synth_core/modular/runtime/glide/voice_glide.hpp"

#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/modular/storage/program.hpp"

#include <cmath>

namespace synth_core::modular::runtime {

// A monophonic voice's plan counts its glide at this size.
static_assert(sizeof(VoiceGlide) == storage::MONO_GLIDE_BYTES);

std::optional<VoiceGlide> build_voice_glide(uint32_t tag, float rise, float fall,
                                            uint32_t configuration, float graph_rate) noexcept {
    if (tag == 3) {
        return std::nullopt;
    }
    VoiceGlide glide;
    glide.configuration = configuration;
    const bool linear = tag == 1 && std::isfinite(rise) && std::isfinite(fall) && rise >= 0.0f &&
                        fall >= 0.0f && rise <= 1e9f && fall <= 1e9f;
    const bool exponential =
        tag == 2 && rise >= 0.01f && rise <= 60000.0f && fall >= 0.01f && fall <= 60000.0f;
    if (linear || exponential) {
        glide.mode = tag;
        glide.rise = rise;
        glide.fall = fall;
    } else if (tag != 0) {
        // A refused setting keeps the default mode and times and is marked by this configuration:
        // tag 2 with a rise of 0 ends up here, since the exponential range begins at 0.01.
        glide.configuration = FALLBACK_GLIDE_CONFIGURATION;
    }
    const auto law = glide.mode == 2 ? nodes::SlewLaw::Exponential : nodes::SlewLaw::Linear;
    glide.slew = nodes::Slew::create(graph_rate, law, {glide.rise, glide.fall, 0.0f});
    return glide;
}

namespace glide {

std::optional<VoiceGlide> accepted(const storage::CompiledVoiceMode& setting) noexcept {
    // The construction's validation; a setting it had to replace is refused here.
    std::optional<VoiceGlide> built =
        build_voice_glide(setting.tag, setting.rise, setting.fall, setting.configuration, 48000.0f);
    // A replaced setting shows as a mode that differs from the requested tag; the fixed rate
    // passed above plays no part in that test.
    if (!built || built->mode != setting.tag) {
        return std::nullopt;
    }
    return built;
}

} // namespace glide

} // namespace synth_core::modular::runtime
