#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Modelled synthesis work: 19 counters of graph work per sounding voice, and the engine's
// optional limits on their totals.
namespace synth_core::engine::budget {

enum class GraphWorkDimension : uint8_t {
    GraphSamples = 0,
    NodeEvaluations = 1,
    CableEvaluations = 2,
    ParameterSlots = 3,
    SvfSteps = 4,
    LadderSteps = 5,
    FmSteps = 6,
    WavetableSteps = 7,
    MomentSteps = 8,
    MomentCandidateLimit = 9,
    MomentComponentLimit = 10,
    AdditiveSteps = 11,
    EnvelopeSteps = 12,
    MorphSteps = 13,
    SampleSteps = 14,
    GrainSteps = 15,
    UnisonSteps = 16,
    SlewSteps = 17,
    NoiseSteps = 18,
};

inline constexpr std::size_t GRAPH_WORK_DIMENSIONS = 19;

// The dimension's name as it appears in texts ("SvfSteps").
std::string_view dimension_name(GraphWorkDimension dimension) noexcept;

// Work counters, one per dimension. As an instrument's model it is the work of one voice.
struct GraphWork {
    std::array<uint64_t, GRAPH_WORK_DIMENSIONS> counters{};

    uint64_t& operator[](GraphWorkDimension d) noexcept {
        return counters[static_cast<std::size_t>(d)];
    }
    uint64_t operator[](GraphWorkDimension d) const noexcept {
        return counters[static_cast<std::size_t>(d)];
    }

    // Every counter times `count`, saturating at 2^64 - 1.
    GraphWork scaled(uint64_t count) const noexcept;
    // The counter-wise sum, saturating.
    static GraphWork add(const GraphWork& a, const GraphWork& b) noexcept;

    bool operator==(const GraphWork&) const = default;
};

// The first dimension in which a proposed total exceeds its limit.
struct GraphWorkViolation {
    GraphWorkDimension dimension = GraphWorkDimension::GraphSamples;
    uint64_t limit = 0;
    uint64_t proposed = 0;

    // "GraphWorkViolation { dimension: SvfSteps, limit: 100, proposed: 150 }"
    std::string debug_text() const;
    bool operator==(const GraphWorkViolation&) const = default;
};

// Limits on the engine's total work, one optional limit per dimension. A budget with no
// limit present still requires every track to have a model.
struct WorkBudget {
    std::array<std::optional<uint64_t>, GRAPH_WORK_DIMENSIONS> limits{};

    // Dimensions in order; a total equal to its limit is admitted.
    std::expected<void, GraphWorkViolation> check(const GraphWork& proposed) const noexcept;

    bool operator==(const WorkBudget&) const = default;
};

// Why a budget cannot be installed: a violation (codes 0..=18, its dimension) or a track
// without a model (code 19).
struct GraphWorkError {
    struct UnmodelledTrack {
        uint64_t track = 0;
        bool operator==(const UnmodelledTrack&) const = default;
    };

    std::variant<GraphWorkViolation, UnmodelledTrack> cause;

    uint8_t code() const noexcept;
    std::string message() const;
    bool operator==(const GraphWorkError&) const = default;
};

} // namespace synth_core::engine::budget
