#pragma once

#include "synth_core/voices/instrument/contract.hpp"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

// Instruments for tests and benchmarks of the engine's parts.
namespace synth_core::testing {

// The interface's operations by slot number.
enum class Slot : uint8_t {
    EffectiveControls = 0,
    EnableStagedStorage = 1,
    TryEnableStagedStorage = 2,
    StagedRender = 3,
    ProbeCompact = 4,
    Probe = 5,
    WorkModel = 6,
    PreflightMapping = 7,
    InstallMapping = 8,
    SupportsGlobalExpression = 9,
    SetGlobalExpression = 10,
    SupportsIndependentNotes = 11,
    VoiceEvent = 12,
    IsNoteActive = 13,
    Latency = 14,
    NoteOn = 15,
    NoteOff = 16,
    SetSustain = 17,
    HasNativeSustain = 18,
    ReusesSoundingVoice = 19,
    ReleaseAll = 20,
    StopAll = 21,
    SetParameters = 22,
    Render = 23,
    SetTransport = 24,
    IsSilent = 25,
    ActiveVoiceCount = 26,
    IsKeyActive = 27,
    RetriggerReusesVoice = 28,
    Reset = 29,
};

// One logged call, with the arguments the slot has.
struct FakeCall {
    Slot slot = Slot::Reset;
    uint64_t frame = 0; // the fake's `frame` when the call came
    uint8_t key = 0;
    float cents = 0.0f;
    float velocity = 0.0f;
    bool down = false;
    uint64_t identity = 0;
    uint64_t frames = 0; // render: min(left, right length)
    std::optional<instrument::VoiceEvent> event;

    bool operator==(const FakeCall&) const = default;
};

// The answers a fake gives where it has a choice.
struct FakeAnswers {
    bool staged_storage = false;
    std::optional<engine::budget::GraphWork> work_model;
    bool global_expression = false;
    bool independent_notes = false;
    bool accept_voice_events = true;
    float latency = 0.0f;
    bool native_sustain = false;
    bool reuses_sounding_voice = false;
    bool retrigger_reuses_voice = true;
};

// Logs every operation, answers as configured, and keeps a simple account of its notes:
// a note-on with a nonzero velocity byte makes its key active (one voice per key), a
// note-off (or byte 0) ends it; accepted identified starts and ends do the same for
// identities. The log is preallocated, so calls allocate nothing until it is full.
class FakeInstrument final : public instrument::Instrument {
public:
    explicit FakeInstrument(FakeAnswers answers = {});

    FakeAnswers answers;
    uint64_t frame = 0;
    // Voices that sound without a note of the account (added to the active count).
    uint64_t extra_voices = 0;
    std::bitset<128> active_keys;
    std::vector<instrument::NoteIdentity> active_identities;
    mutable std::vector<FakeCall> calls;

    // The calls of the log with the given slots, in order.
    std::vector<FakeCall> calls_of(std::initializer_list<Slot> slots) const;

    std::optional<instrument::EffectiveControls> effective_controls() const override;
    bool enable_staged_storage() override;
    std::expected<bool, instrument::AdmissionError> try_enable_staged_storage() override;
    instrument::StagedBlockRender* staged_render() override;
    std::expected<instrument::CompactProbeResult, instrument::ProbeError>
    probe_compact(const instrument::ProbeRequest& request) override;
    std::expected<instrument::ProbeResult, instrument::ProbeError>
    probe(const instrument::ProbeRequest& request) override;
    std::optional<engine::budget::GraphWork> work_model() const override;
    std::expected<void, instrument::MappingContinuationError>
    preflight_mapping(const instrument::MappingContinuationRequest& request) override;
    std::expected<void, instrument::MappingContinuationError>
    install_mapping(const instrument::MappingContinuationRequest& request,
                    const instrument::MappingInstallData& data) override;
    bool supports_global_expression() const override;
    bool set_global_expression(const instrument::Expression& values) override;
    bool supports_independent_notes() const override;
    bool voice_event(const instrument::VoiceEvent& event) override;
    bool is_note_active(instrument::NoteIdentity identity) const override;
    float latency() const override;
    void note_on(uint8_t key, float cents, float velocity) override;
    void note_off(uint8_t key) override;
    void set_sustain(bool down) override;
    bool has_native_sustain() const override;
    bool reuses_sounding_voice() const override;
    void release_all() override;
    void stop_all() override;
    void set_parameters(const instrument::InstrumentParameters& parameters) override;
    void render(std::span<float> left, std::span<float> right) override;
    void set_transport(instrument::MusicalTransport& transport) override;
    bool is_silent() const override;
    uint64_t active_voice_count() const override;
    bool is_key_active(uint8_t key) const override;
    bool retrigger_reuses_voice() const override;
    void reset() override;

private:
    void log(FakeCall call) const;
    void end_identity(instrument::NoteIdentity identity);
};

// Counts note starts and ends and does nothing else: the cheapest real instrument, for
// benchmarks of the parts that deliver notes.
class CountingInstrument final : public instrument::Instrument {
public:
    uint64_t note_ons = 0;
    uint64_t note_offs = 0;

    void note_on(uint8_t, float, float) override { ++note_ons; }
    void note_off(uint8_t) override { ++note_offs; }
    void release_all() override {}
    void stop_all() override {}
    void set_parameters(const instrument::InstrumentParameters&) override {}
    void render(std::span<float>, std::span<float>) override {}
    bool is_silent() const override { return true; }
    uint64_t active_voice_count() const override { return 0; }
    bool is_key_active(uint8_t) const override { return false; }
    void reset() override {}
};

// A deterministic decaying sine per key (16 voices), for tests and benchmarks that need
// real sound: a note-on with velocity byte 0 ends the key's note; releases decay faster.
class ToneInstrument final : public instrument::Instrument {
public:
    explicit ToneInstrument(double sample_rate = 48000.0);

    void note_on(uint8_t key, float cents, float velocity) override;
    void note_off(uint8_t key) override;
    void release_all() override;
    void stop_all() override;
    void set_parameters(const instrument::InstrumentParameters&) override {}
    void render(std::span<float> left, std::span<float> right) override;
    bool is_silent() const override;
    uint64_t active_voice_count() const override;
    bool is_key_active(uint8_t key) const override;
    void reset() override;

private:
    struct Voice {
        uint8_t key = 0;
        bool gated = false;
        double gain = 0.0; // sounding while above the floor
        double phase = 0.0;
        double increment = 0.0;
        uint64_t stamp = 0;
    };

    double sample_rate_;
    std::array<Voice, 16> voices_{};
    uint64_t stamp_counter_ = 0;
};

// A staged source: each block is rendered ahead one frame at a time, every frame holding
// `value` on both channels and costing `work_per_frame`. The pending frame that would be
// committed frame `fail_at_frame` (counting every frame committed so far) fails with
// `failure`. Counts its steps.
class StagedInstrument final : public instrument::Instrument, public instrument::StagedBlockRender {
public:
    StagedInstrument();

    float value = 0.5f;
    std::optional<uint64_t> fail_at_frame;
    instrument::GraphRenderFailure failure;
    instrument::GraphWorkCounters work_per_frame;
    // Frames left out of what staged_frames hands over (a broken stage).
    uint64_t short_by = 0;
    // Blocks begun, frames rendered, committed and discarded.
    uint64_t begun = 0, rendered = 0, committed = 0, discarded = 0;
    bool silent_stage = false;
    instrument::MusicalTransport last_transport;

    instrument::StagedBlockRender* staged_render() override { return this; }
    void note_on(uint8_t, float, float) override {}
    void note_off(uint8_t) override {}
    void release_all() override {}
    void stop_all() override {}
    void set_parameters(const instrument::InstrumentParameters&) override {}
    void render(std::span<float>, std::span<float>) override { ++plain_renders; }
    bool is_silent() const override { return silent_stage; }
    uint64_t active_voice_count() const override { return silent_stage ? 0 : 1; }
    bool is_key_active(uint8_t) const override { return false; }
    void reset() override {}

    bool begin_block(const instrument::MusicalTransport& transport, uint64_t frames) override;
    instrument::PendingFrameOutcome render_pending_frame() override;
    void commit_pending_frame() override;
    void discard_pending_frame() override;
    instrument::StagedFrames staged_frames() const override;

    uint64_t plain_renders = 0;

private:
    std::vector<float> left_;
    std::vector<float> right_;
    bool pending_ = false;
};

} // namespace synth_core::testing
