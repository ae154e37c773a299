/*
 * Turns a list of grain voices into one mixed stereo frame and moves each active voice on by one
 * frame. Sample reads are done first for the whole list, in lanes of eight or four where
 * neighbouring voices are active; a second pass applies window, gain and pan, advances positions
 * and retires finished grains. The two public render functions differ only in whether a voice may
 * use the prepared window table. Voices stay in their slots, and an idle slot is skipped.
 */
#include "synth_core/signal/sample/grain/voices/render.hpp"

#include "synth_core/signal/sample/playback/player.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace synth_core::sample {

namespace {

constexpr std::size_t CHUNK = 8;
constexpr std::size_t SUB_CHUNK = 4;

template <std::size_t N> bool all_active(std::span<const GrainVoice> voices, std::size_t first) {
    return std::all_of(voices.begin() + static_cast<std::ptrdiff_t>(first),
                       voices.begin() + static_cast<std::ptrdiff_t>(first + N),
                       [](const GrainVoice& v) { return v.active; });
}

// Loads N neighbouring voices into one multi-lane read and stores the frames under the same voice
// indices. N is 8 or 4, and all N voices have to be active, as the caller checks.
template <std::size_t N>
void read_lanes(const PreparedSample& sample, std::span<const GrainVoice> voices, std::size_t first,
                double rate, std::array<StereoFrame, 64>& reads) {
    std::array<double, N> positions;
    std::array<double, N> rates;
    for (std::size_t k = 0; k < N; ++k) {
        positions[k] = voices[first + k].position;
        rates[k] = rate * voices[first + k].rate_multiplier;
    }
    std::array<StereoFrame, N> frames;
    if constexpr (N == CHUNK) {
        frames = sample.read_eight(positions, rates);
    } else {
        frames = sample.read_four(positions, rates);
    }
    std::copy(frames.begin(), frames.end(), reads.begin() + static_cast<std::ptrdiff_t>(first));
}

// Reads every active voice: a chunk of eight active voices with one eight-lane read, else
// sub-chunks of four active voices with one four-lane read, any other active voice alone.
void read_voices(const PreparedSample& sample, std::span<const GrainVoice> voices, double rate,
                 std::array<StereoFrame, 64>& reads) {
    for (std::size_t chunk = 0; chunk < voices.size(); chunk += CHUNK) {
        const std::size_t size = std::min(CHUNK, voices.size() - chunk);
        if (size == CHUNK && all_active<CHUNK>(voices, chunk)) {
            read_lanes<CHUNK>(sample, voices, chunk, rate, reads);
            continue;
        }
        // Reached by a chunk with an idle voice or a short tail. With 12 active voices, the first
        // eight share one read and the last four another; if voice 9 is idle, voices 8, 10 and 11
        // are read singly.
        for (std::size_t sub = chunk; sub < chunk + size; sub += SUB_CHUNK) {
            const std::size_t sub_size = std::min(SUB_CHUNK, chunk + size - sub);
            if (sub_size == SUB_CHUNK && all_active<SUB_CHUNK>(voices, sub)) {
                read_lanes<SUB_CHUNK>(sample, voices, sub, rate, reads);
                continue;
            }
            for (std::size_t k = sub; k < sub + sub_size; ++k) {
                if (voices[k].active) {
                    reads[k] = sample.read(voices[k].position, rate * voices[k].rate_multiplier);
                }
            }
        }
    }
}

// Prepared is a template parameter so that the choice is made once per frame rather than per
// voice.
template <bool Prepared>
StereoFrame render_voices(const PreparedSample& sample, std::span<GrainVoice> voices, double rate,
                          GrainCounters& counters, GrainWindowCache& cache) {
    // The buffer below has 64 entries, so the check has to come before any read is stored.
    base_core::check(voices.size() <= 64, "compiled grain capacity is valid");
    // Left uninitialised: only entries of active voices are written, and the mixing loop uses only
    // those.
    std::array<StereoFrame, 64> reads;
    read_voices(sample, voices, rate, reads);
    // Values are cached only where four or more grains overlap.
    const bool shared = counters.active >= 4;
    double left = 0.0;
    double right = 0.0;
    for (std::size_t k = 0; k < voices.size(); ++k) {
        GrainVoice& voice = voices[k];
        if (!voice.active) {
            continue;
        }
        GrainWindowSpec window = voice.window;
        if constexpr (!Prepared) {
            // With no table bound the flag is cleared on the copy, since a voice copied from
            // another cloud may carry it, and GrainWindowCache::value would then fail its table
            // check.
            window.prepared = false;
        }
        // The window value belongs to the age before the increment, just as the sample was read
        // before the advance below.
        const double w = cache.value(window, voice.age, shared);
        voice.advance(rate * voice.rate_multiplier);
        voice.age += 1;
        // A grain of length 4800 sounds for ages 0 to 4799. Clearing the flag frees the slot for
        // spawn, and the active count must fall with it.
        if (voice.age >= voice.window.length) {
            voice.active = false;
            counters.active -= 1;
            counters.finished = base_core::saturating_add(counters.finished, uint64_t{1});
        }
        left += voice.pan_left * w * voice.gain * static_cast<double>(reads[k].left);
        right += voice.pan_right * w * voice.gain * static_cast<double>(reads[k].right);
    }
    return {static_cast<float>(left), static_cast<float>(right)};
}

} // namespace

std::vector<GrainVoice> GrainVoice::idle_list(uint64_t count) {
    return std::vector<GrainVoice>(count);
}

// Moves the voice by a signed distance in source frames and applies the boundary mode. The meaning
// of `bound` depends on that mode, as set when the grain is launched.
void GrainVoice::advance(double distance) noexcept {
    switch (boundary_mode) {
    case static_cast<uint64_t>(GrainBoundaryMode::Clamp):
        // The grain stays on the edge frame once it gets there, until its window ends or the
        // direction changes.
        position = std::min(bound, std::max(region_start, position + distance));
        break;
    case static_cast<uint64_t>(GrainBoundaryMode::Wrap):
        position = region_start + wrap_into(position + distance - region_start, bound);
        break;
    default: // reflect
        if (bound != 0.0) {
            // travel runs over a there-and-back period and folds into a position. With bound 99
            // and period 198, travel 120 gives offset 78 on the way back.
            travel = wrap_into(travel + distance, reflect_period);
            position = region_start + (travel <= bound ? travel : reflect_period - travel);
        } else {
            // A one-frame region has period 0, and wrapping by 0 would give NaN.
            position = region_start;
        }
        break;
    }
}

StereoFrame GrainVoice::render_prepared(const PreparedSample& sample, std::span<GrainVoice> voices,
                                        double rate, GrainCounters& counters,
                                        GrainWindowCache& cache) noexcept {
    return render_voices<true>(sample, voices, rate, counters, cache);
}

StereoFrame GrainVoice::render_memo(const PreparedSample& sample, std::span<GrainVoice> voices,
                                    double rate, GrainCounters& counters,
                                    GrainWindowCache& cache) noexcept {
    return render_voices<false>(sample, voices, rate, counters, cache);
}

} // namespace synth_core::sample
