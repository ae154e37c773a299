// An installed bank, found and loaded, played by a piano from the instrument factory: the
// note's resident quarter second and then its tail, streamed from the file by the piano's
// worker thread.
#include "score_audio_core/piano_bank/discovery.hpp"

#include "bank_fixture.hpp"
#include "base_core/testing/temporary_folder.hpp"
#include "base_core/testing/threads.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/piano/piano_instrument.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace piano_bank_cross_thread_test {

using namespace score_audio_core::piano_bank;
using bank_fixture::Bank;
using base_core::testing::TemporaryFolder;
using base_core::testing::threads_named;
using base_core::testing::wait_until;
namespace piano = synth_core::instruments::piano;
namespace instrument = synth_core::instrument;

namespace {

constexpr float RATE = 48000.0f;
constexpr uint64_t SOURCE_FRAMES = 12000; // 1.5 s at 8000 Hz
constexpr uint64_t PREFIX_FRAMES = 2001;  // a quarter second and the guard frame
constexpr const char* WORKER = "audio-core-pian";

double rms_db(std::span<const float> x) {
    double sum = 0.0;
    for (const float v : x) {
        sum += double{v} * v;
    }
    return 10.0 * std::log10(sum / static_cast<double>(x.size()) + 1e-30);
}

// The frequency of a tone by its zero crossings.
double tone_hz(std::span<const float> x) {
    int crossings = 0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        crossings += (x[i] < 0.0f) != (x[i + 1] < 0.0f) ? 1 : 0;
    }
    return crossings / 2.0 / (static_cast<double>(x.size() - 1) / RATE);
}

} // namespace

TEST(PianoBankCrossThread, TheResolvedBankPlaysPastItsPrefixAndItsWorkerEndsWithThePiano) {
    const TemporaryFolder folder;
    // The low sustain layer (keys up to 60, root 60, tuned -3.5 cents) plays a 440 Hz tone
    // of 1.5 s: a quarter second of it is loaded, the rest must stream from the file.
    Bank bank = Bank::standard();
    bank.files[1].frames = SOURCE_FRAMES;
    bank.file("sustain/c4.wav")["frames"] = SOURCE_FRAMES;
    bank.write(folder / "installed");
    BankEnvironment environment;
    environment.resource_dir = (folder / "installed").string();
    environment.core_source_folder = folder / "src";

    const piano::PianoBank resolved = resolve_piano_bank(environment);
    ASSERT_EQ(resolved.tag(), 2u);
    const auto& counters = *resolved.streamed()->counters;
    EXPECT_EQ(threads_named(WORKER), 0u); // loading starts no thread

    auto built =
        instrument::build_instrument(RATE,
                                     instrument::InstrumentSpec{instrument::spec::Piano{
                                         resolved, piano::PRESET_VOICES, piano::PIANO_PRESET}},
                                     {}, false);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    // The factory hands the piano out unwrapped.
    const auto* piano = dynamic_cast<const piano::PianoInstrument*>(built->get());
    ASSERT_NE(piano, nullptr);
    EXPECT_TRUE(wait_until([] { return threads_named(WORKER) == 1u; }));

    (*built)->note_on(60, 0.0f, 1.0f);
    // Once the worker has put the whole tail and its end into the note's ring, rendering
    // is deterministic.
    const auto& runtime = *piano->stream().runtime();
    const auto tail_delivered = [&] {
        for (uint64_t slot = 0; slot < runtime.slots.main; ++slot) {
            if (runtime.tails[slot]->held() == SOURCE_FRAMES - PREFIX_FRAMES + 1) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(wait_until(tail_delivered));

    // 1.5 s of source at 8000 Hz lasts 72000 frames at 48000 Hz; render a little past it.
    std::vector<float> left(76800, 0.0f), right(76800, 0.0f);
    for (std::size_t at = 0; at < left.size(); at += 256) {
        (*built)->render(std::span(left).subspan(at, 256), std::span(right).subspan(at, 256));
    }
    EXPECT_EQ(counters.tail_underruns.load(), 0u);
    EXPECT_EQ(counters.stream_failures.load(), 0u);

    // The prefix ends at 12006. Every 10 ms window from the attack's end to the sample's
    // end sounds at the level the resident part had, past the prefix as before it.
    const auto window = [&](std::size_t at) {
        return std::span<const float>(left).subspan(at, 480);
    };
    const double resident = rms_db(std::span<const float>(left).subspan(2400, 9600));
    EXPECT_GT(resident, -20.0);
    for (std::size_t at = 2400; at + 480 <= 70800; at += 480) {
        ASSERT_NEAR(rms_db(window(at)), resident, 1.0) << "window at " << at;
    }
    // The streamed part is the file's tone: 440 Hz lowered by 3.5 cents.
    const double expected_hz = 440.0 * std::pow(2.0, -3.5 / 1200.0);
    EXPECT_NEAR(tone_hz(std::span<const float>(left).subspan(14400, 56400)), expected_hz, 1.0);
    // The file's end ends the note: the last 10 ms are silent and the voice is gone.
    EXPECT_LT(rms_db(std::span<const float>(left).subspan(76800 - 480)), -100.0);
    EXPECT_TRUE((*built)->is_silent());

    // Dropping the piano joins its worker; the bank lives on without a thread.
    built->reset();
    // (a joined thread can stay listed for a moment after the join returns)
    EXPECT_TRUE(wait_until([] { return threads_named(WORKER) == 0u; }));
    EXPECT_EQ(counters.open_streams.load(), 0u);
    EXPECT_EQ(resolved.tag(), 2u);
}

} // namespace piano_bank_cross_thread_test
