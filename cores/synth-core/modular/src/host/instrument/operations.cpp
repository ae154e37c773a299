/*
 * Plays the instrument: note, sustain, transport and render calls arrive here and go on to a voice
 * bank that is either monophonic or polyphonic. Methods that need to tell the two apart ask
 * monophonic() first and take a null answer to mean that polyphonic() holds the pool. The note
 * methods filter out unmapped keys before a voice is started, and render mixes whichever voices
 * are sounding. The musical clock lives in transport_, which set_transport replaces, render moves
 * forward and reset returns to its start.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <limits>

namespace synth_core::modular::host {

// A table frequency that is zero, negative or NaN marks a key without a pitch. The key is clamped
// before it indexes the table.
bool ModularInstrument::key_is_mapped(uint8_t key) const noexcept {
    return program_->key_frequencies[instrument::clamp_key(key)] > 0.0;
}

std::optional<instrument::GraphWork> ModularInstrument::work_model() const {
    return program_->work;
}

// The bank receives the mapping test as a callback, so events are judged by the same rule as
// note_on.
bool ModularInstrument::voice_event(const instrument::VoiceEvent& event) {
    return voices_->dispatch_event([this](uint8_t key) { return key_is_mapped(key); }, event);
}

bool ModularInstrument::is_note_active(instrument::NoteIdentity identity) const {
    return voices_->is_note_active(identity);
}

float ModularInstrument::latency() const {
    return program_->latency();
}

// A velocity that rounds to byte zero counts as a note-off. That test comes before the mapping
// test, so such a call is forwarded as a release even for an unmapped key.
void ModularInstrument::note_on(uint8_t key, float cents, float velocity) {
    key = instrument::clamp_key(key);
    if (instrument::velocity_byte(velocity) == 0) {
        note_off(key);
        return;
    }
    if (!key_is_mapped(key)) {
        return;
    }
    if (auto* mono = voices_->monophonic()) {
        mono->note_on(key, cents, velocity);
    } else {
        voices_->polyphonic()->note_on(key, cents, velocity);
    }
}

void ModularInstrument::note_off(uint8_t key) {
    key = instrument::clamp_key(key);
    if (auto* mono = voices_->monophonic()) {
        mono->note_off(voice::NoteRef::by_key(key), 0, 0);
    } else {
        voices_->polyphonic()->note_off(key);
    }
}

void ModularInstrument::set_sustain(bool down) {
    if (auto* mono = voices_->monophonic()) {
        mono->set_sustain(down);
    } else {
        voices_->polyphonic()->set_sustain(down);
    }
}

// Only a monophonic bank can answer true; a polyphonic one answers false however many voices
// sound.
bool ModularInstrument::reuses_sounding_voice() const {
    const auto* mono = voices_->monophonic();
    return mono != nullptr && mono->voice().sounding();
}

void ModularInstrument::release_all() {
    voices_->release_all();
}

// Holds are cleared first, then the sounding voices are told to fade. Unlike reset, this leaves
// the transport and the silent voices alone.
void ModularInstrument::stop_all() {
    if (auto* mono = voices_->monophonic()) {
        mono->clear_holds();
        if (mono->voice().sounding()) {
            mono->voice().fade_out();
        }
        return;
    }
    Pool& pool = *voices_->polyphonic();
    pool.clear_holds();
    for (HostedVoice& v : pool.voices()) {
        if (v.sounding()) {
            v.fade_out();
        }
    }
}

// A record that does not decode is dropped, and the result of apply_update is discarded, so the
// caller does not learn of a refusal.
void ModularInstrument::set_parameters(const instrument::InstrumentParameters& parameters) {
    if (const auto update = ModularUpdate::from_parameters(parameters)) {
        apply_update(*update);
    }
}

void ModularInstrument::render(std::span<float> left, std::span<float> right) {
    // A checked source renders frame by frame from staged storage, where a failing frame is
    // undone instead of reaching the voices.
    if (checked_source_) {
        (void)render_staged(left, right);
        return;
    }
    // The voices get the position at the start of the block, so this must come before the clock
    // moves at the end of the method.
    if (has_musical_clock_) {
        voices_->advance_transport(transport_);
    }
    const std::size_t n = std::min(left.size(), right.size());
    if (auto* mono = voices_->monophonic()) {
        if (mono->voice().sounding()) {
            mono->voice().voice.render_dispatch(left, right);
        }
    } else {
        for (HostedVoice& v : voices_->polyphonic()->voices()) {
            if (v.sounding()) {
                v.voice.render_dispatch(left.first(n), right.first(n));
            }
        }
    }
    // The clock stands still unless flag is 1.
    if (transport_.flag != 1) {
        return;
    }
    using Frames = instrument::MusicalTransport::Frames;
    const Frames added = n;
    // When the frame counter would overflow, the frames counted so far are folded into
    // beat_position and counting restarts with this block. For example, 48000 frames at tempo 120
    // and rate 48000 become 48000 * 120 / (60 * 48000) = 2 beats.
    if (transport_.frames_since_anchor > std::numeric_limits<Frames>::max() - added) {
        transport_.beat_position += static_cast<double>(transport_.frames_since_anchor) *
                                    transport_.tempo / (60.0 * transport_.sample_rate);
        transport_.frames_since_anchor = added;
    } else {
        transport_.frames_since_anchor += added;
    }
}

void ModularInstrument::set_transport(instrument::MusicalTransport& transport) {
    const double rate = instrument_rate(sample_rate_);
    // Frames counted at another rate would mean a different time here, so they are turned into
    // beats at their old rate before the rate is replaced. The caller's own transport is rewritten
    // too, since it is taken by reference.
    if (!(transport.sample_rate == rate)) {
        transport.beat_position += static_cast<double>(transport.frames_since_anchor) *
                                   transport.tempo / (transport.sample_rate * 60.0);
        transport.frames_since_anchor = 0;
        transport.sample_rate = rate;
    }
    transport_ = transport;
}

bool ModularInstrument::is_silent() const {
    return active_voice_count() == 0;
}

// Counts sounding voices, not held keys; a monophonic bank gives 0 or 1.
uint64_t ModularInstrument::active_voice_count() const {
    if (const auto* mono = voices_->monophonic()) {
        return mono->voice().sounding() ? 1 : 0;
    }
    const auto& voices = voices_->polyphonic()->voices();
    return static_cast<uint64_t>(std::count_if(voices.begin(), voices.end(),
                                               [](const HostedVoice& v) { return v.sounding(); }));
}

bool ModularInstrument::is_key_active(uint8_t key) const {
    return voices_->is_key_active(instrument::clamp_key(key));
}

// The transport restarts at position zero and tempo 120, at the same rate set_transport compares
// against. The bank is cleared before its voices are reset; authored_, effective_ and macros_ are
// not touched here.
void ModularInstrument::reset() {
    transport_ = instrument::MusicalTransport{0, 0.0, 120.0, instrument_rate(sample_rate_), 1};
    if (auto* mono = voices_->monophonic()) {
        mono->clear();
        mono->voice().voice.reset();
        return;
    }
    Pool& pool = *voices_->polyphonic();
    pool.clear();
    for (HostedVoice& v : pool.voices()) {
        v.voice.reset();
    }
}

} // namespace synth_core::modular::host
