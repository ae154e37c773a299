#pragma once

#include "audio_device_core/device/engine/output_engine.hpp"

#include "synth_core/engine/engine/synth_engine.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace audio_device_core::device {

// What the application asks of the audio output.
struct OutputRequest {
    synth_core::engine::EngineSetup engine; // handed to the set-up check
    std::optional<std::string> device_name; // none: the system's default output device
    std::optional<uint32_t> sample_rate;    // Hz; none: the device's default rate
    uint32_t buffer_frames = 0;             // per device buffer; 0: no preference
    bool promote_thread = false;            // the callback thread asks for real-time priority
    uint64_t setup_value = 0;               // handed to the set-up check unchanged
};

// The output settings: the prepared output's options, read only by the set-up check, and
// whether the output scope captures the rendered audio.
struct OutputSettings {
    engine::OutputConfig config;
    bool waveform_capture = false;
};

} // namespace audio_device_core::device
