/*
 * Typed reads of raw instrument records, a musical clock, and the clean-up of note values. A
 * modular payload opens with a 32-bit message kind, and only the right kind lets the four floats
 * behind it be read. The clock keeps an anchor beat and a frame count, and works the position out
 * on demand.
 */
#include "synth_core/voices/records/instrument_records.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace synth_core::instrument {

std::optional<uint32_t> InstrumentParameters::modular_message_kind() const noexcept {
    if (kind != static_cast<uint32_t>(InstrumentKind::Modular)) {
        return std::nullopt;
    }
    uint32_t message = 0;
    std::memcpy(&message, payload.data(), sizeof message);
    return message;
}

std::optional<std::array<float, 4>> InstrumentParameters::global_expression() const noexcept {
    // A record of another kind gives an empty optional, which never equals the constant, so one
    // test covers both cases.
    if (modular_message_kind() != GLOBAL_EXPRESSION_MESSAGE) {
        return std::nullopt;
    }
    std::array<float, 4> values{};
    std::memcpy(values.data(), payload.data() + sizeof(uint32_t), sizeof values);
    return values;
}

double MusicalTransport::current_beat() const noexcept {
    // At tempo 120 and 48000 Hz, 24000 frames add 24000 * 120 / (60 * 48000) = 1 beat.
    return beat_position + static_cast<double>(frames_since_anchor) * tempo / (60.0 * sample_rate);
}

void MusicalTransport::advance(uint64_t n) noexcept {
    if (flag != 1) {
        return;
    }
    Frames sum = 0;
    // When the count would overflow, the frames so far are folded into the anchor beat and
    // counting restarts at n.
    if (__builtin_add_overflow(frames_since_anchor, static_cast<Frames>(n), &sum)) {
        beat_position += static_cast<double>(frames_since_anchor) * tempo / (60.0 * sample_rate);
        frames_since_anchor = n;
    } else {
        frames_since_anchor = sum;
    }
}

MusicalTransport MusicalTransport::rebased_to(double rate) const noexcept {
    MusicalTransport rebased = *this;
    // Uses the old rate, at which these frames were counted, so it must come before the new rate
    // is stored.
    rebased.beat_position = current_beat();
    rebased.frames_since_anchor = 0;
    rebased.sample_rate = rate;
    return rebased;
}

const NoteStart* note_start_of(const VoiceEvent& event) noexcept {
    if (const auto* start = std::get_if<voice_event::Start>(&event)) {
        return &start->start;
    }
    if (const auto* start = std::get_if<voice_event::StartWithTargets>(&event)) {
        return &start->start;
    }
    return nullptr;
}

Expression sanitize_expression(const Expression& values) noexcept {
    Expression sanitized{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // std::clamp lets NaN through, so non-finite values become 0 first; infinity therefore
        // gives 0, not the upper limit.
        const float value = std::isfinite(values[i]) ? values[i] : 0.0f;
        sanitized[i] = i == 0 ? std::clamp(value, -120.0f, 120.0f) : std::clamp(value, 0.0f, 1.0f);
    }
    return sanitized;
}

uint8_t velocity_byte(float velocity) noexcept {
    const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    // Half velocity gives 63.5, which rounds away from zero to 64.
    return static_cast<uint8_t>(std::round(v * 127.0f));
}

} // namespace synth_core::instrument
