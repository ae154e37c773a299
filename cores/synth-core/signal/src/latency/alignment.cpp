/*
 * Works out how long a track must be held back so that its instrument latency reaches the plan's,
 * and builds a delay line for the difference. Both ways of creating an alignment share one path:
 * one returns errors to the caller, the other passes a default pool and treats an error as a
 * broken invariant.
 */
#include "synth_core/signal/latency/alignment.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::latency {

namespace {

using dsp_core::memory::ResourceError;
using dsp_core::memory::StorageLayoutError;

constexpr uint64_t MAX_RING_FRAMES = uint64_t{1} << 60;
// A fractional read starts 31 frames before the whole delay, so this minimum keeps its offset at 1
// or more.
constexpr uint64_t MIN_FRACTIONAL_FRAMES = 32;

std::unexpected<ResourceError> layout_error(StorageLayoutError error) {
    return std::unexpected(ResourceError{ResourceError::Layout{error}});
}

} // namespace

TrackAlignment TrackAlignment::create(float instrument_latency, float plan_latency) {
    auto alignment = new_admitted(instrument_latency, plan_latency, {});
    base_core::check(alignment.has_value(), "valid addressable track alignment");
    return std::move(*alignment);
}

std::expected<TrackAlignment, ResourceError>
TrackAlignment::new_admitted(float instrument_latency, float plan_latency,
                             const dsp_core::memory::ResourcePool& pool) {
    const float a = instrument_latency;
    const float b = plan_latency;
    // Stated as the negation of what is valid, so that a NaN, which fails every comparison, is
    // refused too.
    if (!(std::isfinite(a) && a >= 0.0f && a <= MAX_INSTRUMENT_LATENCY && std::isfinite(b) &&
          a <= b)) {
        return layout_error(StorageLayoutError::InvalidShape);
    }
    const float d = b - a;
    // Equal latencies need neither ring nor reservation.
    if (d <= 0.0f) {
        return TrackAlignment{a, 0.0f, std::nullopt, {}};
    }
    // d is finite and positive; frame counts at or past 2^60 are refused below anyway.
    const float whole = std::floor(d);
    // Converting a float too large for the integer type is undefined, so huge values saturate here
    // and are refused below.
    const uint64_t n = whole >= 0x1p63f ? UINT64_MAX : static_cast<uint64_t>(whole);
    const float fraction = d - std::trunc(d);
    const bool fractional = fraction != 0.0f;
    if (fractional && n < MIN_FRACTIONAL_FRAMES) {
        return layout_error(StorageLayoutError::InvalidShape);
    }
    if (n >= MAX_RING_FRAMES) {
        return layout_error(StorageLayoutError::CapacityOverflow);
    }
    // For a difference of 100.25, n is 100, the ring holds 133 frames and the read offset is 69.
    // The 64 taps then reach back 69 to 132 frames, with tap 31 at 100. A whole delay needs just n
    // frames.
    const uint64_t length = fractional ? n + 33 : n;
    if (length >= MAX_RING_FRAMES) {
        return layout_error(StorageLayoutError::CapacityOverflow);
    }
    const uint64_t read_offset = fractional ? n - 31 : 0;
    dsp_core::memory::Reservation reservation;
    if (!pool.is_null()) {
        // Reserved before the ring is built, so a refusal leaves nothing allocated.
        auto reserved = pool.reserve({length * sizeof(StereoFrame), 1});
        if (!reserved.has_value()) {
            return std::unexpected(reserved.error());
        }
        reservation = std::move(*reserved);
    }
    return TrackAlignment{a, d, DelayLine::create(fractional, fraction, length, read_offset),
                          std::move(reservation)};
}

} // namespace synth_core::latency
