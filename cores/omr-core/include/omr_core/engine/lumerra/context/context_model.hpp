#pragma once

#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/tokens/context_tokens.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace omr_core::lumerra {
class InferenceSession;
namespace metadata {
struct Metadata;
}
} // namespace omr_core::lumerra

namespace omr_core::lumerra::context {

// One class of the context model's "cls" head.
struct ClassEntry {
    uint32_t category = 3;   // 0 note, 1 rest, 2 whole-measure rest, 3 anything else
    uint32_t base_ticks = 0; // the undotted value of a note or rest class, in ticks

    bool operator==(const ClassEntry&) const = default;
};

// The context model, ready to run: its session over the bytes of "lumerra-evidence.onnx",
// one class entry per metadata class, in order, the token vocabulary of the same classes and
// the most tokens one run takes (at least 1).
struct ContextModel {
    std::unique_ptr<InferenceSession> session;
    std::vector<ClassEntry> class_table;
    tokens::TokenVocabulary vocabulary;
    uint64_t max_tokens = 0;

    ContextModel();
    ContextModel(ContextModel&&) noexcept;
    ContextModel& operator=(ContextModel&&) noexcept;
    ~ContextModel();

    // A session with two threads within operators from the model's bytes in memory, the class
    // table, the vocabulary and "maxTokens" from the metadata. Metadata whose "maxTokens" is 0
    // or whose "classes" do not list "measure" is Failed naming the field (tokens could not be
    // cut into runs or built); a runtime failure is Failed with its message.
    static std::expected<ContextModel, LumerraError> prepare(std::span<const uint8_t> model_bytes,
                                                             const metadata::Metadata& metadata);
};

// The class entry of a class name: its value read with no dots.
ClassEntry class_entry(std::string_view name) noexcept;

} // namespace omr_core::lumerra::context
