#pragma once

#include "synth_core/engine/engine/state/engine_state.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/mpe/receiver/controls.hpp"

#include "dsp_core/memory/resources.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>

// The MIDI input host: an engine's MPE inputs, checked against its tracks, admitted to its
// resource pool, built as one receiver per input and mirrored in its telemetry block.
namespace synth_core::engine::midi {

using mpe::MpeInputConfig;

inline constexpr uint8_t MAX_MPE_INPUT = 15;
// The fixed storage of one input: the receiver's block and its 2048-counter history.
inline constexpr uint64_t MPE_INPUT_BYTES = 19656;
inline constexpr uint64_t MPE_INPUT_ALLOCATIONS = 2;
inline constexpr uint64_t MPE_TABLE_SLOT_BYTES = 8;
inline constexpr uint64_t MPE_MIRROR_ENTRY_BYTES = 48;

// Why an MPE input configuration was refused: an admission error (tags 0..=4) or one of the
// host's own causes (tags 5..=9).
struct MpeConfigError {
    struct InputOutOfRange { // 5
        uint8_t input = 0;
        bool operator==(const InputOutOfRange&) const = default;
    };
    struct RepeatedInput { // 6
        uint8_t input = 0;
        bool operator==(const RepeatedInput&) const = default;
    };
    struct SharedTrack { // 7
        uint8_t track = 0;
        bool operator==(const SharedTrack&) const = default;
    };
    struct UnsupportedTrack { // 8
        uint8_t input = 0;
        uint8_t track = 0;
        bool operator==(const UnsupportedTrack&) const = default;
    };
    struct MemberCounts { // 9
        uint8_t lower = 0;
        uint8_t upper = 0;
        bool operator==(const MemberCounts&) const = default;
    };

    std::variant<instrument::AdmissionError, InputOutOfRange, RepeatedInput, SharedTrack,
                 UnsupportedTrack, MemberCounts>
        cause;

    uint8_t tag() const noexcept;
    std::string message() const;
    bool operator==(const MpeConfigError&) const = default;
};

// The storage the inputs take: S slots (the highest input index + 1, 0 without inputs),
// the whole amount, and the mirror's part of it.
struct MpeStoragePlan {
    uint64_t slots = 0;
    dsp_core::memory::StorageSize total;
    dsp_core::memory::StorageSize mirror;

    bool operator==(const MpeStoragePlan&) const = default;
};

// The set-up's check, before anything is built: input indexes in range and each used once,
// every zone track inside the set-up and modular, no track serving two zones (tags 5..=8).
std::expected<void, MpeConfigError> validate_setup(std::span<const MpeInputConfig> configs,
                                                   std::span<const TrackSetup> tracks);

namespace input_host {

// n x 19656 + S x (8 + 48) bytes in 2n + 2 allocations (none without inputs), after the
// index and track-sharing checks.
std::expected<MpeStoragePlan, MpeConfigError> storage_plan(std::span<const MpeInputConfig> configs);

// Checks the inputs against the tracks' capabilities (independent notes and global
// expression), admits their storage to the engine's pool, builds one receiver per input and
// publishes the mirror. Runs during construction, while the engine alone holds its telemetry
// block (a shared block stops the program). Nothing is installed on failure.
std::expected<void, MpeConfigError> install(EngineState& engine,
                                            std::span<const MpeInputConfig> configs);

// The MIDI event command: one packed channel message for input `input`, then that input's
// mirror entry refreshed. An input without a receiver ignores it.
void apply_event(EngineState& engine, uint8_t input, uint32_t message) noexcept;
// The MPE control command: the input's receiver reset, then its mirror entry refreshed.
void apply_reset(EngineState& engine, uint8_t input) noexcept;

// The engine's tracks as a receiver reaches them: voice events through the engine's own
// routing, channel-wide expression retained on the track when the instrument takes it.
class EngineTracks final : public mpe::MpeTrackSet {
public:
    explicit EngineTracks(EngineState& engine) noexcept : engine_(engine) {}
    uint64_t track_count() const noexcept override;
    bool route(uint8_t track, const instrument::VoiceEvent& event) noexcept override;
    bool is_note_active(uint8_t track, instrument::NoteIdentity identity) const noexcept override;
    bool set_global_expression(uint8_t track,
                               const instrument::Expression& values) noexcept override;

private:
    EngineState& engine_;
};

} // namespace input_host

// Where encoded bytes go; a sink may refuse a byte (full or unable to grow).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool put(uint8_t byte) noexcept = 0;
};

enum class EncodeOutcome : uint8_t { Written, Failed };

// The two member-count bytes, lower then upper; a refused byte ends the encoding (the lower
// count may already be written).
EncodeOutcome encode(mpe::MpeMemberCounts counts, ByteSink& sink) noexcept;

} // namespace synth_core::engine::midi
