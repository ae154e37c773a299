/*
 * Plays each note as a sine tone added into one chosen channel. A start event claims a voice slot,
 * an end event only begins a fade, and render frees the slot once the fade has run out. Until then
 * the voice counts as sounding: it is found by its identity, reported active and still takes
 * expression changes. Render must therefore keep being called after an end before the instrument
 * falls silent, unless reset clears the voices.
 */
#include "synth_core/testing/mpe_tone_instrument.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

namespace synth_core::testing {

using instrument::Expression;
using instrument::NoteIdentity;
using instrument::VoiceEvent;
namespace voice_event = instrument::voice_event;

MpeToneInstrument::MpeToneInstrument(Side side, double sample_rate)
    : side_(side), sample_rate_(sample_rate),
      fade_frames_(static_cast<uint32_t>(std::lround(FADE_SECONDS * sample_rate))) {}

bool MpeToneInstrument::set_global_expression(const Expression& values) {
    global_ = instrument::sanitize_expression(values);
    return true;
}

bool MpeToneInstrument::voice_event(const VoiceEvent& event) {
    if (const auto* start = std::get_if<voice_event::Start>(&event)) {
        // A start whose velocity converts to byte 0 is refused, not treated as an end.
        if (instrument::velocity_byte(start->start.velocity) == 0) {
            return false;
        }
        // A start needs a slot that is not sounding and an identity no sounding voice holds. A
        // fading voice still holds both, so its identity can start again only after the fade is
        // over.
        const auto free = std::find_if(voices_.begin(), voices_.end(),
                                       [](const Voice& v) { return !v.sounding; });
        if (free == voices_.end() || find(start->start.identity) != nullptr) {
            return false;
        }
        *free = Voice{start->start.identity,
                      instrument::sanitize_expression(start->start.expression),
                      instrument::clamp_key(start->start.key),
                      true,
                      0,
                      false,
                      0.0};
        return true;
    }
    if (const auto* end = std::get_if<voice_event::End>(&event)) {
        Voice* voice = find(end->identity);
        if (voice == nullptr) {
            return false;
        }
        fade(*voice);
        return true;
    }
    if (const auto* set = std::get_if<voice_event::SetExpression>(&event)) {
        Voice* voice = find(set->identity);
        if (voice == nullptr) {
            return false;
        }
        voice->expression = instrument::sanitize_expression(set->values);
        return true;
    }
    return false;
}

bool MpeToneInstrument::is_note_active(NoteIdentity identity) const {
    return find(identity) != nullptr;
}

void MpeToneInstrument::release_all() {
    stop_all();
}

void MpeToneInstrument::stop_all() {
    for (Voice& voice : voices_) {
        if (voice.sounding) {
            fade(voice);
        }
    }
}

void MpeToneInstrument::render(std::span<float> left, std::span<float> right) {
    // Samples are added, so clearing the buffers is up to the caller. The other channel is not
    // written, though its length still limits the frame count.
    const std::span<float> out = side_ == Side::Left ? left : right;
    const std::size_t frames = std::min(left.size(), right.size());
    for (Voice& voice : voices_) {
        if (!voice.sounding) {
            continue;
        }
        // Pitch and amplitude are worked out once per call, so an expression change is heard from
        // the next render on.
        const double increment = 2.0 * std::numbers::pi * frequency(voice) / sample_rate_;
        const double amplitude = amplitude_of(voice.identity);
        for (std::size_t i = 0; i < frames; ++i) {
            double gain = amplitude;
            if (voice.fading) {
                if (voice.fade_left == 0) {
                    voice.sounding = false;
                    break;
                }
                // Dividing by one more than the fade length keeps the ramp strictly between full
                // gain and zero: with 3 fade frames the factors are 3/4, 2/4 and 1/4.
                gain *= static_cast<double>(voice.fade_left) / (fade_frames_ + 1);
                --voice.fade_left;
            }
            out[i] += static_cast<float>(gain * std::sin(voice.phase));
            voice.phase += increment;
            // One subtraction keeps the phase within a turn as long as the tone's frequency is
            // below the sample rate.
            if (voice.phase >= 2.0 * std::numbers::pi) {
                voice.phase -= 2.0 * std::numbers::pi;
            }
        }
        // Frees the slot when the fade ends exactly on the block's last frame; without this the
        // voice would count as active until the next render.
        if (voice.fading && voice.fade_left == 0) {
            voice.sounding = false;
        }
    }
}

bool MpeToneInstrument::is_silent() const {
    return active_voice_count() == 0;
}

uint64_t MpeToneInstrument::active_voice_count() const {
    return static_cast<uint64_t>(
        std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.sounding; }));
}

bool MpeToneInstrument::is_key_active(uint8_t key) const {
    key = instrument::clamp_key(key);
    return std::any_of(voices_.begin(), voices_.end(),
                       [key](const Voice& v) { return v.sounding && v.key == key; });
}

void MpeToneInstrument::reset() {
    // Cuts the voices at once with no fade, unlike stop_all, and returns the global expression to
    // its initial value.
    voices_ = {};
    global_ = {};
}

double MpeToneInstrument::frequency_of(NoteIdentity identity) const noexcept {
    const Voice* voice = find(identity);
    return voice != nullptr ? frequency(*voice) : 0.0;
}

double MpeToneInstrument::amplitude_of(NoteIdentity identity) const noexcept {
    const Voice* voice = find(identity);
    // Component 1 of the voice's own expression sets the level: 0.5 gives an amplitude of 0.1. The
    // global expression plays no part here.
    return voice != nullptr ? 0.1 * (0.5 + voice->expression[1]) : 0.0;
}

MpeToneInstrument::Voice* MpeToneInstrument::find(NoteIdentity identity) noexcept {
    // Going through a const pointer picks the const overload; casting const away again is valid
    // because this method is called on a non-const object.
    const auto* self = this;
    return const_cast<Voice*>(self->find(identity));
}

const MpeToneInstrument::Voice* MpeToneInstrument::find(NoteIdentity identity) const noexcept {
    const auto found = std::find_if(voices_.begin(), voices_.end(), [identity](const Voice& v) {
        return v.sounding && v.identity == identity;
    });
    return found != voices_.end() ? &*found : nullptr;
}

void MpeToneInstrument::fade(Voice& voice) noexcept {
    // Starting the countdown only once keeps repeated end or stop calls from prolonging a fade.
    if (!voice.fading) {
        voice.fading = true;
        voice.fade_left = fade_frames_;
    }
}

double MpeToneInstrument::frequency(const Voice& voice) const noexcept {
    // Component 0 of the voice and of the global expression both add semitones to the key. Key 69
    // without either gives 440 Hz; key 81 is 12 semitones above, so 440 times 2 gives 880 Hz.
    const double semitones = voice.key + double{voice.expression[0]} + double{global_[0]} - 69.0;
    return 440.0 * std::exp2(semitones / 12.0);
}

} // namespace synth_core::testing
