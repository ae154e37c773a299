#pragma once

#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"
#include "synth_core/signal/sample/grain/window/prepared/values.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// The window cache of a grain cloud: the prepared table it may share, a memo of recently used
// window descriptors, and a value cache of window values keyed by frame and memo stamp, so
// that overlapping grains with the same window compute each value once.
namespace synth_core::sample {

using phase_reconstruction::PlanHandle;

// What the modular runtime's storage plan sets aside for one granular node: the number of
// grain voices (1..=64), the memo's entries, and the value cache's entries and index mask (a
// masked index always falls inside the value cache).
struct GrainStoragePlan {
    uint64_t grain_capacity = 0;
    uint64_t memo_capacity = 0;
    uint64_t value_cache_size = 0;
    uint64_t value_cache_mask = 0;

    bool operator==(const GrainStoragePlan&) const = default;
};

// The window a launch asks for; its length comes on its own.
struct GrainWindowRequest {
    double width = 0.5;
    double skew = 0.5;
    double edge = 0.1353352832366127;
    GrainWindowKey key;
    uint8_t shape = 0;
};

struct GrainMemoEntry {
    uint64_t length = 0;
    GrainWindowKey key;
    uint8_t shape = 0;
    uint32_t stamp = 0; // 0: empty

    bool operator==(const GrainMemoEntry&) const = default;
};

struct GrainValueEntry {
    uint64_t key = 0; // frame OR stamp x 2^32
    double value = 0.0;

    bool operator==(const GrainValueEntry&) const = default;
};

// A plain record: its lists are sized once, at construction, and never again.
struct GrainWindowCache {
    std::optional<PlanHandle<GrainWindow>> prepared_table;
    std::vector<GrainMemoEntry> memo;
    std::vector<GrainValueEntry> values;
    uint64_t mask = 0;
    uint64_t next_slot = 0;
    uint32_t stamp_counter = 1; // 0: the memo takes no more descriptors

    // Sizes the memo and the value cache from the plan. A mask that lets an index past a
    // non-empty value cache is a broken invariant and stops the program.
    static GrainWindowCache create(const GrainStoragePlan& plan,
                                   std::optional<PlanHandle<GrainWindow>> prepared_table);

    // The descriptor of a launched grain's window: the prepared table's when it matches the
    // request, else a memo stamp (a hit, or a new entry written over the next slot; none for
    // triangles, an empty memo or a spent counter). `launch_interval` is in frames.
    GrainWindowSpec lookup(const GrainWindowRequest& request, uint64_t length,
                           double launch_interval) noexcept;

    // The window value of a grain `age` frames old. `shared` says whether four or more grains
    // were sounding as the frame began; only then are values cached. A prepared descriptor
    // reads the prepared table (stopping the program when there is none).
    double value(const GrainWindowSpec& window, uint64_t age, bool shared) noexcept;
};

} // namespace synth_core::sample
