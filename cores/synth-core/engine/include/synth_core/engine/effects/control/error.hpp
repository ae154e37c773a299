#pragma once

#include "dsp_core/memory/resources.hpp"

#include <cstdint>
#include <string>
#include <variant>

// Why a batch of authored effect parameter updates cannot apply.
namespace synth_core::engine::effects {

struct EffectControlError {
    // Codes 0 and 1: the pool refused the control set's storage.
    using Resource = dsp_core::memory::ResourceError;
    struct ForeignEngine { // 5
        bool operator==(const ForeignEngine&) const = default;
    };
    struct StaleGeneration { // 6
        uint64_t source = 0;
        uint64_t current = 0;
        bool operator==(const StaleGeneration&) const = default;
    };
    struct Topology { // 7
        bool operator==(const Topology&) const = default;
    };
    struct Address { // 8
        bool operator==(const Address&) const = default;
    };
    struct Value { // 9
        bool operator==(const Value&) const = default;
    };
    struct UpdateCount { // 10
        bool operator==(const UpdateCount&) const = default;
    };
    struct Duplicate { // 11
        bool operator==(const Duplicate&) const = default;
    };
    struct AlreadyCommitted { // 12
        bool operator==(const AlreadyCommitted&) const = default;
    };

    std::variant<Resource, ForeignEngine, StaleGeneration, Topology, Address, Value, UpdateCount,
                 Duplicate, AlreadyCommitted>
        cause;

    // 0 or 1 for a pool refusal (its variant), else 5..=12.
    uint8_t code() const noexcept;
    std::string message() const;
    bool operator==(const EffectControlError&) const = default;
};

// The code of a successful preflight or apply.
inline constexpr uint8_t EFFECT_CONTROL_SUCCESS = 13;

} // namespace synth_core::engine::effects
