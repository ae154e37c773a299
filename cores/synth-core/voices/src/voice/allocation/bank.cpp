/*
 * Restates a transport at a sample rate multiplied by a whole factor, scaling the frames since the
 * anchor alike: 480 frames at 48000 become 960 at 96000, both 10 ms.
 */
#include "synth_core/voices/voice/allocation/bank.hpp"

#include <limits>

namespace synth_core::voice {

instrument::MusicalTransport scale_transport(const instrument::MusicalTransport& transport,
                                             uint32_t factor) noexcept {
    using Frames = instrument::MusicalTransport::Frames;
    instrument::MusicalTransport scaled = transport;
    Frames frames = 0;
    if (__builtin_mul_overflow(transport.frames_since_anchor, Frames{factor}, &frames)) {
        // When the product does not fit, the anchor moves to the current beat and counting
        // restarts from 0.
        scaled.frames_since_anchor = 0;
        scaled.beat_position = transport.current_beat();
    } else {
        scaled.frames_since_anchor = frames;
    }
    scaled.sample_rate = transport.sample_rate * static_cast<double>(factor);
    return scaled;
}

} // namespace synth_core::voice
