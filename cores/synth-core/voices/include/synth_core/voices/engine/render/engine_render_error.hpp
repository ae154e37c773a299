#pragma once

#include "synth_core/signal/phase_reconstruction/errors.hpp"
#include "synth_core/voices/engine/render/outcome.hpp"

#include <cstdint>
#include <string>
#include <variant>

// Why one rendered frame of a checked source failed. A plain value with no heap parts, so
// the audio thread can build and return it; `message()` (which allocates) is for display only.
namespace synth_core::engine::render {

struct EngineRenderError {
    struct Phase {
        phase_reconstruction::ReconstructionError error;
        bool operator==(const Phase&) const = default;
    };
    struct WavetablePreparation {
        uint8_t reason = 0; // the wavetable preparation failure's byte
        bool operator==(const WavetablePreparation&) const = default;
    };
    struct NonfiniteSample {
        bool operator==(const NonfiniteSample&) const = default;
    };
    struct WorkOverflow {
        bool operator==(const WorkOverflow&) const = default;
    };
    struct SourceRejected {
        bool operator==(const SourceRejected&) const = default;
    };
    struct SourceProgram {
        bool operator==(const SourceProgram&) const = default;
    };

    std::variant<Phase, WavetablePreparation, NonfiniteSample, WorkOverflow, SourceRejected,
                 SourceProgram>
        cause;

    // The kind byte a render fault carries (`render_error`).
    uint8_t kind() const noexcept;
    std::string message() const;
    bool operator==(const EngineRenderError&) const = default;
};

} // namespace synth_core::engine::render
