/*
 * Carries a refusal as a closed set of alternatives in one variant, so that a caller can branch on
 * a plain number and still reach the details of the chosen case. The number comes from the
 * variant's order alone, and the nested structs hold only the data that their own case needs. A
 * replacement entry keeps this value as an optional and reports either its code or the committed
 * code.
 */
#pragma once

#include "synth_core/engine/effects/control/error.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include <cstdint>
#include <string>
#include <variant>

// Why a track replacement was refused. The alternative's index is the error's code; an
// entry that committed carries no error (code 20).
namespace synth_core::replacement {

struct ReplacementError {
    struct EffectControl { // 0
        engine::effects::EffectControlError error;
        bool operator==(const EffectControl&) const = default;
    };
    struct IncompatibleOwners { // 1
        bool operator==(const IncompatibleOwners&) const = default;
    };
    struct SourceRefused { // 2
        bool operator==(const SourceRefused&) const = default;
    };
    struct Mapping { // 3
        instrument::MappingContinuationError error;
        bool operator==(const Mapping&) const = default;
    };
    struct Admission { // 4
        instrument::AdmissionError error;
        bool operator==(const Admission&) const = default;
    };
    struct VoiceWorkers { // 5
        bool operator==(const VoiceWorkers&) const = default;
    };
    struct InvalidReservation { // 6
        bool operator==(const InvalidReservation&) const = default;
    };
    struct TooLate { // 7
        bool operator==(const TooLate&) const = default;
    };
    struct MissingTrack { // 8
        uint64_t track = 0;
        bool operator==(const MissingTrack&) const = default;
    };
    struct LatencyCeiling { // 9
        float latency = 0.0f;
        float ceiling = 0.0f;
        bool operator==(const LatencyCeiling&) const = default;
    };
    struct ForeignStream { // 10
        bool operator==(const ForeignStream&) const = default;
    };
    struct GenerationDiffers { // 11
        uint64_t expected = 0;
        uint64_t actual = 0;
        bool operator==(const GenerationDiffers&) const = default;
    };
    struct GenerationExhausted { // 12
        bool operator==(const GenerationExhausted&) const = default;
    };
    struct MpeUnsupported { // 13
        bool operator==(const MpeUnsupported&) const = default;
    };
    struct NoWorkModel { // 14
        bool operator==(const NoWorkModel&) const = default;
    };
    // Prepared entries start out holding this refusal, so code 15 can also mean that no commit has
    // written a status yet.
    struct NoTailSlot { // 15
        bool operator==(const NoTailSlot&) const = default;
    };
    // Given to the entries of a pending group that a newer post displaces before it is taken.
    struct Superseded { // 16
        bool operator==(const Superseded&) const = default;
    };
    struct GroupSize { // 17
        uint64_t count = 0;
        uint64_t limit = 0;
        bool operator==(const GroupSize&) const = default;
    };
    struct RepeatedTrack { // 18
        uint64_t track = 0;
        bool operator==(const RepeatedTrack&) const = default;
    };
    struct RetainedEffects { // 19
        bool operator==(const RetainedEffects&) const = default;
    };

    // The order here fixes the codes: moving or inserting an alternative renumbers those after it,
    // whatever the numbers beside the structs say. The twenty alternatives use 0 to 19, so one
    // more at the end would get 20 and read as committed.
    std::variant<EffectControl, IncompatibleOwners, SourceRefused, Mapping, Admission, VoiceWorkers,
                 InvalidReservation, TooLate, MissingTrack, LatencyCeiling, ForeignStream,
                 GenerationDiffers, GenerationExhausted, MpeUnsupported, NoWorkModel, NoTailSlot,
                 Superseded, GroupSize, RepeatedTrack, RetainedEffects>
        cause;

    // Gives the outer case only: a GroupSize gives 17 whatever its counts, and a nested admission
    // error gives 4 whichever error it holds.
    uint32_t code() const noexcept { return static_cast<uint32_t>(cause.index()); }
    // The display text; nested errors show their own.
    std::string message() const;
    // Equal means the same alternative with equal data, so two GenerationDiffers with actual 5 and
    // 6 differ although both have code 11.
    bool operator==(const ReplacementError&) const = default;
};

// The status code of a committed entry.
inline constexpr uint32_t REPLACEMENT_COMMITTED = 20;

} // namespace synth_core::replacement
