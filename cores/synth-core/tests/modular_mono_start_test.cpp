// The monophonic note start of a modular voice on its legato path, the glide setting and the
// precise pitch update, on voices assembled by hand around a key table.
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/runtime/pitch_start.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace modular_mono_start_test {

namespace {

using synth_core::modular::runtime::build_voice_glide;
using synth_core::modular::runtime::ModularVoice;
using synth_core::modular::runtime::VoiceGlide;
using synth_core::modular::runtime::WideCarrier;
using synth_core::modular::runtime::WidePitch;
using synth_core::modular::storage::CompiledVoiceMode;
using synth_core::modular::storage::ModularProgram;
using Program = dsp_core::memory::Shared<ModularProgram>;

// Checks what start_mono_note, set_glide and set_pitch_hz leave behind in a ModularVoice, with no
// engine around it. Each test takes a voice from sounding_voice, already holding key 57 with its
// gate open, makes one or more calls and reads the fields back. Such a voice carries its pitch
// either in a binary32 VoiceGlide or in the WidePitch of a wide carrier, so several tests loop
// over both and expect the same musical result. The flag bits below are combined into the last
// argument of start_mono_note.
constexpr uint32_t LEGATO = 1u;
constexpr uint32_t OVERLAP = 1u << 8;
constexpr uint32_t KEEP_VELOCITY = 1u << 16;
constexpr CompiledVoiceMode LINEAR{1, 24.0f, 36.0f, 0x00010001}; // overlap only

// Key 69 makes the exponent zero and gives exactly 440 Hz, and key 57 gives exactly 220 Hz, so the
// tests can compare these with EXPECT_EQ.
double tempered(int key) {
    return 440.0 * std::exp2((key - 69) / 12.0);
}

Program key_table_program() {
    ModularProgram program;
    for (int key = 0; key < 128; ++key) {
        program.key_frequencies[static_cast<std::size_t>(key)] = tempered(key);
    }
    program.key_frequencies[61] = 0.0; // unmapped
    // The second kind of unusable entry: NaN fails every ordered comparison, so a guard that only
    // asks for hz <= 0 would let it through.
    program.key_frequencies[62] = std::numeric_limits<double>::quiet_NaN();
    program.compiled_voice_mode = LINEAR;
    return Program::create(std::nullopt, std::move(program));
}

// A sounding monophonic voice: the binary32 glide, or the precise pitch of a wide carrier.
ModularVoice sounding_voice(bool wide) {
    ModularVoice voice;
    voice.program = key_table_program();
    if (wide) {
        voice.wide_carrier = std::make_unique<WideCarrier>();
        voice.wide_carrier->pitch = WidePitch::create(48000.0f, LINEAR);
        // Set as a detached note, so the pitch rests on 220 Hz and no glide is under way when a
        // test begins.
        voice.wide_carrier->pitch.set(57, tempered(57), 0.0, false);
    } else {
        voice.glide = std::make_unique<VoiceGlide>(*build_voice_glide(
            LINEAR.tag, LINEAR.rise, LINEAR.fall, LINEAR.configuration, 48000.0f));
        // The glide counts in semitones from 440 Hz, so key 57 rests at -12.
        synth_core::modular::runtime::mono_glide::start(*voice.glide, tempered(57), 0.0, false);
    }
    // The remaining fields get values that a start would replace, so a test can tell an accepted
    // start (serial 8) from a refused one (serial still 7, velocity still 0.25).
    voice.key_frequency = tempered(57);
    voice.pitch = 57.0f;
    voice.velocity = 0.25f;
    voice.sounded = true;
    voice.gate = true;
    voice.note_serial = 7;
    voice.envelope.gate_on();
    return voice;
}

TEST(MonoStart, LegatoContinuesTheNoteWithNewPitch) {
    struct Case {
        float bend;
        float velocity;
        uint32_t flags;
        float pitch;
        double bend_semitones;
        float expected_velocity;
    };
    // Bend arrives in cents and is stored in semitones: 50 cents on key 69 gives pitch 69.5, 12000
    // is cut to 9600 and gives 69 + 96 = 165, and NaN counts as no bend. Velocity is limited to
    // 0..1 with NaN read as 0, but KEEP_VELOCITY keeps the sounding note's 0.25 and ignores the
    // 0.75 passed in.
    const Case cases[] = {
        {50.0f, 0.75f, LEGATO | OVERLAP | KEEP_VELOCITY, 69.5f, 0.5, 0.25f},
        {50.0f, 0.75f, LEGATO | OVERLAP, 69.5f, 0.5, 0.75f},
        {12000.0f, 1.5f, LEGATO, 165.0f, 96.0, 1.0f},
        {NAN, NAN, LEGATO | OVERLAP, 69.0f, 0.0, 0.0f},
        {-9600.0f, -1.0f, LEGATO, -27.0f, -96.0, 0.0f},
    };
    for (const Case& c : cases) {
        ModularVoice voice = sounding_voice(false);
        // Has to be a copy: a reference would compare the envelope with itself after the start.
        const auto envelope = voice.envelope;
        voice.start_mono_note(69, c.bend, c.velocity, std::array{2.0f, 0.5f, 0.0f, 0.0f}, c.flags);
        EXPECT_EQ(voice.pitch, c.pitch) << c.bend;
        EXPECT_EQ(voice.bend, c.bend_semitones);
        EXPECT_EQ(voice.velocity, c.expected_velocity) << c.flags;
        EXPECT_EQ(voice.key_frequency, 440.0);
        EXPECT_FALSE(voice.sounded);
        EXPECT_EQ(voice.note_serial, 8u);
        EXPECT_TRUE(voice.note_serial_valid);
        // The snapshot reaches the performance signals.
        EXPECT_TRUE(voice.performance.started);
        EXPECT_EQ(voice.performance.expression[0].target, 2.0);
        // The envelope keeps running: no restart.
        EXPECT_EQ(voice.envelope.stage(), envelope.stage());
        EXPECT_TRUE(voice.gate);
        // The glide aims at the new key plus bend, relative to 440 Hz; a bend past 96 st is
        // clamped by the cents first.
        EXPECT_EQ(voice.glide->target, c.bend_semitones);
        // Overlap comes from its own flag, not from legato: the third and fifth cases are legato
        // and still count as detached.
        EXPECT_EQ(voice.glide->overlap, (c.flags & OVERLAP) != 0 ? 1 : 0);
    }
}

// Both voices go from key 57 to key 69 and differ only in the OVERLAP flag, so legato alone must
// not cause a glide under this setting.
TEST(MonoStart, OverlapOnlyGlidesOverlappingNotesAndJumpsDetachedOnes) {
    for (const bool wide : {false, true}) {
        ModularVoice overlapping = sounding_voice(wide);
        ModularVoice detached = sounding_voice(wide);
        overlapping.start_mono_note(69, 0.0f, 0.5f, std::nullopt, LEGATO | OVERLAP);
        detached.start_mono_note(69, 0.0f, 0.5f, std::nullopt, LEGATO);
        if (wide) {
            WidePitch& moving = overlapping.wide_carrier->pitch;
            // The record takes the new key at once; the glide holds the 12 semitones still to
            // travel, and frequency() brings the two together.
            EXPECT_EQ(moving.frequency_hz, 440.0);
            EXPECT_EQ(moving.pitch, 69.0);
            EXPECT_EQ(moving.glide->request, 1);
            EXPECT_NEAR(moving.glide->distance, 12.0, 1e-12);
            // One sample at 24 semitones per second and 48000 Hz is 24 / 48000 = 0.0005 semitones,
            // so the first reading lies that far above key 57.
            EXPECT_NEAR(moving.frequency(0.0, 0.0).hz, tempered(57) * std::exp2(0.0005 / 12.0),
                        1e-9);
            EXPECT_EQ(detached.wide_carrier->pitch.frequency(0.0, 0.0).hz, 440.0);
        } else {
            using synth_core::modular::runtime::mono_glide::step;
            EXPECT_EQ(step(*overlapping.glide), -12.0 + 24.0 / 48000.0);
            EXPECT_EQ(step(*detached.glide), 0.0);
        }
    }
}

TEST(MonoStart, SerialWrapClearsItsValidFlag) {
    ModularVoice voice = sounding_voice(false);
    // The largest serial, so the next increment wraps to 0.
    voice.note_serial = ~uint64_t{0};
    voice.start_mono_note(60, 0.0f, 0.5f, std::nullopt, LEGATO);
    EXPECT_EQ(voice.note_serial, 0u);
    EXPECT_FALSE(voice.note_serial_valid);
    voice.start_mono_note(64, 0.0f, 0.5f, std::nullopt, LEGATO);
    EXPECT_EQ(voice.note_serial, 1u);
    // The flag does not recover with the next note, because after a wrap the serials repeat
    // numbers that were already counted through.
    EXPECT_FALSE(voice.note_serial_valid);
}

// A held key that a new key table no longer maps reaches the start on the audio thread: the
// voice stays as it was instead of stopping the process.
TEST(MonoStart, UnmappedKeyLeavesTheVoiceUntouched) {
    for (const bool wide : {false, true}) {
        for (const uint8_t key : {uint8_t{61}, uint8_t{62}}) {
            // Refusal must not depend on the path taken, so each key is tried with and without
            // legato.
            for (const uint32_t flags : {LEGATO | OVERLAP, OVERLAP}) {
                ModularVoice voice = sounding_voice(wide);
                voice.start_mono_note(key, 30.0f, 0.9f, std::nullopt, flags);
                EXPECT_EQ(voice.note_serial, 7u);
                EXPECT_TRUE(voice.sounded);
                EXPECT_EQ(voice.pitch, 57.0f);
                EXPECT_EQ(voice.velocity, 0.25f);
                EXPECT_EQ(voice.key_frequency, tempered(57));
                EXPECT_FALSE(voice.performance.started);
                if (wide) {
                    EXPECT_EQ(voice.wide_carrier->pitch.frequency_hz, tempered(57));
                } else {
                    // Still key 57; neither the refused key nor its bend of 30 cents may reach the
                    // target.
                    EXPECT_EQ(voice.glide->target, -12.0);
                }
            }
        }
    }
}

TEST(MonoStart, SetGlideReachesBothGlidesAndIgnoresInvalidSettings) {
    for (const bool wide : {false, true}) {
        ModularVoice voice = sounding_voice(wide);
        // A negative rate makes the setting invalid, whereas the 0.0 in the next call is accepted
        // and stored as it is.
        voice.set_glide({1, -1.0f, 36.0f, 0x00010001});
        voice.set_glide({1, 0.0f, 12.0f, 0x00000001});
        if (wide) {
            const CompiledVoiceMode expected{1, 0.0f, 12.0f, 0x00000001};
            EXPECT_EQ(voice.wide_carrier->pitch.glide->setting, expected);
            // The rate lives in both the setting and the running slew, and a change has to reach
            // both.
            EXPECT_EQ(voice.wide_carrier->pitch.glide->slew.rise, 0.0f);
        } else {
            EXPECT_EQ(voice.glide->mode, 1u);
            EXPECT_EQ(voice.glide->rise, 0.0f);
            EXPECT_EQ(voice.glide->fall, 12.0f);
            EXPECT_EQ(voice.glide->configuration, 0x00000001u);
            EXPECT_EQ(voice.glide->slew.fall, 12.0f);
        }
    }
    ModularVoice plain; // neither glide: nothing happens
    plain.set_glide({1, 1.0f, 1.0f, 0});
    // Both setters have to cope with null pointers and must not create a glide or a carrier on
    // demand.
    plain.set_pitch_hz(60, 261.0, 0.0, true);
    EXPECT_EQ(plain.glide, nullptr);
    EXPECT_EQ(plain.wide_carrier, nullptr);
}

TEST(MonoStart, SetPitchHzSanitisesIntoThePreciseRecord) {
    ModularVoice voice = sounding_voice(true);
    // Key 200 is held to 127, 0 Hz is replaced by 440 Hz and the bend of 120 is cut to 96
    // semitones, so the pitch becomes 127 + 96 = 223.
    voice.set_pitch_hz(200, 0.0, 120.0, false);
    const WidePitch& pitch = voice.wide_carrier->pitch;
    EXPECT_EQ(pitch.frequency_hz, 440.0);
    EXPECT_EQ(pitch.bend, 96.0);
    EXPECT_EQ(pitch.pitch, 223.0);
    EXPECT_EQ(pitch.glide->at_target, 1); // detached under overlap only: a jump
}

TEST(MonoStart, LegatoStartsAndGlideChangesNeverAllocate) {
    for (const bool wide : {false, true}) {
        ModularVoice voice = sounding_voice(wide);
        const std::optional<std::array<float, 4>> snapshot = std::array{1.0f, 0.5f, 0.5f, 0.0f};
        // Counting starts once the voice and the snapshot exist, which keeps their own allocations
        // out of the total.
        base_core::testing::CountAllocations counter;
        voice.start_mono_note(69, 10.0f, 0.5f, snapshot, LEGATO | OVERLAP);
        voice.set_glide({2, 10.0f, 10.0f, 0x00010001});
        voice.set_pitch_hz(70, 466.0, 0.0, true);
        voice.start_mono_note(57, 0.0f, 0.5f, std::nullopt, LEGATO);
        // Frees count as well, since swapping in a new glide object would also release the old
        // one.
        EXPECT_EQ(counter.counts().allocations + counter.counts().frees, 0u);
    }
}

} // namespace

} // namespace modular_mono_start_test
