#pragma once

#include "app/playback/session.hpp"

#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/replacement/setup.hpp"
#include "synth_core/engine/engine/state/command.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// A playback output without a device: it records what the session sends and reports the
// transport the test sets. The record outlives the output, so a test can read what a
// dropped session sent last.
namespace tavrin::app_testing {

using tavrin::app::PlaybackActivity;
using tavrin::app::PlaybackOutput;
using tavrin::app::PlaybackSession;

struct FakeOutputRecord {
    std::vector<synth_core::engine::TransportCommand> commands;
    std::vector<synth_core::playback::SourceProgram> programs;
    std::atomic<uint64_t> frames_played{0};
    std::atomic<bool> playing{false};
    uint32_t sample_rate = 48000;
    std::atomic<bool> dropped{false}; // set by whichever thread drops the output
};

class FakePlaybackOutput final : public PlaybackOutput {
public:
    explicit FakePlaybackOutput(std::shared_ptr<FakeOutputRecord> record)
        : record_(std::move(record)) {}
    ~FakePlaybackOutput() override { record_->dropped = true; }

    bool send_command(const sync_core::channel::EngineCommand& command) noexcept override;
    void send_program(synth_core::playback::SourceProgram program) noexcept override;
    uint64_t frames_played() const noexcept override { return record_->frames_played.load(); }
    std::function<uint64_t()> frames_played_reader() const override {
        return [record = record_] { return record->frames_played.load(); };
    }
    bool is_playing() const noexcept override { return record_->playing.load(); }
    uint32_t sample_rate() const noexcept override { return record_->sample_rate; }
    synth_core::engine::ReplacementHandles* replacement() noexcept override {
        return replacement_handles.has_value() ? &*replacement_handles : nullptr;
    }
    synth_core::engine::effects::EffectsSession* effects() noexcept override {
        return effects_session.has_value() ? &*effects_session : nullptr;
    }

    // The live handles, when a test gives them (from an engine of its own).
    std::optional<synth_core::engine::ReplacementHandles> replacement_handles;
    std::optional<synth_core::engine::effects::EffectsSession> effects_session;

private:
    std::shared_ptr<FakeOutputRecord> record_;
};

// A session on a fake output at `sample_rate`, with its record and activity.
struct FakeSession {
    std::shared_ptr<FakeOutputRecord> record;
    std::shared_ptr<PlaybackActivity> activity;
    std::unique_ptr<PlaybackSession> session;
};
FakeSession fake_session(uint32_t sample_rate = 48000);
// The same with the replacement and effects handles of `engine`, when it has them.
FakeSession fake_session_on(const synth_core::engine::EngineState& engine,
                            uint32_t sample_rate = 48000);

// An engine of `tracks` tracks of the synth voice with live replacement (16 old tails) and,
// when asked, the voice's master chain with the effects handoff: the audio side a test drives
// itself, on its own thread, block by block.
synth_core::engine::EngineState live_engine(std::size_t tracks, bool replacement, bool effects);
// One 256-frame block of `engine`, which takes what was posted to it at its start.
void render_engine_block(synth_core::engine::EngineState& engine);

} // namespace tavrin::app_testing
