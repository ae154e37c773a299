// The precise pitch of a binary64 voice and the monophonic glide: construction, per-frame
// frequency, glides between notes, glide settings and the checkpoint copy.
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/runtime/pitch_start.hpp"
#include "synth_core/modular/runtime/wide/pitch.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace modular_pitch_test {

namespace {

using synth_core::modular::nodes::SlewLaw;
using synth_core::modular::runtime::build_voice_glide;
using synth_core::modular::runtime::ModularVoice;
using synth_core::modular::runtime::VoiceGlide;
using synth_core::modular::runtime::WidePitch;
using synth_core::modular::storage::CompiledVoiceMode;
namespace mono_glide = synth_core::modular::runtime::mono_glide;

constexpr float RATE = 48000.0f;
// The flags are bytes, lowest first. The two settings differ only in the third byte, which limits
// the glide to overlapping notes.
constexpr uint32_t ALWAYS = 0x00000001;       // legato, glide on every note
constexpr uint32_t OVERLAP_ONLY = 0x00010001; // the default flags 1, 0, 1, 0

// Rates are in semitones per second: 24 at 48000 Hz moves the pitch 0.0005 semitones a frame.
CompiledVoiceMode linear(float rise, float fall, uint32_t configuration = ALWAYS) {
    return {1, rise, fall, configuration};
}

// Tag 3 builds no glide at all, while an invalid setting still builds one that is switched off.
// Linear rates may be 0 and as large as 1e9; exponential times are accepted at 0.01 and 60000 and
// refused at 0.001. A negative rate, an infinity or a NaN in one field discards the whole setting,
// its flags included.
TEST(WidePitch, ConstructionValidatesTheGlideLikeTheBinary32Glide) {
    struct Case {
        CompiledVoiceMode mode;
        bool glide;
        CompiledVoiceMode setting;
        SlewLaw law;
    };
    const Case cases[] = {
        {{3, 10.0f, 10.0f, ALWAYS}, false, {}, SlewLaw::Linear},
        // Off keeps its flags and takes 24 and 36.
        {{0, 5.0f, 7.0f, 0x01000000}, true, {0, 24.0f, 36.0f, 0x01000000}, SlewLaw::Linear},
        {{1, 0.0f, 1e9f, ALWAYS}, true, {1, 0.0f, 1e9f, ALWAYS}, SlewLaw::Linear},
        {{2, 0.01f, 60000.0f, ALWAYS}, true, {2, 0.01f, 60000.0f, ALWAYS}, SlewLaw::Exponential},
        // Invalid settings become off with 24, 36 and the default flags.
        {{1, -1.0f, 36.0f, ALWAYS}, true, {0, 24.0f, 36.0f, OVERLAP_ONLY}, SlewLaw::Linear},
        {{1, 24.0f, INFINITY, ALWAYS}, true, {0, 24.0f, 36.0f, OVERLAP_ONLY}, SlewLaw::Linear},
        {{2, 0.001f, 80.0f, ALWAYS}, true, {0, 24.0f, 36.0f, OVERLAP_ONLY}, SlewLaw::Linear},
        {{2, NAN, 80.0f, ALWAYS}, true, {0, 24.0f, 36.0f, OVERLAP_ONLY}, SlewLaw::Linear},
        {{7, 24.0f, 36.0f, ALWAYS}, true, {0, 24.0f, 36.0f, OVERLAP_ONLY}, SlewLaw::Linear},
    };
    for (const Case& c : cases) {
        const WidePitch pitch = WidePitch::create(RATE, c.mode);
        EXPECT_EQ(pitch.frequency_hz, 440.0);
        EXPECT_EQ(pitch.bend, 0.0);
        EXPECT_EQ(pitch.pitch, 69.0);
        // NaN compares unequal to everything, itself included, so the first frequency() call
        // cannot match the cache and must compute.
        EXPECT_TRUE(std::isnan(pitch.cache.base) && std::isnan(pitch.cache.offset));
        ASSERT_EQ(pitch.glide != nullptr, c.glide) << c.mode.tag;
        if (c.glide) {
            EXPECT_EQ(pitch.glide->setting, c.setting) << c.mode.tag << " " << c.mode.rise;
            EXPECT_EQ(pitch.glide->slew.mode, c.law);
            EXPECT_EQ(pitch.glide->slew.sample_rate, RATE);
            EXPECT_EQ(pitch.glide->initialised, 0);
            EXPECT_EQ(pitch.glide->at_target, 1);
            EXPECT_EQ(pitch.glide->base, 440.0);
        }
    }
}

// A frequency of zero, above 1e6 or NaN is replaced by 440, while the bend is clamped to 96
// semitones and becomes 0 when not finite. The pitch is built from the key and not from the
// frequency: key 200 is held at 127, and 127 + 96 = 223. Key 60 with a refused frequency still has
// pitch 60.
TEST(WidePitch, SetSanitisesFrequencyAndBend) {
    struct Case {
        uint8_t key;
        double frequency;
        double bend;
        double hz;
        double semitones;
        double pitch;
    };
    const Case cases[] = {
        {60, 261.6, 0.5, 261.6, 0.5, 60.5},     {60, 0.0, 0.0, 440.0, 0.0, 60.0},
        {60, 1000001.0, 0.0, 440.0, 0.0, 60.0}, {60, NAN, NAN, 440.0, 0.0, 60.0},
        {200, 1e-6, 200.0, 1e-6, 96.0, 223.0},  {0, 1000000.0, -INFINITY, 1000000.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        WidePitch pitch = WidePitch::create(RATE, {3, 0.0f, 0.0f, 0});
        pitch.set(c.key, c.frequency, c.bend, false);
        EXPECT_EQ(pitch.frequency_hz, c.hz) << c.frequency;
        EXPECT_EQ(pitch.bend, c.semitones) << c.bend;
        EXPECT_EQ(pitch.pitch, c.pitch);
    }
}

TEST(WidePitch, FrequencySumsTheOffsetsExactlyAndCachesThePair) {
    WidePitch pitch = WidePitch::create(RATE, {3, 0.0f, 0.0f, 0});
    pitch.set(69, 440.0, 0.1, false);
    // 0.1 + 0.2 - 0.3 rounded once is 2^-55; summed left to right it would be 2^-54.
    const auto first = pitch.frequency(0.2, -0.3);
    EXPECT_EQ(pitch.cache.offset, 0x1p-55);
    // The returned offset holds the bend and the first argument only; the second argument enters
    // the cached sum and the frequency.
    EXPECT_EQ(first.offset, 0.1 + 0.2);
    EXPECT_EQ(first.hz, 440.0 * std::exp2(0x1p-55 / 12.0));
    // The same pair reuses the cached value; another pair computes again.
    pitch.cache.frequency = 123.0;
    EXPECT_EQ(pitch.frequency(0.2, -0.3).hz, 123.0);
    // Offsets that are not finite count as 0, which leaves the bend of 0.1.
    EXPECT_EQ(pitch.frequency(NAN, INFINITY).hz, 440.0 * std::exp2(0.1 / 12.0));
    EXPECT_EQ(pitch.frequency(12.0, -0.1).hz, 880.0);
    // Clamped to 1e-6..=1e6.
    EXPECT_EQ(pitch.frequency(1000.0, 0.0).hz, 1000000.0);
    EXPECT_EQ(pitch.frequency(-1000.0, 0.0).hz, 1e-6);
}

TEST(WidePitch, GlidesFrom440To660InTheLog1pForm) {
    WidePitch pitch = WidePitch::create(RATE, linear(24.0f, 36.0f));
    pitch.set(69, 440.0, 0.0, true); // the first note never glides
    EXPECT_EQ(pitch.glide->at_target, 1);
    EXPECT_EQ(pitch.frequency(0.0, 0.0).hz, 440.0);

    // 660 / 440 - 1 = 0.5, so the distance is log1p(0.5) in semitones, about 7.02. The base stays
    // at the old 440 and a position moves towards that distance, while frequency_hz holds the new
    // note at once.
    pitch.set(76, 660.0, 0.0, true);
    const double distance = std::log1p(0.5) * 12.0 / std::numbers::ln2;
    EXPECT_EQ(pitch.glide->distance, distance);
    EXPECT_NEAR(distance, 12.0 * std::log2(1.5), 1e-14);
    EXPECT_EQ(pitch.glide->base, 440.0);
    EXPECT_EQ(pitch.glide->at_target, 0);
    EXPECT_EQ(pitch.frequency_hz, 660.0);

    const double step = 24.0 / 48000.0;
    EXPECT_NEAR(pitch.frequency(0.0, 0.0).hz, 440.0 * std::exp2(step / 12.0), 1e-12);
    // About 7.01955 / 0.0005 = 14039.1, so the 14040th frame arrives. One frame is already taken
    // above and the loop takes 14038, which leaves the pitch one call short of the target.
    const auto frames = static_cast<int>(std::ceil(distance / step));
    double hz = 0.0;
    for (int i = 1; i < frames - 1; ++i) {
        hz = pitch.frequency(0.0, 0.0).hz;
    }
    EXPECT_LT(hz, 660.0);
    EXPECT_EQ(pitch.glide->at_target, 0);
    pitch.frequency(0.0, 0.0);
    EXPECT_EQ(pitch.glide->at_target, 1);
    EXPECT_EQ(pitch.frequency(0.0, 0.0).hz, 660.0);

    // Above an octave the plain log2 form; a glide down from the middle of a glide starts at
    // the frequency reached.
    pitch.set(57, 110.0, 0.0, true);
    EXPECT_EQ(pitch.glide->distance, 12.0 * std::log2(110.0 / 660.0));
    // 4800 frames are 0.1 s, so a fall of 36 semitones a second covers 3.6 of the roughly 31
    // semitones and reaches about 536 Hz.
    for (int i = 0; i < 4800; ++i) {
        pitch.frequency(0.0, 0.0);
    }
    const double reached = pitch.glide->base * std::exp2(pitch.glide->position / 12.0);
    EXPECT_NEAR(reached, 660.0 * std::exp2(-36.0 * 0.1 / 12.0), 1e-9);
    pitch.set(69, 440.0, 0.0, true);
    // Starting from the frequency reached keeps the pitch continuous; using 110 or 660 as the base
    // would make it jump.
    EXPECT_EQ(pitch.glide->base, reached);
}

// The last argument of set() asks for a glide. It decides only when the overlap-only flag is set:
// without the flag a note glides even on false, and an off setting jumps even on true.
TEST(WidePitch, WhoGlidesFollowsTheModeAndTheOverlapOnlyFlag) {
    struct Case {
        CompiledVoiceMode mode;
        bool request;
        bool glides;
    };
    const Case cases[] = {
        {linear(24.0f, 36.0f, OVERLAP_ONLY), false, false},
        {linear(24.0f, 36.0f, OVERLAP_ONLY), true, true},
        {linear(24.0f, 36.0f, ALWAYS), false, true},
        {{0, 24.0f, 36.0f, ALWAYS}, true, false},
        {{2, 80.0f, 120.0f, OVERLAP_ONLY}, true, true},
    };
    for (const Case& c : cases) {
        WidePitch pitch = WidePitch::create(RATE, c.mode);
        pitch.set(69, 440.0, 0.0, c.request);
        // The first note jumps whatever the request, so only this second one can glide. It is an
        // octave up and one frame cannot cover that, so a first frequency below 880 shows a glide.
        pitch.set(81, 880.0, 0.0, c.request);
        const double first = pitch.frequency(0.0, 0.0).hz;
        EXPECT_EQ(first < 880.0, c.glides) << c.mode.tag << " " << c.request;
        EXPECT_EQ(pitch.glide->at_target == 0, c.glides);
    }
}

// A refused setting leaves the old one in force. An accepted one takes effect on a glide already
// under way, as the frequencies between the calls show.
TEST(WidePitch, SetGlideAcceptsOnlyValidSettings) {
    WidePitch pitch = WidePitch::create(RATE, linear(24.0f, 36.0f));
    pitch.set_glide(linear(-1.0f, 36.0f)); // ignored
    EXPECT_EQ(pitch.glide->setting, linear(24.0f, 36.0f));
    pitch.set_glide(linear(0.0f, 10.0f)); // rise 0 is a valid linear rate: it never rises
    EXPECT_EQ(pitch.glide->setting, linear(0.0f, 10.0f));
    EXPECT_EQ(pitch.glide->slew.rise_coefficient, 0.0);
    pitch.set(69, 440.0, 0.0, true);
    pitch.set(81, 880.0, 0.0, true);
    EXPECT_EQ(pitch.frequency(0.0, 0.0).hz, 440.0);
    pitch.set_glide({2, 80.0f, 120.0f, ALWAYS});
    EXPECT_EQ(pitch.glide->slew.mode, SlewLaw::Exponential);
    EXPECT_GT(pitch.frequency(0.0, 0.0).hz, 440.0);
    pitch.set_glide({0, -5.0f, NAN, OVERLAP_ONLY}); // off is always valid
    // The -5 and NaN are not kept: off stores 24 and 36 in their place and takes over only the
    // flags.
    EXPECT_EQ(pitch.glide->setting, (CompiledVoiceMode{0, 24.0f, 36.0f, OVERLAP_ONLY}));
    EXPECT_EQ(pitch.glide->slew.mode, SlewLaw::Linear);
    EXPECT_EQ(pitch.frequency(0.0, 0.0).hz, 880.0);
    pitch.set_glide({3, 1.0f, 1.0f, ALWAYS}); // not a glide setting
    EXPECT_EQ(pitch.glide->setting.tag, 0u);

    WidePitch without = WidePitch::create(RATE, {3, 0.0f, 0.0f, 0});
    // A pitch built without a glide does not gain one here.
    without.set_glide(linear(1.0f, 1.0f));
    EXPECT_EQ(without.glide, nullptr);
}

// Compares with a newly created pitch, since reset() must clear the glide's progress but keep its
// setting.
TEST(WidePitch, ResetReturnsTo440AtRest) {
    WidePitch pitch = WidePitch::create(RATE, linear(24.0f, 36.0f));
    pitch.set(69, 440.0, 0.0, true);
    pitch.set(81, 880.0, 2.0, true);
    pitch.frequency(0.0, 0.0);
    pitch.reset();
    const WidePitch fresh = WidePitch::create(RATE, linear(24.0f, 36.0f));
    EXPECT_EQ(pitch.frequency_hz, 440.0);
    EXPECT_EQ(pitch.pitch, 69.0);
    EXPECT_TRUE(std::isnan(pitch.cache.base));
    EXPECT_EQ(*pitch.glide, *fresh.glide);
    // Uninitialised again: the next note jumps.
    pitch.set(81, 880.0, 0.0, true);
    EXPECT_EQ(pitch.frequency(0.0, 0.0).hz, 880.0);
}

// Both pitches are created alike, because a copy needs the same shape on both sides. The source is
// stopped in mid-glide: 100 frames cover 0.05 of about 3 semitones, and the 1000 compared frames
// add 0.5, so the twin has to carry on the glide itself.
TEST(WidePitch, CheckpointCopyContinuesBitForBit) {
    WidePitch source = WidePitch::create(RATE, linear(24.0f, 36.0f));
    WidePitch twin = WidePitch::create(RATE, linear(24.0f, 36.0f));
    source.set(69, 440.0, 0.0, true);
    source.set(72, 523.25, 0.3, true);
    for (int i = 0; i < 100; ++i) {
        source.frequency(0.01 * i, 0.0);
    }
    {
        // Counts only the copy: it must fill the glide that the twin already owns.
        base_core::testing::CountAllocations counter;
        twin.copy_checkpoint_from(source);
        EXPECT_EQ(counter.counts().allocations + counter.counts().frees, 0u);
    }
    EXPECT_EQ(*twin.glide, *source.glide);
    for (int i = 0; i < 1000; ++i) {
        const double a = std::sin(0.01 * i);
        EXPECT_EQ(std::bit_cast<uint64_t>(twin.frequency(a, 0.25).hz),
                  std::bit_cast<uint64_t>(source.frequency(a, 0.25).hz));
    }
}

// The glide is neither created nor dropped by a copy, so both directions must end the program.
TEST(WidePitchDeathTest, UnlikeTopologiesDoNotCopy) {
    WidePitch with = WidePitch::create(RATE, linear(24.0f, 36.0f));
    WidePitch without = WidePitch::create(RATE, {3, 0.0f, 0.0f, 0});
    EXPECT_DEATH(with.copy_checkpoint_from(without),
                 "one pitch topology owns the cold checkpoint shape");
    EXPECT_DEATH(without.copy_checkpoint_from(with),
                 "one pitch topology owns the cold checkpoint shape");
}

TEST(WidePitch, FrameWorkNeverAllocates) {
    WidePitch pitch = WidePitch::create(RATE, linear(24.0f, 36.0f));
    // Starts after create(), so building the glide is not counted.
    base_core::testing::CountAllocations counter;
    pitch.set(69, 440.0, 0.0, true);
    pitch.set(76, 660.0, 0.0, true);
    for (int i = 0; i < 64; ++i) {
        pitch.frequency(0.0, 0.0);
    }
    pitch.set_glide({2, 80.0f, 120.0f, ALWAYS});
    pitch.reset();
    EXPECT_EQ(counter.counts().allocations + counter.counts().frees, 0u);
}

// The result is dereferenced at once, so the mode must be one that builds a glide; the tests pass
// tags 0 and 1.
VoiceGlide mono(CompiledVoiceMode mode) {
    return *build_voice_glide(mode.tag, mode.rise, mode.fall, mode.configuration, RATE);
}

// start() sets a target of 12 * log2(hz / 440) + bend and step() moves one frame towards it: 220
// Hz with a bend of 0.5 gives -12 + 0.5 = -11.5. Overlap is the last argument of start().
TEST(MonoGlide, NotesAimTheSlewInSemitonesFrom440) {
    VoiceGlide glide = mono(linear(24.0f, 36.0f, OVERLAP_ONLY));
    mono_glide::start(glide, 220.0, 0.5, true); // the first note jumps
    EXPECT_EQ(glide.target, 0.5 - 12.0);
    EXPECT_EQ(mono_glide::step(glide), 0.5 - 12.0);
    EXPECT_EQ(glide.initialised, 1);

    mono_glide::start(glide, 440.0, 0.0, true); // overlapping: glides up at 24 st/s
    EXPECT_EQ(glide.overlap, 1);
    EXPECT_EQ(mono_glide::step(glide), 0.5 - 12.0 + 24.0 / 48000.0);
    mono_glide::start(glide, 880.0, 0.0, false); // detached under overlap-only: jumps
    EXPECT_EQ(mono_glide::step(glide), 12.0);

    // Out of range frequencies and bends leave the glide as it is.
    for (const auto& [hz, bend] :
         {std::pair{0.0, 0.0}, std::pair{2e6, 0.0}, std::pair{double{NAN}, 0.0},
          std::pair{440.0, 96.5}, std::pair{440.0, double{NAN}}}) {
        // True is passed, yet overlap stays 0 from the detached note, so a refused call changes
        // neither field. A bend of 96.5 is refused here, where WidePitch::set clamps instead.
        mono_glide::start(glide, hz, bend, true);
        EXPECT_EQ(glide.target, 12.0);
        EXPECT_EQ(glide.overlap, 0);
    }

    VoiceGlide off = mono({0, 24.0f, 36.0f, ALWAYS});
    mono_glide::start(off, 440.0, 0.0, true);
    mono_glide::start(off, 880.0, 0.0, true);
    EXPECT_EQ(mono_glide::step(off), 12.0); // off: every frame at the target
}

// Changes are made while the slew runs from 0 to 12 semitones. A refused setting leaves rate and
// mode alone; an accepted one acts on the next step, without moving the current value.
TEST(MonoGlide, SettingsAndReset) {
    VoiceGlide glide = mono(linear(24.0f, 36.0f));
    mono_glide::start(glide, 440.0, 0.0, true);
    mono_glide::start(glide, 880.0, 0.0, true);
    mono_glide::set(glide, linear(-1.0f, 36.0f));
    EXPECT_EQ(glide.rise, 24.0f);
    mono_glide::set(glide, linear(48.0f, 36.0f));
    EXPECT_EQ(glide.rise, 48.0f);
    EXPECT_EQ(mono_glide::step(glide), 48.0 / 48000.0);
    mono_glide::set(glide, {2, 0.001f, 1.0f, ALWAYS}); // below 0.01 ms: ignored
    EXPECT_EQ(glide.mode, 1u);
    mono_glide::set(glide, {2, 10.0f, 20.0f, ALWAYS});
    EXPECT_EQ(glide.mode, 2u);
    EXPECT_EQ(glide.slew.mode, SlewLaw::Exponential);
    const double before = glide.slew.value;
    EXPECT_GT(mono_glide::step(glide), before); // continues from where it was
    mono_glide::reset(glide);
    EXPECT_EQ(glide.slew.value, 0.0);
    EXPECT_EQ(glide.target, 0.0);
    // With this cleared the next note jumps instead of gliding from 0.
    EXPECT_EQ(glide.initialised, 0);
    EXPECT_EQ(glide.overlap, 0);
}

TEST(MonoGlide, FrequencyUsesTheVoiceCache) {
    ModularVoice voice;
    EXPECT_EQ(mono_glide::frequency(voice, 12.0), 880.0f);
    EXPECT_EQ(mono_glide::frequency(voice, -0.25),
              static_cast<float>(440.0 * std::exp2(-0.25 / 12.0)));
    // Overwrites the cached result so that a repeated offset shows whether it is read back or
    // computed again.
    voice.frequency_cache_value = 1.0f;
    EXPECT_EQ(mono_glide::frequency(voice, -0.25), 1.0f);
    EXPECT_EQ(mono_glide::frequency(voice, NAN), 440.0f);
    EXPECT_EQ(mono_glide::frequency(voice, 1000.0), 1000000.0f);
    // Starts before mono(), so building the glide must not allocate either.
    base_core::testing::CountAllocations counter;
    VoiceGlide glide = mono(linear(24.0f, 36.0f));
    mono_glide::start(glide, 440.0, 0.0, true);
    mono_glide::frequency(voice, mono_glide::step(glide));
    mono_glide::set(glide, linear(1.0f, 1.0f));
    mono_glide::reset(glide);
    EXPECT_EQ(counter.counts().allocations + counter.counts().frees, 0u);
}

} // namespace

} // namespace modular_pitch_test
