/*
 * Pins down the contract between the engine and its instruments: the answers an instrument gives
 * when it overrides nothing optional, the exact texts and tags of the error types, and the small
 * value records passed between the two sides. Errors are checked in layers, since an admission
 * error can wrap a pool or set-up failure and can itself be carried inside a mapping continuation
 * error without losing its tag or text. The later tests cover saturating work counters, a simple
 * tone instrument that adds into its buffers, and set-up failures that are kept in a fixed-size
 * record. Tags and event kinds are plain numbers, so reordering the alternatives behind them
 * breaks these tests.
 */
#include "synth_core/testing/fake_instrument.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace instrument_contract_test {

using namespace synth_core::instrument;
using dsp_core::memory::ResourceError;
using dsp_core::memory::StorageLayoutError;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Provides only the operations every instrument must provide; everything else is the
// interface's default.
class BareInstrument final : public Instrument {
public:
    void note_on(uint8_t, float, float) override {}
    void note_off(uint8_t) override {}
    void release_all() override {}
    void stop_all() override {}
    void set_parameters(const InstrumentParameters&) override {}
    void render(std::span<float>, std::span<float>) override {}
    bool is_silent() const override { return true; }
    uint64_t active_voice_count() const override { return 0; }
    bool is_key_active(uint8_t) const override { return false; }
    void reset() override {}
};

} // namespace

TEST(InstrumentContract, BareInstrumentAnswersEveryDefault) {
    BareInstrument bare;
    // Calls go through the base interface, so each one lands on the default unless BareInstrument
    // overrides it.
    Instrument& instrument = bare;
    EXPECT_FALSE(instrument.effective_controls().has_value());  // 0
    EXPECT_FALSE(instrument.enable_staged_storage());           // 1
    const auto staged = instrument.try_enable_staged_storage(); // 2
    // Lacking staged storage is no failure: the fallible form succeeds and carries false, matching
    // the plain form above.
    ASSERT_TRUE(staged.has_value());
    EXPECT_FALSE(*staged);
    EXPECT_EQ(instrument.staged_render(), nullptr); // 3
    const ProbeRequest request;
    const auto compact = instrument.probe_compact(request); // 4
    ASSERT_FALSE(compact.has_value());
    EXPECT_EQ(compact.error().message(), "instrument does not support modular probes");
    const auto probe = instrument.probe(request); // 5
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error().code, ProbeErrorCode::Unsupported);
    EXPECT_FALSE(instrument.work_model().has_value());       // 6
    const auto preflight = instrument.preflight_mapping({}); // 7
    ASSERT_FALSE(preflight.has_value());
    // Tag 5 is the UnsupportedInstrument fault, the first tag after those of the admission errors.
    EXPECT_EQ(preflight.error().tag(), 5);
    EXPECT_EQ(preflight.error().message(), "mapping continuation requires a modular instrument");
    const auto install = instrument.install_mapping({}, {}); // 8
    ASSERT_FALSE(install.has_value());
    EXPECT_EQ(install.error().tag(), 5);
    EXPECT_FALSE(instrument.supports_global_expression());                             // 9
    // False means that the expression was not taken, which agrees with supports_global_expression
    // above.
    EXPECT_FALSE(instrument.set_global_expression({1.0f, 0.5f, 0.5f, 0.5f}));          // 10
    EXPECT_FALSE(instrument.supports_independent_notes());                             // 11
    // The start for note 7 is turned down, so the same id must not be reported as active on the
    // next line.
    EXPECT_FALSE(instrument.voice_event(voice_event::Start{{{}, 7, 0.0f, 1.0f, 60}})); // 12
    EXPECT_FALSE(instrument.is_note_active(7));                                        // 13
    EXPECT_EQ(instrument.latency(), 0.0f);                                             // 14
    // Sustain is accepted without any answer; the next line shows that this does not make the
    // pedal native.
    instrument.set_sustain(true);                                                      // 17
    EXPECT_FALSE(instrument.has_native_sustain());                                     // 18
    EXPECT_FALSE(instrument.reuses_sounding_voice());                                  // 19
    // The copy taken before the call shows that the default leaves the caller's transport as it
    // was.
    MusicalTransport transport{96000, 4.0, 120.0, 48000.0, 1};
    const MusicalTransport before = transport;
    instrument.set_transport(transport); // 24
    EXPECT_EQ(transport, before);
    EXPECT_TRUE(instrument.retrigger_reuses_voice()); // 28
}

TEST(InstrumentContract, ErrorTextsAreExact) {
    // The number beside the code is an address. Of these texts only AddressUnavailable prints it,
    // here as 7.
    const std::vector<std::pair<ProbeError, std::string>> probes = {
        {{ProbeErrorCode::Unsupported, 0}, "instrument does not support modular probes"},
        {{ProbeErrorCode::NothingSelected, 0}, "select at least one graph signal or parameter"},
        {{ProbeErrorCode::AddressUnavailable, 7}, "graph probe address 7 is unavailable"},
        {{ProbeErrorCode::VoiceNotAudible, 0}, "selected voice is not audible"},
        {{ProbeErrorCode::NoteNotRendered, 0}, "selected note has not rendered yet"},
        {{ProbeErrorCode::ActivationsExhausted, 0}, "voice activation identities are exhausted"},
    };
    for (const auto& [error, text] : probes) {
        EXPECT_EQ(error.message(), text);
    }

    // Layout errors keep their own two texts, while a pool refusal gets the general budget text.
    // Its three pairs are the request, the amount in use and the limit: 95 + 10 bytes exceed 100,
    // though 1 + 1 allocations stay within 4.
    const std::vector<std::pair<AdmissionError, std::string>> admissions = {
        {AdmissionError::from(
             ResourceError{ResourceError::Layout{StorageLayoutError::InvalidShape}}),
         "synthesis storage does not match a valid construction shape"},
        {AdmissionError::from(
             ResourceError{ResourceError::Layout{StorageLayoutError::CapacityOverflow}}),
         "synthesis storage exceeds an addressable allocation layout"},
        {AdmissionError::from(
             ResourceError{ResourceError::LimitExceeded{{10, 1}, {95, 1}, {100, 4}}}),
         "synthesis memory budget exceeded"},
        {AdmissionError{AdmissionError::UnsupportedInstrument{}},
         "this instrument has no admitted synthesis storage layout"},
        {AdmissionError{AdmissionError::UnadmittedAssets{}},
         "prepared source payloads have not been admitted to this resource pool"},
        {AdmissionError{AdmissionError::UnadmittedPreparation{}},
         "compiled patch and document have not been admitted to this resource pool"},
    };
    // Matched to the admissions by index. Both layout errors share tag 0, so only the text tells
    // them apart.
    const std::vector<uint8_t> admission_tags = {0, 0, 1, 2, 3, 4};
    for (std::size_t i = 0; i < admissions.size(); ++i) {
        EXPECT_EQ(admissions[i].first.message(), admissions[i].second);
        EXPECT_EQ(admissions[i].first.tag(), admission_tags[i]);
        // Carried inside a mapping continuation error with its own tag and text.
        const MappingContinuationError carried{admissions[i].first};
        EXPECT_EQ(carried.tag(), admission_tags[i]);
        EXPECT_EQ(carried.message(), admissions[i].second);
    }
    // The pool's refusal keeps its amounts.
    const ResourceError::LimitExceeded limit{{10, 1}, {95, 1}, {100, 4}};
    // Comparing the whole cause, not just the message, is what proves that the amounts survive,
    // since the text does not show them.
    EXPECT_EQ(AdmissionError::from(ResourceError{limit}).cause,
              (decltype(AdmissionError::cause){limit}));

    const std::vector<std::pair<MappingContinuationFault, std::string>> faults = {
        {MappingContinuationFault::UnsupportedInstrument,
         "mapping continuation requires a modular instrument"},
        {MappingContinuationFault::IncompatibleTopology,
         "mapping continuation requires the same DSP topology"},
        {MappingContinuationFault::WrongSource,
         "mapping continuation belongs to a different installed source"},
        {MappingContinuationFault::IncompatibleRuntime,
         "mapping continuation has an incompatible runtime owner or layout"},
        {MappingContinuationFault::InvalidControls,
         "mapping continuation contains invalid authored control updates"},
    };
    // Fault tags run from 5 to 9, directly after the admission tags 0 to 4. The two ranges must
    // not overlap, because a carried admission error keeps its own tag and the tag alone has to
    // tell them apart.
    uint8_t tag = 5;
    for (const auto& [fault, text] : faults) {
        const MappingContinuationError error{fault};
        EXPECT_EQ(error.tag(), tag++);
        EXPECT_EQ(error.message(), text);
    }
}

TEST(InstrumentRecords, VelocityBytesAndKeys) {
    // The byte is the velocity times 127, rounded to nearest: 0.003 gives 0.381 and so 0, 0.004
    // gives 0.508 and so 1, 0.5 gives 63.5 and so 64. Finite values are held to 0 to 127, but NaN
    // and infinity both give 0, so infinity does not count as a very loud note.
    const std::vector<std::pair<float, uint8_t>> cases = {
        {0.003f, 0}, {0.004f, 1},        {1.5f, 127}, {NaN, 0},
        {-0.2f, 0},  {1.0f, 127},        {0.5f, 64},  {std::numeric_limits<float>::infinity(), 0},
        {0.001f, 0}, {1.0f / 127.0f, 1},
    };
    for (const auto& [velocity, byte] : cases) {
        EXPECT_EQ(velocity_byte(velocity), byte) << velocity;
    }
    // Keys above the range are held at 127 rather than wrapped or refused.
    EXPECT_EQ(clamp_key(200), 127);
    EXPECT_EQ(clamp_key(127), 127);
    EXPECT_EQ(clamp_key(0), 0);
}

TEST(InstrumentRecords, TransportRebasesToAnotherRate) {
    const MusicalTransport transport{96000, 4.0, 120.0, 48000.0, 1};
    // 96000 frames at 48000 Hz are 2 seconds, or 4 beats at 120 per minute, added to the anchor at
    // beat 4.
    EXPECT_EQ(transport.current_beat(), 8.0);
    // Rebasing moves the anchor to the current beat and restarts the frame count at 0, so the
    // position holds although the rate is halved. Changing the rate alone would turn the same
    // 96000 frames into 4 seconds and jump to beat 12.
    EXPECT_EQ(transport.rebased_to(24000.0), (MusicalTransport{0, 8.0, 120.0, 24000.0, 1}));
    // Frames beyond 64 bits are kept whole.
    MusicalTransport far{};
    // Tempo keeps its default, which the expected value takes as 120.
    far.frames_since_anchor = MusicalTransport::Frames{1} << 70;
    far.sample_rate = 48000.0;
    EXPECT_DOUBLE_EQ(far.current_beat(), std::ldexp(1.0, 70) * 120.0 / (60.0 * 48000.0));
}

// The payload is raw bytes: a 32-bit message number at offset 0, then four floats from offset 4,
// 20 bytes in all. Message 7 carries the expression values, and they come back unchanged, even the
// -2.
TEST(InstrumentRecords, ParametersCarryTheModularExpressionMessage) {
    InstrumentParameters parameters;
    parameters.kind = 0;
    const uint32_t message = 7;
    const std::array<float, 4> values{-2.0f, 0.25f, 0.5f, 1.0f};
    // Copying bytes avoids reading or writing the payload through a pointer of another type.
    std::memcpy(parameters.payload.data(), &message, 4);
    std::memcpy(parameters.payload.data() + 4, values.data(), 16);
    EXPECT_EQ(parameters.modular_message_kind(), 7u);
    EXPECT_EQ(parameters.global_expression(), values);
    parameters.kind = 1; // another instrument's record: nothing for the engine to read
    EXPECT_FALSE(parameters.modular_message_kind().has_value());
    EXPECT_FALSE(parameters.global_expression().has_value());
    parameters.kind = 0;
    // On a little-endian machine this turns the stored 7 into 3. The floats are still in place, so
    // it is the message number alone that makes the expression unavailable.
    parameters.payload[0] = std::byte{3};
    EXPECT_EQ(parameters.modular_message_kind(), 3u);
    EXPECT_FALSE(parameters.global_expression().has_value());
}

TEST(InstrumentRecords, VoiceEventKindsFollowTheirOrder) {
    const NoteStart start{{1, 2, 3, 4}, 9, 5.0f, 0.5f, 61};
    // Kinds are numbered by the order of the alternatives, so one inserted in the middle would
    // shift those after it. The values 0, 3, 5 and 11 sample that order at several points.
    EXPECT_EQ(voice_event_kind(voice_event::Start{start}), 0);
    EXPECT_EQ(voice_event_kind(voice_event::StartWithTargets{start, {}}), 3);
    EXPECT_EQ(voice_event_kind(voice_event::EndKeyHeld{1, 60, 9}), 5);
    EXPECT_EQ(voice_event_kind(voice_event::StopAll{}), 11);
    EXPECT_EQ(*note_start_of(voice_event::Start{start}), start);
    EXPECT_EQ(*note_start_of(voice_event::StartWithTargets{start, {}}), start);
    // An event that starts nothing gives a null pointer, so callers have to test it before reading
    // the note.
    EXPECT_EQ(note_start_of(voice_event::End{9}), nullptr);
}

TEST(GraphWorkCounters, AddSaturatingRaisesTheFlag) {
    GraphWorkCounters totals;
    totals.counters[0] = 5;
    // One below the maximum, so the first addition of 1 lands exactly on it and only the second
    // would pass it.
    totals.counters[32] = std::numeric_limits<uint64_t>::max() - 1;
    GraphWorkCounters other;
    other.counters[0] = 7;
    other.counters[32] = 1;
    totals.add_saturating(other);
    EXPECT_EQ(totals.counters[0], 12u);
    EXPECT_EQ(totals.counters[32], std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(totals.saturated); // reaching the largest value is not yet saturation
    // A sum past the maximum stays there instead of wrapping to 0, and the flag records that the
    // count is now too low.
    totals.add_saturating(other);
    EXPECT_EQ(totals.counters[32], std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(totals.saturated);
    GraphWorkCounters fresh;
    GraphWorkCounters flagged;
    flagged.saturated = true;
    // The flag is passed on even when the counters add nothing, so a total built from a saturated
    // part is marked as well.
    fresh.add_saturating(flagged);
    EXPECT_TRUE(fresh.saturated);
}

TEST(ToneInstrument, RendersTheShorterLengthAndAdds) {
    synth_core::testing::ToneInstrument first;
    synth_core::testing::ToneInstrument second;
    for (auto* tone : {&first, &second}) {
        tone->note_on(69, 0.0f, 0.8f);
        tone->note_on(200, 0.0f, 0.5f); // key 127
    }
    EXPECT_TRUE(first.is_key_active(127));
    EXPECT_EQ(first.active_voice_count(), 2u);
    // The fill of 7 shows which frames were written: rendering stops at the shorter length, 80,
    // and leaves left[80] to left[99] alone.
    std::vector<float> left(100, 7.0f);
    std::vector<float> right(80, 7.0f);
    first.render(left, right);
    for (std::size_t i = 80; i < 100; ++i) {
        EXPECT_EQ(left[i], 7.0f) << i;
    }
    bool changed = false;
    for (std::size_t i = 0; i < 80; ++i) {
        changed = changed || left[i] != 7.0f;
        // Both channels began with the same fill, so equality means the tone adds the same signal
        // to each.
        EXPECT_EQ(left[i], right[i]);
    }
    EXPECT_TRUE(changed);
    // Two instruments in the same state rendered into one buffer pair add up: twice the
    // contribution of one.
    std::vector<float> twice_left(100, 0.0f);
    std::vector<float> twice_right(80, 0.0f);
    synth_core::testing::ToneInstrument a;
    synth_core::testing::ToneInstrument b;
    synth_core::testing::ToneInstrument c;
    // One note per instrument keeps this exact: the buffer receives x and then x again, and x + x
    // is 2x in floating point without rounding, so no tolerance is needed.
    for (auto* tone : {&a, &b, &c}) {
        tone->note_on(69, 0.0f, 0.8f);
    }
    a.render(twice_left, twice_right);
    b.render(twice_left, twice_right);
    std::vector<float> zero_left(100, 0.0f);
    std::vector<float> zero_right(80, 0.0f);
    c.render(zero_left, zero_right);
    for (std::size_t i = 0; i < 80; ++i) {
        EXPECT_EQ(twice_left[i], 2.0f * zero_left[i]) << i;
        EXPECT_EQ(twice_right[i], 2.0f * zero_right[i]) << i;
    }
    // A velocity byte of 0 ends the key's note; a reset instrument is silent.
    first.note_on(69, 0.0f, 0.003f);
    // The note started as key 200 sounds as key 127 and has to be released under that number.
    first.note_off(127);
    // Long enough for both released notes to fade out before silence is checked.
    std::vector<float> tail_left(48000, 0.0f);
    std::vector<float> tail_right(48000, 0.0f);
    first.render(tail_left, tail_right);
    EXPECT_TRUE(first.is_silent());
    // Both notes of this instrument are still held, so reset has to drop them at once, without a
    // render in between.
    second.reset();
    EXPECT_TRUE(second.is_silent());
    EXPECT_EQ(second.active_voice_count(), 0u);
}

// A failed instrument set-up rides in admission errors, which the audio thread copies into
// refusals: it must copy without allocating and still give back the set-up error whole.
TEST(AdmissionErrors, ASetUpFailureCopiesTriviallyAndKeepsItsError) {
    // A member such as std::string, which allocates when copied, would stop this from compiling.
    static_assert(std::is_trivially_copyable_v<AdmissionError>);
    using synth_core::engine::OfflineRenderError;
    // One error of each shape the record has to keep: text alone, a number alone, and text with a
    // number.
    const std::vector<OfflineRenderError> errors = {
        OfflineRenderError{OfflineRenderError::BackendUnavailable{"could not spawn worker"}},
        OfflineRenderError{OfflineRenderError::IoError{"no such file"}},
        OfflineRenderError{OfflineRenderError::UnsupportedSampleRate{7}},
        OfflineRenderError{OfflineRenderError::AllocationFailed{"voice tails", 1u << 30}},
        OfflineRenderError::invalid_input("bank has no layers"),
    };
    for (const OfflineRenderError& error : errors) {
        const AdmissionError admission = AdmissionError::setup_failed(error);
        // Tag 10 follows the mapping faults 5 to 9, so it stays distinct when carried in a mapping
        // continuation error.
        EXPECT_EQ(admission.tag(), 10);
        EXPECT_EQ(admission.message(), error.message());
        EXPECT_EQ(admission.setup_error(), error);
        const MappingContinuationError carried{admission};
        EXPECT_EQ(carried.message(), error.message());
    }
    // Causes other than a set-up failure have no set-up error to give back.
    EXPECT_EQ(AdmissionError{AdmissionError::UnsupportedInstrument{}}.setup_error(), std::nullopt);

    // A text longer than the record keeps is cut at a whole character, never mid-character.
    std::string long_text(AdmissionError::SetupFailed::TEXT_BYTES - 1, 'a');
    // The first byte of this two-byte character falls on the last place of the record and the
    // second would not fit, so the cut has to step back to TEXT_BYTES - 1.
    long_text += "\xC3\xA9 and more";
    const auto cut = AdmissionError::setup_failed(OfflineRenderError::invalid_input(long_text));
    const std::optional<OfflineRenderError> back = cut.setup_error();
    ASSERT_TRUE(back.has_value());
    const auto& text = std::get<OfflineRenderError::InvalidInput>(back->cause).text;
    EXPECT_EQ(text, long_text.substr(0, AdmissionError::SetupFailed::TEXT_BYTES - 1));
    EXPECT_EQ(cut.message().substr(0, 15), "invalid input: ");
    // The message puts a prefix of 15 bytes before the text and still stays within TEXT_BYTES, so
    // it can show less of a long text than setup_error gives back.
    EXPECT_LE(cut.message().size(), AdmissionError::SetupFailed::TEXT_BYTES);
}

} // namespace instrument_contract_test
