#include "stream_decoder.hpp"

#include "pcm16.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

namespace synth_core::instruments::piano_streaming {

namespace {

// 0 for an infinity or NaN, as base_core::finite_or(x, 0.0f), by the exponent's bits alone
// so that the conversion runs four samples at a time.
float finite_or_zero(float x) noexcept {
    constexpr uint32_t EXPONENT = 0x7f800000u;
    return (std::bit_cast<uint32_t>(x) & EXPONENT) == EXPONENT ? 0.0f : x;
}

// `n` frames of an interleaved packet of `channels` into stereo frames, each sample through
// `sample`; a mono file's sample goes to both channels.
template <typename T, typename Sample>
void deliver(const T* frame, uint16_t channels, StereoFrame* to, uint64_t n,
             Sample sample) noexcept {
    if (channels == 2) { // the common case, with a stride the compiler can see
        if constexpr (std::is_same_v<T, int16_t>) {
            pcm16_stereo_to_frames(frame, to, n);
            return;
        }
        for (uint64_t i = 0; i < n; ++i) {
            to[i] = {sample(frame[2 * i]), sample(frame[2 * i + 1])};
        }
        return;
    }
    const std::size_t second = channels >= 2 ? 1 : 0;
    for (uint64_t i = 0; i < n; ++i, frame += channels) {
        to[i] = {sample(frame[0]), sample(frame[second])};
    }
}

// The asset's file, opened and checked against the asset's rate and channels.
std::expected<AudioFile, PianoStreamFailure> open_checked(const piano::PianoAsset& asset) {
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
    return std::move(*file);
}

} // namespace

std::expected<PianoStreamDecoder, PianoStreamFailure>
PianoStreamDecoder::open(const piano::PianoAsset& asset, Buffers buffers, uint64_t from) {
    auto file = open_checked(asset);
    if (!file) {
        return std::unexpected(file.error());
    }
    // A file that reads the same frames from any frame on starts at the first frame wanted,
    // rather than decoding the prefix again only to pass over it. A seek that fails leaves the
    // file in no known state: it is opened again and read through the frames before.
    const uint64_t skip = base_core::saturating_add(asset.prefix_frames(), from);
    bool skipped = false;
    if (skip > 0 && file->seeks_exactly()) {
        skipped = file->seek_frame(skip);
        if (!skipped) {
            file = open_checked(asset);
            if (!file) {
                return std::unexpected(file.error());
            }
        }
    }
    PianoStreamDecoder decoder(std::move(*file));
    decoder.samples_ = std::move(buffers.samples);
    decoder.pcm_ = std::move(buffers.pcm);
    decoder.total_frames_ = asset.metadata.total_frames;
    decoder.sample_rate_ = asset.metadata.sample_rate;
    decoder.channels_ = asset.metadata.channels;
    decoder.prefix_frames_ = asset.prefix_frames();
    decoder.skip_frames_ = skip;
    decoder.position_ = skipped ? skip : 0;
    // Every packet has the same size, so the buffer does not grow after this.
    if (decoder.file_.pcm16()) {
        decoder.pcm_.resize(AudioFile::PACKET_FRAMES * decoder.channels_);
    } else {
        decoder.samples_.resize(AudioFile::PACKET_FRAMES * decoder.channels_);
    }
    return decoder;
}

PianoStreamDecoder::Buffers PianoStreamDecoder::take_buffers() noexcept {
    Buffers buffers{std::move(samples_), std::move(pcm_)};
    samples_.clear();
    pcm_.clear();
    cursor_ = end_ = 0;
    return buffers;
}

bool PianoStreamDecoder::restart(uint64_t from) {
    if (failed_ || !file_.seeks_exactly()) {
        return false;
    }
    cursor_ = end_ = 0;
    ended_ = false;
    skip_frames_ = base_core::saturating_add(prefix_frames_, from);
    if (!file_.seek_frame(skip_frames_)) {
        failed_ = true;
        return false;
    }
    position_ = skip_frames_;
    return true;
}

std::expected<uint64_t, PianoStreamFailure>
PianoStreamDecoder::read_frames(std::span<StereoFrame> out, uint64_t wanted,
                                piano::PianoStreamCounters& counters) {
    wanted = std::min<uint64_t>(wanted, out.size());
    uint64_t produced = 0;
    while (produced < wanted) {
        if (cursor_ < end_) {
            const uint64_t n = std::min<uint64_t>(end_ - cursor_, wanted - produced);
            StereoFrame* const to = out.data() + produced;
            if (file_.pcm16()) {
                deliver(pcm_.data() + cursor_ * channels_, channels_, to, n, pcm16_sample);
            } else {
                deliver(samples_.data() + cursor_ * channels_, channels_, to, n, finite_or_zero);
            }
            cursor_ += n;
            produced += n;
            continue;
        }
        if (ended_) {
            break;
        }
        (on_stream_worker_thread() ? counters.worker_packet_reads : counters.foreign_packet_reads)
            .fetch_add(1, std::memory_order_relaxed);
        cursor_ = end_ = 0;
        while (cursor_ == end_ && !ended_) {
            auto packet = file_.pcm16() ? file_.read_packet(pcm_) : file_.read_packet(samples_);
            if (!packet) {
                failed_ = true;
                return std::unexpected(packet.error().kind == AudioFile::ReadError::Kind::Io
                                           ? PianoStreamFailure::Read
                                           : PianoStreamFailure::Decode);
            }
            const uint64_t frames = *packet;
            if (frames == 0) {
                if (position_ < total_frames_) {
                    failed_ = true;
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
            cursor_ = first;
            end_ = std::max(first, std::min(frames, room));
            if (end_ < frames) {
                ended_ = true;
            }
            position_ = base_core::saturating_add(position_, frames);
        }
    }
    return produced;
}

} // namespace synth_core::instruments::piano_streaming
