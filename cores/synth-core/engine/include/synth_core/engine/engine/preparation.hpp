#pragma once

#include "synth_core/engine/engine/midi/input_host.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/replacement/error.hpp"
#include "synth_core/voices/engine/budget/graph_work.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include "fx_core/graph/buses.hpp"
#include "fx_core/graph/error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Limited engine construction: a set-up checked against the engine options and built within
// an optional resource pool, with its MPE inputs, work budget and effects installed.
namespace synth_core::engine {

struct TrackReplacementOptions {
    bool enabled = false;
    uint64_t old_tail_capacity = 0;
    float latency_ceiling = 0.0f; // frames

    bool operator==(const TrackReplacementOptions&) const = default;
};

struct EngineOptions {
    TrackReplacementOptions replacement;
    std::optional<budget::WorkBudget> work_budget;
    fx_core::graph::EffectBusesDocument effect_buses;
    std::vector<mpe::MpeInputConfig> mpe_inputs;
};

// Why limited construction failed. Tags 0..=19 are track-replacement refusals; 24 is unused.
struct EnginePreparationError {
    struct MusicalTime { // 20
        enum class Reason : uint8_t { Position, Tempo };
        Reason reason = Reason::Tempo;
        bool operator==(const MusicalTime&) const = default;
    };
    struct Effects { // 21
        fx_core::graph::EffectGraphError error;
        bool operator==(const Effects&) const = default;
    };
    struct Mpe { // 22
        midi::MpeConfigError error;
        bool operator==(const Mpe&) const = default;
    };
    struct GraphWork { // 23
        budget::GraphWorkError error;
        bool operator==(const GraphWork&) const = default;
    };
    struct Admission { // 25
        instrument::AdmissionError error;
        bool operator==(const Admission&) const = default;
    };

    std::variant<replacement::ReplacementError, MusicalTime, Effects, Mpe, GraphWork, Admission>
        cause;

    uint32_t tag() const noexcept;
    std::string message() const;
    bool operator==(const EnginePreparationError&) const = default;
};

// Limited construction: checks the set-up, validates the effect buses at the engine rate,
// builds the engine (admitted to `pool` when it is not null), then installs the MPE inputs,
// the work budget, track replacement (when enabled) and the effects. Any failure drops what was
// built and returns the error.
std::expected<EngineState, EnginePreparationError>
build_engine_limited(const EngineOptions& options, float sample_rate, EngineSetup setup,
                     const dsp_core::memory::ResourcePool& pool = {});

// Stores the budget (or none) in the engine and publishes the current work, after checking
// that every track has a model and that the current work lies within the budget.
std::expected<void, budget::GraphWorkError>
install_work_budget(EngineState& engine, const std::optional<budget::WorkBudget>& budget);

} // namespace synth_core::engine
