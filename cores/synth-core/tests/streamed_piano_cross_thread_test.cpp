// The piano over a streamed bank with its worker thread running: a note across the joint of
// its resident prefix and its streamed tail, release, resonance and pedal samples, and a
// voice count the bank cannot take.
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/testing/audio_fixture.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/piano/piano_instrument.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "base_core/testing/temporary_folder.hpp"
#include "base_core/testing/threads.hpp"

#include "piano_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace streamed_piano_cross_thread_test {

using namespace piano_test;
using base_core::testing::wait_until;
using synth_core::testing::AudioFixture;
using synth_core::testing::AudioFixtureFormat;

namespace {

constexpr uint32_t SOURCE_RATE = 8000;
constexpr uint64_t MAIN_FRAMES = 12000; // 1.5 s
constexpr uint64_t SHORT_FRAMES = 2400; // 0.3 s

// Assets: 0 a 440 Hz tone (root 69), 1 release, 2 resonance, 3 pedal down, 4 pedal up.
struct FixtureBank {
    base_core::testing::TemporaryFolder folder{"tavrin-piano"};
    std::vector<PianoAsset> assets;

    FixtureBank() {
        const char* names[] = {"main.flac", "release.wav", "resonance.wav", "down.wav", "up.wav"};
        for (int i = 0; i < 5; ++i) {
            const uint64_t frames = i == 0 ? MAIN_FRAMES : SHORT_FRAMES;
            const double hz = i == 0 ? 440.0 : 110.0 * i;
            const AudioFixture fixture{
                i == 0 ? AudioFixtureFormat::Flac16 : AudioFixtureFormat::Wav16, SOURCE_RATE, 1,
                synth_core::testing::sine_samples(frames, SOURCE_RATE, hz, 0.5f, 1)};
            assets.push_back(synth_core::testing::write_fixture_asset(folder / names[i], fixture));
        }
    }

    // The bank with `voices` auxiliary voices for each category (or none).
    std::shared_ptr<const StreamedPianoBank> bank(AuxiliaryVoiceCounts counts,
                                                  uint64_t max_voices = 12) const {
        PianoRegion release = PianoRegion::make(1, 69);
        release.volume = 20.0f; // held to +6 dB
        PianoRegion resonance = PianoRegion::make(2, 69);
        resonance.volume = -6.0f;
        auto auxiliary =
            AuxiliaryBanks::create({release}, {resonance}, {{3, 0.0f}}, {{4, -3.0f}}, counts);
        EXPECT_TRUE(auxiliary.has_value());
        StreamedPianoConfig config;
        config.max_voices = max_voices;
        config.command_capacity = 64;
        return streamed_bank(assets, {layer(0, 69, 0, 127)}, std::move(*auxiliary), config);
    }
};

std::unique_ptr<PianoInstrument> piano_over(std::shared_ptr<const StreamedPianoBank> bank,
                                            uint64_t voices = 4) {
    PianoSettings settings = PIANO_PRESET;
    settings.gain = 1.0f;
    auto piano = PianoInstrument::create(48000.0f, PianoBank{std::move(bank)}, voices, settings);
    EXPECT_TRUE(piano.has_value()) << (piano ? "" : piano.error().message());
    return piano ? std::move(*piano) : nullptr;
}

// Whether the slot's tail ring holds the whole rest of the sample and its end record.
bool delivered(const PianoInstrument& piano, uint64_t slot, uint64_t frames, uint64_t prefix) {
    return piano.stream().runtime()->tails[slot]->held() == frames - prefix + 1;
}

std::size_t streaming_threads() {
    return base_core::testing::threads_named("audio-core-pian");
}

double rms_db(const std::vector<float>& x, std::size_t from, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + n; ++i) {
        sum += double{x[i]} * x[i];
    }
    return 10.0 * std::log10(sum / static_cast<double>(n) + 1e-30);
}

} // namespace

TEST(StreamedPianoCrossThread, ANotePlaysSteadilyAcrossThePrefixJoint) {
    const FixtureBank fixtures;
    // A bank without auxiliary voices: four main slots.
    const auto plain = streamed_bank(fixtures.assets, {layer(0, 69, 0, 127)}, std::nullopt, [] {
        StreamedPianoConfig config;
        config.max_voices = 4;
        return config;
    }());
    auto piano = piano_over(plain);
    ASSERT_NE(piano, nullptr);
    EXPECT_FALSE(piano->retrigger_reuses_voice());
    EXPECT_EQ(piano->auxiliary_pools(), nullptr);
    piano->note_on(69, 0.0f, 1.0f);
    ASSERT_TRUE(wait_until([&] { return delivered(*piano, 0, MAIN_FRAMES, 2001); }));
    // 1.5 s of source at 8000 Hz is 1.5 s at 48000 Hz.
    std::vector<float> left(70000, 0.0f), right(70000, 0.0f);
    for (std::size_t at = 0; at < left.size(); at += 256) {
        const std::size_t n = std::min<std::size_t>(256, left.size() - at);
        piano->render(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
    }
    EXPECT_EQ(plain->counters->tail_underruns.load(), 0u);
    EXPECT_EQ(plain->counters->stream_failures.load(), 0u);
    // After the attack no 10 ms window is off by more than 1 dB; the joint is at 12000.
    std::vector<double> levels;
    for (std::size_t at = 960; at + 480 <= 69600; at += 480) {
        levels.push_back(rms_db(left, at, 480));
    }
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (std::size_t k = 0; k < levels.size(); ++k) {
        ASSERT_NEAR(levels[k], median, 1.0) << "window at " << (960 + k * 480);
    }
    EXPECT_GT(median, -20.0);
    // The pitch: 440 Hz by its zero crossings.
    int crossings = 0;
    for (std::size_t i = 960; i + 1 < 69600; ++i) {
        crossings += (left[i] < 0.0f) != (left[i + 1] < 0.0f) ? 1 : 0;
    }
    EXPECT_NEAR(crossings / 2.0 / ((69600 - 961) / 48000.0), 440.0, 2.0);
    // The sample's end ends the voice.
    std::vector<float> more(4096, 0.0f), more_right(4096, 0.0f);
    piano->render(more, more_right);
    EXPECT_TRUE(piano->is_silent());
}

TEST(StreamedPianoCrossThread, ARenderAheadOfRealTimeWaitsForEveryTailFrame) {
    const FixtureBank fixtures;
    const auto live = streamed_bank(fixtures.assets, {layer(0, 69, 0, 127)}, std::nullopt, [] {
        StreamedPianoConfig config;
        config.max_voices = 4;
        config.tail_ring_frames_per_voice = 256; // the worker must refill it many times
        return config;
    }());
    ASSERT_FALSE(live->waits_for_tails);
    // Rendered at once after the note starts, as an offline render does: every frame of the
    // tail is waited for, so two pianos give the same samples and nothing underruns.
    const auto render_note = [&] {
        const PianoBank offline = PianoBank{live}.for_offline_render();
        EXPECT_TRUE(offline.streamed()->waits_for_tails);
        EXPECT_EQ(offline.streamed()->assets, live->assets); // shared, not copied
        auto piano = piano_over(std::make_shared<const StreamedPianoBank>(*offline.streamed()));
        std::vector<float> left(72000, 0.0f), right(72000, 0.0f);
        if (piano == nullptr) {
            return left;
        }
        piano->note_on(69, 0.0f, 1.0f);
        for (std::size_t at = 0; at < left.size(); at += 512) {
            const std::size_t n = std::min<std::size_t>(512, left.size() - at);
            piano->render(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
        }
        return left;
    };
    const std::vector<float> first = render_note();
    const std::vector<float> second = render_note();
    EXPECT_EQ(live->counters->tail_underruns.load(), 0u);
    EXPECT_EQ(live->counters->stream_failures.load(), 0u);
    EXPECT_EQ(first, second);
    // The tail sounds at the prefix's level to the sample's end (1.5 s, 72000 frames).
    const double prefix_level = rms_db(first, 2400, 9600);
    EXPECT_GT(prefix_level, -20.0);
    for (std::size_t at = 12000; at + 480 <= 70800; at += 480) {
        ASSERT_NEAR(rms_db(first, at, 480), prefix_level, 1.0) << "window at " << at;
    }
}

TEST(StreamedPianoCrossThread, ReleaseResonanceAndPedalSamples) {
    const FixtureBank fixtures;
    auto piano = piano_over(fixtures.bank({2, 2, 2}));
    ASSERT_NE(piano, nullptr);
    const auto& pools = *piano->auxiliary_pools();
    piano->note_on(69, 0.0f, 1.0f);
    std::vector<float> left(2400, 0.0f), right(2400, 0.0f);
    piano->render(left, right);
    piano->note_off(69);
    // The release and resonance samples start; the release level is capped at +6 dB.
    EXPECT_EQ(pools[0].active_count(), 1u);
    EXPECT_EQ(pools[1].active_count(), 1u);
    EXPECT_FLOAT_EQ(pools[0].voices()[0].gain(), 1.9952624f);
    EXPECT_NEAR(pools[1].voices()[0].gain(), std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
    EXPECT_EQ(piano->active_voice_count(), 3u); // the releasing main voice and two samples
    EXPECT_FALSE(piano->voices().voices()[0].gated());

    // With the pedal down the key's voice sounds on until the pedal comes up.
    piano->set_sustain(true);
    piano->set_sustain(true); // a second pedal-down starts no second sample
    EXPECT_EQ(pools[2].active_count(), 1u);
    EXPECT_EQ(pools[2].voices()[0].asset(), 3u);
    piano->note_on(60, 0.0f, 0.8f);
    piano->note_off(60);
    piano->note_on(62, 0.0f, 0.8f);
    piano->note_off(62);
    piano->note_on(62, 0.0f, 0.8f);         // struck again before the pedal comes up
    EXPECT_EQ(pools[0].active_count(), 2u); // note-offs still start their samples
    const auto voices_of = [&](uint8_t key) {
        std::vector<const SampledPianoVoice*> found;
        for (std::size_t i = 0; i < piano->voices().size(); ++i) {
            if (piano->voices().keys()[i] == key && piano->voices().voices()[i].sounding()) {
                found.push_back(&piano->voices().voices()[i]);
            }
        }
        return found;
    };
    ASSERT_EQ(voices_of(60).size(), 1u);
    EXPECT_TRUE(voices_of(60)[0]->gated());
    piano->set_sustain(false);
    EXPECT_TRUE(voices_of(60)[0]->releasing());
    for (const SampledPianoVoice* voice : voices_of(62)) {
        EXPECT_TRUE(voice->gated()); // the key is down again
    }
    // Pedal-up stopped the pedal voices, then started its own sample.
    EXPECT_EQ(pools[2].active_count(), 1u);
    const auto& pedal = pools[2].voices();
    EXPECT_EQ(pedal[0].active() ? pedal[0].asset() : pedal[1].asset(), 4u);
    EXPECT_EQ(piano->active_voice_count(),
              pools[0].active_count() + pools[1].active_count() + 1u + 4u);
    // Releasing everything lets the samples play on.
    piano->release_all();
    for (const SampledPianoVoice& voice : piano->voices().voices()) {
        EXPECT_FALSE(voice.gated());
    }
    EXPECT_EQ(pools[2].active_count(), 1u);
    // Everything ends.
    piano->stop_all();
    std::vector<float> fade(256, 0.0f), fade_right(256, 0.0f);
    piano->render(fade, fade_right);
    EXPECT_TRUE(piano->is_silent());
    // A pedal sample alone keeps the piano sounding.
    piano->set_sustain(true);
    EXPECT_EQ(piano->active_voice_count(), 1u);
    EXPECT_FALSE(piano->is_silent());
}

TEST(StreamedPianoCrossThread, AVoiceCountTheBankCannotTakeIsAnError) {
    const FixtureBank fixtures;
    const auto bank = fixtures.bank({6, 4, 4}, 64);
    ASSERT_NE(bank, nullptr);
    const std::string message = "invalid input: streamed piano requested 64 main + 14 auxiliary "
                                "voices but bank permits at most 64 total voices";
    auto refused = PianoInstrument::create(48000.0f, PianoBank{bank}, 64, PIANO_PRESET);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), message);
    EXPECT_EQ(streaming_threads(), 0u);
    // The factory reports it, and so does an offline render.
    using namespace synth_core::instrument;
    const auto built = build_instrument(
        48000.0f, InstrumentSpec{spec::Piano{PianoBank{bank}, 64, PIANO_PRESET}}, {}, false);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), message);
    synth_core::engine::EngineSetup setup;
    synth_core::engine::TrackSetup track;
    track.instrument = InstrumentSpec{spec::Piano{PianoBank{bank}, 64, PIANO_PRESET}};
    track.notes = {{0, 4800, 0.0f, 0.8f, 60}};
    track.end_frame = 9600;
    setup.tracks.push_back(std::move(track));
    const auto rendered = synth_core::engine::render_offline(48000.0f, std::move(setup), {});
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error().message(), message);
    EXPECT_EQ(streaming_threads(), 0u);
    // The presets' 48 voices fit beside the loader's 14 auxiliary ones.
    auto preset = PianoInstrument::create(48000.0f, PianoBank{bank}, PRESET_VOICES, PIANO_PRESET);
    ASSERT_TRUE(preset.has_value());
    EXPECT_EQ((*preset)->stream().runtime()->slots.total(), 62u);
    EXPECT_TRUE(wait_until([] { return streaming_threads() == 1u; })); // once it has named itself
    preset.value().reset(); // dropping the piano joins its worker
    // (a joined thread can stay listed for a moment after the join returns)
    EXPECT_TRUE(wait_until([] { return streaming_threads() == 0u; }));
}

TEST(StreamedPianoCrossThread, AudioThreadCallsAllocateNothing) {
    const FixtureBank fixtures;
    auto piano = piano_over(fixtures.bank({2, 2, 2}));
    ASSERT_NE(piano, nullptr);
    auto modelled = *PianoInstrument::create(48000.0f, PianoBank{}, 8, PIANO_PRESET);
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    PianoSettings changed = PIANO_PRESET;
    changed.release_ms = 300.0f;
    const auto parameters = changed.to_parameters();
    base_core::testing::CountAllocations counting;
    for (PianoInstrument* instrument : {piano.get(), modelled.get()}) {
        for (int round = 0; round < 3; ++round) {
            instrument->note_on(60, 0.0f, 0.9f);
            instrument->note_on(64, 5.0f, 0.7f);
            instrument->render(left, right);
            instrument->set_sustain(true);
            instrument->note_off(60);
            instrument->set_parameters(parameters);
            instrument->render(left, right);
            instrument->set_sustain(false);
            instrument->note_off(64);
            instrument->render(left, right);
            instrument->release_all();
            instrument->render(left, right);
            instrument->stop_all();
            instrument->render(left, right);
            instrument->reset();
        }
    }
    EXPECT_EQ(counting.counts().allocations, 0u);
    EXPECT_EQ(counting.counts().frees, 0u);
}

} // namespace streamed_piano_cross_thread_test
