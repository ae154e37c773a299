/*
 * Checks how a timeline becomes a playback plan, how voice bytes select presets and mix chains,
 * and how both reach rendered sound. The planning tests compare lanes of normalized notes, while
 * the rendering tests compare samples against a second render assembled by hand from the same
 * parts. A timeline from the small engine score feeds most of the planning and rendering tests.
 * The piano bank is the state to watch: one test drives a private bank cell across two threads,
 * and others pass an empty bank or take whatever the process-wide one holds.
 */
#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "engine_test_scores.hpp"

#include "score_audio_core/plan/mix_chain.hpp"
#include "score_audio_core/plan/studio.hpp"
#include "score_core/timeline/render_plan.hpp"
#include "synth_core/voices/instruments/models/additive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace playback_test {

namespace {

using namespace tavrin_engine::domain;
namespace spec = synth_core::instrument::spec;
namespace plan = score_audio_core::plan;
using synth_core::instrument::InstrumentSpec;
using namespace synth_core::instruments::models;

// Returns a value, so it cannot use ASSERT, which needs a void function. A failed build is
// recorded by EXPECT, and the caller goes on with an empty timeline.
score_core::timeline::Timeline small_timeline() {
    auto document = ScoreDocument::build(engine_test::small_score(), "s.musicxml", std::nullopt,
                                         PlaybackVoice::Piano, 0);
    EXPECT_TRUE(document);
    return document ? document->timeline : score_core::timeline::Timeline{};
}

// Compares lane by lane and in order, looking only at the notes and the end frame. It returns a
// bool where a direct assertion would not do, because one caller needs two plans to differ.
bool same_plan(const std::vector<synth_core::playback::NormalizedNotes>& a,
               const std::vector<synth_core::playback::NormalizedNotes>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].notes != b[i].notes || a[i].end_frame != b[i].end_frame) {
            return false;
        }
    }
    return true;
}

// The requested rate of 0 must be raised to 8000 Hz, so the reference render plan is built at 8000
// with the same speed of 1.5.
TEST(Playback, PlansAtLeastAt8000HzWithTheVoicesWindow) {
    const auto timeline = small_timeline();
    const auto render = score_core::timeline::build_render_plan(timeline, 0, 8000, 1.5f);
    for (const auto& [voice, window] :
         {std::pair<PlaybackVoice, uint64_t>{PlaybackVoice::Piano, 544},
          {PlaybackVoice::Guitar, 288},
          {PlaybackVoice::Plucked, 288},
          {PlaybackVoice::Flute, 544}}) {
        const PlaybackPlan planned = plan_playback(timeline, 1.5f, 0, voice);
        EXPECT_TRUE(same_plan(planned.studio, plan::studio_plan(render, window)))
            << int(playback_voice_byte(voice));
        // Swaps in the other window: 288 + 544 - 544 = 288 for the piano and 288 + 544 - 288 = 544
        // for the guitar. Without this check, a score whose plan ignores the window would let the
        // comparison above pass for a wrong one.
        EXPECT_FALSE(same_plan(planned.studio, plan::studio_plan(render, 288 + 544 - window)))
            << int(playback_voice_byte(voice));
        EXPECT_DOUBLE_EQ(planned.seconds, static_cast<double>(render.total_frames) / 8000.0);
    }
    // Eight quarters at half a second each give 4.0 seconds at speed 1; the tolerance leaves room
    // for rounding and a short tail.
    const PlaybackPlan at_48k = plan_playback(timeline, 1.0f, 48000, PlaybackVoice::Piano);
    EXPECT_NEAR(at_48k.seconds, 4.0, 0.01); // eight quarters at 120 a minute
}

TEST(Playback, APlanJobKeepsTheLanesItIsAskedForAndDropsTheRest) {
    // Three parts of one note each: three lanes.
    namespace model = score_core::model;
    model::Score score;
    for (uint8_t p = 0; p < 3; ++p) {
        model::Part part = model::Part::make("P" + std::to_string(p + 1), "Part");
        model::Measure measure = model::Measure::make("1", model::Attributes::defaults());
        // The ids run from 1 to 3 and the first pitch field differs in each part, so that a lane
        // kept from the wrong part would show up in the comparison.
        measure.events.push_back(model::Event::make_note(p + 1, 0, 4, 1, 1, model::Pitch{p, 0, 4}));
        part.bars.push_back(std::move(measure));
        score.parts.push_back(std::move(part));
    }
    // Must stay above the ids given out by hand in the loop, the highest of which is 3.
    score.next_stable_note_id = 4;
    auto document = ScoreDocument::build(std::move(score), "parts.musicxml", std::nullopt,
                                         PlaybackVoice::Piano, 0);
    ASSERT_TRUE(document);
    // The full plan is the reference: each job below must return a prefix of these lanes.
    const PlaybackPlan whole =
        plan_playback(document->timeline, 1.25f, 44100, PlaybackVoice::Guitar);
    ASSERT_EQ(whole.studio.size(), 3u);
    // Covers no lanes, some, exactly as many as there are, and more than exist. For 8 the expected
    // range ends at min(8, 3) = 3, which also keeps the iterator inside the vector.
    for (const uint64_t kept : {0u, 2u, 3u, 8u}) {
        EngineJob job{EngineJob::PlanPlayback{document->shared_timeline, 1.25f, 44100,
                                              PlaybackVoice::Guitar, kept}};
        // Arbitrary but different values, so an outcome that swapped or dropped the two ids would
        // fail.
        job.job_id = 7;
        job.session_id = 3;
        EngineJobOutcome outcome = dispatch_job(std::move(job));
        EXPECT_EQ(outcome.job_id, 7u);
        EXPECT_EQ(outcome.session_id, 3u);
        const auto* planned = std::get_if<EngineJobOutcome::PlaybackPlanned>(&outcome.value);
        ASSERT_NE(planned, nullptr) << kept;
        const std::vector<synth_core::playback::NormalizedNotes> expected(
            whole.studio.begin(), whole.studio.begin() + std::min<uint64_t>(kept, 3));
        EXPECT_TRUE(same_plan(planned->studio, expected)) << kept;
        // The duration stays that of the whole score even when lanes are dropped, including the
        // case that keeps none.
        EXPECT_DOUBLE_EQ(planned->seconds, whole.seconds) << kept;
    }
}

// A byte from a command or a tool's argument names one of the six voices or none; the
// lenient form, for a view's stored choice, falls back to the piano.
TEST(Playback, VoiceBytesNameTheSixVoicesOnly) {
    // The values past 255 guard against narrowing before the range check: 256 cut to eight bits is
    // 0 and would pass for the piano, and UINT64_MAX would become 255.
    const struct {
        uint64_t byte;
        std::optional<PlaybackVoice> voice;
    } cases[] = {{0, PlaybackVoice::Piano},  {1, PlaybackVoice::SoftPiano},
                 {2, PlaybackVoice::Guitar}, {3, PlaybackVoice::Plucked},
                 {4, PlaybackVoice::Flute},  {5, PlaybackVoice::Synth},
                 {6, std::nullopt},          {255, std::nullopt},
                 {256, std::nullopt},        {UINT64_MAX, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(playback_voice_from_byte(c.byte), c.voice);
        EXPECT_EQ(playback_voice_or_piano(c.byte), c.voice.value_or(PlaybackVoice::Piano));
        // The way back from voice to byte exists only for bytes that name a voice; the others have
        // nothing to convert.
        if (c.voice) {
            EXPECT_EQ(playback_voice_byte(*c.voice), c.byte);
        }
    }
}

TEST(Playback, VoiceProfilesAndPresets) {
    // Indexed by voice byte. Voices 4 and 5 reuse profiles 2 and 3, so the flute shares the
    // guitar's mix chain and the synth shares the plucked voice's.
    const uint8_t profiles[] = {0, 1, 2, 3, 2, 3};
    for (uint8_t byte = 0; byte < PLAYBACK_VOICE_COUNT; ++byte) {
        const PlaybackVoice voice = playback_voice_or_piano(byte);
        EXPECT_EQ(voice_mix_profile(voice), profiles[byte]);
        EXPECT_EQ(voice_mix_chain(voice), plan::build_mix_chain(profiles[byte]));
    }
    // Byte 9 names no voice, so the lenient conversion yields the piano and with it profile 0.
    EXPECT_EQ(voice_mix_profile(playback_voice_or_piano(9)), 0);
    EXPECT_EQ(voice_mix_chain(playback_voice_or_piano(9)), plan::build_mix_chain(0));

    const auto piano = std::get<spec::Piano>(voice_preset(PlaybackVoice::Piano));
    EXPECT_EQ(piano.voice_count, 48u);
    EXPECT_EQ(piano.settings.release_ms, 1000.0f);
    EXPECT_EQ(piano.settings.gain, 0.96f);
    EXPECT_EQ(std::get<spec::Piano>(voice_preset(PlaybackVoice::SoftPiano)).settings.release_ms,
              1300.0f);
    const auto guitar = std::get<spec::Guitar>(voice_preset(PlaybackVoice::Guitar));
    EXPECT_EQ(guitar.voice_count, 32u);
    EXPECT_EQ(guitar.parameters, (synth_core::instruments::guitar::GuitarParameters{
                                     7.0f, 0.36f, 0.58f, 0.24f, 1.8f, 140.0f, 0.76f, 1.06f, 0.0f,
                                     0.85f, 1730458497u}));
    const auto pluck = std::get<spec::Pluck>(voice_preset(PlaybackVoice::Plucked));
    EXPECT_EQ(pluck.voice_count, 32u);
    EXPECT_EQ(pluck.parameters,
              (synth_core::instruments::models::PluckParameters{6.0f, 0.12f, 0.9f, 0.45f, 0.85f}));
    // The flute and synth presets, field by field as the voice table gives them.
    const auto flute = std::get<spec::Additive>(voice_preset(PlaybackVoice::Flute));
    EXPECT_EQ(flute.voice_count, 24u);
    EXPECT_EQ(flute.parameters, (AdditiveParameters{78.0f, 2000.0f, 0.6f, 210.0f, -16.0f, -0.5f,
                                                    0.0f, 0.2f, 0.88f, 5}));
    const auto synth = std::get<spec::Subtractive>(voice_preset(PlaybackVoice::Synth));
    EXPECT_EQ(synth.voice_count, 32u);
    // Compared as raw memory with the first 68 bytes of the parameters (17 floats of 4 bytes).
    // This relies on those members being floats laid out first and in this order, so reordering
    // the struct means reordering this table; the oscillators are compared separately below.
    const float synth_settings[17] = {25.0f, 420.0f, 0.35f, 340.0f, 32.0f, 2000.0f,
                                      0.5f,  300.0f, 4.8f,  6.0f,   0.0f,  880.0f,
                                      0.18f, 1.4f,   0.55f, 0.45f,  0.78f};
    EXPECT_EQ(std::memcmp(&synth.parameters, synth_settings, sizeof synth_settings), 0);
    EXPECT_EQ(synth.parameters.oscillator_1,
              (SubtractiveOscillatorSettings{-6.0f, 0.5f, 0.5f, 0, 1}));
    EXPECT_EQ(synth.parameters.oscillator_2,
              (SubtractiveOscillatorSettings{6.0f, 0.5f, 0.5f, 0, 1}));

    const PianoBank resident{synth_core::instruments::piano::ResidentPianoBank{}};
    EXPECT_EQ(voice_instrument_spec(PlaybackVoice::Piano, resident).tag(), 1u);
    EXPECT_EQ(voice_instrument_spec(PlaybackVoice::SoftPiano, resident).tag(), 1u);
    // Starts at voice byte 2, since both pianos were checked above: the flute, byte 4, reads
    // tags[2] = 5. The resident bank is passed here too and must not change the instrument chosen
    // for these voices.
    const uint64_t tags[] = {8, 7, 5, 4};
    for (uint8_t byte = 2; byte < PLAYBACK_VOICE_COUNT; ++byte) {
        EXPECT_EQ(voice_instrument_spec(playback_voice_or_piano(byte), resident).tag(),
                  tags[byte - 2]);
    }
}

TEST(Playback, GuitarPluckFluteAndSynthBuildTheirModelsWithTheirVoiceCounts) {
    const dsp_core::memory::ResourcePool no_pool;
    for (const auto& [voice, voices] :
         {std::pair<PlaybackVoice, uint64_t>{PlaybackVoice::Guitar, 32},
          {PlaybackVoice::Plucked, 32},
          {PlaybackVoice::Flute, 24},
          {PlaybackVoice::Synth, 32}}) {
        SCOPED_TRACE(int(playback_voice_byte(voice)));
        const InstrumentSpec instrument = voice_instrument_spec(voice, PianoBank{});
        auto built = synth_core::instrument::build_instrument(48000.0f, instrument, no_pool, false);
        ASSERT_TRUE(built);
        std::vector<float> left(256), right(256);
        // Starts eight more notes than there are voices: 40 for a 32-voice model (keys 30 to 69)
        // and 32 for the flute (keys 30 to 61). The count after rendering must then equal the
        // voice limit exactly, which shows both that the limit is reached and that it holds.
        for (uint8_t key = 30; key < 30 + voices + 8; ++key) {
            (*built)->note_on(key, 0.0f, 0.8f);
        }
        (*built)->render(left, right);
        EXPECT_EQ((*built)->active_voice_count(), voices);
        EXPECT_GT(*std::max_element(left.begin(), left.end()), 0.01f); // not a silent stand-in
    }
}

TEST(Playback, TheFlutesFivePartialsSumToOne) {
    const auto flute = std::get<spec::Additive>(voice_preset(PlaybackVoice::Flute));
    // The preset goes through sanitize first, so the check covers the parameters as the voice
    // receives them.
    AdditiveVoice v(48000.0f, AdditiveParameters::sanitize(flute.parameters));
    v.start(74, 0.0f, 1.0f);
    float sum = 0.0f;
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_GT(v.partial_levels[k], 0.0f);
        sum += v.partial_levels[k];
    }
    // Index 5 would be a sixth partial, one past the five the preset asks for.
    EXPECT_EQ(v.partial_levels[5], 0.0f);
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    // Even partials at half strength against the tilt alone.
    EXPECT_NEAR(v.partial_levels[1] / v.partial_levels[0], 0.5f * std::pow(10.0f, -16.0f / 20.0f),
                1e-5f);
}

TEST(Playback, BankCellGivesTheEmptyBankUntilLoaded) {
    // The two promises fix the order of the threads: the loader reports that it has begun, then
    // waits until the test lets it finish. They are declared before the cell because its loader
    // captures them by reference.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    PianoBankCell cell([&] {
        started.set_value();
        released.wait();
        return PianoBank{synth_core::instruments::piano::ResidentPianoBank{}};
    });
    // Must not start the load: the loader would wait here for a release that only comes further
    // down, and the test would hang.
    EXPECT_EQ(cell.get_or_empty().tag(), 0);
    std::thread loader([&] { EXPECT_EQ(cell.load().tag(), 1); });
    // Without this wait the next check could run before the loader thread had begun, and would
    // then only repeat the check before the load.
    started.get_future().wait();
    EXPECT_EQ(cell.get_or_empty().tag(), 0); // during the load, at once
    release.set_value();
    loader.join();
    EXPECT_EQ(cell.get_or_empty().tag(), 1);
    // A second load must reuse the bank. Running the loader again would call set_value on a
    // promise already satisfied, which throws.
    EXPECT_EQ(cell.load().tag(), 1);
}

// Holds only while nothing in the process has loaded the shared bank, since the reference is built
// with an empty one and must match exactly. The rate of 0 must come out as 48000 Hz.
TEST(Playback, PianoVoiceRendersWithoutTheLoadedBank) {
    const auto timeline = small_timeline();
    const auto audio = render_playback_audio(timeline, 2.0f, 0, PlaybackVoice::Piano);
    ASSERT_TRUE(audio) << audio.error().message();
    EXPECT_EQ(audio->sample_rate, 48000u);
    plan::RenderSettings settings;
    settings.speed = 2.0f;
    settings.master_gain = playback_master_gain();
    const auto chain = plan::build_mix_chain(0);
    const auto expected = plan::render_score_offline(
        timeline, voice_instrument_spec(PlaybackVoice::Piano, PianoBank{}), settings, &chain);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*audio, expected->audio);
}

// The offline renders play at the master gain that live playback sets on its output, which
// lifts the mix chain's output: every sample below the output clip's knee is the unity-gain
// render's sample times that gain (to within -100 dBFS, where each render cuts its own
// trailing near-silence).
TEST(Playback, RendersAtTheLiveMasterGain) {
    const float gain = playback_master_gain();
    EXPECT_GT(gain, 1.0f);
    EXPECT_LT(gain, 1.5f);
    const auto timeline = small_timeline();
    for (const PlaybackVoice voice :
         {PlaybackVoice::Piano, PlaybackVoice::Guitar, PlaybackVoice::Flute}) {
        const auto audio = render_playback_audio(timeline, 1.0f, 0, voice);
        ASSERT_TRUE(audio) << audio.error().message();
        plan::RenderSettings settings;
        const auto chain = voice_mix_chain(voice);
        // Uses the shared bank as it stands in this process, so the piano reference plays from the
        // same source as the render under test; the gain is left at its default.
        const auto unity = plan::render_score_offline(
            timeline, voice_instrument_spec(voice, shared_piano_bank_or_empty()), settings, &chain);
        ASSERT_TRUE(unity);
        ASSERT_EQ(audio->samples.size(), unity->audio.samples.size());
        float loudest = 0.0f;
        for (std::size_t i = 0; i < audio->samples.size(); ++i) {
            const float x = unity->audio.samples[i];
            // Louder samples are skipped because the clip bends them and the plain product no
            // longer holds. With a gain of 1.2, for instance, a sample of 0.3 gives 0.36 and is
            // compared, while 0.4 gives 0.48 and is not.
            if (std::fabs(x * gain) < 0.45f) {
                ASSERT_NEAR(audio->samples[i], x * gain, 1e-5f)
                    << "voice " << int{playback_voice_byte(voice)};
            }
            // Taken over every sample, including those skipped above, so that two silent renders
            // cannot pass by agreeing with each other.
            loudest = std::max(loudest, std::fabs(audio->samples[i]));
        }
        EXPECT_GT(loudest, 0.01f) << "voice " << int{playback_voice_byte(voice)};
    }
}

} // namespace

} // namespace playback_test
