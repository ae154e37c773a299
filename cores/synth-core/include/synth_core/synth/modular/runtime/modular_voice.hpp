#pragma once

#include "synth_core/synth/envelope/adsr.hpp"
#include "synth_core/synth/modular/nodes/laws/slew.hpp"

#include "filter_core/smoothing/smoothed_parameter.hpp"

#include <cstdint>
#include <optional>

// A modular voice's own controls as construction sets them from the compiled program and the
// rates: its sample and transport rates, the voice envelope, the monophonic glide, the pitch
// offset and its smoother, and the per-output-frame level, sensitivity and fade steps.
namespace synth_core::modular::storage {
struct ModularProgram;
}

namespace synth_core::modular::runtime {

inline constexpr uint32_t FALLBACK_GLIDE_CONFIGURATION = 0x00010001;

// The glide of a monophonic voice (mode 0 off, 1 linear, 2 exponential); the target and the
// two flags are written when a note starts.
struct VoiceGlide {
    uint32_t mode = 0;
    float rise = 24.0f;
    float fall = 36.0f;
    uint32_t configuration = 0;
    nodes::Slew slew;
    double target = 0.0; // semitones relative to 440 Hz
    uint8_t initialised = 0;
    uint8_t overlap = 0;
};

struct VoiceSetup {
    float output_rate = 48000.0f;    // as given
    float voice_rate = 48000.0f;     // finite, at least 8000
    double transport_rate = 48000.0; // the bounded output rate times the quality factor
    float graph_rate = 48000.0f;
    envelope::AdsrEnvelope envelope;
    std::optional<VoiceGlide> glide;
    double pitch_offset = 0.0; // semitones
    bool pitch_offset_active = false;
    filter_core::smoothing::SmoothedParameter pitch_offset_smoother;
    float frame_smoothing = 1.0f; // the level and sensitivity smoothers' 10 ms step
    float fade_coefficient = 1.0f;
    bool has_musical_clock = false;

    // `graph_rate` is the prepared resources' internal rate; a voice with a wide carrier has no
    // glide of its own. Settings out of range take their defaults; nothing fails.
    static VoiceSetup create(const storage::ModularProgram& program, float sample_rate,
                             float graph_rate, bool wide_carrier) noexcept;
};

// The validated glide of a compiled voice mode at the graph rate (none for a polyphonic mode).
std::optional<VoiceGlide> build_voice_glide(uint32_t tag, float rise, float fall,
                                            uint32_t configuration, float graph_rate) noexcept;

} // namespace synth_core::modular::runtime
