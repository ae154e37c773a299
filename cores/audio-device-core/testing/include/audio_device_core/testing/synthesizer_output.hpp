#pragma once

#include "audio_device_core/device/engine/output_engine.hpp"

#include <memory>

namespace audio_device_core::testing {

// A plain synthesizer behind the output worker, for tests of the worker and the device
// layers: the engine built from the set-up as given (every set-up passes the check), commands
// and programs applied at each block's start. The program binds the full prepared output.
std::shared_ptr<const device::engine::OutputEngine> synthesizer_output_engine();

} // namespace audio_device_core::testing
