/*
 * Logs calls on the fake voices as VoiceCall records and keeps just enough state for a pool to
 * query. Each method fills in the fields its kind uses, leaves the rest at their defaults, and
 * records the call before it changes any state. Starts raise both sounding_ and gate_, a release
 * drops only the gate, and the voice stays sounding until finish_release. Pitch, glide, expression
 * and performance calls are logged without touching the playing state.
 */
#include "synth_core/testing/fake_voice.hpp"

#include "synth_core/voices/voice/voice_types.hpp"

#include <algorithm>

namespace synth_core::testing {

static_assert(voice::PoolVoice<FakeVoice>);
static_assert(voice::ModularPoolVoice<FakeModularVoice>);

// The constructor reserves 256 entries, so logging allocates nothing up to there. Past that
// push_back may allocate, and a failure would end the program because this is noexcept. With
// recording off the state changes still happen.
void FakeVoice::record(const VoiceCall& call) noexcept {
    if (recording) {
        calls.push_back(call);
    }
}

void FakeVoice::release() noexcept {
    VoiceCall call;
    call.kind = VoiceCallKind::Release;
    record(call);
    // sounding_ stays set, so the voice reports sounding but not gated, as in a release tail.
    gate_ = false;
}

void FakeVoice::start(uint8_t key, float cents, float velocity) noexcept {
    VoiceCall call;
    call.kind = VoiceCallKind::Start;
    call.key = key;
    call.cents = cents;
    call.velocity = velocity;
    record(call);
    sounding_ = true;
    gate_ = true;
}

void FakeModularVoice::start_note(uint8_t key_in, float cents, float velocity_in,
                                  std::optional<instrument::Expression> start_expression) noexcept {
    VoiceCall call;
    call.kind = VoiceCallKind::StartNote;
    call.key = key_in;
    call.cents = cents;
    call.velocity = velocity_in;
    call.expression = start_expression;
    record(call);
    sounding_ = true;
    gate_ = true;
    // The log holds the key as passed; only the voice's own key is clamped.
    key = instrument::clamp_key(key_in);
    velocity = velocity_in;
}

void FakeModularVoice::set_pitch_hz(uint8_t key_in, double frequency, double bend_in,
                                    bool legato) noexcept {
    VoiceCall call;
    call.kind = VoiceCallKind::SetPitchHz;
    call.key = key_in;
    call.frequency = frequency;
    call.bend = bend_in;
    call.flag = legato;
    record(call);
}

void FakeModularVoice::start_mono_note(const voice::HeldNote& entry, uint32_t flags) noexcept {
    VoiceCall call;
    call.kind = VoiceCallKind::StartMonoNote;
    call.key = entry.key;
    call.cents = entry.cents;
    call.velocity = entry.velocity;
    call.flags = flags;
    call.entry = entry;
    record(call);
    // A legato move keeps gate and envelope; otherwise the voice starts afresh.
    if ((flags & voice::MONO_LEGATO) == 0 || !sounding_) {
        // A silent voice lands here even with the legato flag. A legato move on a voice that
        // sounds but was released skips this, so its gate stays down.
        sounding_ = true;
        gate_ = true;
    }
    key = entry.key;
    // The log still shows the entry's velocity: with the keep flag, a voice at 0.8 given an entry
    // of 0.3 stays at 0.8 while its call says 0.3.
    if ((flags & voice::MONO_KEEP_VELOCITY) == 0) {
        velocity = entry.velocity;
    }
}

void FakeModularVoice::set_glide(const voice::MonophonicConfig& config) noexcept {
    VoiceCall call;
    call.kind = VoiceCallKind::SetGlide;
    call.config = config;
    record(call);
}

void FakeModularVoice::set_note_expression(const instrument::Expression& values) noexcept {
    VoiceCall call;
    call.kind = VoiceCallKind::SetNoteExpression;
    call.expression = values;
    record(call);
}

void FakeModularVoice::set_performance_targets(const instrument::Expression& values,
                                               bool reset) noexcept {
    VoiceCall call;
    call.kind = VoiceCallKind::SetPerformanceTargets;
    call.expression = values;
    call.flag = reset;
    record(call);
}

void FakeModularVoice::set_transport(const instrument::MusicalTransport& transport_in) noexcept {
    VoiceCall call;
    call.kind = VoiceCallKind::SetTransport;
    call.transport = transport_in;
    record(call);
    transport = transport_in;
}

std::vector<VoiceCall> FakeModularVoice::calls_of(VoiceCallKind kind) const {
    std::vector<VoiceCall> selected;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(selected),
                 [kind](const VoiceCall& call) { return call.kind == kind; });
    return selected;
}

modular::nodes::CheckpointCopy
FakeModularVoice::copy_node_states_from(const FakeModularVoice& source) noexcept {
    // Handles are compared by address, so an equal program held elsewhere is refused. The test
    // comes before any write, so a refusal leaves this voice unchanged.
    if (program_ != source.program_ || resources_ != source.resources_ ||
        sample_rate_ != source.sample_rate_ || oversampling_ != source.oversampling_) {
        return modular::nodes::CheckpointCopy::Refused;
    }
    sounding_ = source.sounding_;
    gate_ = source.gate_;
    pitch_follower = source.pitch_follower;
    key = source.key;
    velocity = source.velocity;
    transport = source.transport;
    // Counted on the receiving voice; the source's own count is not carried over.
    ++whole_copies;
    return modular::nodes::CheckpointCopy::Copied;
}

} // namespace synth_core::testing
