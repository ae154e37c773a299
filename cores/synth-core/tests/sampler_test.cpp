/*
 * Tests the sampler both as a single SamplerVoice and as a whole SamplerSynth with its pool of
 * voices. The voice tests start a note and read the step, stage and level directly, while the
 * model tests send notes and parameter messages and then measure the rendered audio. Samples are
 * sines, so pitch, loudness and end position can be worked out beforehand. The remaining tests
 * check that the voices share one sample block, that playing allocates nothing, and that high
 * notes are read through the reduced levels.
 */
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/models/sampler.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "model_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sampler_test {

namespace {

using namespace model_test_support;
using namespace synth_core::instruments::models;
using dsp_core::memory::Shared;
using synth_core::instrument::InstrumentKind;
using synth_core::instrument::SampleData;

constexpr float RATE = 48000.0f;

// One second of a 440 Hz sine at 44100 Hz, both channels.
Shared<SampleData> sine_sample(std::size_t frames = 44100) {
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = right[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 44100.0));
    }
    return *SampleData::from_channels(std::move(left), std::move(right), 44100);
}

SamplerParameters rooted(uint8_t root, bool looping = false) {
    SamplerParameters p;
    p.root_key = root;
    p.looping = looping ? 1 : 0;
    return p;
}

// The step is the sample rate over the output rate, times 2 for each 12 keys above the root. Key
// 69 at root 69 gives 44100 / 48000 = 0.91875, and key 81 gives twice that. A detune of 100 cents
// equals one key, so both ways of going one key up must agree.
TEST(SamplerSynth, StepsFollowRateKeyDetuneAndTuning) {
    const auto sample = sine_sample();
    SamplerVoice voice(RATE, sample.clone(), SamplerParameters::sanitize(44100, rooted(69)));
    voice.start(69, 0.0f, 1.0f);
    EXPECT_DOUBLE_EQ(voice.step, 44100.0 / 48000.0);
    voice.start(81, 0.0f, 1.0f);
    EXPECT_DOUBLE_EQ(voice.step, 2.0 * 44100.0 / 48000.0);
    const double one_key_up = std::exp2(1.0 / 12.0) * 44100.0 / 48000.0;
    voice.start(69, 100.0f, 1.0f);
    EXPECT_NEAR(voice.step, one_key_up, 1e-12);
    voice.start(70, 0.0f, 1.0f);
    EXPECT_NEAR(voice.step, one_key_up, 1e-12);

    SamplerSynth model(RATE, 4, sample, rooted(69));
    SamplerParameters sharp = rooted(69);
    sharp.tune_cents = 150.0f;
    model.set_parameters(message(InstrumentKind::Sampler, sharp));
    // set_parameters() limits the tuning, so 150 cents arrives as 100.
    EXPECT_EQ(model.parameters().tune_cents, 100.0f);
    model.set_parameters(message(InstrumentKind::Pluck, rooted(40)));
    // A message for another kind of instrument is ignored: the root stays at 69 instead of
    // becoming 40.
    EXPECT_EQ(model.parameters().root_key, 69);
}

TEST(SamplerSynth, BadLoopPointsLoopTheWholeSample) {
    struct Case {
        uint32_t start, end;
        uint32_t want_start, want_end;
    };
    // A loop needs start + 8 below its end, so 100 to 109 is the shortest one kept from there. In
    // the third case start + 8 would wrap round to 7 in 32 bits and look valid, but an end beyond
    // the 44100 frames rules the pair out as well.
    const Case cases[] = {
        {100, 108, 0, 44100},   // start + 8 not below the end
        {100, 44101, 0, 44100}, // beyond the sample
        {4294967295u, 4294967295u, 0, 44100},
        {100, 109, 100, 109}, // kept
        {0, 44100, 0, 44100},
    };
    for (const Case& c : cases) {
        SamplerParameters p;
        p.loop_start = c.start;
        p.loop_end = c.end;
        const SamplerParameters s = SamplerParameters::sanitize(44100, p);
        EXPECT_EQ(s.loop_start, c.want_start) << c.start << " " << c.end;
        EXPECT_EQ(s.loop_end, c.want_end) << c.start << " " << c.end;
    }
    // Looping the whole sample keeps sounding past its end.
    SamplerSynth looping(RATE, 2, sine_sample(4410), rooted(69, true));
    looping.note_on(69, 0.0f, 1.0f);
    const Rendered out = render(looping, 48000);
    // One pass through the 4410 frames takes 4800 output frames, so sound after frame 40000 comes
    // from repeats.
    EXPECT_GT(peak(out.left, 40000), 0.1f);
    EXPECT_FALSE(looping.is_silent());
}

TEST(SamplerSynth, ANonLoopingEndReleasesIntoSilence) {
    SamplerSynth model(RATE, 2, sine_sample(4410), rooted(69));
    model.note_on(69, 0.0f, 1.0f);
    // 4410 frames at 44100/48000 a frame: the end comes at frame 4800.
    const Rendered out = render(model, 4900);
    EXPECT_GT(peak(out.left, 4700, 4799), 0.1f);
    EXPECT_EQ(peak(out.left, 4801), 0.0f);
    EXPECT_FALSE(model.is_silent()); // the release runs on in silence
    // The end of the data and the end of the voice are separate: the voice is marked as ended
    // while its envelope still releases, and is_silent() turns true after that.
    EXPECT_TRUE(model.pool().voices()[0].ended);
    render(model, 48000);
    EXPECT_TRUE(model.is_silent());
}

TEST(SamplerSynth, EnvelopeAttackSustainZeroAndVelocity) {
    SamplerVoice voice(RATE, sine_sample(), SamplerParameters::sanitize(44100, rooted(69)));
    voice.start(69, 0.0f, 2.0f); // above 1 plays as 1
    EXPECT_EQ(voice.velocity_gain, 1.0f);
    // Blocks of one frame let the test look at the stage after each frame. If the attack doesn't
    // finish within 1000 frames, crossed stays at -1 and the check below fails.
    std::vector<float> left(1), right(1);
    int crossed = -1;
    for (int i = 0; i < 1000 && crossed < 0; ++i) {
        voice.render(left, right);
        if (voice.stage == SamplerStage::Decay) {
            crossed = i + 1;
        }
    }
    // 240 frames at 48 kHz are 5 ms.
    EXPECT_NEAR(crossed, 240, 3);
    EXPECT_EQ(voice.level, 1.0f);

    SamplerParameters dry = rooted(69);
    dry.sustain = 0.0f;
    SamplerVoice zero(RATE, sine_sample(), SamplerParameters::sanitize(44100, dry));
    zero.start(69, 0.0f, 1.0f);
    // 48000 output frames at step 0.91875 use up just the 44100 sample frames, so the voice is
    // still in its sustain stage when the block ends.
    std::vector<float> block(48000), other(48000);
    zero.render(block, other);
    EXPECT_EQ(zero.stage, SamplerStage::Sustain);
    EXPECT_LE(zero.level, 0.0f);
}

// Key 76 is 7 keys above the root: 440 * 2^(7/12) is about 659.26 Hz. The first 4800 frames are
// left out to keep the attack away from the measurement.
TEST(SamplerSynth, KeySeventySixSoundsAFifthUp) {
    SamplerSynth model(RATE, 4, sine_sample(), rooted(69, true));
    model.note_on(76, 0.0f, 1.0f);
    const Rendered out = render(model, 48000);
    const std::vector<float> steady(out.left.begin() + 4800, out.left.end());
    const double f = spectral_peak(steady, RATE, 659.26);
    EXPECT_NEAR(f, 659.26, 659.26 * 0.001);
}

TEST(SamplerSynth, TheSampleIsSharedAndReleasedWithTheInstrument) {
    const auto sample = sine_sample();
    EXPECT_EQ(sample.strong_count(), 1u);
    {
        synth_core::instrument::InstrumentSpec spec{
            synth_core::instrument::spec::Sampler{sample, 8, rooted(69)}};
        auto built = synth_core::instrument::build_instrument(RATE, spec, {}, false);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(sample.strong_count(),
                  1u + 1u + 1u + 8u); // the instrument description, the model, 8 voices
        // The buffers are made before the counter starts, so that their own allocations are not
        // counted.
        std::vector<float> left(512), right(512);
        auto& model = **built;
        const base_core::testing::CountAllocations counter;
        model.note_on(69, 0.0f, 1.0f);
        model.note_on(72, 0.0f, 0.5f);
        model.render(left, right);
        model.note_off(69);
        model.set_parameters(message(InstrumentKind::Sampler, rooted(60, true)));
        model.release_all();
        model.render(left, right);
        model.stop_all();
        model.render(left, right);
        model.reset();
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().frees, 0u);
        // Still the 11 handles from before: notes, parameter changes and a reset neither take nor
        // drop one.
        EXPECT_EQ(sample.strong_count(), 11u);
    }
    // Leaving the block destroys the instrument and its description, so the local handle is the
    // last one.
    EXPECT_EQ(sample.strong_count(), 1u);
}

} // namespace

namespace {

// A tone at 0.2 cycles per frame, at 48 kHz so that the root key steps one frame.
Shared<SampleData> bright_sample() {
    std::vector<float> left(48000), right(48000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = right[i] = 0.5f * float(std::sin(2.0 * M_PI * 0.2 * double(i)));
    }
    return *SampleData::from_channels(std::move(left), std::move(right), 48000);
}

} // namespace

// The voices read the model's one prepared sample through its levels: two octaves up (step
// 4) a tone at 0.2 cycles per frame lands at 0.8 cycles per output frame. Read from the full-
// rate data (whose widest kernel passes 0.2) it would fold to 0.2; the level read stops it.
TEST(SamplerSynth, VoicesReadTheModelsLevelsAboveStepTwo) {
    const auto sample = bright_sample();
    SamplerSynth model(RATE, 4, sample, rooted(69));
    const auto& voices = model.pool().voices();
    // Stops the test here if there is no prepared sample, since the next line reads through the
    // pointer.
    ASSERT_NE(voices[0].prepared, nullptr);
    EXPECT_FALSE(voices[0].prepared->levels().empty());
    for (const SamplerVoice& voice : voices) {
        EXPECT_EQ(voice.prepared, voices[0].prepared);
    }
    // The prepared sample refers to the caller's block as its base and does not copy the data.
    EXPECT_TRUE(voices[0].prepared->base_handle().same_block(sample));
    SamplerParameters held = rooted(69);
    held.attack_ms = 0.5f;
    held.sustain = 1.0f;
    model.set_parameters(message(InstrumentKind::Sampler, held));
    model.note_on(93, 0.0f, 1.0f); // two octaves up: step 4
    // 4800 frames at step 4 cover 19200 of the 48000 sample frames, so the silence measured below
    // can't come from reaching the end.
    const Rendered out = render(model, 4800);
    // The source peaks at 0.5, and 5e-4 is a thousandth of that.
    EXPECT_LT(peak(out.left, 1000, 4700), 5e-4f); // -60 dB
    // At the root the tone plays at full level.
    SamplerSynth root(RATE, 4, sample, held);
    root.note_on(69, 0.0f, 1.0f);
    const Rendered plain = render(root, 4800);
    EXPECT_GT(peak(plain.left, 1000, 4700), 0.45f);
}

} // namespace sampler_test
