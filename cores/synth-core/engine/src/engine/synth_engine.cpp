/*
 * Builds an engine from a setup and applies commands to it. build_engine_state creates the
 * instruments first, because the common latency plan needs all their latencies, then aligns the
 * tracks and fills in transport and telemetry; if an instrument or an alignment is not admitted,
 * it returns the error and no engine. apply_command picks the decoder by tag and changes track,
 * transport, effect or input state in place. Gain commands move only the target of a smoothed
 * value. The engine's teardown order is fixed here too, and move assignment follows it.
 */
#include "synth_core/engine/engine/synth_engine.hpp"

#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/midi/input_host.hpp"
#include "synth_core/engine/engine/replacement/setup.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"
#include "synth_core/signal/latency/plan.hpp"

#include "fx_core/graph/runtime.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace synth_core::engine {

using namespace synth_core::instrument;

EngineTrack::EngineTrack() = default;
EngineTrack::EngineTrack(EngineTrack&&) noexcept = default;
EngineTrack& EngineTrack::operator=(EngineTrack&&) noexcept = default;
EngineTrack::~EngineTrack() = default;

EngineState::EngineState() = default;
EngineState::EngineState(EngineState&&) noexcept = default;
// The engine being replaced goes in the destructor's order, as if it were dropped.
EngineState& EngineState::operator=(EngineState&& other) noexcept {
    // Without this test, assigning an engine to itself would destroy the very object it is about
    // to move from.
    if (this != &other) {
        // Running the destructor gives the old members the teardown order written below, which a
        // memberwise assignment would not. The move constructor must stay noexcept, since a throw
        // between the two calls would leave a destroyed object behind.
        std::destroy_at(this);
        std::construct_at(this, std::move(other));
    }
    return *this;
}
// The master effects and the effects handoff go before the tracks (their instruments, old
// tails and inserts), then the inputs and the telemetry reference; the members left (render
// buffers, the replacement consumer, the reservations and the pool) go in reverse order of
// declaration.
EngineState::~EngineState() {
    effects.reset();
    effects_handoff.ends.reset();
    tracks.clear();
    mpe_inputs.clear();
    telemetry.reset();
}

namespace {

// A gain as the engine keeps it: non-finite reads as 1, clamped to 0..=4.
float clamp_gain(float gain) noexcept {
    // The finite test has to come before the clamp, which would hand NaN through. Infinity also
    // reads as 1, not as the upper limit.
    return std::clamp(std::isfinite(gain) ? gain : 1.0f, 0.0f, MAX_GAIN);
}

SmoothedParameter gain_smoother(float gain, float sample_rate) noexcept {
    return SmoothedParameter::create(clamp_gain(gain), GAIN_SMOOTHING_MS, sample_rate);
}

// Negative positions are valid too, down to the same distance from beat 0.
bool valid_position(double position) noexcept {
    return std::isfinite(position) && std::fabs(position) <= MAX_BEAT_POSITION;
}

bool valid_tempo(double tempo) noexcept {
    return std::isfinite(tempo) && tempo > 0.0 && tempo <= MAX_TEMPO;
}

} // namespace

// One bad part rejects the whole request: a valid position is dropped along with a tempo of 0. A
// part that is merely absent gets its default, so position 8 without a tempo starts at beat 8 and
// 120 BPM.
MusicalTransport start_transport_of(const std::optional<TempoPosition>& tempo,
                                    double sample_rate) noexcept {
    MusicalTransport transport;
    transport.sample_rate = sample_rate;
    if (!tempo.has_value() ||
        (tempo->position_present == PositionPresence::Present &&
         !valid_position(tempo->position)) ||
        (tempo->tempo_present == TempoPresence::Present && !valid_tempo(tempo->tempo)) ||
        tempo->flag == 2) {
        return transport; // beat 0, 120 BPM, flag 1
    }
    transport.beat_position =
        tempo->position_present == PositionPresence::Present ? tempo->position : 0.0;
    transport.tempo = tempo->tempo_present == TempoPresence::Present ? tempo->tempo : 120.0;
    transport.flag = tempo->flag;
    return transport;
}

std::expected<EngineState, AdmissionError>
build_engine_state(float requested_rate, EngineSetup setup,
                   const dsp_core::memory::ResourcePool& pool) {
    const float rate = engine_sample_rate(requested_rate);
    EngineState engine;
    engine.sample_rate = rate;
    engine.tracks.reserve(setup.tracks.size());
    std::vector<float> latencies;
    latencies.reserve(setup.tracks.size());
    for (TrackSetup& track_setup : setup.tracks) {
        EngineTrack track;
        // The program lasts as long as its longest track: end frames of 100 and 250 give 250.
        engine.program_end_frame = std::max(engine.program_end_frame, track_setup.end_frame);
        track.sequencer = playback::Sequencer(std::move(track_setup.notes), track_setup.end_frame);
        auto instrument = build_instrument(rate, track_setup.instrument, pool, false);
        if (!instrument.has_value()) {
            // With a null pool the only error expected here is the one with tag 10; another one
            // trips the check instead of being returned.
            base_core::check(!pool.is_null() || instrument.error().tag() == 10,
                             "ordinary instrument construction has no resource limit");
            return std::unexpected(instrument.error());
        }
        track.instrument = std::move(*instrument);
        const float latency = track.instrument->latency();
        track.work_model = track.instrument->work_model();
        track.alignment = latency::TrackAlignment::create(latency, latency);
        track.gain = gain_smoother(track_setup.gain, rate);
        latencies.push_back(latency);
        engine.tracks.push_back(std::move(track));
    }
    const float plan_latency = latency::plan::output_latency(latencies);
    for (EngineTrack& track : engine.tracks) {
        // Each track is now aligned to the plan drawn from all latencies, with the memory for it
        // admitted by the pool.
        auto alignment = latency::TrackAlignment::new_admitted(track.alignment.instrument_latency,
                                                               plan_latency, pool);
        if (!alignment.has_value()) {
            return std::unexpected(AdmissionError::from(alignment.error()));
        }
        track.alignment = std::move(*alignment);
    }
    // A limit of 0 asks for the default of 128. Other values are held to 8..=1024, so 4 becomes 8
    // and 5000 becomes 1024.
    engine.voice_limit =
        setup.voice_limit == 0 ? 128 : std::clamp<uint64_t>(setup.voice_limit, 8, 1024);
    engine.master_gain = gain_smoother(setup.master_gain, rate);

    const TransportCommand& start = setup.start_transport;
    // The setup holds a single start command, so an engine starts with a loop, or playing, or at a
    // position, but not with two of these. A loop that does not end after its start is ignored.
    if (start.kind == TransportCommand::SET_LOOP && start.second > start.first) {
        engine.loop = LoopRegion{1, start.first, start.second};
    } else if (start.kind == TransportCommand::START) {
        engine.playing = 1;
    } else if (start.kind == TransportCommand::SEEK) {
        engine.position = start.first;
    }
    engine.transport = start_transport_of(setup.tempo, rate);

    auto telemetry = std::make_shared<TelemetryBlock>(engine.tracks.size());
    for (std::size_t i = 0; i < engine.tracks.size(); ++i) {
        publish(telemetry->independent_notes[i],
                engine.tracks[i].instrument->supports_independent_notes() ? 1 : 0);
    }
    for (std::size_t i = 0; i < engine.tracks.size(); ++i) {
        publish(telemetry->global_expression[i],
                engine.tracks[i].instrument->supports_global_expression() ? 1 : 0);
        telemetry->track_work_models[i].store(engine.tracks[i].work_model);
    }
    publish(telemetry->beat_position, engine.transport.beat_position);
    publish(telemetry->tempo, engine.transport.tempo);
    publish(telemetry->running_flag, engine.transport.flag);
    publish(telemetry->plan_latency, plan_latency);
    engine.telemetry = std::move(telemetry);
    engine.render_left.assign(SUB_BLOCK_FRAMES, 0.0f);
    engine.render_right.assign(SUB_BLOCK_FRAMES, 0.0f);
    // The pool is kept for later admissions; enable_track_replacement draws its new alignments
    // from it.
    engine.pool = pool;
    return engine;
}

// Releases the keys that the track's sequencer has armed, through a pass-through wrapper that
// lives only for this call. A track with no keys sounding is skipped.
void EngineState::release_armed_keys(EngineTrack& track) noexcept {
    if (track.keys_sounding()) {
        auto wrapper = budget::BudgetedInstrument::pass_through(*track.instrument);
        track.sequencer.release_armed(wrapper);
    }
}

void EngineState::apply_transport(const TransportCommand& transport) noexcept {
    switch (transport.kind) {
    case TransportCommand::CLEAR_LOOP:
        loop = LoopRegion{};
        break;
    // A region that does not end after its start clears the loop instead of keeping the old one,
    // so 480 to 480 has the same effect as CLEAR_LOOP.
    case TransportCommand::SET_LOOP:
        loop = transport.second > transport.first ? LoopRegion{1, transport.first, transport.second}
                                                  : LoopRegion{};
        break;
    case TransportCommand::START:
        playing = 1;
        break;
    // The position is left alone, so a later START goes on from where playback stopped.
    case TransportCommand::STOP:
        for (EngineTrack& track : tracks) {
            release_armed_keys(track);
        }
        playing = 0;
        break;
    // The keys are released on all tracks before any sequencer moves, so that each release still
    // works from the sequencer's old place. Seeking first could leave notes sounding without their
    // release.
    case TransportCommand::SEEK:
        for (EngineTrack& track : tracks) {
            release_armed_keys(track);
        }
        position = transport.first;
        for (EngineTrack& track : tracks) {
            track.sequencer.seek(transport.first);
        }
        break;
    default:
        break;
    }
}

namespace {

// An invalid part rejects the whole change. A valid one either sets a new anchor at the given
// position, or keeps the running position and changes only tempo and flag.
void apply_tempo(MusicalTransport& anchor, const TempoPosition& tempo) noexcept {
    if ((tempo.position_present == PositionPresence::Present && !valid_position(tempo.position)) ||
        (tempo.tempo_present == TempoPresence::Present && !valid_tempo(tempo.tempo))) {
        return;
    }
    const double new_tempo =
        tempo.tempo_present == TempoPresence::Present ? tempo.tempo : anchor.tempo;
    // The given beat holds from this moment, so the count of frames since the anchor starts again
    // at 0.
    if (tempo.position_present == PositionPresence::Present) {
        anchor.frames_since_anchor = 0;
        anchor.beat_position = tempo.position;
        anchor.tempo = new_tempo;
        anchor.flag = tempo.flag;
        return;
    }
    // With nothing to change, the anchor and its frame count stay untouched, which spares a
    // needless rebase.
    if (new_tempo == anchor.tempo && tempo.flag == anchor.flag) {
        return;
    }
    // The rebase must come before the new tempo, because the beats passed since the anchor depend
    // on it: 24000 frames at 48000 Hz are one beat at 120 BPM but only half a beat at 60. Changing
    // the tempo first would make the position jump.
    anchor = anchor.rebased_to(anchor.sample_rate);
    anchor.tempo = new_tempo;
    anchor.flag = tempo.flag;
}

// Any scope other than EFFECT_SCOPE_TRACK means the master effects, and the track number is then
// ignored. Null comes back for a track out of range or where no effects exist, so callers must
// test for it.
fx_core::graph::EffectGraphRuntime* effects_of(EngineState& engine, uint8_t scope,
                                               uint8_t track) noexcept {
    if (scope == EFFECT_SCOPE_TRACK) {
        return track < engine.tracks.size() ? engine.tracks[track].effects.get() : nullptr;
    }
    return engine.effects != nullptr ? engine.effects->master.get() : nullptr;
}

} // namespace

void EngineState::apply_command(const EngineCommand& command) noexcept {
    const uint32_t tag = command.tag;
    // Parameter records take up a whole range of tags, so they are handled before the switch,
    // which deals with single tags.
    if (tag <= command_tag::LAST_PARAMETERS) {
        const ParametersCommand record = decode<ParametersCommand>(command);
        if (record.track >= tracks.size()) {
            return;
        }
        EngineTrack& track = tracks[record.track];
        // The expression is remembered only if the instrument supports it, but the parameters go
        // on to the instrument either way.
        if (const auto expression = record.parameters.global_expression();
            expression.has_value() && track.instrument->supports_global_expression()) {
            track.retained_expression = *expression;
        }
        track.instrument->set_parameters(record.parameters);
        return;
    }
    switch (tag) {
    case command_tag::TRACK_VOICE_EVENT: {
        const auto record = decode<TrackVoiceEventCommand>(command);
        (void)route_voice_event(*this, record.track, record.event);
        break;
    }
    case command_tag::TRACK_GAIN: {
        const auto record = decode<TrackGainCommand>(command);
        // A gain that is not finite leaves the old target standing, unlike at setup, where
        // clamp_gain turns it into 1.
        if (record.track >= tracks.size() || !std::isfinite(record.gain)) {
            break;
        }
        EngineTrack& track = tracks[record.track];
        const double gain = std::min(std::max(record.gain, 0.0f), MAX_GAIN);
        track.gain.target = gain;
        // Old tails on the track follow the same target, so a gain change during a replacement
        // also reaches the sound that is still dying away.
        for (OldTailSlot& slot : track.old_tails) {
            if (slot.occupied()) {
                slot.tail().gain.target = gain;
            }
        }
        break;
    }
    case command_tag::MASTER_GAIN: {
        const auto record = decode<MasterGainCommand>(command);
        if (std::isfinite(record.gain)) {
            master_gain.target = std::min(std::max(record.gain, 0.0f), MAX_GAIN);
        }
        break;
    }
    case command_tag::TRACK_MUTE: {
        const auto record = decode<TrackMuteCommand>(command);
        if (record.track >= tracks.size()) {
            break;
        }
        EngineTrack& track = tracks[record.track];
        const uint8_t muted = record.muted != 0 ? 1 : 0;
        // A repeated command changes nothing; without this test a second unmute would seek the
        // sequencer again in the middle of playback.
        if (muted == track.muted) {
            break;
        }
        track.muted = muted;
        // The sequencer's own keys go first, then every other voice of the instrument, and the
        // sustain state is cleared so that it does not outlast the mute.
        if (muted == 1) {
            release_armed_keys(track);
            track.instrument->release_all();
            track.sustain = 0;
        } else {
            // Unmuting lines the sequencer up with the engine's current position, so the track
            // joins in there.
            track.sequencer.seek(position);
        }
        break;
    }
    case command_tag::TRANSPORT:
        apply_transport(decode<TransportCommandRecord>(command).transport);
        break;
    case command_tag::TEMPO_POSITION:
        apply_tempo(transport, decode<TempoPositionCommand>(command).tempo);
        break;
    case command_tag::EFFECT_PARAMETER: {
        const auto record = decode<EffectParameterCommand>(command);
        // A command for effects that do not exist is dropped without a report, and so is the
        // result of setting the parameter.
        if (auto* runtime = effects_of(*this, record.scope, record.track)) {
            (void)runtime->set_parameter_now(
                record.node, static_cast<fx_core::graph::EffectParameterKey>(record.key),
                record.value);
        }
        break;
    }
    case command_tag::EFFECT_RESET: {
        const auto record = decode<EffectResetCommand>(command);
        if (auto* runtime = effects_of(*this, record.scope, record.track)) {
            runtime->reset();
        }
        break;
    }
    case command_tag::MIDI_EVENT: {
        const auto record = decode<MidiEventCommand>(command);
        midi::input_host::apply_event(*this, record.input, record.message);
        break;
    }
    case command_tag::MPE_CONTROL:
        midi::input_host::apply_reset(*this, decode<MpeControlCommand>(command).input);
        break;
    default:
        // 9 empty, 13 and above 20: nothing.
        break;
    }
}

} // namespace synth_core::engine
