#pragma once

#include "synth_core/modular/voice/pool/checkpoint.hpp"
#include "synth_core/voices/records/instrument_records.hpp"

#include <array>
#include <cstdint>
#include <memory>

// What a modular instrument keeps to render a block one frame at a time: the committed
// frames, the pending frame and its per-voice contributions, and the frame twin that holds
// the voices' state from before the pending frame, so that a failed frame can be undone.
namespace synth_core::modular::host {

class ModularInstrument;

// A staged block holds at most this many frames.
inline constexpr uint64_t STAGED_BLOCK_FRAMES = 256;

struct StagedStorage {
    std::array<float, STAGED_BLOCK_FRAMES> committed_left{};
    std::array<float, STAGED_BLOCK_FRAMES> committed_right{};
    // Each voice slot's part of the pending frame (captured while `capture` is on).
    std::array<std::array<float, 2>, voice::CHECKPOINT_SLOTS> contributions{};
    voice::SoundingFlags contributed{};
    instrument::MusicalTransport block_transport;
    // The voices copied whole into the twin before the pending frame.
    voice::SoundingFlags twin_copied{};
    // A second instrument of the same program with exactly the owner's voice storage shape;
    // it never has staged storage of its own.
    std::unique_ptr<ModularInstrument> twin;
    bool twin_transports = false; // the silent voices' transports were copied too
    uint64_t frames = 0;          // of the current block
    uint64_t count = 0;           // committed so far
    bool pending_ready = false;
    std::array<float, 2> pending{};
    bool silent = true; // no voice was active when the block began
    bool attempted = false;
    bool capture = false;

    StagedStorage();
    StagedStorage(const StagedStorage&) = delete;
    StagedStorage& operator=(const StagedStorage&) = delete;
    ~StagedStorage();
};

} // namespace synth_core::modular::host
