#pragma once

#include "synth_core/modular/nodes/adapters/return_decimation.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include <expected>

// One evaluation of a wide voice's graph at the graph rate: it produces one (left, right)
// sub-sample where a binary32 voice runs its binary32 step. The timed form also keeps the
// carrier's wide history ring. Nothing here allocates, frees or locks.
namespace synth_core::modular::runtime {

struct ModularVoice;

struct WideRenderEpoch {
    // A sub-sample, or the failing node's identity and render error (no voice or sub-step:
    // the caller adds them).
    using Result = std::expected<nodes::StereoFrame, instrument::GraphRenderFailure>;

    static Result run(ModularVoice& voice, instrument::GraphWorkCounters& counters) noexcept;
    static Result run_timed(ModularVoice& voice, instrument::GraphWorkCounters& counters) noexcept;
};

} // namespace synth_core::modular::runtime
