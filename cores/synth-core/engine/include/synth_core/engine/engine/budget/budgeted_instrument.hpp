#pragma once

#include "synth_core/engine/engine/budget/work.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include <cstdint>
#include <limits>

// The voice budget in front of one track's instrument while note starts are delivered: a
// start that would add a voice is checked against the engine's voice limit (over all
// tracks and old tails) and its work budget, and dropped and counted when it passes either.
// Built on the audio thread for one delivery batch; allocates nothing.
namespace synth_core::engine::budget {

class BudgetedInstrument final : public instrument::Instrument {
public:
    BudgetedInstrument(NoteWorkState work_state, instrument::Instrument& inner,
                       uint64_t other_voices, uint64_t voice_limit) noexcept
        : work_state_(std::move(work_state)), inner_(inner), other_voices_(other_voices),
          voice_limit_(voice_limit) {}

    // No work state, no other voices and no voice limit: every call passes through.
    static BudgetedInstrument pass_through(instrument::Instrument& inner) noexcept {
        return {NoteWorkState::no_budget(), inner, 0, std::numeric_limits<uint64_t>::max()};
    }

    // The notes refused so far (dropped notes) and those refused by the work budget.
    const NoteCounters& counters() const noexcept { return counters_; }

    std::optional<instrument::EffectiveControls> effective_controls() const override;
    std::optional<GraphWork> work_model() const override;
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
    void set_transport(instrument::MusicalTransport&) override {}
    bool is_silent() const override;
    uint64_t active_voice_count() const override;
    bool is_key_active(uint8_t key) const override;
    bool retrigger_reuses_voice() const override;
    void reset() override;

private:
    // The voice limit and the work budget for a start that adds a voice.
    bool admits_new_voice() noexcept;

    NoteWorkState work_state_;
    instrument::Instrument& inner_;
    uint64_t other_voices_ = 0;
    uint64_t voice_limit_ = 0;
    NoteCounters counters_;
};

} // namespace synth_core::engine::budget
