#pragma once

#include "synth_core/modular/host/instrument/hosted_voice.hpp"
#include "synth_core/modular/laws/control_law.hpp"
#include "synth_core/modular/nodes/resources/prepared_resources.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/modular/patch/voice_settings.hpp"
#include "synth_core/voices/modular/performance/performance_controls.hpp"
#include "synth_core/voices/voice/allocation/bank.hpp"

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

// The host of one compiled modular patch behind the engine's instrument interface. It
// admits all its storage before building anything, answers the interface's operations on
// the thread that renders it, takes parameter, macro, control and settings changes between
// blocks, and gives every byte back exactly once when it goes.
namespace synth_core::modular::host {

// The voice envelope, velocity amount and gain every voice of the instrument uses.
struct VoiceControlParameters {
    float attack_ms = 5.0f;
    float decay_ms = 150.0f;
    float sustain = 0.7f;
    float release_ms = 250.0f;
    float velocity_amount = 1.0f;
    float gain = 0.5f;

    static VoiceControlParameters of(const patch::VoiceSettings& settings) noexcept;
    // A non-finite value takes its default (5, 150, 0.7, 250, 1, 0.5); then attack
    // 0.5..=20000 ms, decay 1..=20000 ms, sustain 0..=1, release 2..=30000 ms, velocity
    // amount 0..=1, gain 0..=4.
    VoiceControlParameters clamped() const noexcept;
    bool operator==(const VoiceControlParameters&) const = default;
};

struct TuningControls {
    std::optional<double> reference_hz; // overrides the program's reference frequency
    float transpose_semitones = 0.0f;
    float fine_cents = 0.0f;
    bool operator==(const TuningControls&) const = default;
};

// The instrument rate of a stored rate: 48000 when not finite, else clamped to
// 8000..=384000 and rounded half away from zero.
double instrument_rate(float sample_rate) noexcept;

// Expression values as the instrument stores them: non-finite values become 0, value 0 is
// clamped to -120..=120 semitones and values 1 to 3 to 0..=1.
instrument::Expression clamp_expression(const instrument::Expression& values) noexcept;

// A change to a running instrument, the modular payload of an `InstrumentParameters` record
// (kind 0). Its index is the message kind, the payload's first word; tags 0 and 1 both carry
// a whole settings record.
namespace update {
struct Settings { // 0, 1
    performance::PerformanceControls settings;
};
struct Parameter32 { // 2
    float value = 0.0f;
    uint64_t address = 0;
};
struct Parameter64 { // 3
    double value = 0.0;
    uint64_t address = 0;
};
struct Macro32 { // 4
    uint32_t id = 0;
    float value = 0.0f;
};
struct Macro64 { // 5
    double value = 0.0;
    uint32_t id = 0;
};
struct VoiceControls { // 6
    VoiceControlParameters values;
};
struct SetExpression { // 7
    instrument::Expression values{};
};
struct Tuning { // 8
    float transpose_semitones = 0.0f;
    float fine_cents = 0.0f;
    std::optional<double> reference_hz;
};
struct MonophonicConfiguration { // 9: none makes the play polyphonic
    std::optional<patch::MonoConfig> mono;
};
struct GlobalControl { // 10: one of the twenty global controls by its index
    uint8_t control = 0;
    double value = 0.0;
};
} // namespace update

struct ModularUpdate {
    std::variant<update::Settings, update::Parameter32, update::Parameter64, update::Macro32,
                 update::Macro64, update::VoiceControls, update::SetExpression, update::Tuning,
                 update::MonophonicConfiguration, update::GlobalControl>
        value;

    // The message kind: 0 for settings, then 2..=10 in the order above.
    uint32_t tag() const noexcept;
    instrument::InstrumentParameters to_parameters() const noexcept;
    // None for another instrument kind or an unknown message kind.
    static std::optional<ModularUpdate>
    from_parameters(const instrument::InstrumentParameters& parameters) noexcept;
};

struct StagedStorage;

class ModularInstrument final : public instrument::Instrument,
                                public instrument::StagedBlockRender {
public:
    using Program = dsp_core::memory::Shared<storage::ModularProgram>;
    using Bank = voice::VoiceBank<HostedVoice>;
    using Pool = voice::VoicePool<HostedVoice>;

    // Without a pool. A recipe the program cannot have is returned as its layout error.
    static std::expected<std::unique_ptr<ModularInstrument>, instrument::AdmissionError>
    build(Program program, float sample_rate, uint64_t voices);
    // Admits the recipe's whole total in `pool` before anything is built. With `staged`, or for
    // a program with a checked source, the instrument holds staged storage at once, covered by
    // that total.
    static std::expected<std::unique_ptr<ModularInstrument>, instrument::AdmissionError>
    build_reserved(Program program, float sample_rate, uint64_t voices,
                   const dsp_core::memory::ResourcePool& pool, bool staged);

    ModularInstrument(const ModularInstrument&) = delete;
    ModularInstrument& operator=(const ModularInstrument&) = delete;
    // Gives back, in order: the program, the authored and effective columns, the voices (in
    // slot order), the prepared resources, then the instrument's own credit.
    ~ModularInstrument() override;

    // Record.
    const instrument::Expression& expression() const noexcept { return expression_; }
    const instrument::MusicalTransport& transport() const noexcept { return transport_; }
    const VoiceControlParameters& voice_controls() const noexcept { return voice_controls_; }
    const laws::MacroValues& macros() const noexcept { return macros_; }
    const storage::ParameterMatrix& authored() const noexcept { return authored_; }
    const storage::ParameterMatrix& effective() const noexcept { return effective_; }
    const std::optional<patch::ControlMemory>& control_memory() const noexcept {
        return control_memory_;
    }
    const TuningControls& tuning() const noexcept { return tuning_; }
    float sample_rate() const noexcept { return sample_rate_; }
    bool has_musical_clock() const noexcept { return has_musical_clock_; }
    const Program& program() const noexcept { return program_; }
    const Bank& voices() const noexcept { return *voices_; }
    Bank& voices() noexcept { return *voices_; }
    const dsp_core::memory::Reservation* reservation() const noexcept {
        return reservation_ ? &*reservation_ : nullptr;
    }
    uint64_t voice_count() const noexcept;

    // Updates (between blocks).
    bool apply_update(const ModularUpdate& update) noexcept;
    bool set_parameter(uint64_t address, patch::ParameterValue value) noexcept;
    bool set_macro(uint32_t id, laws::MappingValue value) noexcept;
    void refresh_effective(std::size_t row, std::size_t slot) noexcept;
    bool apply_global_settings(const performance::PerformanceControls& settings) noexcept;
    // The current settings record.
    performance::PerformanceControls global_settings() const noexcept;

    // Operations.
    std::optional<instrument::GraphWork> work_model() const override;
    bool supports_global_expression() const override { return true; }
    bool set_global_expression(const instrument::Expression& values) override;
    bool supports_independent_notes() const override { return true; }
    bool voice_event(const instrument::VoiceEvent& event) override;
    bool is_note_active(instrument::NoteIdentity identity) const override;
    float latency() const override;
    void note_on(uint8_t key, float cents, float velocity) override;
    void note_off(uint8_t key) override;
    void set_sustain(bool down) override;
    bool has_native_sustain() const override { return true; }
    bool reuses_sounding_voice() const override;
    void release_all() override;
    void stop_all() override;
    void set_parameters(const instrument::InstrumentParameters& parameters) override;
    void render(std::span<float> left, std::span<float> right) override;
    void set_transport(instrument::MusicalTransport& transport) override;
    bool is_silent() const override;
    uint64_t active_voice_count() const override;
    bool is_key_active(uint8_t key) const override;
    bool retrigger_reuses_voice() const override { return true; }
    void reset() override;

    // Staged storage and checkpoints.
    // Copies `source`'s running state into this instrument: the voice bank, the authored and
    // effective column values, the transport, macros, voice controls, expression, tuning and
    // control memory. Refused, with nothing changed, unless both run the same program block on
    // the same prepared resources at the same stored rate, with columns of equal precisions
    // and lengths and voice banks of one topology. Allocates nothing.
    nodes::CheckpointCopy copy_checkpoint_from(const ModularInstrument& source) noexcept;
    // Gives the instrument staged storage when it has none. An instrument that holds its own
    // credit first reserves the frame twin's plan in that credit's pool; a refusal is returned
    // and changes nothing. Allocates: never call it from the audio path.
    std::expected<void, dsp_core::memory::ResourceError> admit_staged_storage();
    // 1: staged storage the caller knows can be admitted; a refusal ends the program.
    bool enable_staged_storage() override;
    // 2: true, or the pool's refusal.
    std::expected<bool, instrument::AdmissionError> try_enable_staged_storage() override;
    // 3: the instrument itself while it holds staged storage.
    instrument::StagedBlockRender* staged_render() override;
    bool begin_block(const instrument::MusicalTransport& transport, uint64_t frames) override;
    instrument::PendingFrameOutcome render_pending_frame() override;
    void commit_pending_frame() override;
    void discard_pending_frame() override;
    instrument::StagedFrames staged_frames() const override;
    // Adds the instrument's output into both buffers frame by frame through staged storage, in
    // blocks of up to 256 frames, and stops at the first failing frame: the frames before it
    // are mixed and the transport stands after them; that frame and the rest are untouched.
    // Without staged storage it is the ordinary render. Returns the failure (if any) with the
    // summed work; a failure is also counted and kept (below).
    instrument::PendingFrameOutcome render_staged(std::span<float> left,
                                                  std::span<float> right) noexcept;
    const StagedStorage* staged() const noexcept { return staged_.get(); }
    const dsp_core::memory::Reservation* staged_reservation() const noexcept {
        return staged_reservation_ ? &*staged_reservation_ : nullptr;
    }
    // The staged renders that stopped at a failing frame, and the last such failure: the
    // block render plays silence from there on, so this is where such a failure shows.
    uint64_t failed_staged_renders() const noexcept { return failed_staged_renders_; }
    const std::optional<instrument::GraphRenderFailure>& last_render_failure() const noexcept {
        return last_render_failure_;
    }

    // Probes and the work record.
    // Slot 0: the settings record with the monophonic voice's configuration, over the
    // program's reference.
    std::optional<instrument::EffectiveControls> effective_controls() const override;
    // Slots 5 and 4: up to eight node outputs and parameters of the selected sounding voice,
    // in binary64 or narrowed to binary32. Changes nothing and allocates nothing.
    std::expected<instrument::ProbeResult, instrument::ProbeError>
    probe(const instrument::ProbeRequest& request) override;
    std::expected<instrument::CompactProbeResult, instrument::ProbeError>
    probe_compact(const instrument::ProbeRequest& request) override;

    // Mapping installation.
    // A re-mapped program of the same storage shape, taken between blocks while the voices
    // go on sounding. The interface forms read the record through the request and change it
    // through the data; a missing record, or a request for another record, is refused as a
    // different source.
    std::expected<void, instrument::MappingContinuationError>
    preflight_mapping(const instrument::MappingContinuationRequest& request) override;
    std::expected<void, instrument::MappingContinuationError>
    install_mapping(const instrument::MappingContinuationRequest& request,
                    const instrument::MappingInstallData& data) override;
    // Names the first thing that does not fit; changes nothing.
    std::expected<void, instrument::MappingContinuationError>
    preflight_mapping(const MappingInstall& record) const noexcept;
    // Repeats the preflight, then cannot fail: voices, program handles, credits, control
    // updates, settings and effective values change, and the record keeps what was given up.
    std::expected<void, instrument::MappingContinuationError>
    install_mapping(MappingInstall& record) noexcept;
    // Whether bank `bank_index` of the record (0: the instrument, 1: its staged twin) can go
    // on under the new program in `bank`.
    static bool mapping_continues(const ModularInstrument& bank, const MappingInstall& record,
                                  uint64_t bank_index) noexcept;
    std::expected<void, instrument::MappingContinuationError>
    preflight_mapping_credits(const MappingInstall& record) const noexcept;

private:
    ModularInstrument() = default;
    static std::unique_ptr<ModularInstrument>
    assemble(Program program, const storage::StorageRecipe& recipe,
             std::optional<dsp_core::memory::Reservation> reservation, bool staged);
    // A tuning, monophonic or single-control change to the current settings, then applied.
    bool apply_delta(const performance::PerformanceUpdate& delta) noexcept;
    void apply_voice_controls(const VoiceControlParameters& values) noexcept;
    void apply_tuning(const TuningControls& tuning) noexcept;
    bool key_is_mapped(uint8_t key) const noexcept;

    instrument::Expression expression_{};
    instrument::MusicalTransport transport_;
    nodes::PreparedResources resources_;
    VoiceControlParameters voice_controls_;
    std::optional<dsp_core::memory::Reservation> reservation_;
    Program program_;
    laws::MacroValues macros_;
    std::optional<Bank> voices_;
    storage::ParameterMatrix authored_;
    storage::ParameterMatrix effective_;
    std::optional<patch::ControlMemory> control_memory_;
    TuningControls tuning_;
    float sample_rate_ = 48000.0f;
    bool has_musical_clock_ = false;
    bool checked_source_ = false;

    // Staged storage and checkpoints.
    // The voices and the record's plain fields, on the program, effective columns and prepared
    // resources already in place.
    void from_parts(const storage::VoiceStoragePlan& plan);
    void create_staged_storage(const storage::VoiceStoragePlan& plan);
    // A second instrument of this one's program, rate and voice storage shape on its exact
    // resources, brought to this instrument's state.
    std::unique_ptr<ModularInstrument> build_cold_twin(const storage::VoiceStoragePlan& plan) const;
    StagedStorage& staged_storage() noexcept;
    void advance_committed(uint64_t frames) noexcept;

    std::unique_ptr<StagedStorage> staged_;
    std::optional<dsp_core::memory::Reservation> staged_reservation_;
    std::optional<instrument::GraphRenderFailure> last_render_failure_;
    uint64_t failed_staged_renders_ = 0;

    // Mapping installation.
    // Installs bank `bank_index`'s elements into `bank`'s voices and exchanges its program
    // handle with the record's.
    static void install_mapping_voices(ModularInstrument& bank, MappingInstall& record,
                                       uint64_t bank_index) noexcept;
};

} // namespace synth_core::modular::host
