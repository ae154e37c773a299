/*
 * Supplies window gains to grains from three sources: a prepared table, a cache of computed
 * values, or direct evaluation. At launch, lookup fixes the source in a GrainWindowSpec; during
 * rendering, value follows that spec for each age. Grains with equal length, key and shape share a
 * stamp in the memo, and the stamp is part of the key of cached values, so a reused memo slot
 * cannot bring back values of its former window.
 */
#include "synth_core/signal/sample/grain/window/cache/memo.hpp"

#include "base_core/check.hpp"

#include <utility>

namespace synth_core::sample {

namespace {
// A cache key holds the age in its low 32 bits, so larger ages would run into the stamp.
constexpr uint64_t STAMP_LIMIT = uint64_t{1} << 32;
} // namespace

// Sizes both vectors once. The mask check keeps masked indices inside the value cache; a cache of
// size 0 needs no mask, as its values are all computed directly.
GrainWindowCache GrainWindowCache::create(const GrainStoragePlan& plan,
                                          std::optional<PlanHandle<GrainWindow>> prepared_table) {
    base_core::check(plan.value_cache_size == 0 || plan.value_cache_mask < plan.value_cache_size,
                     "grain value cache mask stays inside the value cache");
    GrainWindowCache cache;
    cache.prepared_table = std::move(prepared_table);
    cache.memo.resize(plan.memo_capacity);
    cache.values.resize(plan.value_cache_size);
    cache.mask = plan.value_cache_mask;
    return cache;
}

GrainWindowSpec GrainWindowCache::lookup(const GrainWindowRequest& request, uint64_t length,
                                         double launch_interval) noexcept {
    GrainWindowSpec spec{
        length, request.width, request.skew, request.edge, request.key, request.shape,
        0,      false,         false};
    if (prepared_table && !prepared_table->is_null()) {
        const GrainWindow& table = prepared_table->get();
        // A table serves only a grain with exactly its length, key and shape; others go on to the
        // memo.
        if (table.length == length && table.key == request.key && table.shape == request.shape) {
            spec.prepared = true;
            return spec;
        }
    }
    // An empty memo registers nothing: its descriptors read direct values.
    if (request.shape != static_cast<uint8_t>(GrainWindowShape::Triangle) && !memo.empty()) {
        for (const GrainMemoEntry& entry : memo) {
            if (entry.stamp != 0 && entry.length == length && entry.key == request.key &&
                entry.shape == request.shape) {
                spec.stamp = entry.stamp;
                break;
            }
        }
        // A new window takes the next slot in turn and overwrites the oldest entry. Grains still
        // using the old stamp keep working, because their spec holds a copy of it.
        if (spec.stamp == 0 && stamp_counter != 0) {
            base_core::check(next_slot < memo.size(), "grain memo slot inside the memo");
            memo[next_slot] = GrainMemoEntry{length, request.key, request.shape, stamp_counter};
            spec.stamp = stamp_counter;
            ++stamp_counter; // past the largest u32 it becomes 0 and the memo stops
            next_slot = next_slot + 1 == memo.size() ? 0 : next_slot + 1;
        }
    }
    // Ages wrap around the cache only if it spans as many frames as memo.size() launches take.
    // With 8 memo entries and an interval of 100 frames, a mask of 1023 is enough (1024 >= 800),
    // but 511 is not.
    spec.wrap_index =
        static_cast<double>(mask) + 1.0 >= static_cast<double>(memo.size()) * launch_interval;
    return spec;
}

double GrainWindowCache::value(const GrainWindowSpec& window, uint64_t age, bool shared) noexcept {
    if (age == 0 || age >= window.length - 1) {
        return 0.0;
    }
    if (window.prepared) {
        base_core::check(prepared_table.has_value() && !prepared_table->is_null(),
                         "birth bound table");
        const GrainWindow& table = prepared_table->get();
        if (age < table.length && age < table.values.size()) {
            return table.values[age];
        }
        return window.value_at(age);
    }
    if (!shared || window.stamp == 0 || age >= STAMP_LIMIT) {
        return window.value_at(age);
    }
    uint64_t index = age;
    if (window.wrap_index) {
        index = age & mask;
    }
    if (index >= values.size()) {
        return window.value_at(age); // past the cache (or no cache): not stored
    }
    // The full age is in the key, so two ages sharing a slot, such as 5 and 1029 under mask 1023,
    // are told apart and the slot is recomputed.
    const uint64_t key = age | (static_cast<uint64_t>(window.stamp) << 32);
    GrainValueEntry& entry = values[index];
    if (entry.key != key) {
        entry = GrainValueEntry{key, window.value_at(age)};
    }
    return entry.value;
}

} // namespace synth_core::sample
