/*
 * Turns an offline render failure into one line of text: a visitor picks the prefix that fits the
 * alternative held in the cause and appends that alternative's own details.
 */
#include "synth_core/signal/engine/offline_render_error.hpp"

#include "base_core/overloaded.hpp"

namespace synth_core::engine {

std::string OfflineRenderError::message() const {
    // There is no generic lambda as a fallback, so a new alternative that none of these accepts
    // stops the build here instead of yielding an empty message.
    return std::visit(
        base_core::Overloaded{
            [](const IoError& e) { return "io error: " + e.text; },
            [](const DecodeError& e) { return "decode failed: " + e.text; },
            [](const EncodeError& e) { return "encode failed: " + e.text; },
            [](const UnsupportedSampleRate& e) {
                return "unsupported sample rate: " + std::to_string(e.rate);
            },
            [](const InvalidInput& e) { return "invalid input: " + e.text; },
            [](const AllocationFailed& e) {
                return "audio allocation failed for " + e.context + " (" +
                       std::to_string(e.requested_bytes) + " bytes requested)";
            },
            [](const BackendUnavailable& e) { return "backend unavailable: " + e.text; },
        },
        cause);
}

} // namespace synth_core::engine
