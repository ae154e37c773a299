#pragma once

#include "synth_core/modular/runtime/modular_voice.hpp"

#include "dsp_core/memory/shared.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// How the modular host changes a running voice without restarting it: a new effective value
// for one control, a re-mapped program taken by exchange, the test whether a voice can go on
// under a new mapping, and the reading of one node output for the probes. Everything here
// runs on the audio thread with the voice to itself and never allocates or frees.
namespace synth_core::modular::storage {
struct ModularProgram;
}

namespace synth_core::modular::nodes {
struct EffectiveOverlay;
}

namespace synth_core::modular::runtime {

// One voice's part of a mapping prepared off the audio thread: the new program and one
// overlay per target (none where the new row has no routes), in target order. After the
// install it holds what the voice gave up, to be released off the audio thread.
struct VoiceMappingElement {
    dsp_core::memory::Shared<storage::ModularProgram> program;
    std::vector<std::unique_ptr<nodes::EffectiveOverlay>> overlays;
};

// Where a resumable `targets_differ` search stands: the next target to examine.
struct TargetCursor {
    std::size_t position = 0;
};

// The signal vector a probe read its value from.
enum class SignalVector : uint8_t { Binary32 = 0, Wide = 1 };

// One node output's present value.
struct OutputProbe {
    uint8_t kind = 0;
    uint8_t first_shape = 2;
    uint8_t second_shape = 2;
    double value = 0.0;
    SignalVector precise = SignalVector::Binary32;

    bool operator==(const OutputProbe&) const = default;
};

// A new effective value of `slot` of node `node`: a finite value becomes the smoother's
// target (a wide smoother takes only magnitudes a binary32 control can hold), any value marks
// the slot changed, and an envelope node whose first four targets changed bit for bit takes
// them as its settings. A binary64 value for a binary32 node, or an index past the node's
// table or smoothers, is a broken invariant of the host.
void apply_effective_parameter(ModularVoice& voice, std::size_t node, std::size_t slot,
                               const patch::ParameterValue& value) noexcept;

// Takes a prepared mapping: each listed node with an overlay gets its unmodulated values
// back, then exchanges its overlay with the element's; then the program handles change
// places and the voice counts as not yet rendered. Only pointers move.
void install_mapping(ModularVoice& voice, VoiceMappingElement& element,
                     std::span<const uint64_t> targets) noexcept;

// Whether some target's overlay no longer fits its row: the voice's present overlay against
// `current`, the prepared one against `next`. Examines targets from the cursor on and stops
// after the first difference, so that a further call resumes behind it.
bool targets_differ(const ModularVoice& voice, const storage::ModularProgram& current,
                    const storage::ModularProgram& next, std::span<const uint64_t> targets,
                    std::span<const std::unique_ptr<nodes::EffectiveOverlay>> prepared,
                    TargetCursor& cursor) noexcept;

// Output `output` of node `node`, from the wide signal vector when the voice has one, else
// from the binary32 one; the sine and cosine of a musical clock without quadrature outputs
// are computed from its phase.
OutputProbe probe_output(const ModularVoice& voice, std::size_t node, std::size_t output) noexcept;

} // namespace synth_core::modular::runtime
