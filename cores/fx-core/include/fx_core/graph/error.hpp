#pragma once

#include "dsp_core/memory/resources.hpp"

#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

// The one error type of the effects graph: documents, compile, bus sets, storage plans and
// block processing all report through it.
namespace fx_core::graph {

// The fixed texts carried by EffectGraphError::Invalid.
inline constexpr std::string_view GRAPH_CONTAINS_A_CYCLE = "graph contains a cycle";
inline constexpr std::string_view EXACTLY_ONE_STEREO_INPUT =
    "graph requires exactly one stereo input";
inline constexpr std::string_view DUPLICATE_NODE_IDENTITY = "duplicate node identity";
inline constexpr std::string_view ECHO_CAPACITY_RANGE = "echo capacity must be1..=5000ms";
inline constexpr std::string_view PHASER_STAGES_RANGE = "phaser stages must be 2..=12";
inline constexpr std::string_view INPUT_NODE_CONNECTIONS = "input node cannot receive connections";
inline constexpr std::string_view PARAMETER_OUTSIDE_DOMAIN = "physical parameter outside domain";
inline constexpr std::string_view PARAMETER_NOT_OF_NODE = "parameter does not belong to node";
inline constexpr std::string_view UNKNOWN_OUTPUT_IDENTITY = "unknown output identity";
inline constexpr std::string_view CONNECTION_GAIN_RANGE = "connection gain outside-4..=4";
inline constexpr std::string_view UNKNOWN_CONNECTION_SOURCE = "unknown connection source";
inline constexpr std::string_view DUPLICATE_EFFECT_BUS = "duplicate effect bus";
inline constexpr std::string_view UNKNOWN_EFFECT_TRACK = "unknown effect track";
inline constexpr std::string_view INVALID_PARAMETER_RANGE = "invalid physical parameter range";
inline constexpr std::string_view NON_FINITE_PARAMETER = "non-finite physical effect parameter";

struct EffectGraphError {
    struct Layout {
        dsp_core::memory::StorageLayoutError error{};
        bool operator==(const Layout&) const = default;
    };
    struct Resource {
        dsp_core::memory::ResourceError error;
        bool operator==(const Resource&) const = default;
    };
    struct Invalid {
        std::string text;
        bool operator==(const Invalid&) const = default;
    };
    // A document, node, connection or history limit was exceeded.
    struct Limit {
        bool operator==(const Limit&) const = default;
    };
    // Schema version outside 1..=3, or below a node kind's minimum.
    struct UnsupportedSchema {
        bool operator==(const UnsupportedSchema&) const = default;
    };
    // Sample rate not finite or outside 8000..=384000 Hz.
    struct SampleRate {
        bool operator==(const SampleRate&) const = default;
    };
    // Left and right blocks of unequal length.
    struct UnequalStereo {
        bool operator==(const UnequalStereo&) const = default;
    };

    std::variant<Layout, Resource, Invalid, Limit, UnsupportedSchema, SampleRate, UnequalStereo>
        cause;

    static EffectGraphError invalid(std::string_view text) {
        return EffectGraphError{Invalid{std::string(text)}};
    }

    // The display text, word for word.
    std::string message() const;

    bool operator==(const EffectGraphError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EffectGraphError& error);

} // namespace fx_core::graph
