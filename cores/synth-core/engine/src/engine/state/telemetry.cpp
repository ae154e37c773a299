/*
 * Publishes telemetry through atomics that hold one value each.
 */
#include "synth_core/engine/engine/state/telemetry.hpp"

namespace synth_core::engine {

// An absent value is stored as default counters with present at 0, which load turns back into an
// empty optional without reading the counters.
void PublishedWork::store(const std::optional<budget::GraphWork>& work) noexcept {
    const budget::GraphWork values = work.value_or(budget::GraphWork{});
    for (std::size_t i = 0; i < counters.size(); ++i) {
        publish(counters[i], values.counters[i]);
    }
    publish(present, work.has_value() ? 1 : 0);
}

std::optional<budget::GraphWork> PublishedWork::load() const noexcept {
    if (present.load(std::memory_order_relaxed) == 0) {
        return std::nullopt;
    }
    budget::GraphWork values;
    for (std::size_t i = 0; i < counters.size(); ++i) {
        values.counters[i] = counters[i].load(std::memory_order_relaxed);
    }
    return values;
}

// Gives each per-track list one place per track, which build_engine_state then fills by track
// index.
TelemetryBlock::TelemetryBlock(std::size_t track_count)
    : independent_notes(track_count), global_expression(track_count),
      track_work_models(track_count), generations(track_count) {}

} // namespace synth_core::engine
