#include "tavrin_app/testing/fake_output.hpp"

#include "base_core/check.hpp"

namespace tavrin::app_testing {

bool FakePlaybackOutput::send_command(const sync_core::channel::EngineCommand& command) noexcept {
    const auto record =
        synth_core::engine::decode<synth_core::engine::TransportCommandRecord>(command);
    base_core::check(record.tag == synth_core::engine::command_tag::TRANSPORT,
                     "the session sends transport commands only");
    record_->commands.push_back(record.transport);
    return true;
}

void FakePlaybackOutput::send_program(synth_core::playback::SourceProgram program) noexcept {
    record_->programs.push_back(std::move(program));
}

namespace {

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
    return session_of(std::make_unique<FakePlaybackOutput>(record), record);
}

FakeSession fake_session_on(const synth_core::engine::EngineState& engine, uint32_t sample_rate) {
    auto record = std::make_shared<FakeOutputRecord>();
    record->sample_rate = sample_rate;
    auto output = std::make_unique<FakePlaybackOutput>(record);
    output->replacement_handles = synth_core::engine::replacement_handles(engine);
    output->effects_session = synth_core::engine::effects::EffectsSession::of(engine);
    return session_of(std::move(output), record);
}

} // namespace tavrin::app_testing
