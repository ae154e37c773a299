#pragma once

#include <cstdint>
#include <optional>

namespace tavrin_engine::domain {

// The six voices a score is played with, in the order of the voice dialog. The byte each
// stands for is the one the UI command and the command-line tools carry.
enum class PlaybackVoice : uint8_t {
    Piano = 0,
    SoftPiano = 1,
    Guitar = 2,
    Plucked = 3,
    Flute = 4,
    Synth = 5
};

inline constexpr uint8_t PLAYBACK_VOICE_COUNT = 6;

// The voice a byte stands for; none above 5.
constexpr std::optional<PlaybackVoice> playback_voice_from_byte(uint64_t byte) {
    if (byte >= PLAYBACK_VOICE_COUNT) {
        return std::nullopt;
    }
    return static_cast<PlaybackVoice>(byte);
}

// The voice a byte stands for, the piano above 5.
constexpr PlaybackVoice playback_voice_or_piano(uint64_t byte) {
    return playback_voice_from_byte(byte).value_or(PlaybackVoice::Piano);
}

// The byte a voice stands for (0 piano .. 5 synth), as tables are indexed and commands carry it.
constexpr uint8_t playback_voice_byte(PlaybackVoice voice) {
    return static_cast<uint8_t>(voice);
}

// The two voices that play the sampled piano.
constexpr bool is_piano_voice(PlaybackVoice voice) {
    return voice == PlaybackVoice::Piano || voice == PlaybackVoice::SoftPiano;
}

} // namespace tavrin_engine::domain
