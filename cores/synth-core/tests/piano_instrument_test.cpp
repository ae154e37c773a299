// The piano without a bank (its modelled voices, the default sound of every offline render)
// and with a resident bank, through the instrument interface; the factory's piano.
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/testing/audio_fixture.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/piano/piano_instrument.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "base_core/testing/python_check.hpp"
#include "base_core/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace piano_instrument_test {

using namespace synth_core::instruments::piano;
using synth_core::instrument::InstrumentParameters;
using synth_core::testing::AudioFixture;
using synth_core::testing::AudioFixtureFormat;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// An empty PianoBank makes the instrument use its modelled voices, so these tests need no sample
// files. The defaults are the preset settings and voice count; tests change only what they are
// about.
std::unique_ptr<PianoInstrument> modelled_piano(float rate = 48000.0f,
                                                PianoSettings settings = PIANO_PRESET,
                                                uint64_t voices = PRESET_VOICES) {
    auto piano = PianoInstrument::create(rate, PianoBank{}, voices, settings);
    EXPECT_TRUE(piano.has_value());
    return std::move(*piano);
}

struct Stereo {
    std::vector<float> left, right;
};

// `frames` frames rendered in blocks of 256, as the engine calls.
Stereo render(synth_core::instrument::Instrument& piano, std::size_t frames) {
    // The buffers start at zero because a silent piano leaves them untouched; whatever is non-zero
    // afterwards came from the piano.
    Stereo out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    for (std::size_t at = 0; at < frames; at += 256) {
        // The last block takes what is left: 24000 frames are 93 blocks of 256 and one of 192.
        const std::size_t n = std::min<std::size_t>(256, frames - at);
        piano.render(std::span(out.left).subspan(at, n), std::span(out.right).subspan(at, n));
    }
    return out;
}

// Gives the largest magnitude from index `from` on, or 0 when there is nothing there. A NaN sample
// is passed over, since std::max keeps its first argument when the comparison is false; tests that
// must exclude NaN call all_finite as well.
float peak(const std::vector<float>& samples, std::size_t from = 0) {
    float result = 0.0f;
    for (std::size_t i = from; i < samples.size(); ++i) {
        result = std::max(result, std::abs(samples[i]));
    }
    return result;
}

bool all_finite(const Stereo& s) {
    return std::all_of(s.left.begin(), s.left.end(), [](float v) { return std::isfinite(v); }) &&
           std::all_of(s.right.begin(), s.right.end(), [](float v) { return std::isfinite(v); });
}

// Puts the two channels into the left, right order that the stereo fixture file takes. Both sides
// must have the same length, as render makes them.
std::vector<float> interleaved(const Stereo& s) {
    std::vector<float> out;
    out.reserve(s.left.size() * 2);
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        out.push_back(s.left[i]);
        out.push_back(s.right[i]);
    }
    return out;
}

// The number of voices in the pool that sound, and of those that are releasing.
std::pair<int, int> sounding_and_releasing(const PianoInstrument& piano) {
    int sounding = 0, releasing = 0;
    for (const SampledPianoVoice& voice : piano.voices().voices()) {
        sounding += voice.sounding() ? 1 : 0;
        // A voice counts as releasing only while it still sounds, so the second number cannot
        // exceed the first.
        releasing += voice.sounding() && voice.releasing() ? 1 : 0;
    }
    return {sounding, releasing};
}

} // namespace

// Follows one note through its life: struck, held, let go, silent. note_off does not end the voice
// but starts its release, so the piano becomes silent only after more frames have been rendered.
TEST(ModelledPiano, ANoteSoundsAndFallsSilentAfterItsRelease) {
    auto piano = modelled_piano();
    EXPECT_TRUE(piano->is_silent());
    EXPECT_TRUE(piano->retrigger_reuses_voice());
    EXPECT_FALSE(piano->has_native_sustain());
    EXPECT_EQ(piano->latency(), 0.0f);
    piano->note_on(60, 0.0f, 1.0f);
    EXPECT_EQ(piano->active_voice_count(), 1u);
    EXPECT_TRUE(piano->is_key_active(60));
    const Stereo held = render(*piano, 24000);
    EXPECT_TRUE(all_finite(held));
    // The wide bounds only tell a sound at a sensible level from silence and from a runaway sum;
    // pitch and envelope are measured in SoundsAsAPianoShould.
    EXPECT_GT(peak(held.left), 0.05f);
    EXPECT_LT(peak(held.left), 1.5f);
    piano->note_off(60);
    // Checked before anything else is rendered: the voice is already releasing but must still
    // sound, or the note would be cut off.
    EXPECT_EQ(sounding_and_releasing(*piano), std::make_pair(1, 1));
    // Three seconds leave the release ample time to end by itself. No stop_all or reset helps it.
    Stereo tail = render(*piano, 48000 * 3);
    EXPECT_TRUE(piano->is_silent());
    EXPECT_FALSE(piano->is_key_active(60));
    EXPECT_TRUE(all_finite(tail));
    // Silent for good: nothing more is added.
    const Stereo after = render(*piano, 1024);
    EXPECT_EQ(peak(after.left), 0.0f);
    EXPECT_EQ(peak(after.right), 0.0f);
}

TEST(ModelledPiano, NoteOnEdgeCases) {
    auto piano = modelled_piano();
    // Velocity 0.003 rounds to byte 0: a note-off.
    piano->note_on(60, 0.0f, 1.0f);
    // 0.003 x 127 = 0.38, which rounds to 0. The voice struck just before is therefore released
    // and no second one starts.
    piano->note_on(60, 0.0f, 0.003f);
    EXPECT_EQ(sounding_and_releasing(*piano), std::make_pair(1, 1));
    // Key 200 plays 127.
    piano->note_on(200, 0.0f, 0.8f);
    EXPECT_TRUE(piano->is_key_active(127));
    // The pool's own key list must hold the limited key as well; otherwise a later note-off for
    // that key might not find its voice.
    const auto& keys = piano->voices().keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), 127), keys.end());
    // 20 restrikes of one key reuse its voice and stay bounded: each partial at most its
    // ceiling 1.35 / n^1.05.
    auto restruck = modelled_piano();
    float loudest = 0.0f;
    for (int strike = 0; strike < 20; ++strike) {
        // The strikes are 512 frames apart, about 10.7 ms, so a partial has little time to decay
        // before it is struck again. Levels that simply added up would pass the bound long before
        // the twentieth strike.
        restruck->note_on(48, 0.0f, 1.0f);
        loudest = std::max(loudest, peak(render(*restruck, 512).left));
    }
    EXPECT_EQ(restruck->active_voice_count(), 1u);
    EXPECT_LT(loudest, 3.0f);
    for (const SampledPianoVoice& voice : restruck->voices().voices()) {
        // modelled() can give a null pointer, and pool voices that never played have no level to
        // check, so both are skipped.
        if (const ModelledPianoVoice* modelled = voice.modelled(); modelled && modelled->active()) {
            for (std::size_t i = 0; i < ModelledPianoVoice::PARTIALS; ++i) {
                // Partials are indexed from 0 but numbered from 1. The ceiling is 1.35 for the
                // first and 1.35 / 2^1.05 = 0.652 for the second. The comparison allows equality
                // because restrikes may reach the ceiling.
                const float n = static_cast<float>(i + 1);
                EXPECT_LE(modelled->partial_level(i), 1.35f / std::pow(n, 1.05f));
            }
        }
    }
}

TEST(ModelledPiano, HighKeysKeepOnlyPartialsBelowTheBand) {
    // At 8000 Hz every partial of key 108 (4186 Hz) is above 0.47 x 8000: only the hammer
    // noise sounds, and then nothing.
    auto low_rate = modelled_piano(8000.0f);
    low_rate->note_on(108, 0.0f, 1.0f);
    const Stereo burst = render(*low_rate, 200);
    EXPECT_GT(peak(burst.left), 0.0f);
    EXPECT_TRUE(low_rate->is_silent());
    // From frame 64 on, which is 8 ms at this rate, the samples must be exactly zero, not merely
    // quiet.
    EXPECT_EQ(peak(burst.left, 64), 0.0f);
    // At 48000 Hz key 127 keeps its first partial only.
    auto high = modelled_piano();
    // The limit is now 0.47 x 48000 = 22560 Hz. The first partial, near 12544 Hz, is below it and
    // the second, at about twice that, is above; at this rate it would fold back as a false tone.
    high->note_on(127, 0.0f, 1.0f);
    const SampledPianoVoice* voice = nullptr;
    for (const SampledPianoVoice& v : high->voices().voices()) {
        // Only one note was played, so the loop ends with the one sounding voice. The assertion
        // after it guards the pointer in case none sounds.
        voice = v.sounding() ? &v : voice;
    }
    ASSERT_NE(voice, nullptr);
    EXPECT_FALSE(voice->modelled()->partial_silent(0));
    for (std::size_t i = 1; i < ModelledPianoVoice::PARTIALS; ++i) {
        EXPECT_TRUE(voice->modelled()->partial_silent(i)) << i;
    }
}

// 3 ms are 144 frames at 48000 Hz. stop_all has to end held notes in that time without cutting
// them off at once.
TEST(ModelledPiano, StopAllIsSilentWithinThreeMilliseconds) {
    auto piano = modelled_piano();
    for (uint8_t key : {36, 48, 60, 64, 67, 72}) {
        piano->note_on(key, 0.0f, 0.9f);
    }
    // With the pedal down, an ordinary note-off might leave the notes ringing; stop_all must lift
    // the pedal too, or later notes would be held by it.
    piano->set_sustain(true);
    const Stereo playing = render(*piano, 4800);
    // The level is taken from the last 480 frames, 10 ms, because the strike at the start is
    // louder and would make the limit below too generous.
    const float level = peak(playing.left, 4800 - 480);
    piano->stop_all();
    EXPECT_FALSE(piano->pedal_down());
    const Stereo fade = render(*piano, 144);
    // Some sound within the fade shows that it is a fade and not a hard cut.
    EXPECT_GT(peak(fade.left), 0.0f);
    // The fade falls 60 dB in 144 frames: what follows is at most a thousandth of the
    // level. (In binary32 the gain reaches 0.001 one frame late: that frame ends the voices.)
    const Stereo after = render(*piano, 256);
    // The factor is a little above 0.001 to leave room for rounding. Only frame 0 may still carry
    // sound; the next check starts at index 1 and demands exact zeros.
    EXPECT_LT(peak(after.left), level * 0.0011f);
    EXPECT_EQ(peak(after.left, 1), 0.0f);
    EXPECT_TRUE(piano->is_silent());
}

// The modelled voice as a listener hears it: written to WAV files and measured with numpy.
TEST(ModelledPiano, SoundsAsAPianoShould) {
    if (!base_core::testing::python_imports("numpy, scipy.io.wavfile")) {
        GTEST_SKIP() << "numpy and scipy are not installed";
    }
    base_core::testing::TemporaryFolder folder;
    // Middle C held for a second, then let go; key 127 held.
    auto piano = modelled_piano();
    piano->note_on(60, 0.0f, 0.8f);
    Stereo middle = render(*piano, 48000);
    piano->note_off(60);
    const Stereo released = render(*piano, 48000);
    // The release is appended to the held part, so the note-off falls exactly at frame 48000 of
    // the file. The script's envelope and click checks use that number.
    middle.left.insert(middle.left.end(), released.left.begin(), released.left.end());
    middle.right.insert(middle.right.end(), released.right.begin(), released.right.end());
    auto top = modelled_piano();
    top->note_on(127, 0.0f, 1.0f);
    const Stereo high = render(*top, 24000);
    synth_core::testing::write_audio_fixture(
        folder / "c4.wav",
        AudioFixture{AudioFixtureFormat::WavFloat, 48000, 2, interleaved(middle)});
    synth_core::testing::write_audio_fixture(
        folder / "g9.wav", AudioFixture{AudioFixtureFormat::WavFloat, 48000, 2, interleaved(high)});
    // The first argument is the middle C file, the second that of key 127. Failures are collected,
    // so one run reports them all and the exit status is 1. A window has 960 frames: windows 0 to
    // 49 are the held second, and window (48000 + 38400) / 960 = 90 starts 0.8 s after the
    // note-off. For key 127 the first 2400 frames, 50 ms, are dropped to keep the hammer noise out
    // of the spectrum.
    const std::string script = R"(
import sys
import numpy as np
from scipy.io import wavfile

def read(name):
    rate, data = wavfile.read(name)
    assert rate == 48000, rate
    return data.astype(np.float64)

def spectrum(x, rate):
    window = np.blackman(len(x))
    magnitude = np.abs(np.fft.rfft(x * window))
    return np.fft.rfftfreq(len(x), 1.0 / rate), magnitude

def db(x):
    return 20 * np.log10(max(x, 1e-20))

failures = []
c4 = read(sys.argv[1])
mono = c4.mean(axis=1)
# Pitch: the strongest line of the held part is middle C.
freqs, mag = spectrum(mono[4800:36000], 48000)
f0 = freqs[np.argmax(mag)]
if abs(f0 - 261.63) > 261.63 * 0.01:
    failures.append('middle C sounds at %.2f Hz' % f0)
# The second and third harmonics are there, a little sharp (string stiffness).
for n in (2, 3):
    band = (freqs > n * 261.63 * 0.99) & (freqs < n * 261.63 * 1.02)
    if db(mag[band].max()) < db(mag.max()) - 40:
        failures.append('harmonic %d is missing' % n)
# Envelope: 20 ms windows after the strike never grow by more than 0.5 dB while the key is
# held, and the release falls by 60 dB within 0.8 s of the note-off.
win = 960
rms = [np.sqrt(np.mean(mono[i:i + win] ** 2)) for i in range(0, len(mono) - win, win)]
for k in range(2, 48000 // win - 1):
    if db(rms[k + 1]) > db(rms[k]) + 0.5:
        failures.append('the held note swells at %.2f s' % (k * win / 48000))
        break
if db(rms[(48000 + 38400) // win]) > db(max(rms)) - 60:
    failures.append('the release is too slow')
# No click where the key is let go: the step there is like the steps before it.
steps = np.abs(np.diff(mono))
if steps[47990:48010].max() > 1.5 * steps[47000:47990].max():
    failures.append('the note-off clicks')
# Key 127: one spectral line near 12544 Hz once the hammer noise has ended, nothing folded.
g9 = read(sys.argv[2]).mean(axis=1)[2400:]
freqs, mag = spectrum(g9, 48000)
line = freqs[np.argmax(mag)]
if abs(line - 12544) > 12544 * 0.005:
    failures.append('key 127 sounds at %.1f Hz' % line)
others = mag[np.abs(freqs - line) > 200]
if db(others.max()) > db(mag.max()) - 60:
    failures.append('key 127 has another line at %.1f Hz' % freqs[np.abs(freqs - line) > 200][np.argmax(others)])
print('\n'.join(failures) if failures else 'ok')
sys.exit(1 if failures else 0)
)";
    const auto run = base_core::testing::run_python(
        folder.path(), script, {(folder / "c4.wav").string(), (folder / "g9.wav").string()});
    // The script's output is added to the failure message, since it holds the measured values.
    EXPECT_EQ(run.status, 0) << run.output;
}

// Covers the output gain while it moves: it must advance by frames and not by blocks, go on when
// nothing sounds, and jump to its setting on reset.
TEST(PianoInstrument, BlocksAndGainGlide) {
    PianoSettings settings = PIANO_PRESET;
    // Both pianos start with the preset gain and get the new one only after their notes, so the
    // render below takes place during the glide.
    auto whole = modelled_piano(48000.0f, settings);
    auto chunked = modelled_piano(48000.0f, settings);
    settings.gain = 2.5f;
    for (auto* piano : {whole.get(), chunked.get()}) {
        piano->note_on(60, 0.0f, 0.7f);
        piano->note_on(67, 10.0f, 0.5f);
        piano->set_parameters(settings.to_parameters()); // the gain glides over 15 ms
    }
    std::vector<float> left(1000, 0.0f), right(1000, 0.0f);
    whole->render(left, right);
    std::vector<float> chunk_left(1000, 0.0f), chunk_right(1000, 0.0f);
    std::size_t at = 0;
    // The four blocks add up to 1000 frames, the same span that the other piano renders in one
    // call.
    for (std::size_t n : {256, 256, 256, 232}) {
        chunked->render(std::span(chunk_left).subspan(at, n),
                        std::span(chunk_right).subspan(at, n));
        at += n;
    }
    // Exact equality is asked for, not closeness: a gain worked out once for each block would
    // differ at the block borders.
    EXPECT_EQ(left, chunk_left);
    EXPECT_EQ(right, chunk_right);
    // Equal output alone would not show that the gain state also matches for the next call.
    EXPECT_EQ(whole->output_gain(), chunked->output_gain());
    // After 1000 frames, about 20.8 ms, the gain has left its start but not reached 2.5, which
    // proves that the comparison above really covered a glide.
    EXPECT_GT(whole->output_gain().current, 0.96f);
    EXPECT_LT(whole->output_gain().current, 2.5f);

    // Unequal buffers: the shorter length is rendered into both.
    std::vector<float> longer(100, 0.0f), shorter(50, 0.0f);
    // The notes struck at the start still sound, so the first 50 frames of both buffers get audio.
    // The other 50 frames of the longer buffer must stay at zero.
    whole->render(longer, shorter);
    EXPECT_NE(peak(shorter), 0.0f);
    EXPECT_TRUE(std::all_of(longer.begin() + 50, longer.end(), [](float v) { return v == 0.0f; }));

    // A silent piano leaves the buffers alone, yet its gain reaches the new target.
    auto silent = modelled_piano();
    settings.gain = 3.0f;
    silent->set_parameters(settings.to_parameters());
    // A constant other than zero shows two things at once: a silent piano neither clears the
    // buffers nor scales what another sound has left there.
    std::vector<float> untouched(48000, 0.25f), untouched_right(48000, 0.25f);
    silent->render(untouched, untouched_right);
    EXPECT_TRUE(
        std::all_of(untouched.begin(), untouched.end(), [](float v) { return v == 0.25f; }));
    // The gain moves during silence, so a note played later starts at the new setting instead of
    // gliding to it.
    EXPECT_NEAR(silent->output_gain().current, 3.0f, 1e-5f);

    // reset: silent at once, the bookkeeping as built, the gain at its setting.
    whole->set_sustain(true);
    whole->reset();
    EXPECT_TRUE(whole->is_silent());
    EXPECT_FALSE(whole->pedal_down());
    EXPECT_EQ(whole->voices().age_counter(), 0u);
    // This piano's setting is still 2.5; the 3.0 went to the silent one. reset ends the glide by
    // putting current and target on that setting.
    EXPECT_EQ(whole->output_gain().current, 2.5f);
    EXPECT_EQ(whole->output_gain().target, 2.5f);
}

TEST(PianoInstrument, ASettledGainKeepsEachSideInAnyBlocks) {
    // Keys far from the middle sound more on one side: with the gain settled, blocks that end
    // inside and at the ends of groups of four frames give the one-block render, sides apart.
    auto whole = modelled_piano();
    auto blocked = modelled_piano();
    // A gain at rest is the precondition of this test; the case of a moving gain is covered by
    // BlocksAndGainGlide.
    ASSERT_TRUE(whole->output_gain().at_rest());
    for (auto* piano : {whole.get(), blocked.get()}) {
        piano->note_on(36, 0.0f, 0.8f);
        piano->note_on(90, 0.0f, 0.6f);
    }
    const Stereo one = render(*whole, 2000);
    Stereo parts{std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f)};
    // Against groups of four frames, 7 is one group and three frames over, 4 is exactly one group,
    // 1 is less than a group and 13 is three groups and one frame. The block starts therefore fall
    // on different places within a group.
    const std::size_t blocks[] = {7, 4, 1, 13};
    for (std::size_t at = 0, k = 0; at < parts.left.size(); ++k) {
        const std::size_t n = std::min(blocks[k % 4], parts.left.size() - at);
        blocked->render(std::span(parts.left).subspan(at, n),
                        std::span(parts.right).subspan(at, n));
        at += n;
    }
    EXPECT_EQ(parts.left, one.left);
    EXPECT_EQ(parts.right, one.right);
    std::size_t apart = 0;
    for (std::size_t i = 0; i < one.left.size(); ++i) {
        // Counts frames whose sides differ clearly. If both sides were alike, the comparisons
        // above could not notice left and right being exchanged, so more than half of the 2000
        // frames must differ.
        apart += std::fabs(one.left[i] - one.right[i]) > 1e-4f ? 1 : 0;
    }
    EXPECT_GT(apart, 1000u);
}

// Every offline render without a bank plays the modelled piano.
TEST(PianoInstrument, AnOfflineRenderPlaysTheModelledPiano) {
    using namespace synth_core::engine;
    using namespace synth_core::instrument;
    EngineSetup setup;
    TrackSetup track;
    // The empty bank inside the specification selects the modelled voices here as well; no sample
    // data goes into the render.
    track.instrument = InstrumentSpec{spec::Piano{PianoBank{}, PRESET_VOICES, PIANO_PRESET}};
    for (uint8_t key : {60, 64, 67}) {
        track.notes.push_back({0, 24000, 0.0f, 0.7f, key});
    }
    // The track ends at the same frame as its notes, so all audio after frame 24000 is their
    // release.
    track.end_frame = 24000;
    setup.tracks.push_back(std::move(track));
    const auto audio = render_offline(48000.0f, std::move(setup), {});
    ASSERT_TRUE(audio.has_value()) << audio.error().message();
    EXPECT_EQ(audio->sample_rate, 48000u);
    // The samples are interleaved stereo, two for each frame.
    const std::size_t frames = audio->samples.size() / 2;
    // Half a second held, then its release: trimmed 50 ms after the sound fades.
    EXPECT_GT(frames, 30000u);
    EXPECT_LT(frames, 24000u + 3u * 48000u);
    float loudest = 0.0f;
    for (float sample : audio->samples) {
        ASSERT_TRUE(std::isfinite(sample));
        loudest = std::max(loudest, std::abs(sample));
    }
    EXPECT_GT(loudest, 0.1f);
}

TEST(PianoInstrument, ParametersAreSanitisedAndOtherKindsIgnored) {
    auto piano = modelled_piano();
    PianoSettings odd = PIANO_PRESET;
    // The four odd values take different paths: NaN falls back to the default gain of 0.9, while
    // the finite ones are limited, 10000 to 5000, -1 to 0 and 300 to 100.
    odd.gain = NaN;
    odd.release_ms = 10000.0f;
    odd.brightness = -1.0f;
    odd.tune_cents = 300.0f;
    piano->set_parameters(odd.to_parameters());
    EXPECT_EQ(piano->output_gain().target, 0.9f);
    EXPECT_EQ(piano->settings().release_ms, 5000.0f);
    EXPECT_EQ(piano->settings().brightness, 0.0f);
    EXPECT_EQ(piano->settings().tune_cents, 100.0f);
    const PianoSettings before = piano->settings();
    InstrumentParameters other = PIANO_PRESET.to_parameters();
    // The values are still those of a piano; only the kind differs. The settings must stay as
    // limited above, so parameters meant for another instrument have no effect at all.
    other.kind = 1; // the subtractive synth's
    piano->set_parameters(other);
    EXPECT_EQ(piano->settings(), before);
    // Every value falls back to its default when not finite.
    const PianoSettings defaults = PianoSettings{NaN, NaN, NaN, NaN, NaN, NaN, NaN}.sanitised();
    EXPECT_EQ(defaults, (PianoSettings{0.62f, 0.52f, 0.68f, 0.72f, 650.0f, 0.0f, 0.9f}));
    // Construction: rate and voice count.
    auto one = PianoInstrument::create(NaN, PianoBank{}, 0, PIANO_PRESET);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ((*one)->sample_rate(), 48000.0f);
    EXPECT_EQ((*one)->voices().size(), 1u);
    auto many = PianoInstrument::create(100.0f, PianoBank{}, 500, PIANO_PRESET);
    EXPECT_EQ((*many)->sample_rate(), 8000.0f);
    EXPECT_EQ((*many)->voices().size(), 64u);
}

TEST(ResidentPiano, PlaysItsLayersAtTheirPitch) {
    // Two layers: a 1000 Hz tone at root 60 for soft notes, a 500 Hz tone at root 72 for
    // loud ones.
    const auto tone = [](double hz) {
        std::vector<float> samples(48000);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] =
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / 48000.0));
        }
        return *synth_core::instrument::SampleData::from_channels(samples, samples, 48000);
    };
    ResidentPianoBank bank;
    bank.layers =
        std::make_shared<const std::vector<ResidentPianoLayer>>(std::vector<ResidentPianoLayer>{
            {tone(1000.0), 0.0f, 1.0f, 60}, {tone(500.0), 0.0f, 1.0f, 72}});
    // Value initialisation sets each cell to 0, so layer 0 is already chosen for soft notes. The
    // loop only has to enter layer 1 for velocities 64 to 127.
    PianoLayerTable table{};
    for (unsigned key = 0; key < 128; ++key) {
        for (unsigned velocity = 64; velocity < 128; ++velocity) {
            table[key * 128 + velocity] = 1;
        }
    }
    bank.table = std::make_shared<const PianoLayerTable>(table);
    PianoSettings settings = PIANO_PRESET;
    settings.width = 0.0f;
    settings.brightness = 1.0f;
    auto piano = *PianoInstrument::create(48000.0f, PianoBank{bank}, 8, settings);
    EXPECT_FALSE(piano->retrigger_reuses_voice());
    // A sine changes sign twice in each cycle, so half the crossings divided by the time give the
    // frequency. The first 2400 frames are skipped to leave out the attack. Of 24000 frames 21599
    // steps remain, about 0.45 s; 2000 Hz gives about 1800 crossings there.
    const auto pitch_of = [](const std::vector<float>& x) {
        int crossings = 0;
        for (std::size_t i = 2400; i + 1 < x.size(); ++i) {
            crossings += (x[i] < 0.0f) != (x[i + 1] < 0.0f) ? 1 : 0;
        }
        return crossings / 2.0 / ((x.size() - 2401) / 48000.0);
    };
    // 0.4 x 127 is about 51, below the split at 64. Key 72 is 12 semitones above root 60, so the
    // 1000 Hz tone plays at double speed and sounds at 2000 Hz.
    piano->note_on(72, 0.0f, 0.4f); // layer 0 an octave up
    EXPECT_NEAR(pitch_of(render(*piano, 24000).left), 2000.0, 10.0);
    // Without the reset, what is left of the first note could mix into the second and disturb its
    // crossings.
    piano->reset();
    piano->note_on(72, 0.0f, 1.0f); // layer 1 at its root
    const Stereo loud = render(*piano, 24000);
    EXPECT_NEAR(pitch_of(loud.left), 500.0, 5.0);
    EXPECT_EQ(loud.left, loud.right); // width 0: mono, and no pan
    // A restrike plays its sample from the start without a fade: a second voice.
    piano->note_on(72, 0.0f, 1.0f);
    // The first note has played half of its one-second sample, so it still sounds beside the new
    // one.
    EXPECT_EQ(piano->active_voice_count(), 2u);
    // The sample's end ends the voice.
    render(*piano, 48100);
    EXPECT_TRUE(piano->is_silent());
}

} // namespace piano_instrument_test
