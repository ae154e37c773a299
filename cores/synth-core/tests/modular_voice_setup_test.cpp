// A modular voice's own controls as construction derives them from the program and the rates.
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/program_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace modular_voice_setup_test {

namespace {

using synth_core::envelope::AdsrEnvelope;
using synth_core::modular::nodes::SlewLaw;
using synth_core::modular::patch::LawAccuracy;
using synth_core::modular::runtime::build_voice_glide;
using synth_core::modular::runtime::VoiceSetup;
using synth_core::modular::storage::ModularProgram;
using synth_core::modular::storage::PitchMode;

// The voice rate has a floor of 8000 but lets 500000 through, while the transport rate is also
// capped at 384000 and loses its fraction before it is doubled. NaN becomes 48000 for both. So
// 44100.4 stays as given for the voice and yields 2 * 44100 = 88200 for the transport.
TEST(VoiceSetup, RatesAreBoundedForTheVoiceAndTheTransport) {
    struct Case {
        float given;
        float voice;
        double transport_base;
    };
    ModularProgram program;
    program.quality = 1;
    for (const Case& c :
         {Case{NAN, 48000.0f, 48000.0}, Case{4000.0f, 8000.0f, 8000.0},
          Case{500000.0f, 500000.0f, 384000.0}, Case{44100.4f, 44100.4f, 44100.0}}) {
        const VoiceSetup v = VoiceSetup::create(program, c.given, 96000.0f, false);
        EXPECT_EQ(v.voice_rate, c.voice) << c.given;
        EXPECT_EQ(v.transport_rate, 2.0 * c.transport_base) << c.given;
        EXPECT_EQ(v.envelope.form().index(), 0u);
        EXPECT_EQ(std::get<AdsrEnvelope::LegacyF32>(v.envelope.form()).sample_rate, c.voice);
        // Frame smoothing works from the given rate with a floor of 1, not from the bounded voice
        // rate. For 4000 that is 1 - exp(-1/40), about 0.0247; for NaN fmax picks 1 and the
        // coefficient comes out as 1.
        EXPECT_EQ(v.frame_smoothing, 1.0f - std::exp(-1.0f / (std::fmax(c.given, 1.0f) * 0.01f)));
        // At 48000 the divisor is 144 samples, and the coefficient to the power of 144 is about
        // 0.001. A gain multiplied by it once per sample thus drops to a thousandth in 3 ms.
        EXPECT_EQ(v.fade_coefficient, std::exp(-6.9077554f / (0.003f * c.voice)));
        EXPECT_LT(v.fade_coefficient, 1.0f);
    }
}

TEST(VoiceSetup, FullSustainKeepsAPositiveDecayCoefficientInBothLaws) {
    ModularProgram program;
    program.voice.envelope.sustain = 1.0f;
    const VoiceSetup narrow = VoiceSetup::create(program, 48000.0f, 48000.0f, false);
    // 150 at 48000 comes to 7200 samples. No decay time is set above, so the expectation leans on
    // the program's default.
    const float n = 150.0f * 48000.0f / 1000.0f;
    EXPECT_EQ(std::get<AdsrEnvelope::LegacyF32>(narrow.envelope.form()).decay_coefficient,
              1.0f - std::exp(-1.1920929e-7f / n));
    program.envelope_law = LawAccuracy::Accurate;
    const VoiceSetup wide = VoiceSetup::create(program, 48000.0f, 48000.0f, false);
    // With sustain at 1 the decay has no distance to cover, so the smallest double step takes its
    // place. The result is about 3.1e-20; expm1 keeps it, where 1 - exp(x) would round to 0 even
    // in double.
    EXPECT_EQ(std::get<AdsrEnvelope::Accurate>(wide.envelope.form()).decay_coefficient,
              -std::expm1(-2.220446049250313e-16 / double(n)));
    EXPECT_GT(std::get<AdsrEnvelope::Accurate>(wide.envelope.form()).decay_coefficient, 0.0);
}

TEST(VoiceSetup, GlideIsValidatedAndLeftToACarrier) {
    struct Case {
        uint32_t tag;
        float rise, fall;
        uint32_t mode;
        float want_rise, want_fall;
        uint32_t configuration;
    };
    // Tag 0 ignores the times given and takes 24 and 36 but keeps the caller's configuration 7. A
    // time that is refused, infinite under tag 1 or 0.005 under tag 2, replaces everything at
    // once: mode 0, both default times and configuration 0x00010001. The bounds 0.01 and 60000
    // themselves pass under tag 2.
    for (const Case& c : {
             Case{0, 5.0f, 5.0f, 0, 24.0f, 36.0f, 7},
             Case{1, 0.0f, 1e9f, 1, 0.0f, 1e9f, 7},
             Case{1, INFINITY, 3.0f, 0, 24.0f, 36.0f, 0x00010001},
             Case{2, 0.01f, 60000.0f, 2, 0.01f, 60000.0f, 7},
             Case{2, 0.005f, 100.0f, 0, 24.0f, 36.0f, 0x00010001},
         }) {
        const auto glide = build_voice_glide(c.tag, c.rise, c.fall, 7, 96000.0f);
        ASSERT_TRUE(glide.has_value());
        EXPECT_EQ(glide->mode, c.mode) << c.tag << " " << c.rise;
        EXPECT_EQ(glide->rise, c.want_rise);
        EXPECT_EQ(glide->fall, c.want_fall);
        EXPECT_EQ(glide->configuration, c.configuration);
        EXPECT_EQ(glide->slew.mode, c.mode == 2 ? SlewLaw::Exponential : SlewLaw::Linear);
        EXPECT_EQ(glide->slew.sample_rate, 96000.0);
    }
    // An unknown tag yields no glide at all, unlike a bad time, which falls back to the defaults.
    EXPECT_FALSE(build_voice_glide(3, 1.0f, 1.0f, 0, 48000.0f).has_value());

    ModularProgram mono;
    mono.compiled_voice_mode = {2, 10.0f, 10.0f, 1};
    // The last argument decides: with true, the same valid glide settings leave the voice without
    // a glide of its own.
    EXPECT_TRUE(VoiceSetup::create(mono, 48000.0f, 48000.0f, false).glide.has_value());
    EXPECT_FALSE(VoiceSetup::create(mono, 48000.0f, 48000.0f, true).glide.has_value());
}

TEST(VoiceSetup, PitchOffsetFromTuningAndReference) {
    ModularProgram program;
    EXPECT_EQ(VoiceSetup::create(program, 48000.0f, 48000.0f, false).pitch_offset, 0.0);
    EXPECT_FALSE(VoiceSetup::create(program, 48000.0f, 48000.0f, false).pitch_offset_active);
    program.pitch_mode = PitchMode::KeyTable;
    EXPECT_TRUE(VoiceSetup::create(program, 48000.0f, 48000.0f, false).pitch_offset_active);
    program.pitch_mode = PitchMode::EqualTempered;
    program.reference_frequency = 880.0;
    // An octave above 440 Hz gives 12 * log2(880 / 440) = 12 semitones. The smoother starts with
    // current equal to target, so a new voice does not slide into its tuning.
    const VoiceSetup v = VoiceSetup::create(program, 48000.0f, 96000.0f, false);
    EXPECT_EQ(v.pitch_offset, 12.0);
    EXPECT_TRUE(v.pitch_offset_active);
    EXPECT_EQ(v.pitch_offset_smoother.current, 12.0);
    EXPECT_EQ(v.pitch_offset_smoother.target, 12.0);
    program.transpose = -3.0f;
    program.fine_tune = 50.0f;
    // 12 from the reference, -3 from the transpose and 50 cents as 0.5 add up to 9.5.
    EXPECT_EQ(VoiceSetup::create(program, 48000.0f, 48000.0f, false).pitch_offset, 9.5);

    auto clocked = synth_core::testing::ProgramFixture::of(
                       {synth_core::testing::NodeFixture::of(
                           synth_core::modular::patch::NodeKind::musical_clock())})
                       .program;
    EXPECT_TRUE(VoiceSetup::create(clocked, 48000.0f, 48000.0f, false).has_musical_clock);
    EXPECT_FALSE(VoiceSetup::create(program, 48000.0f, 48000.0f, false).has_musical_clock);
}

} // namespace

} // namespace modular_voice_setup_test
