#pragma once

#include "synth_core/voices/instrument/contract.hpp"

#include <cstdint>
#include <string>

// Why an observation failed: the stream's set-up errors and the errors that travel inside its
// packets.
namespace synth_core::output::observation {

struct ObservationError {
    enum class Code : uint8_t {
        Policy = 0,            // packets or interval out of range
        SampleRate = 1,        // the stream's rate out of range
        RateMismatch = 2,      // the stream's rate (first) differs from the engine's (second)
        NothingSelected = 5,   // an empty packet slot
        TrackUnavailable = 6,  // the selected track does not exist
        GenerationChanged = 7, // the track's generation (first) differs from the selection's
        ClockBackwards = 8,    // the frame position went backwards (latched)
        Probe = 11,            // the instrument's probe failed
    };

    ObservationError() = default;
    explicit ObservationError(Code kind, uint64_t first_value = 0,
                              uint64_t second_value = 0) noexcept
        : code(kind), first(first_value), second(second_value) {}
    static ObservationError probe_failed(const instrument::ProbeError& error) noexcept {
        ObservationError failure(Code::Probe);
        failure.probe = error;
        return failure;
    }

    Code code = Code::NothingSelected;
    uint64_t first = 0;
    uint64_t second = 0;
    instrument::ProbeError probe; // for Probe

    uint8_t value() const noexcept { return static_cast<uint8_t>(code); }
    std::string message() const;
    bool operator==(const ObservationError&) const = default;
};

} // namespace synth_core::output::observation
