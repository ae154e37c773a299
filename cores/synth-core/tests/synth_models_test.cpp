/*
 * Checks the subtractive, additive and FM synth models at three depths: through the whole model's
 * note, render and parameter calls, through single voices, and through the oscillator and
 * interpolation helpers under them. Typed tests put one set of rules on all three models, reading
 * each through a small traits struct. The later tests are specific to one model and compare
 * against numbers worked out by hand or against a slower reference computation. Bit-exact tests
 * start two identical voices, render one in runs and the other sample by sample, then compare both
 * the output and the state left behind. Rendering moves envelopes, phases and gain forward, so the
 * order of note, render and check calls matters throughout.
 */
#include "synth_core/voices/instruments/models/additive.hpp"
#include "synth_core/voices/instruments/models/catmull_rom.hpp"
#include "synth_core/voices/instruments/models/fm.hpp"
#include "synth_core/voices/instruments/models/oscillator_tuning.hpp"
#include "synth_core/voices/instruments/models/polyblep.hpp"
#include "synth_core/voices/instruments/models/subtractive.hpp"

#include "base_core/lane_math.hpp"
#include "base_core/testing/alloc_counter.hpp"
#include "dsp_core/cpu_features.hpp"
#include "model_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace synth_models_test {

namespace {

using namespace synth_core::instruments::models;
using synth_core::instrument::InstrumentKind;
using synth_core::instrument::InstrumentParameters;

// Serves as bad input for rates and parameters. NaN compares unequal to everything, itself
// included, so a NaN that got through sanitising would fail the equality checks.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float RATE = 48000.0f;

using model_test_support::message;
using model_test_support::peak;
using model_test_support::render;
using model_test_support::render_by_run_and_by_sample;
using model_test_support::Rendered;

// What happens to both voices ahead of the sixth block of a render by runs against one by
// samples.
enum class RunEvent { None, Release, NewParameters, Stop };

// The two voices, started alike, rendered by runs and sample by sample through blocks of many
// lengths, with `event` ahead of the sixth (`NewParameters` applies `later`): every frame the
// runs add must have the samples' bits. Returns what the runs added.
template <typename Voice, typename Parameters>
std::vector<float> runs_against_samples(Voice& by_run, Voice& by_sample, RunEvent event,
                                        const Parameters& later) {
    // The first five blocks add up to 1 + 3 + 67 + 256 + 5 = 332 frames, so the event falls at
    // frame 332, ahead of the 64-frame block. The mix of odd lengths, multiples of eight and long
    // blocks makes runs begin and end at many different offsets.
    const std::size_t runs[] = {1, 3, 67, 256, 5, 64, 130, 4, 2000, 999, 4096, 4096, 8192};
    const auto [run_out, sample_out] =
        render_by_run_and_by_sample(by_run, by_sample, runs, 0.25f, [&](std::size_t r) {
            // Blocks count from 0, so index 5 is the sixth.
            if (r != 5) {
                return;
            }
            // Both voices get the event at the same frame. Applying it to one alone would make the
            // outputs part for a reason that has nothing to do with runs.
            for (Voice* v : {&by_run, &by_sample}) {
                switch (event) {
                case RunEvent::Release:
                    v->release();
                    break;
                case RunEvent::NewParameters:
                    v->apply_parameters(later);
                    break;
                case RunEvent::Stop:
                    // These voices have no model around them to call stop_all on, so the stop
                    // begins by raising the fade's flag on the voice itself.
                    v->fade.fading = true;
                    break;
                case RunEvent::None:
                    break;
                }
            }
        });
    EXPECT_EQ(run_out.size(), sample_out.size());
    // The shorter length bounds the loop, so a size mismatch is reported by the check above
    // without reading past the end of either buffer.
    for (std::size_t i = 0; i < std::min(run_out.size(), sample_out.size()); ++i) {
        // Comparing bits is stricter than comparing floats: 0.0 and -0.0 count as different, while
        // two NaNs with the same bits count as equal.
        if (std::bit_cast<uint32_t>(run_out[i]) != std::bit_cast<uint32_t>(sample_out[i])) {
            ADD_FAILURE() << "frame " << i << ": " << run_out[i] << " by runs, " << sample_out[i]
                          << " by samples";
            // Once one frame differs the following ones usually do too, so only the first is
            // reported.
            break;
        }
    }
    EXPECT_EQ(by_run.sounding(), by_sample.sounding());
    // Callers take 0.25 off the peak of this buffer before deciding that the voice sounded, to
    // allow for the starting value passed above.
    return run_out;
}

// The three models with their payload and kind, for the skeleton's typed tests.
struct Subtractive {
    using Model = SubtractiveSynth;
    using Payload = SubtractiveParameters;
    static constexpr InstrumentKind KIND = InstrumentKind::Subtractive;
    static float amp_level(const SubtractiveVoice& v) { return float(v.amp_envelope.level()); }
};
struct Additive {
    using Model = AdditiveSynth;
    using Payload = AdditiveParameters;
    static constexpr InstrumentKind KIND = InstrumentKind::Additive;
    static float amp_level(const AdditiveVoice& v) { return float(v.envelope.level()); }
};
struct Fm {
    using Model = FmSynth;
    using Payload = FmParameters;
    static constexpr InstrumentKind KIND = InstrumentKind::Fm;
    // Operator 0's envelope stands for the whole voice here. It is an operator that no algorithm
    // in the table of the FM edge cases uses as a modulator, so its level is heard directly.
    static float amp_level(const FmVoice& v) { return float(v.envelopes[0].level()); }
};

template <typename T> class ModelSkeletonTest : public ::testing::Test {};
using Models = ::testing::Types<Subtractive, Additive, Fm>;
// Each TYPED_TEST below runs once per type in Models. Another model joins by adding a struct with
// Model, Payload, KIND and amp_level, and listing it there.
TYPED_TEST_SUITE(ModelSkeletonTest, Models);

TYPED_TEST(ModelSkeletonTest, RatesAndVoiceCountsAreSanitised) {
    using Model = typename TypeParam::Model;
    // A NaN rate falls back to 48000, 1000 is raised to 8000, and 500000 passes unchanged, so the
    // rate has a lower bound but none at or below 500000.
    const std::pair<float, float> rates[] = {
        {NaN, 48000.0f}, {1000.0f, 8000.0f}, {500000.0f, 500000.0f}};
    for (const auto& [requested, expected] : rates) {
        EXPECT_EQ(Model(requested, 4, {}).sample_rate(), expected);
    }
    // Zero voices become 1 and 100 become 64, while 5 lies in range and is kept.
    const std::pair<uint64_t, std::size_t> counts[] = {{0, 1}, {100, 64}, {5, 5}};
    for (const auto& [requested, expected] : counts) {
        EXPECT_EQ(Model(RATE, requested, {}).voice_count(), expected);
    }
}

TYPED_TEST(ModelSkeletonTest, VoiceChoiceReusesStealsAndTakesBack) {
    using Model = typename TypeParam::Model;
    Model model(RATE, 2, {});
    model.note_on(60, 0.0f, 1.0f);
    // Ten milliseconds of sound lift the envelope off zero. Without that, continuing from the
    // current level and restarting from zero would look the same.
    render(model, 480);
    const float level = TypeParam::amp_level(model.pool().voices()[0]);
    ASSERT_GT(level, 0.0f);
    // The same key reuses its voice, continuing from the current level.
    model.note_on(60, 0.0f, 1.0f);
    EXPECT_EQ(model.active_voice_count(), 1u);
    // Nothing is rendered between the two note-ons, so the level must be exactly equal. A restart
    // from zero would be heard as a jump.
    EXPECT_EQ(TypeParam::amp_level(model.pool().voices()[0]), level);
    // Every note-on takes the next age, even when it reuses a voice. The repeated 60 therefore has
    // age 2 and key 64 gets 3, which makes slot 0 the oldest when 67 needs a voice.
    EXPECT_EQ(model.pool().ages()[0], 2u);
    // A second key takes the free voice; a third steals the oldest.
    model.note_on(64, 0.0f, 1.0f);
    model.note_on(67, 0.0f, 1.0f);
    EXPECT_EQ(model.pool().keys()[0], 67);
    EXPECT_EQ(model.pool().keys()[1], 64);
    // A releasing voice is taken back by its key, from its release level.
    model.note_off(64);
    EXPECT_FALSE(model.pool().voices()[1].gated());
    // The release needs some frames to move the level, so that taking the voice back is tried from
    // a point partway down.
    render(model, 96);
    const float releasing = TypeParam::amp_level(model.pool().voices()[1]);
    model.note_off(64); // a second note-off changes nothing
    EXPECT_EQ(TypeParam::amp_level(model.pool().voices()[1]), releasing);
    model.note_on(64, 0.0f, 1.0f);
    EXPECT_TRUE(model.pool().voices()[1].gated());
    EXPECT_EQ(TypeParam::amp_level(model.pool().voices()[1]), releasing);
    // Keys above 127 act on 127.
    model.note_on(200, 0.0f, 1.0f);
    EXPECT_TRUE(model.is_key_active(127));
}

TYPED_TEST(ModelSkeletonTest, AZeroVelocityByteReleasesTheKey) {
    using Model = typename TypeParam::Model;
    Model model(RATE, 4, {});
    model.note_on(69, 0.0f, 1.0f);
    render(model, 256);
    // On MIDI's 127 steps 0.003 comes to 0.381, which rounds down to 0, and MIDI treats a note-on
    // with velocity 0 as a note-off.
    model.note_on(69, 0.0f, 0.003f); // rounds to byte 0
    // A releasing voice still counts as active. It is freed only when its release has run out,
    // which the one-second render below allows for.
    EXPECT_EQ(model.active_voice_count(), 1u);
    EXPECT_FALSE(model.pool().voices()[0].gated());
    render(model, 48000);
    EXPECT_TRUE(model.is_silent());
}

TYPED_TEST(ModelSkeletonTest, StopAllFallsSilentWithinThreeMilliseconds) {
    using Model = typename TypeParam::Model;
    Model model(RATE, 4, {});
    model.note_on(60, 0.0f, 1.0f);
    model.note_on(64, 0.0f, 1.0f);
    render(model, 1000);
    model.stop_all();
    // Three milliseconds at 48 kHz are 144 frames, so 146 leaves two to spare. The peak above zero
    // shows a fade and not a cut, and the last frame must already be exactly zero.
    const Rendered out = render(model, 146);
    EXPECT_TRUE(model.is_silent());
    EXPECT_GT(peak(out.left), 0.0f);
    EXPECT_EQ(out.left.back(), 0.0f);
    for (const auto& v : model.pool().voices()) {
        // The finished fade puts its flag and level back. A level left at 0 would mute the next
        // note played on that voice.
        EXPECT_FALSE(v.fade.fading);
        EXPECT_EQ(v.fade.level, 1.0f);
    }
}

TYPED_TEST(ModelSkeletonTest, RendersTheShorterBufferInChunksAddingToIt) {
    using Model = typename TypeParam::Model;
    Model a(RATE, 4, {});
    Model b(RATE, 4, {});
    a.note_on(60, 0.0f, 1.0f);
    b.note_on(60, 0.0f, 1.0f);
    // The lengths differ on purpose: 300 frames are rendered, and the last 200 of the right buffer
    // must keep their 0.5. Starting from 0.5 also tells adding apart from overwriting.
    std::vector<float> left(300, 0.5f), right(500, 0.5f);
    a.render(left, right);
    // The same 300 frames rendered in one call of 300 into zeros.
    const Rendered reference = render(b, 300);
    for (std::size_t i = 0; i < 300; ++i) {
        // Exact equality works because only one note sounds: its sample added to 0.5 rounds just
        // as the sum written here does.
        ASSERT_EQ(left[i], reference.left[i] + 0.5f) << i;
        ASSERT_EQ(right[i], reference.right[i] + 0.5f) << i;
    }
    for (std::size_t i = 300; i < 500; ++i) {
        ASSERT_EQ(right[i], 0.5f);
    }
    // Both channels carry the same signal, bit for bit.
    EXPECT_EQ(reference.left, reference.right);
}

TYPED_TEST(ModelSkeletonTest, GainGlidesAndOtherKindsAreIgnored) {
    using Model = typename TypeParam::Model;
    using Payload = typename TypeParam::Payload;
    Model model(RATE, 4, {});
    Payload loud;
    loud.gain = 2.0f;
    // Another kind's message changes nothing.
    const auto other =
        TypeParam::KIND == InstrumentKind::Fm ? InstrumentKind::Subtractive : InstrumentKind::Fm;
    // The payload is one this model could use, but it is tagged with another kind, so the tag
    // alone must be what turns it away.
    model.set_parameters(message(other, loud));
    EXPECT_EQ(model.gain().target, 1.0f);
    model.set_parameters(message(TypeParam::KIND, loud));
    EXPECT_EQ(model.gain().target, 2.0f);
    // Setting parameters moves only the target. The current gain follows during rendering, so that
    // a change of gain does not click.
    EXPECT_EQ(model.gain().current, 1.0f);
    // Silent: the buffers stay untouched but the gain still glides (15 ms time constant).
    std::vector<float> left(720, 0.25f), right(720, 0.25f);
    model.render(left, right);
    EXPECT_EQ(peak(left), 0.25f);
    // At 48 kHz 720 frames are 15 ms, one time constant, so the distance of 1.0 has shrunk to
    // exp(-1) = 0.368 and the gain stands near 1.632.
    EXPECT_NEAR(model.gain().current, 2.0f - std::exp(-1.0f), 0.01f);
    render(model, 48000);
    EXPECT_NEAR(model.gain().current, 2.0f, 1e-4f);
}

TYPED_TEST(ModelSkeletonTest, ResetRendersAsAfterConstruction) {
    using Model = typename TypeParam::Model;
    typename TypeParam::Payload p;
    p.gain = 0.5f;
    Model model(RATE, 3, p);
    // Running the same two notes through one lambda gives every model identical input, so a
    // difference in output can come only from state left behind.
    const auto play = [](Model& m) {
        m.note_on(60, 13.0f, 0.8f);
        m.note_on(67, 0.0f, 0.6f);
        return render(m, 2000).left;
    };
    const std::vector<float> first = play(model);
    model.set_parameters(message(TypeParam::KIND, [] {
        typename TypeParam::Payload loud;
        loud.gain = 3.0f;
        return loud;
    }()));
    // After 700 frames the gain is still gliding from 0.5 to 3.0 and stands near 2.05. Reset has
    // to jump it to 3.0, or the comparison with the fresh model would fail from the first frames.
    render(model, 700);
    model.reset();
    // After reset the gain returns to the stored payload's (3.0): compare with a fresh model
    // built with it.
    typename TypeParam::Payload loud;
    loud.gain = 3.0f;
    Model fresh(RATE, 3, loud);
    EXPECT_EQ(play(model), play(fresh));
    EXPECT_GT(peak(first), 0.0f);
    // The two notes played after the reset account for the whole count. A counter that survived
    // the reset would read 4.
    EXPECT_EQ(model.pool().age_counter(), 2u);
}

TYPED_TEST(ModelSkeletonTest, NoSlotAllocatesAfterConstruction) {
    using Model = typename TypeParam::Model;
    Model model(RATE, 8, {});
    std::vector<float> left(512), right(512);
    // The buffers and the message are built before the counter starts, since making them may
    // allocate and would be charged to the model.
    const auto m = message(TypeParam::KIND, typename TypeParam::Payload{});
    const base_core::testing::CountAllocations counter;
    // Twelve keys on eight voices force four steals, so stealing is covered by the count as well.
    // Keys 48 to 51 are the oldest and lose their voices, which means the note-off for 50 finds no
    // voice holding it.
    for (int k = 0; k < 12; ++k) {
        model.note_on(static_cast<uint8_t>(48 + k), 0.0f, 0.9f);
    }
    model.render(left, right);
    model.note_off(50);
    model.set_parameters(m);
    model.release_all();
    model.render(left, right);
    model.stop_all();
    model.render(left, right);
    (void)model.is_silent();
    (void)model.active_voice_count();
    (void)model.is_key_active(50);
    model.reset();
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

// ---- The oscillator and the interpolated read.

TEST(PolyBlepOscillator, SawIsCorrectedTowardZeroAroundTheWrap) {
    auto osc = PolyBlepOscillator::create(RATE);
    osc.set_frequency(440.0f);
    const float dt = osc.increment;
    for (int i = 0; i < 400; ++i) {
        // The phase is read before the call because next_sample returns the value for this phase
        // and then advances it.
        const float p = osc.phase;
        const float v = osc.next_sample();
        // Away from the wrap the output is the plain saw 2p - 1. Only within one increment of it,
        // here 440 / 48000 = 0.0092 of a cycle on either side, is the step smoothed.
        if (p >= dt && p <= 1.0f - dt) {
            ASSERT_FLOAT_EQ(v, 2.0f * p - 1.0f);
        } else if (p < dt) {
            ASSERT_GT(v, 2.0f * p - 1.0f); // just after the wrap: pulled up toward 0
        } else {
            ASSERT_LT(v, 2.0f * p - 1.0f); // just before it: pulled down toward 0
        }
    }
}

TEST(PolyBlepOscillator, EdgeCases) {
    auto osc = PolyBlepOscillator::create(RATE);
    EXPECT_FLOAT_EQ(osc.increment, 440.0f / RATE);
    osc.set_frequency(30000.0f);
    // The increment stops at 0.45 cycles per sample. At 48 kHz 30000 Hz would need 0.625, beyond
    // the Nyquist limit of 0.5.
    EXPECT_FLOAT_EQ(osc.increment, 0.45f);
    for (int i = 0; i < 1000; ++i) {
        osc.next_sample();
        ASSERT_GE(osc.phase, 0.0f);
        ASSERT_LT(osc.phase, 1.0f);
    }
    // Pulse widths: the share of the cycle at the top.
    struct Pulse {
        float width;
        double share;
    };
    // At 100 Hz a cycle has 480 samples, so 4800 samples cover ten cycles, and a width of 0.05
    // keeps 24 samples of each cycle high. The tolerance of 0.005 allows 24 miscounted samples in
    // total.
    for (const Pulse c : {Pulse{0.5f, 0.5}, Pulse{0.05f, 0.05}}) {
        auto pulse = PolyBlepOscillator::create(RATE);
        pulse.set_waveform(PolyBlepWaveform::Pulse);
        pulse.pulse_width = c.width;
        pulse.set_frequency(100.0f);
        int high = 0;
        for (int i = 0; i < 4800; ++i) {
            high += pulse.next_sample() > 0.0f ? 1 : 0;
        }
        EXPECT_NEAR(high / 4800.0, c.share, 0.005) << c.width;
    }
    // The triangle: within [-1, 1] while its state may reach ±2; rises over the first half.
    auto tri = PolyBlepOscillator::create(RATE);
    tri.set_waveform(PolyBlepWaveform::Triangle);
    // The triangle carries its level in a running state, so the state has to agree with the phase.
    // At phase 0 the wave is at its lowest point, -1.
    tri.triangle_state = -1.0f;
    tri.phase = 0.0f;
    tri.set_frequency(20.0f);
    float state_peak = 0.0f;
    float previous = -1.0f;
    // A 20 Hz cycle lasts 2400 samples, so 1200 are exactly the rising half. The slack of 1e-6
    // only absorbs rounding.
    for (int i = 0; i < 1200; ++i) {
        const float v = tri.next_sample();
        ASSERT_GE(v, previous - 1e-6f);
        previous = v;
    }
    EXPECT_GT(previous, 0.9f);
    for (int i = 0; i < 48000; ++i) {
        // Setting the same high frequency again on every sample must not disturb the wave. The
        // output is held to 1 while the state behind it is allowed up to 2.
        tri.set_frequency(10000.0f);
        const float v = tri.next_sample();
        ASSERT_LE(std::fabs(v), 1.0f);
        state_peak = std::max(state_peak, std::fabs(tri.triangle_state));
    }
    EXPECT_LE(state_peak, 2.0f);
    // Saw to triangle at phase 0.25 continues from the triangle's value there: 0.
    auto saw = PolyBlepOscillator::create(RATE);
    // The triangle's value at a phase is 1 - 4 x |phase - 0.5|, which at 0.25 gives 1 - 1 = 0.
    saw.phase = 0.25f;
    saw.set_waveform(PolyBlepWaveform::Triangle);
    EXPECT_EQ(saw.triangle_state, 0.0f);
}

TEST(CatmullRom, ReadsAsTheCases) {
    const std::vector<float> ramp = {0.0f, 1.0f, 2.0f, 3.0f};
    const std::vector<float> bumps = {4.0f, -2.0f, 7.0f};
    struct Case {
        const std::vector<float>* samples;
        double position;
        float expected;
    };
    const std::vector<float> empty;
    // Halfway between two samples the weights are -1, 9, 9 and -1 sixteenths, so the ramp at 1.5
    // reads (0 + 9 + 18 - 3) / 16 = 1.5. Whole positions return the sample itself, positions
    // outside hold the end samples, and an empty table reads 0. The positions of 1e300 have to be
    // limited before they become an index, as no integer type can hold them.
    const Case cases[] = {
        {&ramp, 1.5, 1.5f},    {&ramp, 2.0, 2.0f},    {&bumps, 1.0, -2.0f},   {&bumps, -3.7, 4.0f},
        {&bumps, 10.25, 7.0f}, {&bumps, 1e300, 7.0f}, {&bumps, -1e300, 4.0f}, {&empty, 0.5, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(catmull_rom::read(*c.samples, c.position), c.expected) << c.position;
    }
}

// ---- Subtractive.

TEST(SubtractiveSynth, SanitisingFollowsTheTable) {
    SubtractiveParameters raw;
    // The walk relies on the payload holding nothing but floats, side by side, from
    // filter_attack_ms to gain. A field of another type placed between them would be overwritten
    // with NaN bits.
    for (float* f = &raw.filter_attack_ms; f <= &raw.gain; ++f) {
        *f = NaN;
    }
    // The NaNs turn into 0, 1 and 0.5 and the octave of -5 into -3. In the second oscillator 150,
    // 2 and 7 come down to 100, 1 and 3, and the 0 rises to 0.05.
    raw.oscillator_1 = {NaN, NaN, NaN, -5, 7};
    raw.oscillator_2 = {150.0f, 2.0f, 0.0f, 7, 3};
    const auto s = SubtractiveParameters::sanitize(RATE, raw);
    SubtractiveParameters defaults;
    defaults.oscillator_1 = {0.0f, 1.0f, 0.5f, -3, 7}; // the byte stays as given
    defaults.oscillator_2 = {100.0f, 1.0f, 0.05f, 3, 3};
    EXPECT_EQ(s, defaults);
    SubtractiveParameters high;
    high.cutoff_hz = 30000.0f;
    high.lfo_rate_hz = 20.0f;
    // The cutoff limit follows the sample rate at 0.45 of it: 48000 gives 21600 and 8000 gives
    // 3600.
    EXPECT_EQ(SubtractiveParameters::sanitize(48000.0f, high).cutoff_hz, 21600.0f);
    EXPECT_EQ(SubtractiveParameters::sanitize(8000.0f, high).cutoff_hz, 3600.0f);
    EXPECT_EQ(SubtractiveParameters::sanitize(RATE, high).lfo_rate_hz, 12.0f);
    // Waveform byte 7 plays a saw.
    SubtractiveVoice voice(RATE, s, 1);
    EXPECT_EQ(voice.oscillator_1.waveform, PolyBlepWaveform::Saw);
    // The voice keeps the byte as it was given and resolves it only when it sets up the
    // oscillator.
    EXPECT_EQ(voice.parameters.oscillator_1.waveform, 7);
}

TEST(SubtractiveSynth, NoiseIsPerVoiceAndRepeatsAfterReset) {
    SubtractiveParameters p;
    p.noise_level = 1.0f;
    // With both oscillators silent the noise is the only source, so equal output after the reset
    // means that the noise sequence started over.
    p.oscillator_1.level = 0.0f;
    p.oscillator_2.level = 0.0f;
    SubtractiveSynth model(RATE, 2, p);
    auto& voices = const_cast<std::vector<SubtractiveVoice>&>(model.pool().voices());
    // Voices with equal seeds would play the same noise, and two notes would then sound like one
    // louder noise instead of two independent ones.
    EXPECT_NE(voices[0].noise_seed, voices[1].noise_seed);
    EXPECT_EQ(voices[0].noise_seed, 0x9E3779B9u | 1u);
    model.note_on(60, 0.0f, 1.0f);
    model.note_on(61, 0.0f, 1.0f);
    const auto first = render(model, 512).left;
    model.reset();
    model.note_on(60, 0.0f, 1.0f);
    model.note_on(61, 0.0f, 1.0f);
    EXPECT_EQ(render(model, 512).left, first);
    EXPECT_GT(peak(first), 0.0f);
}

// The strongest frequency of a rendered stretch, by FFT-free zero-crossing interpolation.
double crossing_frequency(const std::vector<float>& x, std::size_t from) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] <= 0.0f && x[i] > 0.0f) {
            // A straight line between the two samples places the crossing. For -0.25 and 0.75 the
            // fraction is -0.25 / -1.0 = 0.25, a quarter of a sample after i - 1.
            const double at = double(i - 1) + x[i - 1] / double(x[i - 1] - x[i]);
            if (first < 0.0) {
                // The first crossing only marks the start. Counting it would give one period too
                // many.
                first = at;
            } else {
                ++crossings;
            }
            last = at;
        }
    }
    return crossings * double(RATE) / (last - first);
}

TEST(SubtractiveSynth, SineOscillatorsPlayTheKeyInTune) {
    SubtractiveParameters p;
    p.oscillator_1.waveform = 0;
    p.oscillator_2.waveform = 0;
    SubtractiveSynth model(RATE, 4, p);
    model.note_on(69, 0.0f, 1.0f);
    const auto out = render(model, 48000).left;
    // The first 4800 frames, a tenth of a second, are skipped so that the attack does not shift
    // the crossings.
    const double hz = crossing_frequency(out, 4800);
    // The error is measured in cents, 1200 to the octave. One cent at 440 Hz is about 0.25 Hz.
    EXPECT_NEAR(1200.0 * std::log2(hz / 440.0), 0.0, 1.0) << hz;
}

TEST(SubtractiveSynth, VelocityScalesAmplitudeAndCutoff) {
    SubtractiveSynth model(RATE, 2, {});
    model.note_on(60, 0.0f, 0.5f);
    const auto& v = model.pool().voices()[0];
    // The gain is the square of the velocity: 0.5 x 0.5 = 0.25.
    EXPECT_EQ(v.velocity_gain, 0.25f);
    // A single frame is rendered so that the envelope level read next is the one the cutoff was
    // just computed from. With the envelope still near 0 the cutoff is about 1200 x 2^0.4 = 1583
    // Hz.
    render(model, 1);
    // Cutoff = 1200 x 2^(2.5 fe + 0 + 2 x 0.4 x 0.5): the velocity shifts by 0.4 octaves.
    const float fe = float(v.filter_envelope.level());
    EXPECT_NEAR(v.filter.cutoff, 1200.0f * std::exp2(2.5f * fe + 0.4f), 0.01f);
}

// A voice adding a run of samples gives, bit for bit, what its sample-by-sample step and the
// stop fade give, through runs of any length, a release, new parameters and a stop.
TEST(SubtractiveSynth, RunsMatchTheVoiceSampleBySample) {
    SubtractiveParameters vibrato;
    vibrato.vibrato_cents = 6.0f;
    vibrato.lfo_rate_hz = 4.8f;
    vibrato.resonance = 0.18f;
    vibrato.oscillator_1.detune_cents = -6.0f;
    vibrato.oscillator_2.detune_cents = 6.0f;
    SubtractiveParameters shapes;
    shapes.noise_level = 0.4f;
    shapes.vibrato_cents = 40.0f;
    shapes.oscillator_1.waveform = 2;
    shapes.oscillator_1.pulse_width = 0.3f;
    shapes.oscillator_2.waveform = 3;
    shapes.oscillator_2.octave = -2;
    shapes.cutoff_hz = 15000.0f;
    shapes.filter_env_octaves = 6.0f;
    SubtractiveParameters resonant = vibrato;
    resonant.resonance = 0.9f;
    resonant.cutoff_hz = 300.0f;
    struct Case {
        SubtractiveParameters parameters;
        uint8_t key;
        RunEvent event;
    };
    const Case cases[] = {
        {vibrato, 60, RunEvent::Release},
        {shapes, 100, RunEvent::Stop},
        {vibrato, 21, RunEvent::NewParameters},
        {shapes, 45, RunEvent::None},
    };
    for (const Case& c : cases) {
        const SubtractiveParameters p = sanitize_for(RATE, c.parameters);
        // Both voices take the same seed. With different seeds the noise in the shapes cases would
        // differ from the first sample.
        SubtractiveVoice by_run(RATE, p, 0x9E3779B9u | 1u);
        SubtractiveVoice by_sample(RATE, p, 0x9E3779B9u | 1u);
        by_run.start(c.key, 3.0f, 0.8f);
        by_sample.start(c.key, 3.0f, 0.8f);
        SCOPED_TRACE(::testing::Message() << "key " << int(c.key));
        const std::vector<float> run_out =
            runs_against_samples(by_run, by_sample, c.event, sanitize_for(RATE, resonant));
        EXPECT_GT(peak(run_out) - 0.25f, 0.01f);
        // The state is compared as well as the output, since a difference too small to alter the
        // rendered frames could still surface in later ones.
        EXPECT_EQ(by_run.filter, by_sample.filter);
        EXPECT_EQ(by_run.oscillator_1, by_sample.oscillator_1);
        EXPECT_EQ(by_run.oscillator_2, by_sample.oscillator_2);
        EXPECT_EQ(by_run.noise_state, by_sample.noise_state);
        EXPECT_EQ(by_run.lfo.phase, by_sample.lfo.phase);
    }
}

// The run's tuning against the voice's sample-by-sample one (the pitch under the vibrato, its
// frequency by the voice's exponential, then the oscillator's own set_frequency), and the
// eight-lane form against the four-lane one, bit for bit.
TEST(SubtractiveSynth, OscillatorTuningGivesEachSamplesOwnBits) {
    namespace tuning = oscillator_tuning;
    constexpr float INF = std::numeric_limits<float>::infinity();
    constexpr float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();
    // LFO values across the sine's range, its signed zeros, a subnormal and the non-finite.
    std::vector<float> lfo;
    for (int i = -20; i <= 20; ++i) {
        lfo.push_back(static_cast<float>(i) / 20.0f);
    }
    for (const float x : {0.0f, -0.0f, 1e-40f, -1e-40f, 0.3333333f, NAN_VALUE, INF, -INF}) {
        lfo.push_back(x);
    }
    // The 49 values are padded with 0.5 to 56, a whole number of eight-lane groups.
    lfo.resize((lfo.size() + 7) / 8 * 8, 0.5f);
    struct Case {
        const char* name;
        float pitch;
        int8_t octave;
        float detune;
        float vibrato;
        float rate;
    };
    const Case cases[] = {
        {"a vibrato around the middle", 60.0f, 0, -6.0f, 6.0f, 48000.0f},
        {"the deepest vibrato, detuned up", 69.0f, 1, 50.0f, 100.0f, 44100.0f},
        {"above the frequency limit", 127.0f, 2, 0.0f, 40.0f, 8000.0f},
        {"held at the pitch's ends", 150.0f, 3, 0.0f, 100.0f, 48000.0f},
        {"below the lowest pitch", -150.0f, -3, -50.0f, 100.0f, 96000.0f},
        {"signed zero pitch", -0.0f, 0, -0.0f, 0.0f, 48000.0f},
        {"a non-finite pitch", NAN_VALUE, 0, 0.0f, 6.0f, 48000.0f},
        {"an infinite detune", 60.0f, 0, INF, 6.0f, 48000.0f},
        {"a non-finite depth", 60.0f, 0, 0.0f, NAN_VALUE, 48000.0f},
    };
    const auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyBlepOscillator oscillator = PolyBlepOscillator::create(c.rate);
        SubtractiveOscillatorSettings settings;
        settings.octave = c.octave;
        settings.detune_cents = c.detune;
        const auto t = tuning::Tuning::of(oscillator, settings, c.pitch, c.vibrato);
        std::vector<float> increment(lfo.size());
        std::vector<float> leak(lfo.size());
        tuning::tune(t, lfo, increment, leak);
        for (std::size_t i = 0; i < lfo.size(); ++i) {
            // The reference pitch is in semitones, with detune and vibrato in cents, hence the
            // division by 100. The order of the operations matters: another grouping could round
            // differently and change the last bit.
            const float p = c.pitch + 12.0f * static_cast<float>(c.octave) +
                            (c.detune + c.vibrato * lfo[i]) / 100.0f;
            // A pitch that is not finite becomes 69, which is 440 Hz. The test for it comes first
            // because std::clamp hands a NaN back unchanged. In the case held at the ends, 150 +
            // 36 = 186 is limited to 150.
            const float q = std::isfinite(p) ? std::clamp(p, -150.0f, 150.0f) : 69.0f;
            // The reference calls the voice's own exponential, since std::exp2 may differ in the
            // last bit, which is enough to fail a comparison of bits.
            oscillator.set_frequency(440.0f *
                                     base_core::lane_math::exp2_lanes((q - 69.0f) / 12.0f));
            ASSERT_EQ(bits(increment[i]), bits(oscillator.increment)) << i;
            ASSERT_EQ(bits(leak[i]), bits(oscillator.leak)) << i;
        }
        // AVX2 instructions stop the program on a processor that lacks them, so the wide form is
        // called only after this check.
        if (dsp_core::avx2_available()) {
            // Both buffers start at 7, a value no increment can take with its limit of 0.45, so a
            // lane left unwritten shows up.
            std::vector<float> wide_increment(lfo.size(), 7.0f);
            std::vector<float> wide_leak(lfo.size(), 7.0f);
            tuning::tune_avx2(t, lfo, wide_increment, wide_leak);
            for (std::size_t i = 0; i < lfo.size(); ++i) {
                ASSERT_EQ(bits(wide_increment[i]), bits(increment[i])) << i;
                ASSERT_EQ(bits(wide_leak[i]), bits(leak[i])) << i;
            }
        }
    }
}

TEST(SubtractiveSynth, SawToTriangleContinuesWithoutAJump) {
    SubtractiveParameters p;
    p.oscillator_2.level = 0.0f;
    p.cutoff_hz = 20000.0f;
    SubtractiveSynth model(RATE, 1, p);
    model.note_on(45, 0.0f, 1.0f);
    render(model, 4800);
    // The phase is copied before the waveform changes. Nothing is rendered in between, so the
    // switch happens at exactly this phase.
    const float phase = model.pool().voices()[0].oscillator_1.phase;
    p.oscillator_1.waveform = 3;
    model.set_parameters(message(InstrumentKind::Subtractive, p));
    const auto& osc = model.pool().voices()[0].oscillator_1;
    EXPECT_EQ(osc.waveform, PolyBlepWaveform::Triangle);
    // A phase of 0.9, for example, must give 1 - 4 x 0.4 = -0.6, the triangle's own value there.
    EXPECT_FLOAT_EQ(osc.triangle_state, 1.0f - 4.0f * std::fabs(phase - 0.5f));
}

TEST(SubtractiveSynth, StopAllClearsFilterStateAndEnvelopes) {
    SubtractiveSynth model(RATE, 1, {});
    model.note_on(60, 0.0f, 1.0f);
    render(model, 1000);
    model.stop_all();
    render(model, 146);
    const auto& v = model.pool().voices()[0];
    // A remainder in the filter's state would leak into the next note as a click, so both values
    // must be exactly zero once the fade has ended.
    EXPECT_EQ(v.filter.ic1eq, 0.0f);
    EXPECT_EQ(v.filter.ic2eq, 0.0f);
    EXPECT_EQ(v.amp_envelope.level(), 0.0);
    EXPECT_EQ(v.filter_envelope.level(), 0.0);
}

// ---- Additive.

TEST(AdditiveSynth, PartialLevelsFollowCountTiltAndBalance) {
    struct Case {
        const char* name;
        uint8_t count;
        float tilt, balance;
        std::vector<float> levels; // before the zero tail
        uint64_t active;
    };
    // The tilt is per octave and the second partial lies one octave above the first, so at -6 dB
    // its weight is 0.501. Levels are divided by the sum of the weights, giving about 0.666 and
    // 0.334.
    const float half = std::pow(10.0f, -6.0f / 20.0f);
    const Case cases[] = {
        {"count 0", 0, 0.0f, 0.0f, {1.0f}, 1},
        {"flat 4", 4, 0.0f, 0.0f, {0.25f, 0.25f, 0.25f, 0.25f}, 4},
        {"odd only", 4, 0.0f, -1.0f, {0.5f, 0.0f, 0.5f, 0.0f}, 4},
        {"even raised", 2, 0.0f, 1.0f, {0.5f / 2.5f, 2.0f / 2.5f}, 2},
        {"tilt -6", 2, -6.0f, 0.0f, {1.0f / (1.0f + half), half / (1.0f + half)}, 2},
    };
    // In the odd-only case two of the four levels are zero, yet four partials stay active: the
    // active number follows the count and not the levels. With the balance at 1 the weights 0.5
    // and 2 become 0.2 and 0.8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdditiveParameters p;
        p.partial_count = c.count;
        p.tilt_db_per_octave = c.tilt;
        p.even_odd_balance = c.balance;
        p.inharmonicity = 0.0f;
        AdditiveVoice v(RATE, AdditiveParameters::sanitize(p));
        // Key 40 is about 82 Hz, so even the fourth partial stays far below the frequency limit
        // and cannot affect the levels.
        v.start(40, 0.0f, 1.0f);
        EXPECT_EQ(v.active_partials, c.active);
        for (std::size_t k = 0; k < c.levels.size(); ++k) {
            EXPECT_NEAR(v.partial_levels[k], c.levels[k], 1e-5f) << k;
        }
        for (std::size_t k = c.levels.size(); k < MAX_PARTIALS; ++k) {
            EXPECT_EQ(v.partial_levels[k], 0.0f);
        }
    }
    AdditiveParameters many;
    many.partial_count = 40;
    EXPECT_EQ(AdditiveParameters::sanitize(many).partial_count, 32);
}

TEST(AdditiveSynth, TheFrequencyLimitSilencesPartials) {
    AdditiveParameters p;
    p.partial_count = 8;
    p.inharmonicity = 0.0f;
    AdditiveVoice v(8000.0f, AdditiveParameters::sanitize(p));
    // f0 = 1000 Hz is pitch 83.2131; the limit is 3600 Hz.
    v.pitch = 69.0f + 12.0f * std::log2(1000.0f / 440.0f);
    // Changing the pitch alone does nothing to the partials. Retuning recalculates their
    // increments and levels from it.
    v.retune();
    // Index 2 is the third partial at 3000 Hz and still fits below 3600, while index 3 would lie
    // at 4000 and is silenced.
    EXPECT_GT(v.partial_levels[2], 0.0f);
    EXPECT_EQ(v.partial_levels[3], 0.0f);
    EXPECT_EQ(v.partial_increments[3], 0.0f);
    // A note above the limit is silent while its envelope runs.
    AdditiveSynth model(RATE, 1, p);
    // The 12000 cents add 120 semitones to 127. Pitch 150 is about 47 kHz, so even the first
    // partial is above the limit of 21600 Hz.
    model.note_on(127, 1000.0f * 12.0f, 1.0f); // ~pitch 247 clamps to 150
    const auto out = render(model, 4800);
    // Silence is judged by whether a voice is still running, not by what reaches the buffer.
    EXPECT_FALSE(model.is_silent());
    EXPECT_EQ(peak(out.left), 0.0f);
}

TEST(AdditiveSynth, DampingDecaysUpperPartials) {
    AdditiveParameters p;
    p.partial_count = 2;
    p.partial_damping = 1.0f;
    p.sustain = 1.0f;
    AdditiveSynth model(RATE, 1, p);
    model.note_on(48, 0.0f, 1.0f);
    render(model, 16000); // 1/3 s
    const auto& v = model.pool().voices()[0];
    // The fundamental is not damped at all, so its level stays exactly 1. The second partial falls
    // to 1/e in a third of a second.
    EXPECT_EQ(v.partial_decay_levels[0], 1.0f);
    EXPECT_NEAR(v.partial_decay_levels[1], std::exp(-1.0f), 1e-3f);
    p.partial_damping = 0.0f;
    AdditiveVoice flat(RATE, p);
    // A factor of exactly 1 leaves the level unchanged however many samples pass.
    EXPECT_EQ(flat.partial_decay_factors[1], 1.0f);
}

// As the subtractive voice's runs: bit for bit the samples one at a time, through a release,
// new parameters and a stop, with partials silenced by the balance or the frequency limit
// and upper partials decayed to nothing.
TEST(AdditiveSynth, RunsMatchTheVoiceSampleBySample) {
    AdditiveParameters flute;
    flute.partial_count = 5;
    flute.tilt_db_per_octave = -16.0f;
    flute.even_odd_balance = -0.5f;
    flute.partial_damping = 0.2f;
    AdditiveParameters full;
    full.partial_count = 32;
    full.inharmonicity = 0.02f;
    full.partial_damping = 1.0f;
    full.tilt_db_per_octave = 0.0f;
    AdditiveParameters odd = full;
    odd.even_odd_balance = -1.0f;
    odd.partial_count = 11;
    struct Case {
        AdditiveParameters parameters;
        uint8_t key;
        RunEvent event;
    };
    const Case cases[] = {
        {flute, 74, RunEvent::Release},
        {full, 30, RunEvent::None},  // the upper partials decay below the floor
        {full, 100, RunEvent::Stop}, // most partials above the frequency limit
        {odd, 52, RunEvent::NewParameters},
    };
    for (const Case& c : cases) {
        const AdditiveParameters p = AdditiveParameters::sanitize(c.parameters);
        AdditiveVoice by_run(RATE, p);
        AdditiveVoice by_sample(RATE, p);
        by_run.start(c.key, 3.0f, 0.8f);
        by_sample.start(c.key, 3.0f, 0.8f);
        SCOPED_TRACE(::testing::Message() << "key " << int(c.key));
        const std::vector<float> run_out =
            runs_against_samples(by_run, by_sample, c.event, AdditiveParameters::sanitize(flute));
        EXPECT_GT(peak(run_out) - 0.25f, 0.01f);
        // Phases and decay levels must agree exactly, including those of partials that are too
        // quiet or too high to be heard.
        EXPECT_EQ(by_run.partial_phases, by_sample.partial_phases);
        EXPECT_EQ(by_run.partial_decay_levels, by_sample.partial_decay_levels);
    }
    // The floor was reached: the full voice's top partial has decayed to nothing.
    AdditiveVoice decayed(RATE, AdditiveParameters::sanitize(full));
    decayed.start(30, 0.0f, 1.0f);
    std::vector<float> out(20000, 0.0f);
    decayed.add_run(out);
    // Repeated multiplication makes a level tiny but would not bring it to exactly zero in 20000
    // frames, so the equality shows that the floor has cut it off.
    EXPECT_EQ(decayed.partial_decay_levels[31], 0.0f);
    EXPECT_GT(decayed.partial_decay_levels[0], 0.0f);
}

// ---- FM.

TEST(FmSynth, EdgeCases) {
    FmParameters raw;
    raw.operators[0].ratio = 0.1f;
    raw.operators[1].ratio = 20.0f;
    raw.operators[2].detune_cents = 150.0f;
    raw.algorithm = 9;
    const FmParameters s = FmParameters::sanitize(raw);
    EXPECT_EQ(s.operators[0].ratio, 0.25f);
    EXPECT_EQ(s.operators[1].ratio, 16.0f);
    EXPECT_EQ(s.operators[2].detune_cents, 100.0f);
    EXPECT_EQ(s.algorithm, 5);

    struct Case {
        const char* name;
        uint8_t algorithm;
        std::array<uint8_t, 4> masks;
        float scale;
    };
    // Bit j of mask i means that operator j modulates operator i: {2, 4, 8, 0} is the chain 3 into
    // 2 into 1 into 0. Operators that modulate no other are heard, and the scale is one over their
    // number. {0, 0, 8, 0} uses only operator 3 as a modulator, which leaves three and a scale of
    // 1/3.
    const Case cases[] = {
        {"0", 0, {2, 4, 8, 0}, 1.0f},       {"1", 1, {6, 0, 8, 0}, 1.0f},
        {"2", 2, {2, 0, 8, 0}, 0.5f},       {"3", 3, {14, 0, 0, 0}, 1.0f},
        {"4", 4, {0, 0, 8, 0}, 1.0f / 3},   {"5", 5, {0, 0, 0, 0}, 0.25f},
        {"byte 6", 6, {0, 0, 0, 0}, 0.25f}, {"byte 9", 9, {0, 0, 0, 0}, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FmParameters p;
        p.algorithm = c.algorithm;
        FmSynth model(RATE, 1, p); // sanitised by the model
        const auto& v = model.pool().voices()[0];
        EXPECT_EQ(v.modulator_masks, c.masks);
        EXPECT_FLOAT_EQ(v.output_scale, c.scale);
        model.note_on(60, 0.0f, 1.0f);
        EXPECT_GT(peak(render(model, 1024).left), 0.0f);
    }
    // An operator past 0.45 x rate runs at it; after reset the voice is tuned to middle C.
    FmParameters high;
    high.operators[0].ratio = 16.0f;
    FmSynth model(RATE, 1, high);
    model.note_on(120, 0.0f, 1.0f);
    // Key 120 is about 8372 Hz, and sixteen times that is far above the limit, so the increment
    // stops at 0.45 cycles per sample.
    EXPECT_DOUBLE_EQ(model.pool().voices()[0].increments[0], 0.45);
    model.reset();
    // Operator 1 is read here because operator 0 still has its ratio of 16 and would not show the
    // plain pitch.
    EXPECT_NEAR(model.pool().voices()[0].increments[1] * RATE, 261.625549, 1e-3);
}

TEST(FmSynth, AlgorithmFiveIsTheMeanOfFourSines) {
    FmParameters p;
    p.algorithm = 5;
    for (auto& o : p.operators) {
        o.sustain = 1.0f;
        o.attack_ms = 0.5f;
    }
    FmVoice v(RATE, FmParameters::sanitize(p));
    v.start(69, 0.0f, 0.5f);
    // The 2000 samples take the voice past its 0.5 ms attacks, which last only 24 samples.
    for (int i = 0; i < 2000; ++i) {
        v.next_sample();
    }
    const auto phases = v.phases;
    std::array<double, 4> e{};
    // Stepping a copy leaves the original at the phases and envelope positions the expected value
    // is built from.
    FmVoice copy = v;
    const float s = copy.next_sample();
    double expected = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        e[i] = v.envelopes[i].level();
        // Each envelope is stepped on a fresh copy, giving the level used in the same sample
        // without moving the voice itself.
        FmVoice probe = v;
        const float level = probe.envelopes[i].next_sample();
        expected += std::sin(2.0 * std::numbers::pi * phases[i]) * level;
    }
    // One factor of 0.25 is the mean over four operators, the other the velocity of 0.5 squared.
    EXPECT_NEAR(s, expected * 0.25 * 0.25, 1e-5);
}

TEST(FmSynth, VelocitySensitivityAndModulatorEnvelopes) {
    FmParameters p;
    p.operators[0].velocity_sensitivity = 1.0f;
    FmVoice v(RATE, p);
    v.start(60, 0.0f, 0.0f);
    // At full sensitivity a velocity of 0 silences the operator, while operator 1 with its default
    // sensitivity keeps its full gain.
    EXPECT_EQ(v.operator_gains[0], 0.0f);
    EXPECT_EQ(v.operator_gains[1], 1.0f);
    // The carrier ends before the modulator's longer release: the voice stops.
    FmParameters q;
    q.algorithm = 0;
    q.operators[0].release_ms = 10.0f;
    q.operators[1].release_ms = 5000.0f;
    FmSynth model(RATE, 1, q);
    model.note_on(60, 0.0f, 1.0f);
    render(model, 4800);
    model.note_off(60);
    // The 9600 frames are 200 ms, well past the carrier's release of 10 ms but early in the
    // modulator's 5000 ms. Waiting for the modulator would hold a voice that can no longer be
    // heard.
    render(model, 9600);
    EXPECT_TRUE(model.is_silent());
    EXPECT_NE(model.pool().voices()[0].envelopes[1].stage(), AdsrStage::Idle);
}

} // namespace

} // namespace synth_models_test
