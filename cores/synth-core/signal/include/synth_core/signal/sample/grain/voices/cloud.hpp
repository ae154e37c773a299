#pragma once

#include "synth_core/signal/sample/grain/voices/render.hpp"
#include "synth_core/signal/sample/grain/window/cache/memo.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// The grain cloud of a granular node: once per output frame it decides whether to launch a
// grain, launches grains into a fixed set of voices with seeded random length, position,
// pitch, direction, pan and gain around a moving scan position, and sums the sounding grains.
// Only construction allocates; rendering runs on the audio thread.
namespace synth_core::sample {

struct GrainCloudParameters {
    float region_start = 0.0f;        // fraction, 0..1 (non-finite: 0)
    float region_end = 1.0f;          // fraction, 0..1 (1)
    float scan_position = 0.5f;       // fraction, 0..1 (0.5)
    float scan_rate = 0.0f;           // region lengths per second, -4..4 (0)
    float density = 40.0f;            // grains per second, 0..1000 (40)
    float interval_spread = 0.0f;     // 0..1 (0)
    float duration = 100.0f;          // ms, 1..2000 (100)
    float duration_spread = 0.0f;     // 0..1 (0)
    float position_spread = 0.0f;     // fraction, 0..1 (0)
    float pitch_spread = 0.0f;        // cents, 0..2400 (0)
    float reverse_probability = 0.0f; // 0..1 (0)
    float pan = 0.0f;                 // -1..1 (0)
    float pan_spread = 0.0f;          // 0..1 (0)
    float gain_spread = 0.0f;         // dB, 0..24 (0)
    float window_width = 0.5f;        // 0.05..1 (0.5)
    float window_skew = 0.5f;         // peak position, 0.05..0.95 (0.5)
    uint32_t seed = 0;
    uint8_t window_shape = 0;  // GrainWindowShape; above 3 reads as Tukey
    uint8_t boundary_mode = 0; // GrainBoundaryMode; above 2 reads as reflect
    bool restart_on_note = true;
    bool freeze = false;

    // Each value held within its range, each non-finite one replaced as noted above.
    static GrainCloudParameters clamped(const GrainCloudParameters& raw) noexcept;

    // Binary32 values compare with ==: a NaN always differs.
    bool operator==(const GrainCloudParameters&) const = default;
};

// The window table worth preparing for a cloud: `length` points of one shape, width and skew
// (shape 0 Hann, 2 Gaussian, 3 Tukey).
struct GrainWindowPlan {
    uint64_t length = 2;
    float width = 0.5f;
    float skew = 0.5f;
    uint8_t shape = 0;
    bool operator==(const GrainWindowPlan&) const = default;
};

// The window a cloud of `capacity` grains (1..=64, else the program stops with "compiled grain
// capacity is valid") playing at `internal_rate` with the settings `record` would use every
// time: none when its grains vary in length, its windows are triangles (computed directly), or
// a periodic cloud launches grains so often that its own value cache covers their windows.
std::optional<GrainWindowPlan> plan_grain_window(float internal_rate, uint64_t capacity,
                                                 const GrainCloudParameters& record) noexcept;

struct GrainCloudFrame {
    uint64_t active = 0; // grains sounding after the frame
    double scan_position = 0.0;
    float left = 0.0f;
    float right = 0.0f;
    bool dropped = false; // a launch found no idle voice

    bool operator==(const GrainCloudFrame&) const = default;
};

class GrainCloud {
public:
    // Builds the plan's voices (1..=64, else the program stops with "compiled grain capacity
    // is valid") and its window cache. The output rate is 48000 when not finite, else held
    // within 8000..=1536000; `identity` is the node's stochastic identity.
    static GrainCloud create(PlanHandle<PreparedSample> sample, float output_rate,
                             const GrainStoragePlan& plan, uint32_t identity,
                             std::optional<PlanHandle<GrainWindow>> window_table = std::nullopt);

    GrainCloud(GrainCloud&&) noexcept = default;
    GrainCloud& operator=(GrainCloud&&) noexcept = default;

    // One output frame. `rate` is the grains' playback rate at the sample's own rate (1 plays
    // it at its pitch).
    GrainCloudFrame render(const GrainCloudParameters& parameters, double rate, bool gate,
                           bool trigger) noexcept;

    // Launches one grain with the parameters in force: whether it was dropped for want of an
    // idle voice, and the interval factor the next launch waits for.
    struct Launch {
        bool dropped = false;
        double interval_factor = 1.0;
    };
    Launch spawn() noexcept;

    // The next render treats this as a rising gate (a note started with the gate input left
    // unconnected).
    void request_note_start() noexcept { note_start_ = true; }
    // Every grain idle, the scheduler cleared and the generator restarted from the identity and
    // the last seed.
    void clear() noexcept;
    // Checkpoint copy of a twin cloud's grains, window cache and scheduler (the sample and
    // window table stay this cloud's own). The grain and cache lists must have equal lengths.
    void copy_state_from(const GrainCloud& other) noexcept;

    const GrainCloudParameters& parameters() const noexcept { return parameters_; }
    const std::vector<GrainVoice>& voices() const noexcept { return voices_; }
    const GrainCounters& counters() const noexcept { return counters_; }
    const GrainWindowCache& window_cache() const noexcept { return cache_; }
    uint32_t generator() const noexcept { return generator_; }
    double scan_offset() const noexcept { return scan_offset_; }
    double scan_position() const noexcept { return scan_position_; }
    double output_rate() const noexcept { return output_rate_; }
    double rate_scale() const noexcept { return rate_scale_; }

private:
    GrainCloud(GrainWindowCache cache, PlanHandle<PreparedSample> sample,
               std::vector<GrainVoice> voices, double output_rate, uint32_t identity) noexcept;

    uint32_t draw() noexcept;
    double draw_unit() noexcept;   // u in [0, 1)
    double draw_signed() noexcept; // b in [-1, 1)
    uint32_t seeded_state() const noexcept;
    void add_to_schedule(double value) noexcept;

    GrainWindowCache cache_;
    GrainCloudParameters parameters_;
    PlanHandle<PreparedSample> sample_;
    std::vector<GrainVoice> voices_;
    double output_rate_ = 48000.0;
    double rate_scale_ = 1.0;
    double schedule_sum_ = 0.0;
    double schedule_compensation_ = 0.0;
    double launch_threshold_ = 1.0;
    double scan_offset_ = 0.0;
    double scan_position_ = 0.5;
    GrainCounters counters_;
    uint32_t identity_ = 0;
    uint32_t last_seed_ = 0;
    uint32_t generator_ = 1;
    bool scan_started_ = false;
    bool note_start_ = false;
    bool last_gate_ = false;
    bool last_trigger_ = false;
};

} // namespace synth_core::sample
