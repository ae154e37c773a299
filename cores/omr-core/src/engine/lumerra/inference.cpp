/*
 * Turns in-memory model bytes into an ONNX-backed session behind the InferenceSession interface,
 * and looks up named results in a run's outputs. A failure in building the options or the session
 * comes back as an error string, before any session object is made.
 */
#include "omr_core/engine/lumerra/inference.hpp"

#include "model_core/onnx/identity.hpp"

namespace omr_core::lumerra {
namespace {

namespace onnx = model_core::onnx;

class RuntimeSession final : public InferenceSession {
public:
    explicit RuntimeSession(onnx::Session session) : session_(std::move(session)) {}

    std::expected<std::vector<onnx::NamedValue>, std::string>
    run(std::span<const onnx::NamedValue> inputs) override {
        return onnx::run(session_, inputs);
    }

private:
    onnx::Session session_;
};

} // namespace

// The pointer refers into the caller's outputs, so it is valid only while they live; the first of
// duplicate names wins, and null means no match.
const onnx::Value* find_output(std::span<const onnx::NamedValue> outputs,
                               std::string_view name) noexcept {
    for (const auto& [output_name, value] : outputs) {
        if (output_name == name) {
            return &value;
        }
    }
    return nullptr;
}

std::expected<std::unique_ptr<InferenceSession>, std::string>
session_from_bytes(std::span<const uint8_t> model, uint32_t intra_threads) {
    auto options = onnx::identity::session_options(intra_threads);
    if (!options) {
        return std::unexpected(std::move(options.error()));
    }
    auto session = onnx::session_from_memory(*options, model);
    if (!session) {
        return std::unexpected(std::move(session.error()));
    }
    return std::make_unique<RuntimeSession>(std::move(*session));
}

} // namespace omr_core::lumerra
