#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The recognition models' metadata document ("lumerra-meta.json").
namespace omr_core::lumerra::metadata {

// Why a metadata document was refused, with the line and column (from 1) where it was found.
struct MetadataError {
    std::string reason;
    uint64_t line = 0;
    uint64_t column = 0;

    // "<reason> at line L column C".
    std::string message() const;

    bool operator==(const MetadataError&) const = default;
};

struct Attribute {
    std::string name;
    uint64_t offset = 0; // first channel in the detector's attribute output
    uint64_t size = 0;   // number of channels
    std::vector<std::string> vocab;

    bool operator==(const Attribute&) const = default;
};

struct Detector {
    uint64_t stride = 0;
    uint64_t k_infer = 0; // key "kInfer"

    bool operator==(const Detector&) const = default;
};

struct Detectors {
    Detector two_m; // key "2m"

    bool operator==(const Detectors&) const = default;
};

struct Metadata {
    uint64_t max_tokens = 0; // key "maxTokens"
    std::vector<std::string> classes;
    std::vector<Attribute> attrs;
    Detectors detectors;

    // Reads exactly one JSON document. Each record is an object (keys in any order, unknown
    // keys skipped, none twice, none missing) or an array of its fields in declaration order.
    static std::expected<Metadata, MetadataError> from_json(std::string_view bytes);

    bool operator==(const Metadata&) const = default;
};

} // namespace omr_core::lumerra::metadata
