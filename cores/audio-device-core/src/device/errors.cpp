/*
 * Gives start-up failures their text and number. An output error forwards to whichever error it
 * holds: a set-up error supplies its own number, while anything else shares the single audio
 * number. Messages add a prefix only where the kind calls for one.
 */
#include "audio_device_core/device/errors.hpp"

namespace audio_device_core::device {

AudioError AudioError::device(std::string text) {
    return {Kind::Device, std::move(text), 0};
}

AudioError AudioError::stream(std::string text) {
    return {Kind::Stream, std::move(text), 0};
}

// The text stays empty because the message is made from the number: 5000 reads "audio stream start
// timed out after 5000 ms".
AudioError AudioError::start_timed_out(uint64_t milliseconds) {
    return {Kind::StartTimedOut, {}, milliseconds};
}

std::string AudioError::message() const {
    switch (kind) {
    case Kind::Device:
        return "audio device error: " + text;
    case Kind::Stream:
        return "audio stream error: " + text;
    case Kind::StartTimedOut:
        break;
    }
    return "audio stream start timed out after " + std::to_string(milliseconds) + " ms";
}

uint32_t OutputError::number() const noexcept {
    if (const auto* setup = std::get_if<engine::OutputSetupError>(&error)) {
        return setup->number();
    }
    return AUDIO;
}

std::string OutputError::message() const {
    return std::visit([](const auto& inner) { return inner.message(); }, error);
}

} // namespace audio_device_core::device

namespace audio_device_core::device::engine {

std::string OutputSetupError::message() const {
    switch (kind) {
    case Kind::Io:
        return "io error: " + text;
    case Kind::ScopeRate:
        return "output scope requires an 8..=384 kHz sample rate";
    case Kind::Diagnostics:
        return "render diagnostics require a capacity in 1..=64";
    // These kinds return their text unprefixed; for Setup and Engine the synthesizer adapter fills
    // it with the synthesizer's whole message.
    case Kind::Setup:
    case Kind::Engine:
    case Kind::Performance:
    case Kind::Attachment:
        break;
    }
    return text;
}

} // namespace audio_device_core::device::engine
