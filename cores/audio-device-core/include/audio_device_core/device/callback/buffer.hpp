#pragma once

#include "audio_device_core/device/layer/device_layer.hpp"

#include <cstdint>
#include <memory>

// The render callbacks, one per device sample format.
namespace audio_device_core::device::callback {

struct RenderStateCell;

// The data handler for a stream of `format` at `stream_rate` Hz that takes its render state
// from `cell`.
std::unique_ptr<layer::DataHandler> make_render_callback(layer::SampleFormat format,
                                                         std::shared_ptr<RenderStateCell> cell,
                                                         uint32_t stream_rate);

} // namespace audio_device_core::device::callback
