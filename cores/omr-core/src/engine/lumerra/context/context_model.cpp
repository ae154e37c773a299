/*
 * Builds the context model from model bytes and metadata. Metadata is checked before the session
 * is created, and the class table and vocabulary are then both derived from the same class list,
 * which decoding later relies on to interpret class numbers.
 */
#include "omr_core/engine/lumerra/context/context_model.hpp"

#include "omr_core/engine/lumerra/inference.hpp"
#include "omr_core/engine/lumerra/metadata/metadata.hpp"
#include "omr_core/engine/lumerra/tokens/class_names.hpp"

#include <algorithm>

namespace omr_core::lumerra::context {

ContextModel::ContextModel() = default;
ContextModel::ContextModel(ContextModel&&) noexcept = default;
ContextModel& ContextModel::operator=(ContextModel&&) noexcept = default;
ContextModel::~ContextModel() = default;

ClassEntry class_entry(std::string_view name) noexcept {
    const tokens::ValueReading value = tokens::value_of_class(name, 0);
    switch (value.kind) {
    case tokens::ValueKind::Note:
        // Categories are 0 for a note, 1 for a rest, 2 for a measure rest and 3 for anything else;
        // decoding treats 3 as no usable class.
        return {0, value.duration};
    case tokens::ValueKind::Rest:
        return {1, value.duration};
    case tokens::ValueKind::MeasureRest:
        return {2, value.duration};
    case tokens::ValueKind::None:
        break;
    }
    return {3, value.duration};
}

std::expected<ContextModel, LumerraError>
ContextModel::prepare(std::span<const uint8_t> model_bytes, const metadata::Metadata& metadata) {
    // Decoding splits tokens into runs of at most this many, so 0 would allow no progress.
    if (metadata.max_tokens == 0) {
        return std::unexpected(
            LumerraError::failed("invalid Lumerra metadata: \"maxTokens\" is 0"));
    }
    if (std::ranges::find(metadata.classes, "measure") == metadata.classes.end()) {
        return std::unexpected(LumerraError::failed(
            "invalid Lumerra metadata: \"classes\" does not list \"measure\""));
    }
    auto session = session_from_bytes(model_bytes, 2);
    if (!session) {
        return std::unexpected(LumerraError::failed(std::move(session.error())));
    }
    ContextModel model;
    model.session = std::move(*session);
    model.class_table.reserve(metadata.classes.size());
    // Entry k belongs to class k of the metadata, so the winning index of the "cls" head can be
    // looked up directly.
    for (const std::string& name : metadata.classes) {
        model.class_table.push_back(class_entry(name));
    }
    model.vocabulary = tokens::build_vocabulary(metadata.classes);
    model.max_tokens = metadata.max_tokens;
    return model;
}

} // namespace omr_core::lumerra::context
