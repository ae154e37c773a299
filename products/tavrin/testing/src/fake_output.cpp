/*
 * Backs playback tests with an output that keeps commands and programs in a shared record, and
 * with real engines that a test renders by hand. The output and the test hold the same record, so
 * the test sets the transport there and reads what was sent. For live replacement or effects the
 * engine is built first, its handles are placed in the session's output, and each rendered block
 * then lets the engine take what was posted.
 */
#include "tavrin_app/testing/fake_output.hpp"

#include "tavrin_engine/domain/playback.hpp"

#include "base_core/check.hpp"
#include "fx_core/graph/buses.hpp"
#include "synth_core/engine/engine/preparation.hpp"

namespace tavrin::app_testing {

bool FakePlaybackOutput::send_command(const sync_core::channel::EngineCommand& command) noexcept {
    const auto record =
        synth_core::engine::decode<synth_core::engine::TransportCommandRecord>(command);
    // The tag is checked before the transport field is kept, because the record's list has room
    // for that one kind of command.
    base_core::check(record.tag == synth_core::engine::command_tag::TRANSPORT,
                     "the session sends transport commands only");
    record_->commands.push_back(record.transport);
    return true;
}

void FakePlaybackOutput::send_program(synth_core::playback::SourceProgram program) noexcept {
    record_->programs.push_back(std::move(program));
}

namespace {

// `output` must have been built on this same `record`, or the test would read a record nothing
// writes to. The activity is shared too, so it stays readable after the session is moved
// elsewhere.
FakeSession session_of(std::unique_ptr<FakePlaybackOutput> output,
                       std::shared_ptr<FakeOutputRecord> record) {
    FakeSession fake;
    fake.record = std::move(record);
    fake.activity = std::make_shared<PlaybackActivity>();
    fake.session = std::make_unique<PlaybackSession>(std::move(output), fake.activity);
    return fake;
}

} // namespace

FakeSession fake_session(uint32_t sample_rate) {
    auto record = std::make_shared<FakeOutputRecord>();
    record->sample_rate = sample_rate;
    // `record` is copied into both arguments, not moved, since their order of evaluation is not
    // fixed.
    return session_of(std::make_unique<FakePlaybackOutput>(record), record);
}

FakeSession fake_session_on(const synth_core::engine::EngineState& engine, uint32_t sample_rate) {
    auto record = std::make_shared<FakeOutputRecord>();
    record->sample_rate = sample_rate;
    auto output = std::make_unique<FakePlaybackOutput>(record);
    // The handles go in before the session takes ownership, while the output is still held here as
    // its concrete type.
    output->replacement_handles = synth_core::engine::replacement_handles(engine);
    output->effects_session = synth_core::engine::effects::EffectsSession::of(engine);
    return session_of(std::move(output), record);
}

synth_core::engine::EngineState live_engine(std::size_t tracks, bool replacement, bool effects) {
    using namespace synth_core::engine;
    const tavrin_engine::domain::PianoBank empty;
    EngineSetup setup;
    for (std::size_t i = 0; i < tracks; ++i) {
        TrackSetup track;
        track.instrument = tavrin_engine::domain::voice_instrument_spec(
            tavrin_engine::domain::PlaybackVoice::Synth, empty);
        setup.tracks.push_back(std::move(track));
    }
    EngineOptions options;
    if (replacement) {
        options.replacement = {1, 16, 0.0f};
    }
    if (effects) {
        options.effect_buses =
            tavrin_engine::domain::voice_mix_chain(tavrin_engine::domain::PlaybackVoice::Synth);
    }
    auto engine = build_engine_limited(options, 48000.0f, std::move(setup));
    base_core::check(engine.has_value(), "a test engine of the synth voice builds");
    // Without effects the engine is finished here; the handoff below consumes a built engine and
    // returns the one to use.
    if (!effects) {
        return std::move(*engine);
    }
    auto enabled = effects::enable_handoff(std::move(*engine));
    base_core::check(enabled.has_value(), "a test engine takes the effects handoff");
    return std::move(*enabled);
}

void render_engine_block(synth_core::engine::EngineState& engine) {
    // The samples are discarded; the call matters for what it does to the engine's state. At 48000
    // Hz a block lasts about 5.3 ms.
    std::vector<float> left(256), right(256);
    base_core::check(engine.render_block(left, right, {}).has_value(),
                     "a test engine renders its block");
}

} // namespace tavrin::app_testing
