#pragma once

#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

namespace fx_core::graph {
struct EffectBusesDocument;
}
namespace score_core::timeline {
struct RenderPlan;
struct Timeline;
} // namespace score_core::timeline

// Offline rendering of a score: its notes planned in frames, one engine track per lane, the
// whole program rendered by the synthesizer on the caller's thread, and the audio padded so
// that it always covers the plan and its tail.
namespace score_audio_core::plan {

// Interleaved (or planar) audio with its layout and rate.
using RenderedAudio = synth_core::engine::OfflineAudio;

// The channels of the audio: 1 mono, 2 stereo, else the layout's own count.
uint32_t channel_count_of(const RenderedAudio& audio) noexcept;

// The longest tail a render takes, in seconds (the engine's own bound).
inline constexpr float MAX_TAIL_SECONDS = 600.0f;

struct RenderSettings {
    uint64_t start_tick = 0;    // clamped to the score's end by the plan
    uint64_t voice_budget = 64; // voices at once across all tracks: 0 gives 128, else 8..=1024
    uint32_t sample_rate = 48000;
    float speed = 1.0f;        // the plan's tempo factor
    float tail_seconds = 1.5f; // after the plan's end: NaN or negative 0, at most 600
    float master_gain = 1.0f;  // not finite gives 1, else 0..=4

    bool operator==(const RenderSettings&) const = default;
};

struct RenderedScore {
    RenderedAudio audio;
    uint64_t start_tick = 0; // the plan's, clamped
    uint64_t note_count = 0;
    uint64_t voice_count = 0; // distinct (track, voice byte) pairs
    float speed = 1.0f;
    bool truncated = false;
};

// Why a score gave no audio (or its audio no file).
struct RenderError {
    struct NothingToPlay {
        bool operator==(const NothingToPlay&) const = default;
    };
    struct UnsupportedSampleRate {
        bool operator==(const UnsupportedSampleRate&) const = default;
    };
    struct RenderFailed {
        std::string message; // the engine error's text
        bool operator==(const RenderFailed&) const = default;
    };
    struct WriteFailed {
        std::string message;
        bool operator==(const WriteFailed&) const = default;
    };
    // An input/output failure of the file; its kind is kept, not its text.
    struct WriteFailedIo {
        std::error_code error;
        bool operator==(const WriteFailedIo&) const = default;
    };

    // More lanes (voices of parts) than one render takes: each lane is a track of its own,
    // and the tracks' memory grows with their number.
    struct TooManyLanes {
        uint64_t lanes = 0;
        bool operator==(const TooManyLanes&) const = default;
    };

    std::variant<NothingToPlay, UnsupportedSampleRate, RenderFailed, WriteFailed, WriteFailedIo,
                 TooManyLanes>
        cause;

    uint32_t tag() const noexcept { return static_cast<uint32_t>(cause.index()); }
    // "there is nothing to play yet", "this sample rate is not supported for audio delivery",
    // "the score could not be rendered: ...", "the audio file could not be written: ...",
    // "the audio file could not be written", "this score is too large to render as one audio
    // file: it has N voices in its parts, at most 256 are rendered".
    std::string message() const;

    bool operator==(const RenderError&) const = default;
};

// The most lanes (distinct voices of parts) one render takes.
inline constexpr uint64_t MAX_RENDER_LANES = 256;

// The tail a render takes: NaN or negative gives 0, at most MAX_TAIL_SECONDS.
float render_tail_seconds(float requested) noexcept;

// The engine set-up of a plan: one track per lane with a copy of the instrument, either the
// planned notes at their velocities or, with `studio`, the studio pass's lanes (window
// rate / 14); the voice budget and master gain bounded.
synth_core::engine::EngineSetup
score_engine_setup(const score_core::timeline::RenderPlan& plan,
                   const synth_core::instrument::InstrumentSpec& instrument,
                   const RenderSettings& settings, bool studio);

// Renders the timeline with the instrument on every lane; a plan of more than
// MAX_RENDER_LANES lanes is refused with `TooManyLanes` before anything is set up. A mix chain (may
// be null) is installed on the master bus and switches the lanes to the studio pass.
std::expected<RenderedScore, RenderError>
render_score_offline(const score_core::timeline::Timeline& timeline,
                     const synth_core::instrument::InstrumentSpec& instrument,
                     const RenderSettings& settings,
                     const fx_core::graph::EffectBusesDocument* mix_chain);

} // namespace score_audio_core::plan
