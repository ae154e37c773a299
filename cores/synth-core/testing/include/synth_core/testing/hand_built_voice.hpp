#pragma once

#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <vector>

// A modular voice assembled by hand from node fixtures, for tests and benchmarks of what a
// voice does once built (note start, reset): every key mapped to its equal-tempered
// frequency, a 0.5-semitone tuning offset, level 0.8 and sensitivity 0.25, a linear mono
// glide (24 up, 36 down), an idle binary32 envelope and no return stage.
namespace synth_core::testing {

modular::runtime::ModularVoice hand_built_voice(const std::vector<NodeFixture>& nodes);

} // namespace synth_core::testing
