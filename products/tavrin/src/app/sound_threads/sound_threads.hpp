#pragma once

#include "app/playback/session.hpp"
#include "app/workers.hpp"

#include "sync_core/channel/bounded/channel.hpp"
#include "synth_core/voices/instruments/piano/piano_bank.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// The three short-lived threads of playback: "tavrin-bank" loads the piano bank once,
// "tavrin-sound" starts the audio output and hands the UI a session (or none), and
// "tavrin-wake" repaints the window while something plays. All are detached at once and end
// by themselves; they hold only shared references.
namespace tavrin::app {

using tavrin_engine::domain::PlaybackVoice;

using PianoBank = synth_core::instruments::piano::PianoBank;

inline constexpr const char* BANK_THREAD_NAME = "tavrin-bank";
inline constexpr const char* SOUND_THREAD_NAME = "tavrin-sound";
inline constexpr const char* WAKE_THREAD_NAME = "tavrin-wake";
inline constexpr std::chrono::milliseconds WAKE_ACTIVE_INTERVAL{33};
inline constexpr std::chrono::milliseconds WAKE_IDLE_INTERVAL{60};

inline constexpr uint64_t PLAYBACK_VOICE_BUDGET = 96;
inline constexpr uint32_t PLAYBACK_BUFFER_FRAMES = 2048;
inline constexpr uint64_t PLAYBACK_SCHEDULE_CAPACITY = 1024;
// Outgoing instruments that may still ring on a track after a re-voicing.
inline constexpr uint64_t PLAYBACK_OLD_TAILS = 16;

// The bank channel's one message. Boxed: g++ 12 misreads moves of the bank's variant out of
// the channel's queue as reads of uninitialised memory.
using BankMessage = std::unique_ptr<PianoBank>;

// The session channel's one message: a session, or null when no output could start.
using SessionMessage = std::unique_ptr<PlaybackSession>;

// Starts the audio output for a voice, blocking (it may take seconds); null when it cannot.
using OutputStarter =
    std::function<std::unique_ptr<PlaybackOutput>(PlaybackVoice voice, const PianoBank& bank)>;
// How the wake thread waits one interval.
using WakeSleep = std::function<void(std::chrono::milliseconds)>;

// The system's default output device through SDL, at its own rate, with the eight tracks of
// the voice's instrument, the voice's master chain, and live track replacement and effects
// handoff for re-voicing.
std::unique_ptr<PlaybackOutput> start_audio_output(PlaybackVoice voice, const PianoBank& bank);

// What the threads are started with; tests inject their own.
struct SoundThreadBindings {
    ThreadSpawner spawner = system_thread_spawner();
    OutputStarter start_output = start_audio_output;
    WakeSleep sleep = [](std::chrono::milliseconds interval) {
        std::this_thread::sleep_for(interval);
    };
    std::function<PianoBank()> load_bank = load_process_piano_bank;

    // The process-wide piano bank, loaded on first use.
    static PianoBank load_process_piano_bank();
};

// Starts "tavrin-bank": it sends the loaded bank once and asks for one repaint. A failed
// spawn is silent: the receiver then never yields.
sync_core::channel::Receiver<BankMessage>
spawn_bank_thread(RepaintHandle repaint, const SoundThreadBindings& bindings = {});

// Starts "tavrin-sound" for the voice with the bank as it is now. A failed spawn prints
// "tavrin: audio start failed: " and the system's text on the error stream; the receiver
// then reports disconnection.
sync_core::channel::Receiver<SessionMessage>
spawn_sound_thread(PlaybackVoice voice, PianoBank bank, RepaintHandle repaint,
                   const SoundThreadBindings& bindings = {});

// Runs on "tavrin-sound": the output, then "tavrin-wake" with the session's activity. None
// when the output does not start or the wake thread cannot be spawned (the output is then
// shut down).
SessionMessage start_playback_output(PlaybackVoice voice, const PianoBank& bank,
                                     std::shared_ptr<const RepaintHandle> repaint,
                                     const SoundThreadBindings& bindings);

// Reads the engine's position (frames played) from the wake thread.
using PositionReader = std::function<uint64_t()>;

// The body of "tavrin-wake": while the session holds its reference to the activity, repaint
// and wait the active interval when it is set, else wait the idle one. Idle, it repaints
// once whenever the engine's position (read by `position`, when given) changed since its
// last look: a seek made while paused lands on the audio thread after the frame that asked
// for it, and without input nothing else would show it.
void wake_thread_main(std::shared_ptr<PlaybackActivity> activity,
                      std::shared_ptr<const RepaintHandle> repaint, const WakeSleep& sleep,
                      const PositionReader& position = {});

} // namespace tavrin::app
