/*
 * Turns a refused effect control batch into a numeric code and a text for the application. Both
 * read the one variant that holds the cause: the code comes from the position of the active
 * alternative, the text from a visit.
 */
#include "synth_core/engine/effects/control/error.hpp"

#include "base_core/overloaded.hpp"

#include <string>

namespace synth_core::engine::effects {

// Codes follow the declaration order of the alternatives, so reordering them renumbers the errors.
// A resource failure gives the index of its inner cause; the others are moved up by 4, so a cause
// at index 2 gives 6.
uint8_t EffectControlError::code() const noexcept {
    if (const auto* resource = std::get_if<Resource>(&cause)) {
        return static_cast<uint8_t>(resource->cause.index());
    }
    return static_cast<uint8_t>(cause.index() + 4);
}

std::string EffectControlError::message() const {
    // The visitor has no catch-all, so a new alternative does not compile until it has a text.
    return std::visit(
        base_core::Overloaded{
            [](const Resource& resource) { return std::string(resource.message()); },
            [](const ForeignEngine&) {
                return std::string("effect controls belong to a different engine");
            },
            [](const StaleGeneration& stale) {
                return "effect control source generation " + std::to_string(stale.source) +
                       " is stale; current is " + std::to_string(stale.current);
            },
            [](const Topology&) {
                return std::string("effect controls require the same complete routing topology");
            },
            [](const Address&) { return std::string("effect control address is unavailable"); },
            [](const Value&) {
                return std::string("effect control value is outside its portable physical domain");
            },
            [](const UpdateCount&) {
                return std::string("effect control batch must contain 1..=256 updates");
            },
            [](const Duplicate&) {
                return std::string("effect control batch contains a duplicate target");
            },
            [](const AlreadyCommitted&) {
                return std::string("effect controls were already committed");
            },
        },
        cause);
}

} // namespace synth_core::engine::effects
