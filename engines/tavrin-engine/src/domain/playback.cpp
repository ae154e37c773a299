#include "tavrin_engine/domain/playback.hpp"

#include "score_audio_core/piano_bank/discovery.hpp"
#include "score_audio_core/plan/mix_chain.hpp"
#include "score_audio_core/plan/studio.hpp"
#include "score_core/timeline/render_plan.hpp"

#include "base_core/overloaded.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin_engine::domain {

namespace spec = synth_core::instrument::spec;
namespace plan = score_audio_core::plan;
using synth_core::instrument::InstrumentSpec;
using synth_core::instruments::piano::PianoSettings;

// The guitar rings 7 s, and the flute and the synth fall over 2 s to a lower sustain, so that
// a voice's loudness against the others changes little between scores of long notes and of
// short ones (held voices gain on decaying ones as notes lengthen).
VoicePreset voice_preset(PlaybackVoice voice) {
    switch (voice) {
    case PlaybackVoice::SoftPiano:
        return spec::Piano{{}, 48, PianoSettings{0.32f, 0.22f, 0.78f, 0.62f, 1300.0f, 0.0f, 0.94f}};
    case PlaybackVoice::Guitar:
        return spec::Guitar{
            32, {7.0f, 0.36f, 0.58f, 0.24f, 1.8f, 140.0f, 0.76f, 1.06f, 0.0f, 0.85f, 1730458497u}};
    case PlaybackVoice::Plucked:
        return spec::Pluck{32, {6.0f, 0.12f, 0.9f, 0.45f, 0.85f}};
    case PlaybackVoice::Flute:
        return spec::Additive{{78.0f, 2000.0f, 0.6f, 210.0f, -16.0f, -0.5f, 0.0f, 0.2f, 0.88f, 5},
                              24};
    case PlaybackVoice::Synth:
        return spec::Subtractive{32,
                                 {25.0f,
                                  420.0f,
                                  0.35f,
                                  340.0f,
                                  32.0f,
                                  2000.0f,
                                  0.5f,
                                  300.0f,
                                  4.8f,
                                  6.0f,
                                  0.0f,
                                  880.0f,
                                  0.18f,
                                  1.4f,
                                  0.55f,
                                  0.45f,
                                  0.78f,
                                  {-6.0f, 0.5f, 0.5f, 0, 1},
                                  {6.0f, 0.5f, 0.5f, 0, 1}}};
    case PlaybackVoice::Piano:
        break;
    }
    return spec::Piano{{}, 48, PianoSettings{0.62f, 0.54f, 0.68f, 0.68f, 1000.0f, 0.0f, 0.96f}};
}

bool voice_plays_piano_bank(PlaybackVoice voice) {
    return std::holds_alternative<spec::Piano>(voice_preset(voice));
}

float voice_level_db(PlaybackVoice voice, bool sampled_piano) {
    // Measured through each voice's mix chain and the master gain on a fortissimo four-part
    // chorale (scripts/check_voice_levels.py) and five scores shaped like real pieces
    // (scripts/measure_sound.py scores): the six voices as close in integrated loudness as
    // one level each allows with the presets' envelopes (within 1.5 LU on the five scores,
    // 2.2 LU on the fortissimo chorale of half notes), "Soft piano" just under "Piano", and
    // as loud as the engine's soft clip allows while it bends at most a thousandth of the
    // samples. The piano's modelled voices, played when no bank has loaded, sound some 4 dB
    // louder than its samples.
    constexpr float LEVELS_DB[6] = {-3.2f, -3.8f, -3.0f, -4.0f, -11.6f, -3.9f};
    constexpr float MODELLED_PIANO_DB[2] = {-4.1f, -4.7f};
    const uint8_t v = playback_voice_byte(voice);
    return LEVELS_DB[v] + (v < 2 && !sampled_piano ? MODELLED_PIANO_DB[v] : 0.0f);
}

float playback_master_gain() {
    return std::pow(10.0f, PLAYBACK_MASTER_GAIN_DB / 20.0f);
}

uint8_t voice_mix_profile(PlaybackVoice voice) {
    constexpr uint8_t PROFILES[6] = {0, 1, 2, 3, 2, 3};
    return PROFILES[playback_voice_byte(voice)];
}

InstrumentSpec voice_instrument_spec(PlaybackVoice voice, const PianoBank& bank) {
    const float level = std::pow(10.0f, voice_level_db(voice, bank.tag() != 0) / 20.0f);
    return std::visit(base_core::Overloaded{
                          [&](spec::Piano piano) {
                              piano.bank = bank;
                              piano.settings.gain *= level;
                              return InstrumentSpec{std::move(piano)};
                          },
                          [&](spec::Guitar guitar) {
                              guitar.parameters.gain *= level;
                              return InstrumentSpec{guitar};
                          },
                          [&](spec::Pluck pluck) {
                              pluck.parameters.gain *= level;
                              return InstrumentSpec{pluck};
                          },
                          [&](spec::Additive flute) {
                              flute.parameters.gain *= level;
                              return InstrumentSpec{flute};
                          },
                          [&](spec::Subtractive synth) {
                              synth.parameters.gain *= level;
                              return InstrumentSpec{synth};
                          },
                      },
                      voice_preset(voice));
}

fx_core::graph::EffectBusesDocument voice_mix_chain(PlaybackVoice voice) {
    return plan::build_mix_chain(voice_mix_profile(voice));
}

PlaybackPlan plan_playback(const score_core::timeline::Timeline& timeline, float speed,
                           uint32_t sample_rate, PlaybackVoice voice) {
    const uint32_t rate = std::max<uint32_t>(sample_rate, 8000);
    const score_core::timeline::RenderPlan render =
        score_core::timeline::build_render_plan(timeline, 0, rate, speed);
    const uint64_t window =
        uint64_t{rate} *
        ((voice == PlaybackVoice::Guitar || voice == PlaybackVoice::Plucked) ? 36 : 68) / 1000;
    PlaybackPlan result;
    result.studio = plan::studio_plan(render, window);
    result.seconds = static_cast<double>(render.total_frames) / static_cast<double>(rate);
    return result;
}

std::expected<plan::RenderedAudio, plan::RenderError>
render_playback_audio(const score_core::timeline::Timeline& timeline, float speed, uint64_t start,
                      PlaybackVoice voice) {
    plan::RenderSettings settings;
    settings.start_tick = start;
    settings.sample_rate = 48000;
    settings.master_gain = playback_master_gain(); // as live playback plays it
    settings.speed = speed;
    // The piano voices play the process-wide bank once it has loaded, as live playback does.
    const InstrumentSpec instrument = voice_instrument_spec(voice, shared_piano_bank_or_empty());
    const auto chain = voice_mix_chain(voice);
    auto rendered = plan::render_score_offline(timeline, instrument, settings, &chain);
    if (!rendered) {
        return std::unexpected(std::move(rendered.error()));
    }
    return std::move(rendered->audio);
}

PianoBank PianoBankCell::get_or_empty() const {
    if (!ready_.load(std::memory_order_acquire)) {
        return PianoBank{};
    }
    return bank_;
}

const PianoBank& PianoBankCell::load() {
    std::call_once(once_, [this] {
        bank_ = resolve_();
        ready_.store(true, std::memory_order_release);
    });
    return bank_;
}

namespace {

PianoBankCell& shared_bank_cell() {
    static PianoBankCell cell([] { return score_audio_core::piano_bank::resolve_piano_bank(); });
    return cell;
}

} // namespace

PianoBank shared_piano_bank_or_empty() {
    return shared_bank_cell().get_or_empty();
}

const PianoBank& load_shared_piano_bank() {
    return shared_bank_cell().load();
}

} // namespace tavrin_engine::domain
