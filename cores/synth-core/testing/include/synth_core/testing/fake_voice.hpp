#pragma once

#include "synth_core/modular/nodes/checkpoint/checkpoint_copy.hpp"
#include "synth_core/voices/records/instrument_records.hpp"
#include "synth_core/voices/voice/held.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// Voices for tests of the voice allocation: they record every call with its arguments and
// flags, and sound until the test ends their release (`finish_release`).
namespace synth_core::testing {

enum class VoiceCallKind : uint8_t {
    Start,
    Release,
    StartNote,
    SetPitchHz,
    StartMonoNote,
    SetGlide,
    SetNoteExpression,
    SetPerformanceTargets,
    SetTransport,
};

struct VoiceCall {
    VoiceCallKind kind = VoiceCallKind::Start;
    uint8_t key = 0;
    float cents = 0.0f;
    float velocity = 0.0f;
    std::optional<instrument::Expression> expression; // start expression, or the values set
    uint32_t flags = 0;                               // start_mono_note's flags
    bool flag = false;                                // set_pitch_hz legato, targets reset
    double frequency = 0.0;
    double bend = 0.0;
    voice::HeldNote entry;                  // start_mono_note's entry
    voice::MonophonicConfig config;         // set_glide's config
    instrument::MusicalTransport transport; // set_transport's copy

    bool operator==(const VoiceCall&) const = default;
};

// A voice of a model's pool.
class FakeVoice {
public:
    FakeVoice() { calls.reserve(256); }

    bool sounding() const noexcept { return sounding_; }
    bool gated() const noexcept { return sounding_ && gate_; }
    void release() noexcept;
    void start(uint8_t key, float cents, float velocity) noexcept;

    // The release has ended: the voice falls silent.
    void finish_release() noexcept {
        sounding_ = false;
        gate_ = false;
    }

    std::vector<VoiceCall> calls;
    bool recording = true; // benchmarks turn the log off

protected:
    void record(const VoiceCall& call) noexcept;

    bool sounding_ = false;
    bool gate_ = false;
};

// A voice of a modular pool or monophonic state: also records the modular operations.
class FakeModularVoice : public FakeVoice {
public:
    explicit FakeModularVoice(const void* program = nullptr, const void* resources = nullptr,
                              double sample_rate = 48000.0, uint32_t oversampling = 1)
        : program_(program), resources_(resources), sample_rate_(sample_rate),
          oversampling_(oversampling) {}

    void start_note(uint8_t key, float cents, float velocity,
                    std::optional<instrument::Expression> start_expression) noexcept;
    bool has_pitch_follower() const noexcept { return pitch_follower; }
    double key_frequency() const noexcept { return 440.0; }
    double bend() const noexcept { return 0.5; }
    void set_pitch_hz(uint8_t key, double frequency, double bend, bool legato) noexcept;
    void start_mono_note(const voice::HeldNote& entry, uint32_t flags) noexcept;
    void set_glide(const voice::MonophonicConfig& config) noexcept;
    void set_note_expression(const instrument::Expression& values) noexcept;
    void set_performance_targets(const instrument::Expression& values, bool reset) noexcept;
    const void* program_handle() const noexcept { return program_; }
    const void* resource_handle() const noexcept { return resources_; }
    double sample_rate() const noexcept { return sample_rate_; }
    double internal_rate() const noexcept { return sample_rate_ * oversampling_; }
    uint32_t oversampling_factor() const noexcept { return oversampling_; }
    void set_transport(const instrument::MusicalTransport& transport) noexcept;
    // Checkpoint copies: refused for another program, resources or rate; otherwise the
    // playing state (not the call log), counted in `whole_copies`.
    modular::nodes::CheckpointCopy copy_node_states_from(const FakeModularVoice& source) noexcept;
    void copy_transport_from(const FakeModularVoice& source) noexcept {
        transport = source.transport;
    }

    // The calls of the given kind, in order.
    std::vector<VoiceCall> calls_of(VoiceCallKind kind) const;

    bool pitch_follower = true;
    uint8_t key = 0;       // the key the voice sounds
    float velocity = 0.0f; // the velocity in force
    instrument::MusicalTransport transport;
    int whole_copies = 0;

private:
    const void* program_;
    const void* resources_;
    double sample_rate_;
    uint32_t oversampling_;
};

} // namespace synth_core::testing
