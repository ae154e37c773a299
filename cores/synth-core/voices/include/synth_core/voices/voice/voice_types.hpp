#pragma once

#include "synth_core/voices/records/instrument_records.hpp"
#include "synth_core/voices/voice/held.hpp"

#include <bit>
#include <concepts>
#include <cstdint>
#include <optional>

// What the voice allocation needs of a voice type.
namespace synth_core::voice {

// Every pooled voice: whether it sounds, whether its gate still holds it (sounding, not
// released, not fading), its release, and its start on a key with a detune in cents and a
// velocity.
template <typename V>
concept PoolVoice = requires(V& voice, const V& view, uint8_t key, float cents, float velocity) {
    { view.sounding() } -> std::convertible_to<bool>;
    { view.gated() } -> std::convertible_to<bool>;
    voice.release();
    voice.start(key, cents, velocity);
};

// Flags of a monophonic start.
inline constexpr uint32_t MONO_LEGATO = 1u << 0;         // gate and envelope continue
inline constexpr uint32_t MONO_OVERLAP = 1u << 8;        // the previous note is still held
inline constexpr uint32_t MONO_KEEP_VELOCITY = 1u << 16; // a legato move keeps the velocity

// A voice of the modular runtime's per-voice graph, which identified notes, expression,
// monophonic play and the voice bank also need:
// - start_note(key, cents, velocity, start expression): a fresh start, the optional start
//   expression seeding the voice's performance signals;
// - has_pitch_follower(), key_frequency(), bend(), and set_pitch_hz(key, frequency, bend,
//   legato) on its pitch follower;
// - start_mono_note(entry, flags): the monophonic start with the MONO_ flags;
// - set_glide(config): configures the pitch slew (an invalid glide changes nothing);
// - set_note_expression(values): the four per-note expression values, at once;
// - set_performance_targets(values, reset): the performance signals' targets, at once when
//   reset, else smoothed;
// - program_handle(), resource_handle(), sample_rate(), internal_rate(): what checkpoint
//   compatibility compares; oversampling_factor() (1, 2 or 4) and set_transport(transport)
//   for its own copy of the musical transport.
template <typename V>
concept ModularPoolVoice = PoolVoice<V> &&
    requires(V& voice, const V& view, uint8_t key, float cents, float velocity,
             std::optional<instrument::Expression> start_expression, double frequency, double bend,
             bool flag, const HeldNote& entry, uint32_t flags, const MonophonicConfig& config,
             const instrument::Expression& values, const instrument::MusicalTransport& transport) {
    voice.start_note(key, cents, velocity, start_expression);
    { view.has_pitch_follower() } -> std::convertible_to<bool>;
    { view.key_frequency() } -> std::convertible_to<double>;
    { view.bend() } -> std::convertible_to<double>;
    voice.set_pitch_hz(key, frequency, bend, flag);
    voice.start_mono_note(entry, flags);
    voice.set_glide(config);
    voice.set_note_expression(values);
    voice.set_performance_targets(values, flag);
    { view.program_handle() } -> std::convertible_to<const void*>;
    { view.resource_handle() } -> std::convertible_to<const void*>;
    { view.sample_rate() } -> std::convertible_to<double>;
    { view.internal_rate() } -> std::convertible_to<double>;
    { view.oversampling_factor() } -> std::convertible_to<uint32_t>;
    voice.set_transport(transport);
};

// Two voices can share state between compiled instances when they run the same compiled
// program with the same prepared resources at bit-identical rates.
template <ModularPoolVoice V> bool same_voice_topology(const V& a, const V& b) noexcept {
    const auto bits = [](double rate) { return std::bit_cast<uint64_t>(rate); };
    return a.program_handle() == b.program_handle() && a.resource_handle() == b.resource_handle() &&
           bits(static_cast<double>(a.sample_rate())) ==
               bits(static_cast<double>(b.sample_rate())) &&
           bits(static_cast<double>(a.internal_rate())) ==
               bits(static_cast<double>(b.internal_rate()));
}

} // namespace synth_core::voice
