#pragma once

#include "synth_core/engine/engine/state/engine_state.hpp"
#include "synth_core/signal/engine/offline_render_error.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include "pcm_core/layout/conversion.hpp"

#include <cstdint>
#include <expected>
#include <optional>

namespace fx_core::graph {
struct EffectBusesDocument;
}

// The engine's entry points: an engine built from its set-up, and the offline render of a
// set-up without a device.
namespace synth_core::engine {

// Ordinary construction. With a pool only modular instruments can be built, and their
// storage and the alignments' delay lines are admitted to it; a refusal is returned.
// Without a pool (a null handle) it fails only when an instrument's own set-up fails (a
// streamed piano whose stream cannot start), with that error.
std::expected<EngineState, instrument::AdmissionError>
build_engine_state(float sample_rate, EngineSetup setup,
                   const dsp_core::memory::ResourcePool& pool = {});

// The offline render's options, clamped rather than refused.
struct OfflineRenderOptions {
    uint64_t block_frames = 512;    // 0 gives 512; at most 65536
    float tail_seconds = 8.0f;      // after the program end; non-finite gives 8; 0..=600
    float longest_seconds = 600.0f; // non-finite gives 600; 0.1..=36000
    // The fewest frames the result's sample list is reserved for, when the caller will pad
    // it to a known length: the list is then reserved once, for the larger of this and the
    // render's own bound, and padding it never reallocates. 0 reserves for the render alone.
    uint64_t reserve_frames = 0;
    // Whether the tracks may render side by side on the machine's cores (the samples are the
    // same either way); false renders them one after another on the caller's thread.
    bool parallel_tracks = true;

    OfflineRenderOptions normalized() const noexcept;
};

// A finished recording: interleaved stereo at the engine rate.
using OfflineAudio = pcm_core::layout::conversion::PlanarBlock;

// Renders the set-up without a device until its notes and tails have ended (or for the
// longest render when it loops), and trims trailing silence to 50 ms. The sample list is
// reserved before the first block; when it cannot be, nothing is rendered and the result
// is AllocationFailed.
std::expected<OfflineAudio, OfflineRenderError> render_offline(float sample_rate, EngineSetup setup,
                                                               const OfflineRenderOptions& options);
// The same with an effect bus set installed first; a set that does not install gives
// InvalidInput with the effects error's text.
std::expected<OfflineAudio, OfflineRenderError>
render_offline_with(float sample_rate, EngineSetup setup,
                    const fx_core::graph::EffectBusesDocument& buses,
                    const OfflineRenderOptions& options);

// The engine's start tempo for an optional tempo record: (beat position, tempo, flag).
instrument::MusicalTransport start_transport_of(const std::optional<TempoPosition>& tempo,
                                                double sample_rate) noexcept;

} // namespace synth_core::engine
