#pragma once

#include <memory>

// The device layer over SDL2 audio. SDL picks its driver (PipeWire, PulseAudio, ALSA, or the
// one its SDL_AUDIODRIVER variable names; "dummy" and "disk" need no sound card); SDL audio
// starts on first use and stays.
namespace audio_device_core::device::layer {
class DeviceLayer;
}

namespace audio_device_core::device::layer::sdl {

// The process's one SDL audio layer.
std::shared_ptr<DeviceLayer> sdl_device_layer();

} // namespace audio_device_core::device::layer::sdl
