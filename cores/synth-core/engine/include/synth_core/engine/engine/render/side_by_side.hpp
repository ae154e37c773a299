#pragma once

#include "synth_core/engine/engine/state/engine_state.hpp"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

// The offline render with its tracks side by side on the machine's cores, giving exactly the
// samples of the render loop run block after block on one thread.
//
// The loop cuts every block into the same sub-blocks whoever renders it: at the block's end,
// every 256 frames, and at every unmuted track's next note start or key release. Those
// places follow from the note lists alone, so copies of the tracks' sequencers find them
// ahead of the render. Between two note starts the tracks touch nothing of each other's: a
// key release passes the voice budget untouched. At a note start every track has rendered
// up to it, and the notes due there start on the caller's thread through the budget, which
// counts the voices of all tracks as the loop does. Each track renders into a buffer of its
// own; the buffers are added into the mix in track order, sample by sample, as the loop adds
// the tracks, and the master effects, gain and clip run on one piece of the render while the
// tracks render the next ones: the front of the master chain on the caller's thread, the back
// on another, a piece behind. Where the machine has threads to spare, the tracks run on from
// one note start to the next without waiting for each other, and on past it as soon as all
// of them are there, however far the mix is behind.
namespace synth_core::engine::render {

// Whether the engine's tracks can render side by side: playing, no loop, no work budget,
// no staged sources, no old tails, nothing waiting to be handed over.
bool tracks_render_independently(EngineState& engine) noexcept;

class SideBySideRenderer {
public:
    // For the engine as it is now (tracks_render_independently must hold), rendering at most
    // `most_frames` frames a call. Allocates its buffers here and nowhere else.
    SideBySideRenderer(const EngineState& engine, uint64_t most_frames);

    // Renders whole blocks of `block` frames (the frame count a multiple of it, at most the
    // construction's `most_frames`) into the two channels, exactly as render_offline_block
    // called once a block would. The tracks render on the calling arena's threads; the master
    // chain may be cut into parts that run on threads of their own, at most `chain_threads`
    // of them (none: the caller runs all of the chain).
    void render(EngineState& engine, std::span<float> left, std::span<float> right, uint64_t block,
                std::size_t chain_threads) noexcept;

private:
    struct SubBlock {
        uint64_t position = 0; // the engine position at its start
        uint64_t offset = 0;   // its first frame in the call's output
        uint64_t frames = 0;
        bool starts_notes = false;
        instrument::MusicalTransport transport; // the engine's at its start
    };
    // Sub-blocks [first, end) that the tracks render in one go; only the first may start
    // notes.
    struct Piece {
        std::size_t first = 0;
        std::size_t end = 0;
    };
    struct TrackBuffers {
        std::vector<float> left;
        std::vector<float> right;
        std::vector<float> render_left;
        std::vector<float> render_right;
        std::vector<float> effect_left;
        std::vector<float> effect_right;
    };

    void plan(const EngineState& engine, uint64_t frames, uint64_t block) noexcept;
    void render_tracks(EngineState& engine, std::size_t first, std::size_t end) noexcept;
    void wait_for_tracks(std::size_t count) const noexcept;
    bool tracks_done(std::size_t count) const noexcept;
    bool run_taken_up() const noexcept;
    void render_track_piece(EngineState& engine, std::size_t track, const Piece& piece) noexcept;
    void mix_piece(EngineState& engine, const Piece& piece, std::span<float> left,
                   std::span<float> right, std::size_t cut) noexcept;
    void run_piece_part(EngineState& engine, const Piece& piece, std::span<float> left,
                        std::span<float> right, std::size_t first, std::size_t end) noexcept;
    void finish_piece(EngineState& engine, const Piece& piece, std::span<float> left,
                      std::span<float> right, std::size_t cut) noexcept;

    std::vector<playback::Sequencer> shadows_; // the tracks' sequencers, stepped by plan()
    std::vector<TrackBuffers> buffers_;
    std::vector<SubBlock> schedule_;
    std::vector<Piece> pieces_;
    std::vector<uint8_t> muted_;                 // the tracks' mutes, as the render found them
    std::vector<std::atomic<std::size_t>> done_; // pieces each track has rendered this call
    std::atomic<bool> run_taken_{false};         // a thread has begun the tracks' current run
    uint64_t most_frames_ = 0;
};

} // namespace synth_core::engine::render
