#pragma once

#include "score_audio_core/plan/offline.hpp"
#include "synth_core/engine/playback/note_sequence.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/piano/piano_bank.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

namespace fx_core::graph {
struct EffectBusesDocument;
}
namespace score_core::timeline {
struct Timeline;
}

// Turning the open score into sound: live playback plans, offline renders, and the
// instrument and mix chain of each of the six voice choices (0 piano, 1 soft, 2 guitar,
// 3 plucked, 4 flute, 5 synth).
namespace tavrin_engine::domain {

using PianoBank = synth_core::instruments::piano::PianoBank;

// The preset of a voice; voices 0 and 1 are the sampled piano (with an empty bank here), 2
// the guitar synth, 3 the pluck, 4 the additive flute and 5 the subtractive synth.
using VoicePreset =
    std::variant<synth_core::instrument::spec::Piano, synth_core::instrument::spec::Guitar,
                 synth_core::instrument::spec::Pluck, synth_core::instrument::spec::Additive,
                 synth_core::instrument::spec::Subtractive>;
VoicePreset voice_preset(PlaybackVoice voice);
// Whether the voice plays the piano bank (the two piano voices): only then is the bank worth
// loading for it.
bool voice_plays_piano_bank(PlaybackVoice voice);

// The level of a voice in the mix, in dB: its preset's own gain is scaled by it, so that the
// six voices play at one loudness and a dense fortissimo score stays below the mix chain's
// soft clip. The piano voices sit lower when they play their modelled voices (no bank).
float voice_level_db(PlaybackVoice voice, bool sampled_piano);

// The gain of the engine's master bus, after the voice's mix chain and before the engine's
// output soft clip, in live playback and in every offline render alike: it lifts the chain's
// output (whose cubic stage tops out near 0.64 of full scale) to the loudness of a notation
// program's export while the output clip bends at most a thousandth of the samples.
inline constexpr float PLAYBACK_MASTER_GAIN_DB = 1.0f;
float playback_master_gain();

// The mix-chain profile of a voice: 0, 1, 2, 3, 2, 3.
uint8_t voice_mix_profile(PlaybackVoice voice);

// The instrument of a voice: its preset with the gain at its level in the mix; voices 0 and 1
// take a copy of `bank`.
synth_core::instrument::InstrumentSpec voice_instrument_spec(PlaybackVoice voice,
                                                             const PianoBank& bank);
fx_core::graph::EffectBusesDocument voice_mix_chain(PlaybackVoice voice);

struct PlaybackPlan {
    std::vector<synth_core::playback::NormalizedNotes> studio;
    double seconds = 0.0;
};

// The studio plan of the score from its start at `sample_rate` (at least 8000), with a
// window of 36 ms for the guitar and the plucked voice, 68 ms for the others.
PlaybackPlan plan_playback(const score_core::timeline::Timeline& timeline, float speed,
                           uint32_t sample_rate, PlaybackVoice voice);

// The whole score from `start` rendered at 48000 Hz with the voice and its mix chain. The
// piano voices play the process-wide bank when it has loaded (never waiting for it), else
// their modelled voices.
std::expected<score_audio_core::plan::RenderedAudio, score_audio_core::plan::RenderError>
render_playback_audio(const score_core::timeline::Timeline& timeline, float speed, uint64_t start,
                      PlaybackVoice voice);

// A piano bank loaded once for the life of the cell. `get_or_empty` never waits.
class PianoBankCell {
public:
    explicit PianoBankCell(std::function<PianoBank()> resolve) : resolve_(std::move(resolve)) {}

    // A copy of the bank once it is loaded, else the empty bank.
    PianoBank get_or_empty() const;
    // The first caller loads the bank; others wait for it.
    const PianoBank& load();

private:
    std::function<PianoBank()> resolve_;
    std::once_flag once_;
    std::atomic<bool> ready_{false};
    PianoBank bank_;
};

// The process-wide bank, found by the piano bank search.
PianoBank shared_piano_bank_or_empty();
const PianoBank& load_shared_piano_bank();

} // namespace tavrin_engine::domain
