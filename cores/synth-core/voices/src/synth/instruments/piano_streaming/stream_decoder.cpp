/*
 * Decodes an audio file packet by packet into stereo frames and hands out only those between a
 * skipped prefix and the asset's total length. open checks the file against the asset's metadata
 * and takes over the caller's two buffers. read_frames serves what is left of the last packet
 * first and decodes another only when that runs out; take_buffers gives the buffers back.
 * position_ counts the file's decoded frames, prefix included, while cursor_ counts the frames
 * already served from frames_.
 */
#include "stream_decoder.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::instruments::piano_streaming {

namespace {} // namespace

std::expected<PianoStreamDecoder, PianoStreamFailure>
PianoStreamDecoder::open(const piano::PianoAsset& asset, Buffers buffers) {
    auto file = AudioFile::open(asset.path != nullptr ? *asset.path : std::string());
    if (!file) {
        return std::unexpected(file.error().kind == AudioFile::OpenError::Kind::Io
                                   ? PianoStreamFailure::Open
                                   : PianoStreamFailure::Probe);
    }
    if (file->sample_rate() != asset.metadata.sample_rate ||
        file->channels() != asset.metadata.channels) {
        return std::unexpected(PianoStreamFailure::Mismatch);
    }
    PianoStreamDecoder decoder(std::move(*file));
    decoder.frames_ = std::move(buffers.frames);
    // read_frames serves whatever lies in frames_ before it reads a packet, so frames from an
    // earlier use must go; the capacity stays.
    decoder.frames_.clear();
    decoder.samples_ = std::move(buffers.samples);
    decoder.total_frames_ = asset.metadata.total_frames;
    decoder.sample_rate_ = asset.metadata.sample_rate;
    decoder.channels_ = asset.metadata.channels;
    decoder.skip_frames_ = asset.prefix_frames();
    // Every packet has the same size, so neither buffer grows after this.
    decoder.samples_.resize(AudioFile::PACKET_FRAMES * decoder.channels_);
    decoder.frames_.reserve(AudioFile::PACKET_FRAMES);
    return decoder;
}

PianoStreamDecoder::Buffers PianoStreamDecoder::take_buffers() noexcept {
    Buffers buffers{std::move(frames_), std::move(samples_)};
    // A moved-from vector is only promised to be valid, so both are emptied explicitly and cursor_
    // goes back to match.
    frames_.clear();
    samples_.clear();
    cursor_ = 0;
    return buffers;
}

std::expected<uint64_t, PianoStreamFailure>
PianoStreamDecoder::read_frames(std::span<StereoFrame> out, uint64_t wanted,
                                piano::PianoStreamCounters& counters) {
    wanted = std::min<uint64_t>(wanted, out.size());
    uint64_t produced = 0;
    while (produced < wanted) {
        if (cursor_ < frames_.size()) {
            const uint64_t n = std::min<uint64_t>(frames_.size() - cursor_, wanted - produced);
            std::copy_n(frames_.begin() + static_cast<std::ptrdiff_t>(cursor_), n,
                        out.begin() + static_cast<std::ptrdiff_t>(produced));
            cursor_ += n;
            produced += n;
            continue;
        }
        // Tested only once the leftover frames are served, so the last packet goes out in full
        // before a short count is returned.
        if (ended_) {
            break;
        }
        (on_stream_worker_thread() ? counters.worker_packet_reads : counters.foreign_packet_reads)
            .fetch_add(1, std::memory_order_relaxed);
        frames_.clear();
        cursor_ = 0;
        // A packet wholly inside the prefix leaves frames_ empty, so reading goes on until one
        // yields a frame or the stream ends.
        while (frames_.empty() && !ended_) {
            auto packet = file_.read_packet(samples_);
            if (!packet) {
                return std::unexpected(packet.error().kind == AudioFile::ReadError::Kind::Io
                                           ? PianoStreamFailure::Read
                                           : PianoStreamFailure::Decode);
            }
            const uint64_t frames = *packet;
            if (frames == 0) {
                if (position_ < total_frames_) {
                    return std::unexpected(PianoStreamFailure::Truncated);
                }
                ended_ = true;
                break;
            }
            // The packet's frames [first, last) lie past the prefix and within the sample;
            // a frame after them is at or past the sample's end.
            const uint64_t first =
                position_ < skip_frames_ ? std::min(frames, skip_frames_ - position_) : 0;
            const uint64_t room = position_ < total_frames_ ? total_frames_ - position_ : 0;
            // With a prefix of 100, a total of 1000 and packets of 400, the first packet keeps
            // [100, 400) and the third, starting at 800, keeps [0, 200). The max stops last -
            // first from wrapping when the prefix reaches past the total.
            const uint64_t last = std::max(first, std::min(frames, room));
            const std::size_t kept = frames_.size();
            frames_.resize(kept + (last - first));
            StereoFrame* out = frames_.data() + kept;
            // Mono repeats its one channel on both sides; channels past the second are dropped.
            const std::size_t second = channels_ >= 2 ? 1 : 0;
            const float* frame = samples_.data() + first * channels_;
            for (uint64_t i = first; i < last; ++i, ++out, frame += channels_) {
                *out = {base_core::finite_or(frame[0], 0.0f),
                        base_core::finite_or(frame[second], 0.0f)};
            }
            // A packet that ends exactly at the total does not stop here; the next read then finds
            // no frames or only surplus ones.
            if (last < frames) {
                ended_ = true;
            }
            position_ = base_core::saturating_add(position_, frames);
        }
    }
    return produced;
}

} // namespace synth_core::instruments::piano_streaming
