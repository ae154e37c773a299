/*
 * Turns a JSON document into a Metadata value, or into an error that gives a reason with its line
 * and column. Each nested record has its own reader function, called from the one for the record
 * around it, and all of them share one RecordReader, so a value has to be consumed inside the
 * callback for its key. Fields are told apart by number, not by name, which ties the key arrays to
 * the branches that store the values.
 */
#include "omr_core/engine/lumerra/metadata/metadata.hpp"

#include "base_core/json_records.hpp"
#include "score_core/musicxml/utf8.hpp"

#include <array>

namespace omr_core::lumerra::metadata {
namespace {

using base_core::json::RecordReader;

// The field number handed to a record's callback is the key's index in its array, so the order
// matters: 0 is stride and 1 is kInfer. The last key of a record falls to the else or default
// branch, so a key appended later needs the former last one to get a case of its own.
constexpr std::array<std::string_view, 2> DETECTOR_KEYS{"stride", "kInfer"};
constexpr std::array<std::string_view, 1> DETECTORS_KEYS{"2m"};
constexpr std::array<std::string_view, 4> ATTRIBUTE_KEYS{"name", "offset", "size", "vocab"};
constexpr std::array<std::string_view, 4> METADATA_KEYS{"maxTokens", "classes", "attrs",
                                                        "detectors"};

Detector read_detector(RecordReader& reader) {
    Detector detector;
    reader.read_record("Detector", DETECTOR_KEYS, 0, [&](size_t field) {
        (field == 0 ? detector.stride : detector.k_infer) = reader.read_u64();
    });
    return detector;
}

Detectors read_detectors(RecordReader& reader) {
    Detectors detectors;
    // With a single key the index needs no test.
    reader.read_record("Detectors", DETECTORS_KEYS, 0,
                       [&](size_t) { detectors.two_m = read_detector(reader); });
    return detectors;
}

Attribute read_attribute(RecordReader& reader) {
    Attribute attribute;
    reader.read_record("Attribute", ATTRIBUTE_KEYS, 0, [&](size_t field) {
        switch (field) {
        case 0:
            attribute.name = reader.read_string();
            break;
        case 1:
            attribute.offset = reader.read_u64();
            break;
        case 2:
            attribute.size = reader.read_u64();
            break;
        default:
            attribute.vocab = reader.read_strings();
        }
    });
    return attribute;
}

Metadata read_metadata(RecordReader& reader) {
    Metadata metadata;
    reader.read_record("Metadata", METADATA_KEYS, 0, [&](size_t field) {
        switch (field) {
        case 0:
            metadata.max_tokens = reader.read_u64();
            break;
        case 1:
            metadata.classes = reader.read_strings();
            break;
        case 2:
            reader.read_array([&] { metadata.attrs.push_back(read_attribute(reader)); });
            break;
        default:
            metadata.detectors = read_detectors(reader);
        }
    });
    return metadata;
}

// The offset must have been counted in this same text, as line and column are looked up there.
MetadataError located(const std::string_view text, std::string reason, size_t offset) {
    const auto position = base_core::json::position_of(text, offset);
    return MetadataError{std::move(reason), position.line, position.column};
}

} // namespace

std::string MetadataError::message() const {
    return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Metadata, MetadataError> Metadata::from_json(std::string_view bytes) {
    // Checked before parsing, so a bad byte is reported with this reason even where a JSON error
    // comes earlier in the text.
    if (const auto invalid = score_core::musicxml::find_utf8_error(bytes)) {
        return std::unexpected(located(bytes, "invalid unicode code point", invalid->valid_up_to));
    }
    Metadata metadata;
    const auto read = base_core::json::RecordReader::read_document(
        bytes, [&](RecordReader& reader) { metadata = read_metadata(reader); });
    // Whatever was filled in before a failure is dropped here: the caller gets a whole record or
    // an error.
    if (!read) {
        return std::unexpected(located(bytes, read.error().reason, read.error().offset));
    }
    return metadata;
}

} // namespace omr_core::lumerra::metadata
