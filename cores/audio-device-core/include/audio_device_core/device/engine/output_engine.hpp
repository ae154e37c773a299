#pragma once

#include "sync_core/channel/engine_command.hpp"
#include "sync_core/channel/spsc/engine_command_ring.hpp"
#include "synth_core/engine/engine/playback/source_program.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pcm_core::waveform {
class WaveformWriter;
}
namespace synth_core::engine {
struct EngineSetup;
struct TelemetryBlock;
} // namespace synth_core::engine

// How the audio output reaches the synthesizer's prepared output: check a set-up, build the
// real-time side at the device's rate (sending the application its ends), render. The worker
// sees only this; production binds the synthesizer, tests bind fakes.
namespace audio_device_core::device {
struct StreamFacts;
}

namespace audio_device_core::device::engine {

using Instant = std::chrono::steady_clock::time_point;
using SourceProgram = synth_core::playback::SourceProgram;

// The prepared output's set-up and build failures, numbered 0..6 by kind.
struct OutputSetupError {
    enum class Kind : uint32_t {
        Io = 0,          // an input/output failure: "io error: " + text
        Setup = 1,       // the set-up check refused: its text
        Engine = 2,      // the engine could not be built: its text
        ScopeRate = 3,   // "output scope requires an 8..=384 kHz sample rate"
        Performance = 4, // a performance recording failure: its text
        Diagnostics = 5, // "render diagnostics require a capacity in 1..=64"
        Attachment = 6,  // another attachment of the renderer failed: its text
    };

    Kind kind = Kind::Setup;
    std::string text; // unused by ScopeRate and Diagnostics

    uint32_t number() const noexcept { return static_cast<uint32_t>(kind); }
    std::string message() const;
    bool operator==(const OutputSetupError&) const = default;
};

// The prepared output's options. Read only by the set-up check.
struct OutputConfig {
    bool operator==(const OutputConfig&) const = default;
};

// The application's command side of a running output: commands and boxed playback programs
// go to the real-time side through two rings; neither send ever waits.
class EngineHandle {
public:
    explicit EngineHandle(sync_core::channel::spsc::EngineCommandRing<SourceProgram> ring) noexcept
        : ring(std::move(ring)) {}

    // False, and the command is lost, when the ring is full or busy.
    bool send_command(const sync_core::channel::EngineCommand& command) noexcept {
        return ring.push(command);
    }
    // The program goes into a box of its own; a newer one replaces one not yet taken.
    void send_program(SourceProgram program) noexcept { ring.push_program(std::move(program)); }

private:
    sync_core::channel::spsc::EngineCommandRing<SourceProgram> ring;
};

// The rest of a prepared output's application-side ends, kept as one value.
class ApplicationEnds {
public:
    virtual ~ApplicationEnds() = default;
};

// The application-side ends of a prepared output, moved to the application in one piece.
struct TelemetryHandoff {
    EngineHandle engine;
    // The engine's published state: frames played, the playing flag and the rest.
    std::shared_ptr<const synth_core::engine::TelemetryBlock> telemetry;
    std::unique_ptr<ApplicationEnds> rest;
};

// The real-time side of a prepared output, owned by the render callback. Nothing here
// blocks, allocates or frees.
class PreparedOutput {
public:
    virtual ~PreparedOutput() = default;

    // The expected playback instant of the next block, or none.
    virtual void set_block_anchor(std::optional<Instant> anchor) noexcept = 0;
    // Fills both buffers (of equal length) with the next frames; frames that cannot be
    // rendered are zero.
    virtual void render(std::span<float> left, std::span<float> right) noexcept = 0;
    // The output scope's writer, present only when capture was asked for.
    virtual pcm_core::waveform::WaveformWriter* waveform_writer() noexcept = 0;
    virtual uint32_t sample_rate() const noexcept = 0;
};

// A checked set-up on its way to the worker thread; only the engine that made it reads it.
class ValidatedSetup {
public:
    virtual ~ValidatedSetup() = default;
};

// Where the build sends the handoff; false when nobody receives it any more (the handoff is
// then dropped).
class HandoffSender {
public:
    virtual ~HandoffSender() = default;
    virtual bool send(TelemetryHandoff handoff) = 0;
};

class OutputEngine {
public:
    virtual ~OutputEngine() = default;

    // Checks the set-up without a resource pool; on the starter's thread.
    virtual std::expected<std::unique_ptr<ValidatedSetup>, OutputSetupError>
    validate_setup(synth_core::engine::EngineSetup setup, const OutputConfig& config,
                   uint64_t setup_value) const = 0;

    // Builds the real-time side for the stream's rate on the worker thread and, before it
    // returns, sends the handoff. May take long.
    virtual std::expected<std::unique_ptr<PreparedOutput>, OutputSetupError>
    build(std::unique_ptr<ValidatedSetup> setup, const StreamFacts& facts, bool waveform_capture,
          HandoffSender& handoff) const = 0;
};

} // namespace audio_device_core::device::engine
