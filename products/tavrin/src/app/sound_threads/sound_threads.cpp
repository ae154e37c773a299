#include "app/sound_threads/sound_threads.hpp"

#include "tavrin_engine/domain/playback.hpp"

#include "audio_device_core/device/engine/prepared_synthesizer.hpp"
#include "audio_device_core/device/output.hpp"
#include "audio_device_core/device/request.hpp"
#include "base_core/thread_name.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace tavrin::app {

namespace channel = sync_core::channel;

namespace {

// The audio output as the session drives it.
class DeviceOutput final : public PlaybackOutput {
public:
    explicit DeviceOutput(audio_device_core::device::StartedOutput output)
        : output_(std::move(output)),
          ends_(dynamic_cast<audio_device_core::device::engine::PreparedEnds*>(
              output_.application_ends())) {}

    bool send_command(const sync_core::channel::EngineCommand& command) noexcept override {
        return output_.send_command(command);
    }
    void send_program(synth_core::playback::SourceProgram program) noexcept override {
        output_.send_program(std::move(program));
    }
    uint64_t frames_played() const noexcept override {
        return output_.engine_telemetry().frames_played.load(std::memory_order_relaxed);
    }
    std::function<uint64_t()> frames_played_reader() const override {
        std::shared_ptr<const synth_core::engine::TelemetryBlock> telemetry =
            output_.handoff().telemetry;
        if (telemetry == nullptr) {
            return {};
        }
        return [telemetry] { return telemetry->frames_played.load(std::memory_order_relaxed); };
    }
    bool is_playing() const noexcept override {
        return output_.engine_telemetry().playing.load(std::memory_order_relaxed) != 0;
    }
    uint32_t sample_rate() const noexcept override { return output_.facts().sample_rate; }
    synth_core::engine::ReplacementHandles* replacement() noexcept override {
        return ends_ != nullptr && ends_->handoff.replacement.has_value()
                   ? &*ends_->handoff.replacement
                   : nullptr;
    }
    synth_core::engine::effects::EffectsSession* effects() noexcept override {
        return ends_ != nullptr && ends_->handoff.effects.has_value() ? &*ends_->handoff.effects
                                                                      : nullptr;
    }

private:
    audio_device_core::device::StartedOutput output_;
    // The live replacement and effects ends, kept with the output.
    audio_device_core::device::engine::PreparedEnds* ends_ = nullptr;
};

} // namespace

std::unique_ptr<PlaybackOutput> start_audio_output(PlaybackVoice voice, const PianoBank& bank) {
    namespace device = audio_device_core::device;
    const synth_core::instrument::InstrumentSpec spec =
        tavrin_engine::domain::voice_instrument_spec(voice, bank);
    device::OutputRequest request;
    for (uint64_t track = 0; track < PLAYBACK_TRACKS; ++track) {
        synth_core::engine::TrackSetup setup;
        setup.instrument = spec;
        request.engine.tracks.push_back(std::move(setup));
    }
    request.engine.voice_limit = PLAYBACK_VOICE_BUDGET;
    // The same master gain as the offline renders, so playback is as loud as the export.
    request.engine.master_gain = tavrin_engine::domain::playback_master_gain();
    request.buffer_frames = PLAYBACK_BUFFER_FRAMES;
    request.promote_thread = true;
    request.setup_value = PLAYBACK_SCHEDULE_CAPACITY;
    // Live re-voicing: each track's instrument can be replaced (old notes ring out in up to
    // 16 tails per track) and the master chain handed over while the output plays.
    synth_core::output::OutputConfig config;
    config.track_replacements.enabled = true;
    config.track_replacements.old_tail_capacity = PLAYBACK_OLD_TAILS;
    config.engine.effect_buses = tavrin_engine::domain::voice_mix_chain(voice);
    config.effects_handoff = 1;
    device::OutputBindings bindings;
    bindings.engine = device::engine::prepared_synthesizer_output_engine(std::move(config));
    auto started = device::OutputWorker::start(std::move(request), device::OutputSettings{},
                                               std::move(bindings));
    if (!started.has_value()) {
        return nullptr; // the frame shows that no output is available; the text is not kept
    }
    return std::make_unique<DeviceOutput>(std::move(*started));
}

PianoBank SoundThreadBindings::load_process_piano_bank() {
    return tavrin_engine::domain::load_shared_piano_bank();
}

void wake_thread_main(std::shared_ptr<PlaybackActivity> activity,
                      std::shared_ptr<const RepaintHandle> repaint, const WakeSleep& sleep,
                      const PositionReader& position) {
    std::optional<uint64_t> last_position;
    // The session holds the other reference; once it lets go, the loop ends.
    while (activity.use_count() >= 2) {
        const std::optional<uint64_t> now =
            position ? std::optional<uint64_t>(position()) : std::nullopt;
        const bool moved = last_position && now && *now != *last_position;
        last_position = now;
        if (activity->active.load(std::memory_order_relaxed)) {
            request_ui_repaint(*repaint);
            sleep(WAKE_ACTIVE_INTERVAL);
        } else {
            if (moved) {
                request_ui_repaint(*repaint); // a paused seek has landed
            }
            sleep(WAKE_IDLE_INTERVAL);
        }
    }
}

SessionMessage start_playback_output(PlaybackVoice voice, const PianoBank& bank,
                                     std::shared_ptr<const RepaintHandle> repaint,
                                     const SoundThreadBindings& bindings) {
    std::unique_ptr<PlaybackOutput> output = bindings.start_output(voice, bank);
    if (output == nullptr) {
        return nullptr;
    }
    auto activity = std::make_shared<PlaybackActivity>();
    PositionReader position = output->frames_played_reader();
    // The session takes the output first, so that a failed wake spawn shuts it down through
    // the session's own drop.
    auto session = std::make_unique<PlaybackSession>(std::move(output), activity);
    WakeSleep sleep = bindings.sleep;
    auto wake = bindings.spawner([activity, repaint = std::move(repaint), sleep = std::move(sleep),
                                  position = std::move(position)]() mutable {
        base_core::set_current_thread_name(WAKE_THREAD_NAME);
        wake_thread_main(std::move(activity), std::move(repaint), sleep, position);
    });
    activity.reset();
    if (!wake.has_value()) {
        return nullptr; // the session goes here: stop, then the output shuts down
    }
    wake->detach();
    return session;
}

sync_core::channel::Receiver<BankMessage> spawn_bank_thread(RepaintHandle repaint,
                                                            const SoundThreadBindings& bindings) {
    auto [sender, receiver] = channel::make_bounded<BankMessage>(1);
    auto state = std::make_shared<std::pair<channel::Sender<BankMessage>, RepaintHandle>>(
        std::move(sender), std::move(repaint));
    auto thread = bindings.spawner([state, load = bindings.load_bank]() mutable {
        base_core::set_current_thread_name(BANK_THREAD_NAME);
        // A receiver that has gone drops the copy.
        (void)state->first.send(std::make_unique<PianoBank>(load()));
        request_ui_repaint(state->second);
        state.reset();
    });
    if (thread.has_value()) {
        thread->detach();
    } // else silent: the sender went with the body, so nothing ever arrives
    return std::move(receiver);
}

sync_core::channel::Receiver<SessionMessage>
spawn_sound_thread(PlaybackVoice voice, PianoBank bank, RepaintHandle repaint,
                   const SoundThreadBindings& bindings) {
    auto [sender, receiver] = channel::make_bounded<SessionMessage>(1);
    struct SoundState {
        channel::Sender<SessionMessage> sender;
        PianoBank bank;
        std::shared_ptr<const RepaintHandle> repaint;
        SoundThreadBindings bindings;
        PlaybackVoice voice = PlaybackVoice::Piano;
    };
    auto state = std::make_shared<SoundState>(
        SoundState{std::move(sender), std::move(bank),
                   std::make_shared<const RepaintHandle>(std::move(repaint)), bindings, voice});
    auto thread = bindings.spawner([state]() mutable {
        base_core::set_current_thread_name(SOUND_THREAD_NAME);
        SessionMessage session =
            start_playback_output(state->voice, state->bank, state->repaint, state->bindings);
        // A receiver that has gone drops the session: stop, then the output shuts down.
        (void)state->sender.send(std::move(session));
        request_ui_repaint(*state->repaint);
        state.reset();
    });
    if (thread.has_value()) {
        thread->detach();
    } else {
        const std::string line = "tavrin: audio start failed: " + thread.error().message() + "\n";
        (void)std::fputs(line.c_str(), stderr);
    }
    return std::move(receiver);
}

} // namespace tavrin::app
