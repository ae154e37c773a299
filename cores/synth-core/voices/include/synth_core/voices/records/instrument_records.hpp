#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

// The plain records that cross the instrument interface: parameter records, the musical
// transport, per-note voice events, note identities, and the value rules for keys,
// velocities and detune that every instrument follows.
namespace synth_core::instrument {

// Instrument kinds, the tag of a parameter record.
enum class InstrumentKind : uint32_t {
    Modular = 0,
    Subtractive = 1,
    Additive = 2,
    Fm = 3,
    Pluck = 4,
    Guitar = 5,
    Sampler = 6,
    Piano = 7,
    GuitarString = 8,
};

// A parameter record: the instrument kind, then that kind's payload, which only the
// instrument of that kind reads. It fills the payload of one engine command slot.
struct InstrumentParameters {
    static constexpr std::size_t PAYLOAD_BYTES = 148;
    // The modular instrument's message kind that carries channel-wide expression.
    static constexpr uint32_t GLOBAL_EXPRESSION_MESSAGE = 7;

    uint32_t kind = 0;
    std::array<std::byte, PAYLOAD_BYTES> payload{};

    // For kind 0, the modular instrument's message kind (the payload's first word).
    std::optional<uint32_t> modular_message_kind() const noexcept;
    // For kind 0 with message kind 7, the four expression values that follow it.
    std::optional<std::array<float, 4>> global_expression() const noexcept;

    bool operator==(const InstrumentParameters&) const = default;
};

// Musical time at the start of a block. The beat position at any moment is
// beat_position + frames_since_anchor x tempo / (60 x sample_rate).
struct MusicalTransport {
    __extension__ using Frames = unsigned __int128;

    Frames frames_since_anchor = 0;
    double beat_position = 0.0;
    double tempo = 120.0; // beats per minute
    double sample_rate = 48000.0;
    uint8_t flag = 1; // the running flag: frames advance while it is 1

    double current_beat() const noexcept;
    // `n` frames on while running; frames that would pass the largest count are folded into
    // the beat position first and the count starts again at `n`.
    void advance(uint64_t n) noexcept;
    // The same moment at another sample rate: the elapsed frames folded into the beat
    // position, zero frames, the new rate.
    MusicalTransport rebased_to(double rate) const noexcept;

    bool operator==(const MusicalTransport&) const = default;
};

// Names one started note across its voice events.
using NoteIdentity = uint64_t;

// Four expression values: a pitch offset in semitones, then pressure, modulation and timbre.
using Expression = std::array<float, 4>;

// The start of an identified note.
struct NoteStart {
    Expression expression{};
    NoteIdentity identity = 0;
    float cents = 0.0f;
    float velocity = 0.0f;
    uint8_t key = 0;

    bool operator==(const NoteStart&) const = default;
};

// The voice events; the index of an event in `VoiceEvent` is its kind byte. Kinds 0 to 6
// reach an instrument's voice_event; the engine turns kinds 7 to 11 into the instrument's
// own operations.
namespace voice_event {
struct Start { // 0
    NoteStart start;
    bool operator==(const Start&) const = default;
};
struct End { // 1
    NoteIdentity identity = 0;
    bool operator==(const End&) const = default;
};
struct SetExpression { // 2
    NoteIdentity identity = 0;
    Expression values{};
    bool operator==(const SetExpression&) const = default;
};
struct StartWithTargets { // 3
    NoteStart start;
    Expression targets{};
    bool operator==(const StartWithTargets&) const = default;
};
struct SetTargets { // 4
    NoteIdentity identity = 0;
    Expression values{};
    bool operator==(const SetTargets&) const = default;
};
struct EndKeyHeld { // 5: the note ends while its key stays down
    uint8_t key_held = 0;
    uint8_t held_key = 0;
    NoteIdentity identity = 0;
    bool operator==(const EndKeyHeld&) const = default;
};
struct ReleaseKey { // 6
    uint8_t key = 0;
    bool operator==(const ReleaseKey&) const = default;
};
struct NoteOn { // 7
    float cents = 0.0f;
    float velocity = 0.0f;
    uint8_t key = 0;
    bool operator==(const NoteOn&) const = default;
};
struct NoteOff { // 8
    uint8_t key = 0;
    bool operator==(const NoteOff&) const = default;
};
struct Sustain { // 9
    uint8_t down = 0;
    bool operator==(const Sustain&) const = default;
};
struct ReleaseAll { // 10
    bool operator==(const ReleaseAll&) const = default;
};
struct StopAll { // 11
    bool operator==(const StopAll&) const = default;
};
} // namespace voice_event

using VoiceEvent =
    std::variant<voice_event::Start, voice_event::End, voice_event::SetExpression,
                 voice_event::StartWithTargets, voice_event::SetTargets, voice_event::EndKeyHeld,
                 voice_event::ReleaseKey, voice_event::NoteOn, voice_event::NoteOff,
                 voice_event::Sustain, voice_event::ReleaseAll, voice_event::StopAll>;

inline uint8_t voice_event_kind(const VoiceEvent& event) noexcept {
    return static_cast<uint8_t>(event.index());
}

// The note start an event of kind 0 or 3 carries; none for other kinds.
const NoteStart* note_start_of(const VoiceEvent& event) noexcept;

// Expression values as a receiver takes them: non-finite values become 0, the pitch offset
// is clamped to -120..=120 semitones and the other three to 0..=1.
Expression sanitize_expression(const Expression& values) noexcept;

// Keys above 127 act on key 127.
constexpr uint8_t clamp_key(uint8_t key) noexcept {
    return key > 127 ? uint8_t{127} : key;
}

// The MIDI velocity byte of a velocity: non-finite reads as 0, clamped to 0..=1, times 127
// rounded half away from zero. Byte 0 turns a note start into a note end.
uint8_t velocity_byte(float velocity) noexcept;

} // namespace synth_core::instrument
