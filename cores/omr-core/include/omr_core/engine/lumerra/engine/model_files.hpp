#pragma once

#include "omr_core/engine/lumerra/records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// The recognition models' files and the sizes and digests the program accepts for them.
namespace omr_core::lumerra::engine {

inline constexpr const char* CONTEXT_MODEL_FILE = "lumerra-evidence.onnx";
inline constexpr const char* METADATA_FILE = "lumerra-meta.json";
inline constexpr const char* TRUNK_MODEL_FILE = "lumerra-2m-trunk.onnx";
inline constexpr const char* VERIFIER_MODEL_FILE = "lumerra-2m-verifier.onnx";

// One model file as the program pins it. A spec without a digest pins nothing: no file
// matches it.
struct ModelFileSpec {
    std::string file_name;
    uint64_t bytes = 0;
    std::string sha256; // 64 lower-case hexadecimal characters

    bool operator==(const ModelFileSpec&) const = default;
};

// The pins of the four model files, in the order they are read.
struct ModelPins {
    ModelFileSpec context;  // CONTEXT_MODEL_FILE
    ModelFileSpec metadata; // METADATA_FILE
    ModelFileSpec trunk;    // TRUNK_MODEL_FILE
    ModelFileSpec verifier; // VERIFIER_MODEL_FILE

    bool operator==(const ModelPins&) const = default;
};

// The pins of the model files this build ships, taken from them when the build was
// configured. A build that ships none pins nothing, so every model file is refused.
const ModelPins& built_in_pins();

// The bytes of one model file in `folder`, checked against its pin. Failures are Failed with
// "<path>: <system error>" (missing, unreadable), "<path> is not a model file" (a folder, a
// link or anything but a regular file), the read error's text, or "<file name> does not match
// the pinned Lumerra export" (size or digest). At most one byte more than the pinned size is
// read.
std::expected<std::vector<uint8_t>, LumerraError>
read_model_file(const std::filesystem::path& folder, const ModelFileSpec& spec);

} // namespace omr_core::lumerra::engine
