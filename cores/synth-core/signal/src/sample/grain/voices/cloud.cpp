/*
 * Plays a sample as a cloud of short windowed grains, mixed into one stereo frame per render call.
 * A call takes in the parameters, reseeds on a new seed, finds note and trigger edges, places the
 * scan position, launches at most one grain through spawn, and then lets GrainVoice read, window
 * and age the voices. Random values come from one generator in a fixed order, so equal identity,
 * seed and inputs repeat the same grains. The voice list keeps the size given at creation, and
 * counters_.active has to match the number of voices flagged active.
 */
#include "synth_core/signal/sample/grain/voices/cloud.hpp"

#include "synth_core/signal/sample/playback/player.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace synth_core::sample {

namespace {

// Also the size of the per-frame read buffer in render.cpp, so the two have to change together.
constexpr uint64_t MAX_GRAINS = 64;
constexpr double MAX_GRAIN_RATE = 1e6;
constexpr double TWO_POW_MINUS_32 = 1.0 / 4294967296.0;

// NaN and both infinities take the fallback rather than the nearest limit: an infinite density
// becomes 40, not 1000.
float held(float value, float low, float high, float fallback) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// The wrap of `value` into [0, 1) (a tiny negative value would round up to 1: it becomes 0).
double unit_wrap(double value) {
    const double m = wrap_into(value, 1.0);
    return m < 1.0 ? m : 0.0;
}

} // namespace

GrainCloudParameters GrainCloudParameters::clamped(const GrainCloudParameters& raw) noexcept {
    GrainCloudParameters p = raw;
    p.region_start = held(raw.region_start, 0.0f, 1.0f, 0.0f);
    p.region_end = held(raw.region_end, 0.0f, 1.0f, 1.0f);
    p.scan_position = held(raw.scan_position, 0.0f, 1.0f, 0.5f);
    p.scan_rate = held(raw.scan_rate, -4.0f, 4.0f, 0.0f);
    p.density = held(raw.density, 0.0f, 1000.0f, 40.0f);
    p.interval_spread = held(raw.interval_spread, 0.0f, 1.0f, 0.0f);
    p.duration = held(raw.duration, 1.0f, 2000.0f, 100.0f);
    p.duration_spread = held(raw.duration_spread, 0.0f, 1.0f, 0.0f);
    p.position_spread = held(raw.position_spread, 0.0f, 1.0f, 0.0f);
    p.pitch_spread = held(raw.pitch_spread, 0.0f, 2400.0f, 0.0f);
    p.reverse_probability = held(raw.reverse_probability, 0.0f, 1.0f, 0.0f);
    p.pan = held(raw.pan, -1.0f, 1.0f, 0.0f);
    p.pan_spread = held(raw.pan_spread, 0.0f, 1.0f, 0.0f);
    p.gain_spread = held(raw.gain_spread, 0.0f, 24.0f, 0.0f);
    p.window_width = held(raw.window_width, 0.05f, 1.0f, 0.5f);
    p.window_skew = held(raw.window_skew, 0.05f, 0.95f, 0.5f);
    p.window_shape = std::min<uint8_t>(raw.window_shape, 3);
    p.boundary_mode = std::min<uint8_t>(raw.boundary_mode, 2);
    return p;
}

// Decides whether one precomputed window table is worth having and returns its length and shape,
// or nullopt. A table needs a single grain length, so a duration spread rules it out, and so does
// the triangle shape, which is computed directly.
std::optional<GrainWindowPlan> plan_grain_window(float internal_rate, uint64_t capacity,
                                                 const GrainCloudParameters& record) noexcept {
    base_core::check(capacity >= 1 && capacity <= MAX_GRAINS, "compiled grain capacity is valid");
    const GrainCloudParameters p = GrainCloudParameters::clamped(record);
    const double rate = std::isfinite(internal_rate)
                            ? std::clamp(static_cast<double>(internal_rate), 8000.0, 1536000.0)
                            : 48000.0;
    if (p.interval_spread == 0.0f && p.duration_spread == 0.0f && p.density > 0.0f) {
        // Frames over which `capacity` evenly spaced launches extend. At 48000 Hz, capacity 8 and
        // density 40 this is 9600; below, m is 511 and covered is 1024, so planning goes on. At
        // density 1000 the span is 384, the value cache covers it and no table is planned.
        const double span = rate * static_cast<double>(capacity) / p.density;
        uint64_t covered = 0;
        if (capacity >= 4) {
            const uint64_t m = std::bit_ceil(64 * capacity) - 1;
            covered = std::bit_floor((40 * m - 32 * capacity + 40) / 16);
        }
        if (static_cast<double>(covered) >= span) {
            return std::nullopt;
        }
    }
    const GrainCloudParameters q = GrainCloudParameters::clamped(p);
    if (q.duration_spread != 0.0f ||
        q.window_shape == static_cast<uint8_t>(GrainWindowShape::Triangle)) {
        return std::nullopt;
    }
    // Rounds as spawn does, so at the same rate the table length equals the grain length and
    // GrainWindowCache::lookup can match it: 100 ms at 48000 Hz gives 4800.
    const double points = std::ceil(rate * static_cast<double>(q.duration) / 1000.0);
    // The upper test avoids converting a double that uint64_t cannot hold, which is undefined. The
    // minimum of 2 keeps length - 1, the divisor of the window phase, above zero.
    const uint64_t length =
        points >= 0x1p64 ? ~uint64_t{0} : std::max<uint64_t>(2, static_cast<uint64_t>(points));
    return GrainWindowPlan{length, q.window_width, q.window_skew, q.window_shape};
}

// Allocates the voice list here; launches afterwards only reuse its slots. The rate is held to
// 8000 to 1536000, or 48000 when not finite, so later divisions by output_rate_ never meet zero.
GrainCloud GrainCloud::create(PlanHandle<PreparedSample> sample, float output_rate,
                              const GrainStoragePlan& plan, uint32_t identity,
                              std::optional<PlanHandle<GrainWindow>> window_table) {
    base_core::check(plan.grain_capacity >= 1 && plan.grain_capacity <= MAX_GRAINS,
                     "compiled grain capacity is valid");
    std::vector<GrainVoice> voices = GrainVoice::idle_list(plan.grain_capacity);
    base_core::check(voices.size() == plan.grain_capacity, "consumed grain storage layout");
    const double rate = std::isfinite(output_rate)
                            ? std::clamp(static_cast<double>(output_rate), 8000.0, 1536000.0)
                            : 48000.0;
    return GrainCloud(GrainWindowCache::create(plan, std::move(window_table)), std::move(sample),
                      std::move(voices), rate, identity);
}

// rate_scale_ reads the member sample_, because the parameter has been moved from; sample_ must
// therefore be declared before it. The scale turns output frames into source frames: 44100 / 48000
// advances 0.91875 source frames per output frame. The generator must not start at 0, where it
// would stay.
GrainCloud::GrainCloud(GrainWindowCache cache, PlanHandle<PreparedSample> sample,
                       std::vector<GrainVoice> voices, double output_rate,
                       uint32_t identity) noexcept
    : cache_(std::move(cache)), sample_(std::move(sample)), voices_(std::move(voices)),
      output_rate_(output_rate),
      rate_scale_(static_cast<double>(sample_->sample_rate()) / output_rate), identity_(identity),
      generator_(identity == 0 ? identity + 1 : identity) {}

// Mixing in the identity gives clouds with equal seeds different sequences. When identity and seed
// are equal the XOR is 0, which the generator cannot leave, so 1 takes its place.
uint32_t GrainCloud::seeded_state() const noexcept {
    const uint32_t state = identity_ ^ last_seed_;
    return state == 0 ? 1 : state;
}

// A 32-bit xorshift step. A nonzero state never turns into 0, so the result is never 0 either.
uint32_t GrainCloud::draw() noexcept {
    uint32_t x = generator_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    generator_ = x;
    return x;
}

// Lies strictly between 0 and 1, as draw returns 1 to 2^32 - 1. A reverse probability of 0 thus
// never reverses a grain and a probability of 1 always does.
double GrainCloud::draw_unit() noexcept {
    return static_cast<double>(draw()) * TWO_POW_MINUS_32;
}

double GrainCloud::draw_signed() noexcept {
    return 2.0 * draw_unit() - 1.0;
}

// Compensated (Kahan) summation: the rounding error of each addition is kept and taken off the
// next one, so long runs of tiny steps do not drift. Floating-point reassociation by the compiler
// would cancel the correction.
void GrainCloud::add_to_schedule(double value) noexcept {
    const double y = value - schedule_compensation_;
    const double t = schedule_sum_ + y;
    schedule_compensation_ = (t - schedule_sum_) - y;
    schedule_sum_ = t;
}

void GrainCloud::clear() noexcept {
    for (GrainVoice& voice : voices_) {
        voice.active = false;
    }
    counters_.active = 0;
    schedule_sum_ = 0.0;
    schedule_compensation_ = 0.0;
    // One whole interval has to build up before the next scheduled launch.
    launch_threshold_ = 1.0;
    generator_ = seeded_state();
}

// Makes all seven draws before it looks for a free voice, so a dropped grain uses up as many
// random numbers as a launched one and later grains do not depend on voice availability.
// Reordering the draws changes the result for a given seed.
GrainCloud::Launch GrainCloud::spawn() noexcept {
    const GrainCloudParameters& p = parameters_;
    Launch launch;
    // Ranges from 0.25 to 1.75 at full spread. The caller uses it as the next launch threshold,
    // even when this grain is dropped.
    launch.interval_factor = 1.0 + 0.75 * static_cast<double>(p.interval_spread) * draw_signed();
    const double duration =
        std::clamp(static_cast<double>(p.duration) *
                       (1.0 + 0.75 * static_cast<double>(p.duration_spread) * draw_signed()),
                   1.0, 2000.0);
    const double position = std::clamp(
        scan_position_ + static_cast<double>(p.position_spread) * draw_signed(), 0.0, 1.0);
    // The spread is in cents: 1200 gives ratios between 0.5 and 2. A negative ratio plays the
    // grain backwards.
    double ratio = std::pow(2.0, static_cast<double>(p.pitch_spread) * draw_signed() / 1200.0);
    if (draw_unit() < static_cast<double>(p.reverse_probability)) {
        ratio = -ratio;
    }
    const double pan = std::clamp(
        static_cast<double>(p.pan) + static_cast<double>(p.pan_spread) * draw_signed(), -1.0, 1.0);
    const double gain_draw = draw_signed();

    const auto idle =
        std::find_if(voices_.begin(), voices_.end(), [](const GrainVoice& v) { return !v.active; });
    if (idle == voices_.end()) {
        counters_.dropped = base_core::saturating_add(counters_.dropped, uint64_t{1});
        launch.dropped = true;
        return launch;
    }
    // The spread is in decibels: 6 gives factors from about 0.5 to 2.
    const double gain = std::pow(10.0, static_cast<double>(p.gain_spread) * gain_draw / 20.0);
    const SampleRegion region = sample_region(sample_->frames(), p.region_start, p.region_end);
    const auto start = static_cast<double>(region.start);
    const auto end = static_cast<double>(region.end);
    // The region end is exclusive, so position 1 lands on the last frame. For region 100 to 200,
    // position 0.5 gives 149.5.
    const double from = start + (std::isfinite(position) ? position : 0.0) * (end - start - 1.0);

    GrainVoice& voice = *idle;
    voice.boundary_mode = p.boundary_mode;
    voice.region_start = start;
    voice.reflect_period = 0.0;
    // `bound` has a different meaning in each mode, matching GrainVoice::advance: the absolute
    // last frame for Clamp, the region length for Wrap, the last offset from the region start for
    // Reflect. For region 100 to 200 these are 199, 100 and 99, with a reflect period of 198.
    switch (p.boundary_mode) {
    case static_cast<uint8_t>(GrainBoundaryMode::Clamp):
        voice.bound = end - 1.0;
        break;
    case static_cast<uint8_t>(GrainBoundaryMode::Wrap):
        voice.bound = end - start;
        break;
    default:
        voice.boundary_mode = static_cast<uint64_t>(GrainBoundaryMode::Reflect);
        voice.bound = end - start - 1.0;
        voice.reflect_period = 2.0 * (end - start - 1.0);
        break;
    }
    voice.position = from;
    voice.travel = from - start;
    const auto width = static_cast<double>(p.window_width);
    const GrainWindowRequest request{
        width, static_cast<double>(p.window_skew), gaussian_edge(width),
        GrainWindowKey::of(p.window_width, p.window_skew), p.window_shape};
    const double frames = std::ceil(duration * output_rate_ / 1000.0);
    const auto length = static_cast<uint64_t>(std::max(2.0, frames));
    // The last argument is the expected gap between launches in frames, 1200 at 48000 Hz and
    // density 40. A triggered grain at density 0 passes infinity, which leaves wrap_index off.
    voice.window = cache_.lookup(
        request, length, output_rate_ * launch.interval_factor / static_cast<double>(p.density));
    voice.age = 0;
    voice.rate_multiplier = ratio;
    voice.gain = gain;
    // Equal-power panning: the squares of both gains add up to 2, and a centred grain has gain 1
    // on each side.
    voice.pan_left = std::sqrt(1.0 - pan);
    voice.pan_right = std::sqrt(1.0 + pan);
    voice.active = true;
    counters_.launched = base_core::saturating_add(counters_.launched, uint64_t{1});
    counters_.active += 1;
    return launch;
}

// The order matters: parameters and seed are settled before a launch uses them, and a new grain is
// in the voice list before mixing, so it takes part in the same frame.
GrainCloudFrame GrainCloud::render(const GrainCloudParameters& parameters, double rate, bool gate,
                                   bool trigger) noexcept {
    if (!(parameters == parameters_)) {
        parameters_ = GrainCloudParameters::clamped(parameters);
    }
    const GrainCloudParameters& p = parameters_;
    if (p.seed != last_seed_) {
        last_seed_ = p.seed;
        generator_ = seeded_state();
    }
    // A note is a rising gate or a pending note_start_, which is used up here and so counts once.
    const bool note = note_start_ || (gate && !last_gate_);
    const bool rising_trigger = trigger && !last_trigger_;
    note_start_ = false;
    last_gate_ = gate;
    last_trigger_ = trigger;

    if (note && p.restart_on_note) {
        counters_.cut_by_restarts =
            base_core::saturating_add(counters_.cut_by_restarts, counters_.active);
        for (GrainVoice& voice : voices_) {
            voice.active = false;
        }
        counters_.active = 0;
        generator_ = seeded_state();
        schedule_sum_ = 0.0;
        schedule_compensation_ = 0.0;
        launch_threshold_ = 1.0;
        scan_offset_ = 0.0;
        scan_position_ = static_cast<double>(p.scan_position);
        scan_started_ = true;
    } else if (!(p.freeze && scan_started_)) {
        scan_position_ = static_cast<double>(p.scan_position);
        if (scan_offset_ != 0.0) {
            scan_position_ += unit_wrap(scan_offset_);
        }
        scan_started_ = true;
    }

    bool dropped = false;
    // A trigger launches even with the gate low or density 0, while a note needs a positive
    // density. Either one restarts the schedule, so the next interval counts from this launch.
    if (rising_trigger || (note && p.density > 0.0f)) {
        const Launch launch = spawn();
        dropped = launch.dropped;
        schedule_sum_ = 0.0;
        schedule_compensation_ = 0.0;
        launch_threshold_ = launch.interval_factor;
    } else if (gate) {
        // Density 40 at 48000 Hz adds 1/1200 per frame, a launch every 1200 frames. The largest
        // step, 1000 / 8000 = 0.125, is below the smallest threshold of 0.25, so one launch test
        // per frame is enough.
        add_to_schedule(static_cast<double>(p.density) / output_rate_);
        if (schedule_sum_ >= launch_threshold_) {
            // Subtracting the threshold instead of zeroing the sum keeps the overshoot, so the
            // average launch rate stays exact.
            add_to_schedule(-launch_threshold_);
            const Launch launch = spawn();
            dropped = launch.dropped;
            launch_threshold_ = launch.interval_factor;
        }
    }

    // Moves after the launch, so a grain uses the offset from before this step. Scan rate 1 makes
    // one full turn per second.
    if (!p.freeze) {
        scan_offset_ = unit_wrap(scan_offset_ + static_cast<double>(p.scan_rate) / output_rate_);
    }
    // A non-finite rate becomes 0: grains hold their position but still age and finish.
    const double r =
        std::isfinite(rate) ? std::clamp(rate, -MAX_GRAIN_RATE, MAX_GRAIN_RATE) * rate_scale_ : 0.0;
    const StereoFrame out =
        cache_.prepared_table.has_value()
            ? GrainVoice::render_prepared(sample_.get(), voices_, r, counters_, cache_)
            : GrainVoice::render_memo(sample_.get(), voices_, r, counters_, cache_);
    // The active count is read after rendering, so grains that ended in this frame are already
    // taken off.
    return {counters_.active, scan_position_, out.left, out.right, dropped};
}

// Writes into the vectors already held, without resizing them, which is why the lengths must agree
// first. The receiver keeps its own sample handle and prepared window table.
void GrainCloud::copy_state_from(const GrainCloud& other) noexcept {
    base_core::check(voices_.size() == other.voices_.size(),
                     "checkpoint grain lists must have equal lengths");
    base_core::check(cache_.memo.size() == other.cache_.memo.size() &&
                         cache_.values.size() == other.cache_.values.size(),
                     "checkpoint grain window caches must have equal lengths");
    std::copy(other.voices_.begin(), other.voices_.end(), voices_.begin());
    std::copy(other.cache_.memo.begin(), other.cache_.memo.end(), cache_.memo.begin());
    std::copy(other.cache_.values.begin(), other.cache_.values.end(), cache_.values.begin());
    cache_.mask = other.cache_.mask;
    cache_.next_slot = other.cache_.next_slot;
    parameters_ = other.parameters_;
    output_rate_ = other.output_rate_;
    rate_scale_ = other.rate_scale_;
    schedule_sum_ = other.schedule_sum_;
    schedule_compensation_ = other.schedule_compensation_;
    launch_threshold_ = other.launch_threshold_;
    scan_offset_ = other.scan_offset_;
    scan_position_ = other.scan_position_;
    counters_ = other.counters_;
    identity_ = other.identity_;
    last_seed_ = other.last_seed_;
    generator_ = other.generator_;
    scan_started_ = other.scan_started_;
    note_start_ = other.note_start_;
    last_gate_ = other.last_gate_;
    last_trigger_ = other.last_trigger_;
}

} // namespace synth_core::sample
