#pragma once

#include "synth_core/modular/nodes/laws/slew.hpp"

#include <cstdint>
#include <optional>

// The glide of a monophonic voice as construction builds it from the compiled voice mode, and
// the validation a new glide setting passes; the binary32 voice and the precise pitch of a
// wide voice both keep their glides through these.
namespace synth_core::modular::storage {
struct CompiledVoiceMode;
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

// The validated glide of a compiled voice mode at the graph rate (none for a polyphonic mode).
std::optional<VoiceGlide> build_voice_glide(uint32_t tag, float rise, float fall,
                                            uint32_t configuration, float graph_rate) noexcept;

} // namespace synth_core::modular::runtime

namespace synth_core::modular::runtime::glide {

// The third byte of a monophonic configuration word: a note glides only when it overlapped a
// held one.
constexpr bool overlap_only(uint32_t configuration) noexcept {
    return ((configuration >> 16) & 0xFFu) != 0;
}

// A glide setting as a running voice accepts it: off (taking rise 24 and fall 36 st/s),
// linear with both rates finite within 0..=1e9, or exponential with both times finite within
// 0.01..=60000 ms; nothing for any other setting (which leaves the previous one in place).
std::optional<VoiceGlide> accepted(const storage::CompiledVoiceMode& setting) noexcept;

} // namespace synth_core::modular::runtime::glide
