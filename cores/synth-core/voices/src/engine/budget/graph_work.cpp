/*
 * Keeps graph work as one counter per dimension and tests it against a budget. Work is scaled by a
 * count and summed with saturating arithmetic, and a budget check compares it with optional
 * limits, returning the first violation it meets. An error carries either such a violation or a
 * track without a work model, and turns it into a numeric code and a message.
 */
#include "synth_core/voices/engine/budget/graph_work.hpp"

#include "base_core/arith.hpp"
#include "base_core/overloaded.hpp"

namespace synth_core::engine::budget {

namespace {

// Indexed by the numeric value of GraphWorkDimension, so the order must follow the enumerators.
// Too few entries would still compile and leave empty names at the end.
constexpr std::array<std::string_view, GRAPH_WORK_DIMENSIONS> DIMENSION_NAMES = {
    "GraphSamples",
    "NodeEvaluations",
    "CableEvaluations",
    "ParameterSlots",
    "SvfSteps",
    "LadderSteps",
    "FmSteps",
    "WavetableSteps",
    "MomentSteps",
    "MomentCandidateLimit",
    "MomentComponentLimit",
    "AdditiveSteps",
    "EnvelopeSteps",
    "MorphSteps",
    "SampleSteps",
    "GrainSteps",
    "UnisonSteps",
    "SlewSteps",
    "NoiseSteps",
};

} // namespace

std::string_view dimension_name(GraphWorkDimension dimension) noexcept {
    const auto index = static_cast<std::size_t>(dimension);
    return index < DIMENSION_NAMES.size() ? DIMENSION_NAMES[index] : std::string_view("?");
}

GraphWork GraphWork::scaled(uint64_t count) const noexcept {
    GraphWork result;
    for (std::size_t d = 0; d < GRAPH_WORK_DIMENSIONS; ++d) {
        // Saturates because a wrapped product could come out small and pass a limit it really
        // exceeds.
        result.counters[d] = base_core::saturating_mul(counters[d], count);
    }
    return result;
}

GraphWork GraphWork::add(const GraphWork& a, const GraphWork& b) noexcept {
    GraphWork result;
    for (std::size_t d = 0; d < GRAPH_WORK_DIMENSIONS; ++d) {
        result.counters[d] = base_core::saturating_add(a.counters[d], b.counters[d]);
    }
    return result;
}

std::string GraphWorkViolation::debug_text() const {
    std::string text = "GraphWorkViolation { dimension: ";
    text += dimension_name(dimension);
    text += ", limit: " + std::to_string(limit);
    text += ", proposed: " + std::to_string(proposed) + " }";
    return text;
}

std::expected<void, GraphWorkViolation>
WorkBudget::check(const GraphWork& proposed) const noexcept {
    for (std::size_t d = 0; d < GRAPH_WORK_DIMENSIONS; ++d) {
        // A dimension without a limit is skipped, and meeting the limit exactly passes: with a
        // limit of 100, 100 is accepted and 101 is reported.
        if (limits[d].has_value() && proposed.counters[d] > *limits[d]) {
            return std::unexpected(GraphWorkViolation{static_cast<GraphWorkDimension>(d),
                                                      *limits[d], proposed.counters[d]});
        }
    }
    return {};
}

uint8_t GraphWorkError::code() const noexcept {
    if (const auto* violation = std::get_if<GraphWorkViolation>(&cause)) {
        return static_cast<uint8_t>(violation->dimension);
    }
    // One past the last dimension named above (indices 0 to 18), so it stays distinct from the
    // violation codes.
    return 19;
}

std::string GraphWorkError::message() const {
    return std::visit(base_core::Overloaded{
                          [](const GraphWorkViolation& violation) {
                              return "current graph work already exceeds the proposed budget: " +
                                     violation.debug_text();
                          },
                          [](const UnmodelledTrack& unmodelled) {
                              return "track " + std::to_string(unmodelled.track) +
                                     " has no immutable graph work model";
                          },
                      },
                      cause);
}

} // namespace synth_core::engine::budget
