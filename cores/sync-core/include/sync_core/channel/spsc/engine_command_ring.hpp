#pragma once

#include "sync_core/channel/engine_command.hpp"
#include "sync_core/channel/spsc/return_ring.hpp"
#include "sync_core/channel/spsc/ring.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace sync_core::channel::spsc {

// The application's command side of a running output: the producer end of the engine
// command ring and the owner end of the program return ring. Every push first frees
// what the audio thread has handed back.
template <typename Program> class EngineCommandRing {
public:
    EngineCommandRing(RingProducer<EngineCommand> command_ring,
                      ReturnOwner<Program> program_ring) noexcept
        : commands(std::move(command_ring)), programs(std::move(program_ring)) {}

    // Never waits: false when the ring is full or its producer lock is busy, and the
    // command is then not sent.
    bool push(const EngineCommand& command) noexcept {
        programs.drain();
        return commands.push(command);
    }

    // Never refused: a newer program replaces one the audio thread has not taken yet.
    // Allocation failure ends the process.
    void push_program(Program program) noexcept {
        programs.post(std::make_unique<Program>(std::move(program)));
    }

    uint64_t command_capacity() const noexcept { return commands.capacity(); }

private:
    RingProducer<EngineCommand> commands;
    ReturnOwner<Program> programs;
};

// The capacity from which both the engine command ring and the schedule queue are
// sized; the ring then rounds it up to a power of two.
struct ScheduleQueue {
    inline static constexpr uint64_t DEFAULT_COMMAND_CAPACITY = 1024;
    inline static constexpr uint64_t MAX_COMMAND_CAPACITY = 16384;

    // 0 gives 1024; any other count is limited to 16384.
    static uint64_t clamp_capacity(uint64_t requested) noexcept;
};

} // namespace sync_core::channel::spsc
