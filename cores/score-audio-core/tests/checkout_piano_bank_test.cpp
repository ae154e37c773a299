// The piano bank that set-up makes in the development checkout from Debian's MuseScore
// General font (scripts/make_piano_bank.py), found by the bank search and loaded by the real
// loader, then played through the offline render: every frame of each note's streamed tail is there
// (a render ahead of real time waits for the decoder), the notes sound at their pitch, and
// two renders give the same samples.
#include "score_audio_core/piano_bank/discovery.hpp"
#include "score_audio_core/plan/offline.hpp"

#include "score_core/timeline/timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <vector>

namespace checkout_piano_bank_test {

using namespace score_audio_core;
namespace fs = std::filesystem;
namespace piano = synth_core::instruments::piano;
using score_core::timeline::TimedNote;
using score_core::timeline::Timeline;

namespace {

// The font set-up renders the bank from; without it there is no bank to play.
constexpr const char* BANK_FONT = "/usr/share/sounds/sf2/MuseScore_General_Full.sf2";

fs::path checkout_bank() {
    const piano_bank::BankEnvironment process = piano_bank::BankEnvironment::of_process();
    return process.core_source_folder / "../.." / piano_bank::BUILD_TREE_BANKS /
           piano_bank::BANK_FOLDER;
}

// Two seconds a note at 120 bpm (480 ticks a quarter): A4 at forte, then C2 and C6.
Timeline three_notes() {
    Timeline timeline;
    timeline.ticks_per_quarter = 480;
    timeline.end_tick = 3 * 1920 + 960;
    score_core::timeline::TimelineTrack track;
    std::vector<TimedNote> notes;
    uint64_t start = 0;
    for (uint8_t key : {69, 36, 84}) {
        TimedNote note;
        note.start_tick = start;
        note.end_tick = start + 1920;
        note.key = key;
        note.velocity = 100;
        notes.push_back(note);
        start += 1920;
    }
    track.lanes.push_back({std::move(notes), 0, 1});
    timeline.tracks.push_back(std::move(track));
    return timeline;
}

// The strongest frequency between `low` and `high` Hz of a stretch (a direct transform on a
// 0.5 Hz grid over a Hann-windowed second).
double strongest_hz(const std::vector<float>& left, std::size_t from, double low, double high) {
    constexpr std::size_t N = 48000;
    double best = 0.0, best_hz = 0.0;
    for (double hz = low; hz <= high; hz += 0.5) {
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / N);
            sum += w * left[from + i] *
                   std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0);
        }
        if (std::abs(sum) > best) {
            best = std::abs(sum);
            best_hz = hz;
        }
    }
    return best_hz;
}

} // namespace

TEST(CheckoutPianoBank, TheBankMadeAtSetUpPlaysThroughTheRealLoader) {
    const fs::path folder = checkout_bank();
    if (!fs::exists(BANK_FONT) && !fs::exists(folder)) {
        GTEST_SKIP() << "no piano font: set-up made no bank and the piano plays its "
                        "modelled voices";
    }
    ASSERT_TRUE(fs::is_regular_file(folder / "quillon.bank.v1.json"))
        << "scripts/setup.sh makes the bank in " << folder;
    // The search finds it as the build-tree fallback when nothing else is set.
    piano_bank::BankEnvironment environment;
    environment.core_source_folder = piano_bank::BankEnvironment::of_process().core_source_folder;
    ASSERT_EQ(piano_bank::bank_folder_candidates(environment).back(), folder);
    const piano::PianoBank bank = piano_bank::resolve_piano_bank(environment);
    ASSERT_EQ(bank.tag(), 2u) << piano_bank::load_bank_folder(folder).error().message();
    const piano::StreamedPianoBank& streamed = *bank.streamed();
    // Every third key of the 88 in five velocity layers, with release, resonance and pedal
    // samples.
    EXPECT_GE(streamed.layers->size(), 150u);
    EXPECT_EQ(streamed.auxiliary_voices(), (piano::AuxiliaryVoiceCounts{8, 4, 2}));

    const synth_core::instrument::InstrumentSpec instrument{
        synth_core::instrument::spec::Piano{bank, piano::PRESET_VOICES, piano::PIANO_PRESET}};
    const Timeline timeline = three_notes();
    const auto render = [&] {
        auto rendered = plan::render_score_offline(timeline, instrument, {}, nullptr);
        EXPECT_TRUE(rendered.has_value()) << rendered.error().message();
        std::vector<float> left;
        if (rendered) {
            for (std::size_t i = 0; i < rendered->audio.samples.size(); i += 2) {
                left.push_back(rendered->audio.samples[i]);
            }
        }
        return left;
    };
    const uint64_t underruns = streamed.counters->tail_underruns.load();
    const std::vector<float> first = render();
    const std::vector<float> second = render();
    EXPECT_EQ(streamed.counters->tail_underruns.load(), underruns);
    EXPECT_EQ(streamed.counters->stream_failures.load(), 0u);
    ASSERT_GE(first.size(), 3u * 96000u);
    EXPECT_EQ(first, second);

    // Each note sounds from its resident quarter second on into its streamed tail: the
    // second after it holds the note's pitch (A4 440 Hz, C2 65.4 Hz, C6 1046.5 Hz).
    const double expected[] = {440.0, 65.406, 1046.502};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::size_t from = static_cast<std::size_t>(i) * 96000 + 14400; // 0.3 s in
        double energy = 0.0;
        for (std::size_t k = from; k < from + 48000; ++k) {
            energy += double{first[k]} * first[k];
        }
        EXPECT_GT(10.0 * std::log10(energy / 48000.0), -50.0);
        const double hz = strongest_hz(first, from, expected[i] * 0.94, expected[i] * 1.06);
        EXPECT_NEAR(1200.0 * std::log2(hz / expected[i]), 0.0, 15.0) << hz;
    }
}

} // namespace checkout_piano_bank_test
