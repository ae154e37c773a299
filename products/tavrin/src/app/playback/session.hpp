#pragma once

#include "sync_core/channel/engine_command.hpp"
#include "synth_core/engine/engine/playback/source_program.hpp"
#include "synth_core/engine/playback/note_sequence.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace synth_core::engine {
struct ReplacementHandles;
}
namespace synth_core::engine::effects {
struct EffectsBatch;
struct EffectsSession;
} // namespace synth_core::engine::effects
namespace synth_core::instruments::piano {
struct PianoBank;
}
namespace synth_core::replacement {
struct ReplacementGroup;
}
namespace tavrin_engine::domain {
struct ScoreDocument;
struct PlaybackClock;
} // namespace tavrin_engine::domain

// The UI thread's handle on live sound: the running output, the flag the wake thread reads,
// and the loaded program's length. Nothing here waits on the audio thread.
namespace tavrin::app {

using tavrin_engine::domain::PlaybackVoice;

inline constexpr uint64_t PLAYBACK_TRACKS = 8;
// How long past the program's end the transport keeps playing before the clock stops it.
inline constexpr double END_OF_PLAY_TAIL_SECONDS = 0.65;

// A reading of the playback clock.
struct PlaybackClock {
    double position_seconds = 0.0;
    double duration_seconds = 0.0;
    bool playing = false;
    bool operator==(const PlaybackClock&) const = default;
};

// What a load asks of the transport.
enum class PlayRequest : uint8_t { Keep = 0, Paused = 1, Playing = 2 };

// Keep: leave the transport; Paused: false; Playing: true.
std::optional<bool> transport_request_of(PlayRequest request) noexcept;

// What the UI believes the transport is doing; shared with the wake thread, which repaints
// while it is set.
struct PlaybackActivity {
    std::atomic<bool> active{false};
};

// The output as the session drives it: transport commands and programs go in without
// waiting, the frames played and the playing flag come out. Production wraps the audio
// output; tests give a fake.
class PlaybackOutput {
public:
    virtual ~PlaybackOutput() = default;

    // False, and the command is lost, when the engine's ring is full or busy.
    virtual bool send_command(const sync_core::channel::EngineCommand& command) noexcept = 0;
    // A newer program replaces one the engine has not taken yet.
    virtual void send_program(synth_core::playback::SourceProgram program) noexcept = 0;
    virtual uint64_t frames_played() const noexcept = 0;
    // A reader of the frames played that another thread may keep and call for as long as it
    // likes (it holds what it reads); empty when the output has none.
    virtual std::function<uint64_t()> frames_played_reader() const { return {}; }
    virtual bool is_playing() const noexcept = 0;
    // The device's rate as the output reports it (0 when it reports none).
    virtual uint32_t sample_rate() const noexcept = 0;
    // The live track-replacement and effects handles, when the output has them.
    virtual synth_core::engine::ReplacementHandles* replacement() noexcept { return nullptr; }
    virtual synth_core::engine::effects::EffectsSession* effects() noexcept { return nullptr; }
};

// `seconds` at `sample_rate` as a frame: rounded half away from zero, saturating, NaN 0.
uint64_t frame_at(double seconds, uint32_t sample_rate) noexcept;

class PlaybackSession {
public:
    // A session with no program loaded; a reported rate of 0 is taken as 1.
    PlaybackSession(std::unique_ptr<PlaybackOutput> output,
                    std::shared_ptr<PlaybackActivity> activity);
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;
    // Clears the activity, stops the transport (without a seek), shuts the output down and
    // then lets go of the activity, which ends the wake thread.
    ~PlaybackSession();

    // Loads a plan's sequences as the program of the eight tracks (later ones are dropped,
    // missing ones leave their track empty), with an optional start position and transport
    // request.
    void load_program(std::vector<synth_core::playback::NormalizedNotes> sequences, bool start_at,
                      double start_seconds, double seconds, std::optional<bool> transport);
    // Moves the transport to `seconds`, clamped to the program; leaves the activity alone.
    void seek(double seconds);
    // Stops the transport and rewinds it to the start.
    void stop();
    // Starts the transport where it stands and marks the session active.
    void play();
    // Stops the transport where it stands (no rewind) and marks the session inactive.
    void pause();
    // The transport's position, the program's length and the playing flag. Past the end of
    // the program and its tail the transport is stopped and rewound first.
    PlaybackClock clock();
    // Gives the eight tracks new instruments of `voice` (0..5; the piano voices play `bank`)
    // and the master chain of the voice, while the output keeps running. Batches the audio
    // thread handed back, or that a newer post displaced, are freed here first. Nothing is
    // reported: a batch that cannot be prepared or posted leaves the sound as it was.
    void set_voice(PlaybackVoice voice, const synth_core::instruments::piano::PianoBank& bank);

    // The batches waiting to be freed: (replacement, effects).
    std::pair<std::size_t, std::size_t> retired_counts();

    uint32_t sample_rate() const noexcept { return sample_rate_; }
    double duration_seconds() const noexcept { return duration_seconds_; }
    bool active() const noexcept { return activity_->active.load(std::memory_order_relaxed); }

private:
    void send_transport(uint64_t kind, uint64_t frame = 0) noexcept;
    void set_active(bool active) noexcept {
        activity_->active.store(active, std::memory_order_relaxed);
    }

    void revoice_tracks(PlaybackVoice voice, const synth_core::instruments::piano::PianoBank& bank);
    void revoice_effects(PlaybackVoice voice);

    // The retirement lists are only touched by the UI thread; their locks guard against a
    // later caller on another thread. Nothing under them throws, and C++ locks carry no
    // poison state, so a batch never has to be freed in place of being listed.
    template <typename Batch> struct Retired {
        std::mutex lock;
        std::vector<std::unique_ptr<Batch>> batches;
    };

    std::unique_ptr<PlaybackOutput> output_;
    std::shared_ptr<PlaybackActivity> activity_;
    double duration_seconds_ = 0.0;
    std::atomic<uint64_t> generation_{1};
    Retired<synth_core::replacement::ReplacementGroup> retired_replacements_;
    Retired<synth_core::engine::effects::EffectsBatch> retired_effects_;
    uint32_t sample_rate_ = 1;
};

// Plans `document` for `voice` at the session's rate (its speed kept within range) and loads
// the plan, with an optional start position and transport request, all on the calling thread.
// The window plans on its planning thread instead (`App::prepare_playback`).
void load_document(PlaybackSession& session, const tavrin_engine::domain::ScoreDocument& document,
                   PlaybackVoice voice, bool start_at, double start_seconds,
                   std::optional<bool> transport);

// A clock reading as the document session keeps it.
tavrin_engine::domain::PlaybackClock session_clock_of(const PlaybackClock& reading) noexcept;

} // namespace tavrin::app
