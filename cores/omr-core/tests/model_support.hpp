#pragma once

#include "omr_core/engine/lumerra/engine/model_files.hpp"
#include "omr_core/engine/lumerra/inference.hpp"

#include "model_core/onnx/identity.hpp"
#include "model_core/onnx/session.hpp"

// model-core's test support: temporary folders, files, programs run without a shell.
#include "support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Helpers of the tests that load models or run the detector.
namespace omr_core::lumerra::testing {

namespace fs = std::filesystem;
namespace onnx = model_core::onnx;
using model_core::testing::TempDir;

// The real runtime's identity, bound in this process (the same identity every time).
inline onnx::identity::ExactRuntime bind_runtime() {
    auto runtime = onnx::identity::identify_runtime_library(model_core::testing::runtime_library());
    EXPECT_TRUE(runtime) << runtime.error().message();
    const auto bound = onnx::identity::verify_and_bind(*runtime);
    EXPECT_TRUE(bound) << bound.error().message();
    return *runtime;
}

// Writes the four stand-in model files into `folder`; with `page`, the detector reads
// notes without a staff position of their own, as a whole page is read.
inline bool write_standins(const fs::path& folder, bool page = false) {
    std::vector<std::string> arguments{"/usr/bin/python3", TAVRIN_STANDIN_SCRIPT, folder.string()};
    if (page) {
        arguments.emplace_back("--page");
    }
    return model_core::testing::run_program(arguments).has_value();
}

// A pin of a file as it is now, its digest taken by coreutils.
inline engine::ModelFileSpec pin_of(const fs::path& folder, const std::string& name) {
    return {name, fs::file_size(folder / name), model_core::testing::sha256sum_of(folder / name)};
}

// Pins that accept the files in `folder` as they are now.
inline engine::ModelPins pins_of(const fs::path& folder) {
    return {pin_of(folder, engine::CONTEXT_MODEL_FILE), pin_of(folder, engine::METADATA_FILE),
            pin_of(folder, engine::TRUNK_MODEL_FILE), pin_of(folder, engine::VERIFIER_MODEL_FILE)};
}

// A float32 tensor (the runtime must be bound).
inline onnx::Value f32_tensor(std::vector<int64_t> shape, std::vector<float> values) {
    auto value = onnx::tensor_from_buffer(std::move(shape), std::move(values));
    EXPECT_TRUE(value) << value.error();
    return *value;
}

inline std::vector<float> values_of(const onnx::Value& value) {
    const auto view = onnx::extract_f32(value);
    EXPECT_TRUE(view) << view.error();
    return view ? std::vector<float>(view->data.begin(), view->data.end()) : std::vector<float>{};
}

// A model played by the test: each run hands its inputs to `script` and counts itself.
class ScriptedSession final : public InferenceSession {
public:
    using Script = std::function<std::expected<std::vector<onnx::NamedValue>, std::string>(
        std::span<const onnx::NamedValue>)>;

    ScriptedSession(Script script, int& runs) : script_(std::move(script)), runs_(runs) {}

    std::expected<std::vector<onnx::NamedValue>, std::string>
    run(std::span<const onnx::NamedValue> inputs) override {
        ++runs_;
        return script_(inputs);
    }

private:
    Script script_;
    int& runs_;
};

} // namespace omr_core::lumerra::testing
