#pragma once

#include "model_core/onnx/session.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omr_core::lumerra {

// One model the engine runs: named inputs in, the model's named outputs out (in its output
// order), or the runtime's message. The loaded models put the runtime's sessions behind it.
class InferenceSession {
public:
    virtual ~InferenceSession() = default;
    virtual std::expected<std::vector<model_core::onnx::NamedValue>, std::string>
    run(std::span<const model_core::onnx::NamedValue> inputs) = 0;
};

// The first output of a run named `name`; none when the run gave no such output.
const model_core::onnx::Value* find_output(std::span<const model_core::onnx::NamedValue> outputs,
                                           std::string_view name) noexcept;

// A session over a model file's bytes (read only during the call), built with the engine's
// shared settings and `intra_threads` threads within operators; or the runtime's message.
std::expected<std::unique_ptr<InferenceSession>, std::string>
session_from_bytes(std::span<const uint8_t> model, uint32_t intra_threads);

} // namespace omr_core::lumerra
