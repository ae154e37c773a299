/*
 * Three instruments for tests. FakeInstrument logs each call and replies from preset answers while
 * tracking which notes are active; ToneInstrument plays decaying sine voices; StagedInstrument
 * walks through the staged-block steps of begin, render, commit or discard, with failures and
 * short output on request. The first two share the rule that a note start whose velocity byte is 0
 * ends the note.
 */
#include "synth_core/testing/fake_instrument.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth_core::testing {

using namespace synth_core::instrument;

FakeInstrument::FakeInstrument(FakeAnswers answers_in) : answers(std::move(answers_in)) {
    // Space for 16384 calls and 256 identities is set aside up front, so neither vector
    // reallocates until a test goes beyond that.
    calls.reserve(1 << 14);
    active_identities.reserve(256);
}

namespace {

FakeCall call_of(Slot slot) {
    FakeCall call;
    call.slot = slot;
    return call;
}

} // namespace

// Keeps the order of the log, repeats included, so a test can compare sequences.
std::vector<FakeCall> FakeInstrument::calls_of(std::initializer_list<Slot> slots) const {
    std::vector<FakeCall> selected;
    for (const FakeCall& call : calls) {
        if (std::find(slots.begin(), slots.end(), call.slot) != slots.end()) {
            selected.push_back(call);
        }
    }
    return selected;
}

void FakeInstrument::log(FakeCall call) const {
    // Stamps the value of frame at the time of the call, overwriting what the caller put there.
    // render does not advance frame.
    call.frame = frame;
    calls.push_back(std::move(call));
}

// An identity that is not active is ignored. At most one entry has to be erased because
// voice_event does not add duplicates.
void FakeInstrument::end_identity(NoteIdentity identity) {
    const auto found = std::find(active_identities.begin(), active_identities.end(), identity);
    if (found != active_identities.end()) {
        active_identities.erase(found);
    }
}

// Queries are logged like commands, so a test that calls them itself adds entries to the log.
std::optional<EffectiveControls> FakeInstrument::effective_controls() const {
    log(call_of(Slot::EffectiveControls));
    return std::nullopt;
}

bool FakeInstrument::enable_staged_storage() {
    log(call_of(Slot::EnableStagedStorage));
    return answers.staged_storage;
}

std::expected<bool, AdmissionError> FakeInstrument::try_enable_staged_storage() {
    log(call_of(Slot::TryEnableStagedStorage));
    return answers.staged_storage;
}

StagedBlockRender* FakeInstrument::staged_render() {
    log(call_of(Slot::StagedRender));
    return nullptr;
}

std::expected<CompactProbeResult, ProbeError> FakeInstrument::probe_compact(const ProbeRequest&) {
    log(call_of(Slot::ProbeCompact));
    return CompactProbeResult{};
}

std::expected<ProbeResult, ProbeError> FakeInstrument::probe(const ProbeRequest&) {
    log(call_of(Slot::Probe));
    return ProbeResult{};
}

std::optional<engine::budget::GraphWork> FakeInstrument::work_model() const {
    log(call_of(Slot::WorkModel));
    return answers.work_model;
}

std::expected<void, MappingContinuationError>
FakeInstrument::preflight_mapping(const MappingContinuationRequest&) {
    log(call_of(Slot::PreflightMapping));
    return {};
}

std::expected<void, MappingContinuationError>
FakeInstrument::install_mapping(const MappingContinuationRequest&, const MappingInstallData&) {
    log(call_of(Slot::InstallMapping));
    return {};
}

bool FakeInstrument::supports_global_expression() const {
    log(call_of(Slot::SupportsGlobalExpression));
    return answers.global_expression;
}

// The reply is the same preset flag as in supports_global_expression; the log entry does not hold
// the expression.
bool FakeInstrument::set_global_expression(const Expression&) {
    log(call_of(Slot::SetGlobalExpression));
    return answers.global_expression;
}

bool FakeInstrument::supports_independent_notes() const {
    log(call_of(Slot::SupportsIndependentNotes));
    return answers.independent_notes;
}

bool FakeInstrument::voice_event(const VoiceEvent& event) {
    FakeCall call = call_of(Slot::VoiceEvent);
    call.event = event;
    // Logged before the refusal below, so rejected events show up too, but they leave the active
    // notes unchanged.
    log(std::move(call));
    if (!answers.accept_voice_events) {
        return false;
    }
    if (const NoteStart* start = note_start_of(event)) {
        // The test is on the velocity byte, not the float, so a small velocity that converts to 0
        // ends the note too.
        if (velocity_byte(start->velocity) == 0) {
            end_identity(start->identity);
        } else if (std::find(active_identities.begin(), active_identities.end(), start->identity) ==
                   active_identities.end()) {
            // Reached only if the identity is not yet active: starting it twice still counts as
            // one voice. Event kinds other than start and end are accepted without a change of
            // state.
            active_identities.push_back(start->identity);
        }
    } else if (const auto* end = std::get_if<voice_event::End>(&event)) {
        end_identity(end->identity);
    }
    return true;
}

bool FakeInstrument::is_note_active(NoteIdentity identity) const {
    FakeCall call = call_of(Slot::IsNoteActive);
    call.identity = identity;
    log(std::move(call));
    return std::find(active_identities.begin(), active_identities.end(), identity) !=
           active_identities.end();
}

float FakeInstrument::latency() const {
    log(call_of(Slot::Latency));
    return answers.latency;
}

void FakeInstrument::note_on(uint8_t key, float cents, float velocity) {
    FakeCall call = call_of(Slot::NoteOn);
    call.key = key;
    call.cents = cents;
    call.velocity = velocity;
    log(std::move(call));
    // The log keeps the key as received, while the active set is indexed by the clamped key.
    const uint8_t clamped = clamp_key(key);
    active_keys[clamped] = velocity_byte(velocity) != 0;
}

void FakeInstrument::note_off(uint8_t key) {
    FakeCall call = call_of(Slot::NoteOff);
    call.key = key;
    log(std::move(call));
    active_keys[clamp_key(key)] = false;
}

// Only recorded: note_off clears its key even while sustain is down.
void FakeInstrument::set_sustain(bool down) {
    FakeCall call = call_of(Slot::SetSustain);
    call.down = down;
    log(std::move(call));
}

bool FakeInstrument::has_native_sustain() const {
    log(call_of(Slot::HasNativeSustain));
    return answers.native_sustain;
}

bool FakeInstrument::reuses_sounding_voice() const {
    log(call_of(Slot::ReusesSoundingVoice));
    return answers.reuses_sounding_voice;
}

void FakeInstrument::release_all() {
    // Differs from stop_all only in the slot logged; both drop keys and identities at once and
    // leave extra_voices alone.
    log(call_of(Slot::ReleaseAll));
    active_keys.reset();
    active_identities.clear();
}

void FakeInstrument::stop_all() {
    log(call_of(Slot::StopAll));
    active_keys.reset();
    active_identities.clear();
}

void FakeInstrument::set_parameters(const InstrumentParameters&) {
    log(call_of(Slot::SetParameters));
}

// Writes no samples. The log gets the shorter of the two lengths, so 128 and 64 are recorded as 64
// frames.
void FakeInstrument::render(std::span<float> left, std::span<float> right) {
    FakeCall call = call_of(Slot::Render);
    call.frames = std::min(left.size(), right.size());
    log(std::move(call));
}

void FakeInstrument::set_transport(MusicalTransport&) {
    log(call_of(Slot::SetTransport));
}

bool FakeInstrument::is_silent() const {
    log(call_of(Slot::IsSilent));
    // A nonzero extra_voices keeps the instrument from being silent, even after reset, until the
    // test sets it back.
    return active_keys.none() && active_identities.empty() && extra_voices == 0;
}

uint64_t FakeInstrument::active_voice_count() const {
    log(call_of(Slot::ActiveVoiceCount));
    // Two keys, one identity and two extra voices make 5.
    return active_keys.count() + active_identities.size() + extra_voices;
}

bool FakeInstrument::is_key_active(uint8_t key) const {
    FakeCall call = call_of(Slot::IsKeyActive);
    call.key = key;
    log(std::move(call));
    return active_keys[clamp_key(key)];
}

bool FakeInstrument::retrigger_reuses_voice() const {
    log(call_of(Slot::RetriggerReusesVoice));
    return answers.retrigger_reuses_voice;
}

// The log, the answers and extra_voices survive, so calls made before the reset can still be
// checked.
void FakeInstrument::reset() {
    log(call_of(Slot::Reset));
    active_keys.reset();
    active_identities.clear();
}

namespace {

// Gain at or below this counts as silent. The held and release factors apply per sample: from gain
// 0.2 a held voice falls silent after about 198,000 frames, a released one after about 9,900.
constexpr double SILENCE = 1e-5;
constexpr double HELD_DECAY = 0.99995;
constexpr double RELEASE_DECAY = 0.999;
constexpr double STOP_DECAY = 0.9;

bool sounding(double gain) {
    return gain > SILENCE;
}

} // namespace

ToneInstrument::ToneInstrument(double sample_rate) : sample_rate_(sample_rate) {}

void ToneInstrument::note_on(uint8_t key, float cents, float velocity) {
    key = clamp_key(key);
    if (velocity_byte(velocity) == 0) {
        note_off(key);
        return;
    }
    // The key's own voice, else a silent one, else the oldest.
    Voice* chosen = nullptr;
    // Only a voice that still sounds can match here; a silent one with the same key is left to the
    // next loop.
    for (Voice& voice : voices_) {
        if (sounding(voice.gain) && voice.key == key) {
            chosen = &voice;
            break;
        }
    }
    // Takes the first silent voice and does nothing once a voice has been chosen.
    for (Voice& voice : voices_) {
        if (chosen == nullptr && !sounding(voice.gain)) {
            chosen = &voice;
        }
    }
    // Stamps grow with each note, so the smallest belongs to the voice started longest ago, which
    // is cut off.
    if (chosen == nullptr) {
        chosen =
            &*std::min_element(voices_.begin(), voices_.end(),
                               [](const Voice& a, const Voice& b) { return a.stamp < b.stamp; });
    }
    const double detune = std::isfinite(cents) ? cents / 100.0 : 0.0;
    // Key 69 gives 440 Hz, key 60 about 261.63 Hz, and key 69 with 50 cents about 452.89 Hz. The
    // new voice starts at phase 0 with a gain of 0.2 at full velocity, also when it replaces a
    // sounding one.
    const double hz = 440.0 * std::exp2((key + detune - 69.0) / 12.0);
    *chosen = Voice{key,
                    true,
                    0.2 * std::clamp(velocity, 0.0f, 1.0f),
                    0.0,
                    2.0 * std::numbers::pi * hz / sample_rate_,
                    ++stamp_counter_};
}

void ToneInstrument::note_off(uint8_t key) {
    key = clamp_key(key);
    // Releases without cutting: the gain stays and render fades it faster from now on.
    for (Voice& voice : voices_) {
        if (voice.key == key) {
            voice.gated = false;
        }
    }
}

void ToneInstrument::release_all() {
    for (Voice& voice : voices_) {
        voice.gated = false;
    }
}

void ToneInstrument::stop_all() {
    for (Voice& voice : voices_) {
        voice.gated = false;
        // Lowers the gain to at most 1e-4, ten times the silence level, leaving a tail of about
        // 2,300 frames. Voices already quieter keep their gain.
        voice.gain = std::min(voice.gain, 10.0 * SILENCE);
    }
}

// Adds to what the buffers hold instead of overwriting it, so the caller has to clear them first.
// Only the frames both spans have are rendered.
void ToneInstrument::render(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    for (Voice& voice : voices_) {
        const double decay = voice.gated ? HELD_DECAY : RELEASE_DECAY;
        // Ends as soon as the voice falls silent; the remaining frames get nothing from it.
        for (std::size_t i = 0; i < frames && sounding(voice.gain); ++i) {
            const auto sample = static_cast<float>(voice.gain * std::sin(voice.phase));
            left[i] += sample;
            right[i] += sample;
            voice.phase += voice.increment;
            // Wrapping keeps the phase small, so the sine does not lose precision on long notes.
            if (voice.phase >= 2.0 * std::numbers::pi) {
                voice.phase -= 2.0 * std::numbers::pi;
            }
            voice.gain *= decay;
        }
        if (!sounding(voice.gain)) {
            voice.gain = 0.0;
            voice.gated = false;
        }
    }
}

bool ToneInstrument::is_silent() const {
    return active_voice_count() == 0;
}

uint64_t ToneInstrument::active_voice_count() const {
    return static_cast<uint64_t>(std::count_if(voices_.begin(), voices_.end(),
                                               [](const Voice& v) { return sounding(v.gain); }));
}

// A released key stays active until its tail has faded, unlike in FakeInstrument, where note_off
// clears it at once.
bool ToneInstrument::is_key_active(uint8_t key) const {
    key = clamp_key(key);
    return std::any_of(voices_.begin(), voices_.end(),
                       [key](const Voice& v) { return v.key == key && sounding(v.gain); });
}

// Drops all voices without a tail and restarts the stamps, so the same notes then give the same
// output.
void ToneInstrument::reset() {
    voices_ = {};
    stamp_counter_ = 0;
}

StagedInstrument::StagedInstrument() {
    left_.reserve(256);
    right_.reserve(256);
}

// Starts with empty buffers and no pending frame. The committed count is not reset, so it runs on
// across blocks. The return value tells whether the stage is silent.
bool StagedInstrument::begin_block(const MusicalTransport& transport, uint64_t) {
    ++begun;
    last_transport = transport;
    left_.clear();
    right_.clear();
    pending_ = false;
    return silent_stage;
}

PendingFrameOutcome StagedInstrument::render_pending_frame() {
    ++rendered;
    PendingFrameOutcome outcome;
    // Compares with the frames committed so far: a fail_at_frame of 3 lets three frames through
    // and fails the fourth. Repeated attempts keep failing, as a failure commits nothing.
    if (fail_at_frame == committed) {
        outcome.failure = failure;
        return outcome;
    }
    pending_ = true;
    outcome.work = work_per_frame;
    return outcome;
}

void StagedInstrument::commit_pending_frame() {
    // Without a pending frame this does nothing, so a second commit in a row adds no sample.
    if (pending_) {
        ++committed;
        left_.push_back(silent_stage ? 0.0f : value);
        right_.push_back(silent_stage ? 0.0f : value);
        pending_ = false;
    }
}

// Counts every call, even with nothing pending; the rendered count is not taken back.
void StagedInstrument::discard_pending_frame() {
    ++discarded;
    pending_ = false;
}

StagedFrames StagedInstrument::staged_frames() const {
    // short_by withholds frames from the end: 10 committed with 3 withheld give 7, and 20 withheld
    // give 0, as the min stops the subtraction from wrapping. The spans point into this object's
    // buffers and end with the next begin_block.
    const std::size_t size = left_.size() - std::min<std::size_t>(left_.size(), short_by);
    return StagedFrames{std::span<const float>(left_.data(), size),
                        std::span<const float>(right_.data(), size), silent_stage};
}

} // namespace synth_core::testing
