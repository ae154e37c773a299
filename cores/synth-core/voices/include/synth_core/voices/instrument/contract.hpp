#pragma once

#include "dsp_core/memory/resources.hpp"
#include "synth_core/signal/engine/offline_render_error.hpp"
#include "synth_core/voices/engine/budget/graph_work.hpp"
#include "synth_core/voices/modular/performance/performance_controls.hpp"
#include "synth_core/voices/records/instrument_records.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// The one interface through which the engine drives every sound generator, and the
// records and errors its operations exchange.
namespace synth_core::phase_reconstruction {
struct PhaseMixtureWork;
} // namespace synth_core::phase_reconstruction

namespace synth_core::modular::host {
struct MappingInstall;
} // namespace synth_core::modular::host

namespace synth_core::instrument {

using engine::budget::GraphWork;

// Why an instrument was not admitted or built. Tags 0 and 1 are the pool's own refusals;
// tag 10 is an instrument whose own set-up failed (a streamed piano whose stream could not
// start), which carries that error.
struct AdmissionError {
    using Layout = dsp_core::memory::ResourceError::Layout;
    using LimitExceeded = dsp_core::memory::ResourceError::LimitExceeded;
    struct UnsupportedInstrument {
        bool operator==(const UnsupportedInstrument&) const = default;
    };
    struct UnadmittedAssets {
        bool operator==(const UnadmittedAssets&) const = default;
    };
    struct UnadmittedPreparation {
        bool operator==(const UnadmittedPreparation&) const = default;
    };

    // Admission errors travel through the audio thread's refusals, so they copy without
    // allocating: the set-up error is kept as its kind, its number and its texts in fixed
    // buffers (a text longer than a buffer is cut at a whole character).
    struct SetupFailed {
        static constexpr std::size_t TEXT_BYTES = 256;
        uint8_t kind = 0;            // the set-up error's tag
        uint64_t number = 0;         // its sample rate or requested bytes
        uint16_t detail_length = 0;  // its own text (or allocation context)
        uint16_t message_length = 0; // its whole message
        std::array<char, TEXT_BYTES> detail{};
        std::array<char, TEXT_BYTES> message{};
        bool operator==(const SetupFailed&) const = default;
    };

    std::variant<Layout, LimitExceeded, UnsupportedInstrument, UnadmittedAssets,
                 UnadmittedPreparation, SetupFailed>
        cause;

    static AdmissionError from(const dsp_core::memory::ResourceError& error) noexcept;
    static AdmissionError setup_failed(engine::OfflineRenderError error);
    // 0..=4 by cause; 10 for a failed set-up (5..=9 are the mapping continuation's).
    uint8_t tag() const noexcept;
    // The set-up error of an instrument that could not start; none for the other causes.
    std::optional<engine::OfflineRenderError> setup_error() const;
    std::string_view message() const noexcept;
    bool operator==(const AdmissionError&) const = default;
};

// Why a mapping continuation cannot apply: an admission error (tags 0..=4) or one of its
// own causes (5..=9).
enum class MappingContinuationFault : uint8_t {
    UnsupportedInstrument = 5,
    IncompatibleTopology = 6,
    WrongSource = 7,
    IncompatibleRuntime = 8,
    InvalidControls = 9,
};

struct MappingContinuationError {
    std::variant<AdmissionError, MappingContinuationFault> cause;

    uint8_t tag() const noexcept;
    std::string_view message() const noexcept;
    bool operator==(const MappingContinuationError&) const = default;
};

// Why a probe failed; code 2 names the unavailable address.
enum class ProbeErrorCode : uint8_t {
    Unsupported = 0,
    NothingSelected = 1,
    AddressUnavailable = 2,
    VoiceNotAudible = 3,
    NoteNotRendered = 4,
    ActivationsExhausted = 5,
};

struct ProbeError {
    ProbeErrorCode code = ProbeErrorCode::Unsupported;
    uint8_t address = 0; // for AddressUnavailable

    std::string message() const;
    bool operator==(const ProbeError&) const = default;
};

// Which voice an observation reads: the newest sounding voice, a voice by index or the
// voice that plays a note identity.
struct NewestVoice {
    bool operator==(const NewestVoice&) const = default;
};
struct VoiceByIndex {
    uint8_t index = 0;
    bool operator==(const VoiceByIndex&) const = default;
};
struct VoiceByIdentity {
    NoteIdentity identity = 0;
    bool operator==(const VoiceByIdentity&) const = default;
};
using VoiceSelector = std::variant<NewestVoice, VoiceByIndex, VoiceByIdentity>;

// One probe slot: a node output (kind 0), a node parameter (1) or nothing (2).
struct ProbePoint {
    static constexpr uint8_t OUTPUT = 0;
    static constexpr uint8_t PARAMETER = 1;
    static constexpr uint8_t EMPTY = 2;

    uint8_t kind = EMPTY;
    uint8_t output = 0;   // node-output slots: the output index
    uint32_t node = 0;    // node-output slots: the node id
    uint64_t address = 0; // parameter slots: node id in bits 0..31, the parameter's tag in
                          // bits 32..39 and its key index in bits 40..47

    static ProbePoint of_output(uint32_t node, uint8_t output) noexcept {
        return {OUTPUT, output, node, 0};
    }
    static ProbePoint of_parameter(uint64_t address) noexcept { return {PARAMETER, 0, 0, address}; }
    bool operator==(const ProbePoint&) const = default;
};

struct ProbeRequest {
    VoiceSelector voice = NewestVoice{};
    std::array<ProbePoint, 8> points{};
    uint64_t expected_generation = 0; // read by the engine's probe entry only
    uint8_t track = 0;                // read by the engine's probe entry only

    bool operator==(const ProbeRequest&) const = default;
};

// Values of a probed parameter carry their precision.
enum class ProbePrecision : uint8_t { Binary32 = 0, Binary64 = 1 };

struct ProbeValue {
    double value = 0.0;
    ProbePrecision precision = ProbePrecision::Binary32;
    bool operator==(const ProbeValue&) const = default;
};

// What one probe slot read, in slot order. A parameter slot has the voice's present
// (modulated) value as binary32 and, where the node keeps binary64 values, as binary64, with
// the instrument's authored and effective values; a node-output slot has the output's value.
// Parts a slot does not have are absent; an empty slot has none.
struct ProbeReading {
    uint8_t kind = ProbePoint::EMPTY;
    std::optional<float> current;
    std::optional<double> current_wide;
    std::optional<ProbeValue> authored;
    std::optional<ProbeValue> effective;
    std::optional<double> output;

    bool operator==(const ProbeReading&) const = default;
};

// The probed voice as the voice bank reports it.
struct ProbedVoice {
    std::optional<NoteIdentity> identity; // the note identity the voice plays, if any
    uint8_t slot = 0;
    uint8_t releasing = 0; // 0 while gated; 1 released or fading
    uint8_t key = 0;
    bool operator==(const ProbedVoice&) const = default;
};

struct ProbeResult {
    ProbedVoice voice;
    uint64_t note_serial = 0;
    uint8_t quality = 0;
    std::array<ProbeReading, 8> readings{};
    bool operator==(const ProbeResult&) const = default;
};

// The same readings narrowed to binary32, keeping which parts are present.
struct CompactProbeValue {
    float value = 0.0f;
    ProbePrecision precision = ProbePrecision::Binary32;
    bool operator==(const CompactProbeValue&) const = default;
};

struct CompactProbeReading {
    uint8_t kind = ProbePoint::EMPTY;
    std::optional<float> current;
    std::optional<float> current_wide;
    std::optional<CompactProbeValue> authored;
    std::optional<CompactProbeValue> effective;
    std::optional<float> output;
    bool operator==(const CompactProbeReading&) const = default;
};

struct CompactProbeResult {
    ProbedVoice voice;
    uint64_t note_serial = 0;
    uint8_t quality = 0;
    std::array<CompactProbeReading, 8> readings{};

    static CompactProbeResult narrowed(const ProbeResult& result) noexcept;
    bool operator==(const CompactProbeResult&) const = default;
};

// The effective control state of a modular instrument: its settings record as the installed
// mapping and the monophonic voice leave it, over the program's reference.
struct EffectiveControls {
    modular::performance::PerformanceControls controls;
    bool operator==(const EffectiveControls&) const = default;
};

// Records owned by the modular runtime, which fills them in; the interface only passes
// them through.
// A mapping continuation's record, prepared off the audio thread: the preflight reads it
// through the request; the install changes it through the data, which owns it and carries
// everything the instrument gave up back to be released where the data is destroyed.
struct MappingContinuationRequest {
    const modular::host::MappingInstall* record = nullptr;
    bool operator==(const MappingContinuationRequest&) const = default;
};
struct MappingInstallData {
    std::unique_ptr<modular::host::MappingInstall> record;

    MappingInstallData() noexcept;
    explicit MappingInstallData(std::unique_ptr<modular::host::MappingInstall> prepared) noexcept;
    MappingInstallData(MappingInstallData&&) noexcept;
    MappingInstallData& operator=(MappingInstallData&&) noexcept;
    ~MappingInstallData();

    // The request that reads this record.
    MappingContinuationRequest request() const noexcept { return {record.get()}; }
    bool operator==(const MappingInstallData&) const = default;
};

// Graph work counted while frames render: 33 counters and a flag raised when a sum
// saturated.
struct GraphWorkCounters {
    std::array<uint64_t, 33> counters{};
    bool saturated = false;

    // Adds `other` counter by counter, each sum saturating at 2^64 - 1; the flag becomes
    // this flag or other's flag or any saturation.
    void add_saturating(const GraphWorkCounters& other) noexcept;
    // Adds one checked source frame's work: counter 0 counts the records (1 each), counters
    // 1..=32 take the record's counters in their declared order, saturating.
    void add_narrow(const phase_reconstruction::PhaseMixtureWork& work) noexcept;

    bool operator==(const GraphWorkCounters&) const = default;
};

// The failure of one rendered frame.
struct GraphRenderFailure {
    static constexpr uint32_t INSTRUMENT = 0;
    static constexpr uint32_t NODE = 1;
    static constexpr uint32_t SUCCESS = 2;

    uint32_t outcome = INSTRUMENT;
    uint32_t node = 0;      // the failing node's identity, for outcome NODE
    uint8_t error_kind = 0; // the render error's kind byte
    std::optional<uint8_t> voice_slot;
    std::optional<uint8_t> sub_step;

    bool operator==(const GraphRenderFailure&) const = default;
};

struct PendingFrameOutcome {
    std::optional<GraphRenderFailure> failure; // none: the frame rendered
    GraphWorkCounters work;
};

struct StagedFrames {
    std::span<const float> left;
    std::span<const float> right;
    bool silent = true;
};

// An instrument's staged storage, in which a block is rendered one frame at a time: begin
// the block; per frame render the pending frame, then commit it (after success) or discard
// it; finally read the committed frames.
class StagedBlockRender {
public:
    virtual ~StagedBlockRender() = default;

    // Returns true when no voice is active.
    virtual bool begin_block(const MusicalTransport& transport, uint64_t frames) = 0;
    virtual PendingFrameOutcome render_pending_frame() = 0;
    virtual void commit_pending_frame() = 0;
    virtual void discard_pending_frame() = 0;
    virtual StagedFrames staged_frames() const = 0;
};

// The sound generator of one track (or of an old tail). The operations every implementation
// provides are pure, the others answer the shared defaults. They are called by one thread at a
// time, the engine's: SDL's audio thread while playing live; in an offline render (the WAV
// export) the job's thread, which starts the notes, and in turn the oneTBB worker that renders
// the instrument's track. None allocates once the instrument is built, except enabling staged
// storage.
class Instrument {
public:
    virtual ~Instrument() = default;

    // The effective control state (modular instrument only).
    virtual std::optional<EffectiveControls> effective_controls() const { return std::nullopt; }
    // Gives the instrument staged storage; true when it is now present.
    virtual bool enable_staged_storage() { return false; }
    // The same, reporting a refused reservation.
    virtual std::expected<bool, AdmissionError> try_enable_staged_storage() { return false; }
    // When present, the block's audio comes from staged storage instead of render.
    virtual StagedBlockRender* staged_render() { return nullptr; }
    // Read graph signals and parameters of a voice.
    virtual std::expected<CompactProbeResult, ProbeError> probe_compact(const ProbeRequest&) {
        return std::unexpected(ProbeError{});
    }
    virtual std::expected<ProbeResult, ProbeError> probe(const ProbeRequest&) {
        return std::unexpected(ProbeError{});
    }
    // The work of one voice.
    virtual std::optional<GraphWork> work_model() const { return std::nullopt; }
    // Test, then apply, a mapping that continues on the running voices.
    virtual std::expected<void, MappingContinuationError>
    preflight_mapping(const MappingContinuationRequest&) {
        return std::unexpected(
            MappingContinuationError{MappingContinuationFault::UnsupportedInstrument});
    }
    virtual std::expected<void, MappingContinuationError>
    install_mapping(const MappingContinuationRequest&, const MappingInstallData&) {
        return std::unexpected(
            MappingContinuationError{MappingContinuationFault::UnsupportedInstrument});
    }
    // Channel-wide expression (pitch bend in semitones, then three controls).
    virtual bool supports_global_expression() const { return false; }
    virtual bool set_global_expression(const Expression&) { return false; }
    // Identity-addressed notes.
    virtual bool supports_independent_notes() const { return false; }
    virtual bool voice_event(const VoiceEvent&) { return false; }
    virtual bool is_note_active(NoteIdentity) const { return false; }
    // Frames between an event and the audible response, at the engine's rate.
    virtual float latency() const { return 0.0f; }
    // Key-addressed notes; a velocity byte of 0 ends the key's note.
    virtual void note_on(uint8_t key, float cents, float velocity) = 0;
    virtual void note_off(uint8_t key) = 0;
    // The sustain pedal.
    virtual void set_sustain(bool) {}
    virtual bool has_native_sustain() const { return false; }
    // A new note plays on a voice that already sounds (monophonic play).
    virtual bool reuses_sounding_voice() const { return false; }
    // Release every voice / fade every voice out quickly.
    virtual void release_all() = 0;
    virtual void stop_all() = 0;
    // Records of another kind are ignored.
    virtual void set_parameters(const InstrumentParameters& parameters) = 0;
    // Adds min(left, right length) frames into both buffers.
    virtual void render(std::span<float> left, std::span<float> right) = 0;
    // The coming block's transport; an instrument at another rate rewrites the copy.
    virtual void set_transport(MusicalTransport&) {}
    // Whether the instrument sounds at all, how many voices sound, and whether a key does.
    virtual bool is_silent() const = 0;
    virtual uint64_t active_voice_count() const = 0;
    virtual bool is_key_active(uint8_t key) const = 0;
    // A note-on for a sounding key reuses that key's voice.
    virtual bool retrigger_reuses_voice() const { return true; }
    // Back to the just-built state.
    virtual void reset() = 0;
};

} // namespace synth_core::instrument
