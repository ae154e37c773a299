#pragma once

#include "synth_core/signal/sample/grain/window/cache/memo.hpp"
#include "synth_core/signal/sample/prepared/read/levels/level.hpp"

#include <cstdint>
#include <span>
#include <vector>

// Grain voices: each active voice reads the prepared sample at its own position and rate, is
// weighted by its window, gain and pan, moves on within its region, and ends when its window
// is complete. Voices are read eight or four at a time where a chunk is all active.
namespace synth_core::sample {

// What a grain does at its region's edges.
enum class GrainBoundaryMode : uint64_t { Clamp = 0, Wrap = 1, Reflect = 2 };

// A cloud's counters, each saturating at the largest value; the active count is exact.
struct GrainCounters {
    uint64_t launched = 0;
    uint64_t finished = 0;
    uint64_t cut_by_restarts = 0;
    uint64_t dropped = 0;
    uint64_t active = 0;

    bool operator==(const GrainCounters&) const = default;
};

struct GrainVoice {
    uint64_t boundary_mode = 0;  // GrainBoundaryMode
    double region_start = 0.0;   // base frames
    double bound = 0.0;          // clamp: end - 1; wrap: the region's length; reflect: its span
    double reflect_period = 0.0; // reflect: 2 x span; else 0
    double position = 0.0;
    double travel = 0.0; // within the reflect period
    GrainWindowSpec window;
    uint64_t age = 0;             // frames rendered
    double rate_multiplier = 1.0; // signed pitch ratio
    double gain = 1.0;
    double pan_left = 1.0;
    double pan_right = 1.0;
    bool active = false;

    // `count` idle voices.
    static std::vector<GrainVoice> idle_list(uint64_t count);

    // One output frame of every active voice, summed, with the grain rate `rate` (base frames
    // per output frame, before each voice's multiplier): through the cloud's prepared window
    // table, or through its memo and value cache. Updates the voices, the active count and the
    // finished count. Allocates nothing.
    static StereoFrame render_prepared(const PreparedSample& sample, std::span<GrainVoice> voices,
                                       double rate, GrainCounters& counters,
                                       GrainWindowCache& cache) noexcept;
    static StereoFrame render_memo(const PreparedSample& sample, std::span<GrainVoice> voices,
                                   double rate, GrainCounters& counters,
                                   GrainWindowCache& cache) noexcept;

    // Moves the read position on by `distance` base frames within the region.
    void advance(double distance) noexcept;

    bool operator==(const GrainVoice&) const = default;
};
static_assert(sizeof(GrainVoice) <= 152, "a grain voice fits its 152 bytes of grain storage");

} // namespace synth_core::sample
