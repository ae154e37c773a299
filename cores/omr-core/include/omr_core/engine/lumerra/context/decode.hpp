#pragma once

#include "omr_core/engine/lumerra/context/context_model.hpp"
#include "omr_core/engine/lumerra/context/readings.hpp"
#include "omr_core/engine/lumerra/records.hpp"

#include "model_core/onnx/session.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace page_core {
class StopFlag;
}

namespace omr_core::lumerra {
namespace systems {
struct System;
}
namespace tokens {
struct ContextToken;
}
} // namespace omr_core::lumerra

// Running the context model over a page's systems and decoding its eleven heads.
namespace omr_core::lumerra::context {

// The readings of every measure and every note or rest of the page. Each system is decoded
// once, run together with its neighbours when the three fit one run (`max_tokens`), else
// alone, in chunks of at most `max_tokens` tokens. Unreadable with the model's or the
// runtime's text; Stopped when the flag is found set before a run or at the end. On a
// failure the readings so far are dropped. The caller holds the context model's lock. A
// model that takes no tokens breaks an invariant (EngineInvariantError).
std::expected<ContextReadings, LumerraError> decode_page(ContextModel& model,
                                                         std::span<const systems::System> systems,
                                                         const page_core::StopFlag& stop);

// One run of the model over 1..max_tokens tokens; the readings of the tokens of system
// `centre` are stored.
std::expected<void, LumerraError> run_chunk(ContextModel& model,
                                            std::span<const tokens::ContextToken* const> tokens,
                                            uint64_t centre, ContextReadings& readings);

// Reads the eleven heads of one run (all of them before anything is stored) and stores the
// readings of the tokens of system `centre`; a text on failure, nothing stored.
std::expected<void, std::string> decode_heads(std::span<const model_core::onnx::NamedValue> outputs,
                                              std::span<const tokens::ContextToken* const> tokens,
                                              uint64_t centre,
                                              std::span<const ClassEntry> class_table,
                                              ContextReadings& readings);

// The `len` rows of `width` logits of the head `name`, viewing the output's memory: the
// output must be a float32 tensor of shape [1, len, width] holding only finite values.
std::expected<std::span<const float>, std::string>
head_rows(std::span<const model_core::onnx::NamedValue> outputs, std::string_view name,
          uint64_t len, uint64_t width);

// The first largest value's index and its softmax probability.
struct ClassChoice {
    uint64_t index = 0;
    float confidence = 0.0f;
    bool operator==(const ClassChoice&) const = default;
};
ClassChoice argmax_softmax(std::span<const float> row);

// The softmax of a "time" row, given its choice.
std::array<float, TIME_CLASS_COUNT> time_distribution(std::span<const float> row,
                                                      ClassChoice choice);

} // namespace omr_core::lumerra::context
