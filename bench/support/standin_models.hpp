#pragma once

// The recognition stand-in models for the benchmarks: written by the omr-core tests'
// generator (TAVRIN_STANDIN_SCRIPT) into a temporary folder, pinned as written, and loaded
// through the real runtime. Needs model-core's test support (temporary folders, programs run
// without a shell) on the include path.
#include "omr_core/engine/lumerra/engine/models.hpp"

#include "model_core/onnx/identity.hpp"

#include "support.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench_support {

struct StandinModels {
    model_core::testing::TempDir folder;
    std::optional<model_core::onnx::identity::ExactRuntime> runtime;
    omr_core::lumerra::engine::ModelPins pins;

    // With `page`, the detector reads whole pages (notes without a staff position of their own).
    explicit StandinModels(bool page = false) {
        namespace engine = omr_core::lumerra::engine;
        namespace identity = model_core::onnx::identity;
        auto found = identity::identify_runtime_library(model_core::testing::runtime_library());
        std::vector<std::string> arguments{"/usr/bin/python3", TAVRIN_STANDIN_SCRIPT,
                                           folder.path().string()};
        if (page) {
            arguments.emplace_back("--page");
        }
        if (!found || !model_core::testing::run_program(arguments)) {
            std::abort();
        }
        runtime.emplace(*found);
        const auto pin = [this](const char* name) {
            const auto path = folder / name;
            return engine::ModelFileSpec{name, std::filesystem::file_size(path),
                                         identity::file_sha256(path).value()};
        };
        pins = {pin(engine::CONTEXT_MODEL_FILE), pin(engine::METADATA_FILE),
                pin(engine::TRUNK_MODEL_FILE), pin(engine::VERIFIER_MODEL_FILE)};
    }

    omr_core::lumerra::engine::LumerraModels load() const {
        auto models = omr_core::lumerra::engine::load_models(*runtime, folder.path(), pins);
        if (!models) {
            std::abort();
        }
        return std::move(*models);
    }
};

} // namespace bench_support
