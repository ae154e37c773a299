// Checkpoint copies of voice banks: the whole bank into a twin, the sounding voices into a
// frame twin with their flags, and the restore of exactly those voices.
#include "synth_core/modular/voice/pool/checkpoint.hpp"
#include "synth_core/testing/fake_voice.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace voice_bank_checkpoint_test {

namespace {

using synth_core::instrument::MusicalTransport;
using synth_core::testing::FakeModularVoice;
using synth_core::voice::MonophonicConfig;
using synth_core::voice::MonophonicSetup;
using synth_core::voice::PolyphonicSetup;
using synth_core::voice::SoundingFlags;
using synth_core::voice::VoiceStorageLayout;
using Bank = synth_core::voice::VoiceBank<FakeModularVoice>;

// Only the addresses of these ints are used, as program and resource handles. A bank built on
// other_program differs from the default banks in its program handle while sharing the same
// resources handle.
int program = 0;
int other_program = 0;
int resources = 0;

Bank mono_bank(const void* program_handle = &program) {
    std::vector<FakeModularVoice> voices;
    voices.emplace_back(program_handle, &resources);
    return Bank::create(MonophonicSetup{MonophonicConfig::fallback()}, std::move(voices));
}

// All voices share one program and one resources handle. Two pools made with the same count and
// the same program handle therefore match, which the checkpoint copies demand of a twin.
Bank poly_bank(std::size_t count, const void* program_handle = &program) {
    std::vector<FakeModularVoice> voices;
    for (std::size_t i = 0; i < count; ++i) {
        voices.emplace_back(program_handle, &resources);
    }
    return Bank::create(PolyphonicSetup{VoiceStorageLayout::of(count, 64)}, std::move(voices));
}

MusicalTransport at_beat(double beat) {
    MusicalTransport transport;
    transport.beat_position = beat;
    return transport;
}

// The bank must be polyphonic, since the pool pointer is dereferenced unchecked.
std::vector<FakeModularVoice>& voices(Bank& bank) {
    return bank.polyphonic()->voices();
}

// A pool with voices 0 and 3 sounding (keys 60 and 63) and every voice at its own beat.
Bank sounding_pool() {
    Bank bank = poly_bank(6);
    for (std::size_t i = 0; i < 6; ++i) {
        voices(bank)[i].transport = at_beat(static_cast<double>(i));
    }
    // The voices are started directly instead of through the pool's note_on, so the pool's own
    // keys and age counter stay untouched. The key field is set by hand to give the restore
    // something to compare.
    for (const std::size_t i : {0u, 3u}) {
        voices(bank)[i].start(static_cast<uint8_t>(60 + i), 0.0f, 0.5f);
        voices(bank)[i].key = static_cast<uint8_t>(60 + i);
    }
    return bank;
}

TEST(VoiceBankCheckpoint, FrameTwinFlagsTheSoundingVoicesAndTheRestoreUndoesExactlyThose) {
    // With transports false, only the sounding voices bring their transport along. With true, the
    // idle voices' transports are copied as well.
    for (const bool transports : {false, true}) {
        SCOPED_TRACE(transports);
        Bank bank = sounding_pool();
        Bank twin = poly_bank(6);
        // No source voice sits at beat -1, so a transport that was left alone can be told from one
        // that was copied.
        for (FakeModularVoice& voice : voices(twin)) {
            voice.transport = at_beat(-1.0);
        }
        SoundingFlags flags;
        // Starting from all true proves that the copy clears the flags of idle voices and does not
        // merely set those of sounding ones.
        flags.fill(true);
        {
            // The inner scope confines the counting to the copy, after both banks have been built.
            base_core::testing::CountAllocations counter;
            bank.copy_frame_twin(twin, flags, transports);
            EXPECT_EQ(counter.counts().allocations, 0u);
        }
        // The whole array is compared, so entries beyond the pool's six voices must be false too.
        SoundingFlags expected{};
        expected[0] = expected[3] = true;
        EXPECT_EQ(flags, expected);
        for (std::size_t i = 0; i < 6; ++i) {
            const FakeModularVoice& copy = voices(twin)[i];
            const bool whole = i == 0 || i == 3;
            EXPECT_EQ(copy.whole_copies, whole ? 1 : 0) << i;
            EXPECT_EQ(copy.sounding(), whole) << i;
            // Voice 1 is idle: its copy stays at -1.0 without transports and takes 1.0 with them.
            // Voice 3 sounds, so its copy reads 3.0 either way.
            const double beat = whole || transports ? static_cast<double>(i) : -1.0;
            EXPECT_EQ(copy.transport.beat_position, beat) << i;
        }
        EXPECT_EQ(voices(twin)[3].key, 63);

        // A frame moves the voices on; the restore puts back exactly what the twin holds.
        for (std::size_t i = 0; i < 6; ++i) {
            // The live beats become 100 to 105, away from the 0 to 5 held by the twin, so each
            // voice shows whether the restore reached it.
            voices(bank)[i].transport = at_beat(100.0 + static_cast<double>(i));
        }
        // Voice 0 is silenced before the restore, yet it has to come back sounding. The bank's
        // present state therefore cannot decide which voices are restored.
        voices(bank)[0].release();
        voices(bank)[0].finish_release();
        voices(bank)[3].key = 70;
        // The flags filled by copy_frame_twin go back in unchanged, with the same transports
        // choice, so the restore covers the same voices as the copy did.
        bank.polyphonic()->copy_checkpoint_from(*twin.polyphonic(), flags, transports);
        for (std::size_t i = 0; i < 6; ++i) {
            const FakeModularVoice& voice = voices(bank)[i];
            const bool whole = i == 0 || i == 3;
            EXPECT_EQ(voice.sounding(), whole) << i;
            // Without transports, idle voice 1 keeps its later beat of 101.0; with them it returns
            // to 1.0.
            const double beat = whole || transports ? static_cast<double>(i) : 100.0 + i;
            EXPECT_EQ(voice.transport.beat_position, beat) << i;
        }
        EXPECT_EQ(voices(bank)[3].key, 63);
    }
}

TEST(VoiceBankCheckpoint, AnIdleSourceCopiesNothingWholeAndIdlesItsDestination) {
    {
        const Bank idle = poly_bank(6);
        Bank twin = sounding_pool();
        SoundingFlags flags;
        flags.fill(true);
        idle.copy_frame_twin(twin, flags, false);
        EXPECT_EQ(flags, SoundingFlags{});
        // A count of zero for each voice shows that the copy follows the source's sounding voices,
        // not those of the destination, where 0 and 3 sound.
        for (const FakeModularVoice& voice : voices(twin)) {
            EXPECT_EQ(voice.whole_copies, 0);
        }
        // The whole-bank copy makes the destination as idle as its source.
        twin.copy_checkpoint_from(idle);
        for (const FakeModularVoice& voice : voices(twin)) {
            EXPECT_FALSE(voice.sounding());
            // Unlike the frame copy, the whole-bank copy takes each voice in full, even when the
            // source voice is idle.
            EXPECT_EQ(voice.whole_copies, 1);
        }
        EXPECT_EQ(twin.polyphonic()->age_counter(), 0u);
        EXPECT_EQ(twin.polyphonic()->keys(), std::vector<uint8_t>(6, 0));
    }
    {
        const Bank idle = mono_bank();
        Bank twin = mono_bank();
        twin.monophonic()->voice().start(60, 0.0f, 1.0f);
        twin.monophonic()->voice().transport = at_beat(3.0);
        SoundingFlags flags;
        // The single voice answers in flag 0. Asking for transports moves its beat from 3.0 to 0.0
        // but leaves it sounding, because an idle source causes no whole voice copy.
        idle.copy_frame_twin(twin, flags, true);
        EXPECT_FALSE(flags[0]);
        EXPECT_EQ(twin.monophonic()->voice().transport.beat_position, 0.0); // asked for
        EXPECT_TRUE(twin.monophonic()->voice().sounding());
        twin.copy_checkpoint_from(idle);
        EXPECT_FALSE(twin.monophonic()->voice().sounding());
    }
}

TEST(VoiceBankCheckpoint, WholeBankCopiesCarryTheBookkeeping) {
    {
        Bank source = poly_bank(4);
        source.polyphonic()->note_on(60, 0.0f, 1.0f);
        source.polyphonic()->note_on(64, 0.0f, 1.0f);
        source.polyphonic()->set_sustain(true);
        Bank twin = poly_bank(4);
        twin.copy_checkpoint_from(source);
        const auto& a = *source.polyphonic();
        const auto& b = *twin.polyphonic();
        EXPECT_EQ(b.keys(), a.keys());
        EXPECT_EQ(b.ages(), a.ages());
        EXPECT_EQ(b.holds(), a.holds());
        EXPECT_EQ(b.identities(), a.identities());
        // Two note-ons bring the counter to 2. This fixed value shows that the comparisons above
        // did not just match two empty pools.
        EXPECT_EQ(b.age_counter(), 2u);
        EXPECT_TRUE(b.pedal());
        EXPECT_TRUE(twin.is_key_active(64));
    }
    {
        Bank source = mono_bank();
        // The second key joins the first on the held stack, so the copy has to carry two held
        // notes as well as the current one.
        source.monophonic()->note_on(60, 0.0f, 1.0f);
        source.monophonic()->note_on(67, 0.0f, 1.0f);
        source.monophonic()->set_sustain(true);
        Bank twin = mono_bank();
        twin.copy_checkpoint_from(source);
        const auto& a = *source.monophonic();
        const auto& b = *twin.monophonic();
        EXPECT_EQ(b.held().count(), 2u);
        EXPECT_TRUE(b.current().same_note(a.current()));
        EXPECT_EQ(b.sounding_key(), a.sounding_key());
        EXPECT_TRUE(b.pedal());
        EXPECT_EQ(b.voice().whole_copies, 1);
    }
}

using VoiceBankCheckpointDeathTest = ::testing::Test;

// EXPECT_DEATH runs its statement in a child process, so the banks here stay unchanged and can
// serve several checks in a row.
TEST_F(VoiceBankCheckpointDeathTest, MismatchedTwinsEndTheProgramWithTheirTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SoundingFlags flags;
    {
        Bank pool = poly_bank(2);
        const Bank mono = mono_bank();
        EXPECT_DEATH(pool.copy_checkpoint_from(mono), "checkpoint bank modes must match");
        EXPECT_DEATH(mono.copy_frame_twin(pool, flags, false),
                     "cold frame twins retain one bank topology");
    }
    {
        Bank pool = poly_bank(2);
        const Bank larger = poly_bank(3);
        EXPECT_DEATH(pool.copy_checkpoint_from(larger), "checkpoint voice counts must match");
        EXPECT_DEATH(larger.copy_frame_twin(pool, flags, false), "cold frame voice counts");
        EXPECT_DEATH(pool.polyphonic()->copy_checkpoint_from(*larger.polyphonic(), flags, false),
                     "cold frame voice counts");
    }
    {
        // A twin of another program refuses the voice copy.
        Bank source = sounding_pool();
        // Mode and voice count match the source, so those checks pass and the differing program
        // handle is what stops the copy.
        Bank stranger = poly_bank(6, &other_program);
        EXPECT_DEATH(stranger.copy_checkpoint_from(source),
                     "all voices admitted before copying any state");
        EXPECT_DEATH(source.copy_frame_twin(stranger, flags, false),
                     "private frame twins retain exact resources");
        Bank mono = mono_bank();
        const Bank mono_stranger = mono_bank(&other_program);
        EXPECT_DEATH(mono.copy_checkpoint_from(mono_stranger),
                     "all voices admitted before copying any state");
    }
}

} // namespace

} // namespace voice_bank_checkpoint_test
