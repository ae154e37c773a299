#pragma once

#include "filter_core/smoothing/smoothed_parameter.hpp"
#include "synth_core/signal/latency/alignment.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include <span>

// One source (a track's instrument, or an old tail's) for one sub-block: rendered into a
// pair of render buffers, then scaled by its gain smoother, passed through its latency
// alignment and added into a destination. A silent source whose delay line holds nothing
// costs one closed-form step of its smoother. Audio thread; allocates nothing.
namespace synth_core::engine::render {

using filter_core::smoothing::SmoothedParameter;

// n is the destination's length; the render buffers hold at least n frames.
void render_source(instrument::Instrument& instrument, latency::TrackAlignment& alignment,
                   SmoothedParameter& gain, std::span<float> render_left,
                   std::span<float> render_right, std::span<float> destination_left,
                   std::span<float> destination_right) noexcept;

// The same, taking the frames from the instrument's staged renderer when it has one
// (which must hold exactly n frames: "staged source prefix length").
void render_staged_source(instrument::Instrument& instrument, latency::TrackAlignment& alignment,
                          SmoothedParameter& gain, std::span<float> render_left,
                          std::span<float> render_right, std::span<float> destination_left,
                          std::span<float> destination_right) noexcept;

// The final step of both: adds the source into the destination through the smoother and the
// alignment; a silent source only moves its smoother and flushes its delay line.
void mix_source(bool silent, latency::TrackAlignment& alignment, SmoothedParameter& gain,
                std::span<const float> source_left, std::span<const float> source_right,
                std::span<float> destination_left, std::span<float> destination_right) noexcept;

} // namespace synth_core::engine::render
