/*
 * Adds one instrument's stereo sound, scaled by a smoothed gain and passed through an optional
 * delay line, onto a destination pair that may already hold other sound. render_source renders the
 * instrument live into scratch buffers, while render_staged_source takes frames the instrument has
 * already staged; both end in mix_source. The gain carries state from block to block and moves on
 * even when there is nothing to mix. The delay line is run on after the instrument falls silent
 * for as long as it still holds sound.
 */
#include "synth_core/engine/engine/tracks/source.hpp"

#include "base_core/check.hpp"
#include "base_core/lane_math.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::engine::render {

namespace {

bool line_holds_sound(const latency::TrackAlignment& alignment) noexcept {
    return alignment.line.has_value() && alignment.line->nonzero_frames() != 0;
}

} // namespace

// The block length comes from destination_left; the other spans may be longer, and their extra
// frames are ignored. Silence of the source alone does not end the call, because the delay line
// may still hold frames from earlier blocks.
void mix_source(bool silent, latency::TrackAlignment& alignment, SmoothedParameter& gain,
                std::span<const float> source_left, std::span<const float> source_right,
                std::span<float> destination_left, std::span<float> destination_right) noexcept {
    const std::size_t n = destination_left.size();
    if (silent) {
        // Keeps a gain ramp in step with the frames that pass unheard, so the source does not come
        // back at a stale level.
        gain.advance(n);
        if (!line_holds_sound(alignment)) {
            return;
        }
    }
    if (n == 0) {
        return;
    }
    base_core::check(source_left.size() >= n && source_right.size() >= n &&
                         destination_right.size() >= n,
                     "source buffers hold the sub-block");
    // Checked above: the loops below index all four unchecked.
    const float* const from_left = source_left.data();
    const float* const from_right = source_right.data();
    float* const to_left = destination_left.data();
    float* const to_right = destination_right.data();
    if (silent) {
        latency::DelayLine& line = *alignment.line;
        for (std::size_t i = 0; i < n; ++i) {
            // Finite input times zero is zero, so the line drains without taking in what the
            // source buffers hold. No gain is applied to the output: it was applied before the
            // frames entered the line.
            const latency::StereoFrame out =
                line.process({from_left[i] * 0.0f, from_right[i] * 0.0f});
            to_left[i] += out.left;
            to_right[i] += out.right;
        }
        return;
    }
    latency::DelayLine* line = alignment.line.has_value() ? &*alignment.line : nullptr;
    if (line == nullptr && gain.at_rest()) {
        // A gain at rest hands out the same value every frame: the sum runs as one loop
        // over the block, each sample as in the loop below.
        const auto g = static_cast<float>(gain.current);
        base_core::lane_math::add_scaled(to_left, from_left, g, n);
        base_core::lane_math::add_scaled(to_right, from_right, g, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto g = static_cast<float>(gain.next());
        // Gain goes on before the delay, so a frame leaves the line at the level that held when it
        // went in.
        latency::StereoFrame frame{from_left[i] * g, g * from_right[i]};
        if (line != nullptr) {
            frame = line->process(frame);
        }
        to_left[i] += frame.left;
        to_right[i] += frame.right;
    }
}

void render_source(instrument::Instrument& instrument, latency::TrackAlignment& alignment,
                   SmoothedParameter& gain, std::span<float> render_left,
                   std::span<float> render_right, std::span<float> destination_left,
                   std::span<float> destination_right) noexcept {
    const bool silent = instrument.is_silent();
    if (silent && !line_holds_sound(alignment)) {
        gain.advance(destination_left.size());
        return;
    }
    // The scratch pair is reused between sources (render_old_tails passes the same one for each
    // tail), so samples of the previous source must be cleared. When the instrument is silent
    // these zeros are what mix_source reads.
    std::fill(render_left.begin(), render_left.end(), 0.0f);
    std::fill(render_right.begin(), render_right.end(), 0.0f);
    if (!silent) {
        instrument.render(render_left, render_right);
    }
    mix_source(silent, alignment, gain, render_left, render_right, destination_left,
               destination_right);
}

void render_staged_source(instrument::Instrument& instrument, latency::TrackAlignment& alignment,
                          SmoothedParameter& gain, std::span<float> render_left,
                          std::span<float> render_right, std::span<float> destination_left,
                          std::span<float> destination_right) noexcept {
    instrument::StagedBlockRender* staged = instrument.staged_render();
    if (staged == nullptr) {
        render_source(instrument, alignment, gain, render_left, render_right, destination_left,
                      destination_right);
        return;
    }
    const instrument::StagedFrames frames = staged->staged_frames();
    const std::size_t n = destination_left.size();
    // Staged frames must match the block exactly; a longer span, which mix_source would accept,
    // means the staging was done for another block length.
    base_core::check(frames.left.size() == n, "staged source prefix length");
    base_core::check(frames.right.size() == n, "staged stereo prefix length");
    mix_source(frames.silent, alignment, gain, frames.left, frames.right, destination_left,
               destination_right);
}

} // namespace synth_core::engine::render
