#include "tavrin_app/testing/fake_output.hpp"

#include "base_core/check.hpp"

namespace tavrin::app::testing {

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

FakeSession fake_session(uint32_t sample_rate) {
    FakeSession fake;
    fake.record = std::make_shared<FakeOutputRecord>();
    fake.record->sample_rate = sample_rate;
    fake.activity = std::make_shared<PlaybackActivity>();
    fake.session = std::make_unique<PlaybackSession>(
        std::make_unique<FakePlaybackOutput>(fake.record), fake.activity);
    return fake;
}

} // namespace tavrin::app::testing
