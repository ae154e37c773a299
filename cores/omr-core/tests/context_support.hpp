#pragma once

#include "omr_core/engine/lumerra/context/context_model.hpp"
#include "omr_core/engine/lumerra/context/decode.hpp"

#include "model_support.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

// A context model played by the test: it records every run's inputs and answers with heads
// computed from them the way the generated stand-in computes them.
namespace omr_core::lumerra::testing {

// The elements of input `name` of a run, of element type T (a failed test when absent or of
// another type).
template <typename T>
std::vector<T> input_values(std::span<const onnx::NamedValue> inputs, std::string_view name) {
    for (const auto& [input_name, value] : inputs) {
        if (input_name != name) {
            continue;
        }
        auto copy = onnx::copy_tensor(value);
        EXPECT_TRUE(copy) << name << ": " << copy.error();
        if (!copy) {
            return {};
        }
        if constexpr (std::is_same_v<T, bool>) {
            const auto* booleans = std::get_if<onnx::Booleans>(&copy->elements);
            EXPECT_NE(booleans, nullptr) << name;
            return booleans ? std::vector<bool>(booleans->values.begin(), booleans->values.end())
                            : std::vector<bool>{};
        } else {
            const auto* elements = std::get_if<std::vector<T>>(&copy->elements);
            EXPECT_NE(elements, nullptr) << name;
            return elements ? *elements : std::vector<T>{};
        }
    }
    ADD_FAILURE() << "no input " << name;
    return {};
}

// The eleven heads of one run as rows of logits, in the model's output order.
struct HeadRows {
    uint64_t len = 0;
    std::vector<std::pair<std::string, std::pair<uint64_t, std::vector<float>>>> heads;

    std::vector<float>& rows(std::string_view name) {
        for (auto& [head, shaped] : heads) {
            if (head == name) {
                return shaped.second;
            }
        }
        throw std::logic_error("no head " + std::string(name));
    }
    // Row t of head `name`.
    std::span<float> row(std::string_view name, uint64_t t) {
        for (auto& [head, shaped] : heads) {
            if (head == name) {
                return std::span<float>(shaped.second).subspan(t * shaped.first, shaped.first);
            }
        }
        throw std::logic_error("no head " + std::string(name));
    }

    std::vector<onnx::NamedValue> outputs() const {
        std::vector<onnx::NamedValue> named;
        for (const auto& [head, shaped] : heads) {
            named.emplace_back(
                head, f32_tensor({1, static_cast<int64_t>(len), static_cast<int64_t>(shaped.first)},
                                 shaped.second));
        }
        return named;
    }
};

// The heads the generated stand-in computes from a run's inputs: "cls" 10 x one-hot of the
// first class id, "voice" 10 x "voice_p", "dots" 10 x "dots_p", "tup" 10 x ("stem_p",
// "grace_p", 0, 0), "chord" "p", "tie" "pos_p"; "clef", "key" and "time" choose classes 0, 7
// and 5 with 8 against 0; the onset heads are flat.
inline HeadRows standin_rows(std::span<const onnx::NamedValue> inputs, uint64_t classes) {
    const std::vector<float> scores = input_values<float>(inputs, "p");
    const uint64_t len = scores.size();
    const std::vector<int16_t> ids = input_values<int16_t>(inputs, "cls_ids");
    const std::vector<float> voices = input_values<float>(inputs, "voice_p");
    const std::vector<float> dots = input_values<float>(inputs, "dots_p");
    const std::vector<float> stems = input_values<float>(inputs, "stem_p");
    const std::vector<float> graces = input_values<float>(inputs, "grace_p");
    const std::vector<float> positions = input_values<float>(inputs, "pos_p");
    HeadRows rows;
    rows.len = len;
    const auto add = [&](std::string name, uint64_t width, auto fill) {
        std::vector<float> values(len * width, 0.0f);
        for (uint64_t t = 0; t < len; ++t) {
            fill(std::span<float>(values).subspan(t * width, width), t);
        }
        rows.heads.emplace_back(std::move(name), std::pair(width, std::move(values)));
    };
    const auto chosen = [](size_t index) {
        return [index](std::span<float> row, uint64_t) { row[index] = 8.0f; };
    };
    const auto scaled = [](const std::vector<float>& source, uint64_t width) {
        return [&source, width](std::span<float> row, uint64_t t) {
            for (uint64_t k = 0; k < width; ++k) {
                row[k] = source[t * width + k] * 10.0f;
            }
        };
    };
    add("clef", 21, chosen(0));
    add("time", 24, chosen(5));
    add("key", 16, chosen(7));
    add("cls", classes, [&](std::span<float> row, uint64_t t) {
        const auto id = static_cast<uint64_t>(ids[3 * t]);
        if (id < classes) {
            row[id] = 10.0f;
        }
    });
    add("voice", 4, scaled(voices, 4));
    add("onset_beat", 16, [](std::span<float>, uint64_t) {});
    add("onset_frac", 48, [](std::span<float>, uint64_t) {});
    add("chord", 1, [&](std::span<float> row, uint64_t t) { row[0] = scores[t]; });
    add("tie", 1, [&](std::span<float> row, uint64_t t) { row[0] = positions[t]; });
    add("tup", 8, [&](std::span<float> row, uint64_t t) {
        for (uint64_t k = 0; k < 3; ++k) {
            row[k] = stems[3 * t + k] * 10.0f;
            row[3 + k] = graces[3 * t + k] * 10.0f;
        }
    });
    add("dots", 4, scaled(dots, 4));
    return rows;
}

// Measure readings of one kind of sign.
inline context::MeasureReading time_reading(model::TimeSignature time, float confidence) {
    context::MeasureReading reading;
    reading.time = time;
    reading.time_confidence = confidence;
    return reading;
}

inline context::MeasureReading key_reading(int8_t fifths, float confidence) {
    context::MeasureReading reading;
    reading.key = fifths;
    reading.key_confidence = confidence;
    return reading;
}

inline context::MeasureReading clef_reading(model::Clef clef, float confidence) {
    context::MeasureReading reading;
    reading.clef = clef;
    reading.clef_confidence = confidence;
    return reading;
}

// A context model whose session is played by the test. Every run's inputs are kept; its
// answer is `answer(inputs, run index)` or, by default, the stand-in's heads.
class FakeContext {
public:
    using Answer = std::function<std::expected<std::vector<onnx::NamedValue>, std::string>(
        std::span<const onnx::NamedValue>, int)>;

    FakeContext(std::vector<std::string> classes, uint64_t max_tokens) {
        model.class_table.reserve(classes.size());
        for (const std::string& name : classes) {
            model.class_table.push_back(context::class_entry(name));
        }
        model.vocabulary = tokens::build_vocabulary(classes);
        model.max_tokens = max_tokens;
        const uint64_t width = classes.size();
        answer = [width](std::span<const onnx::NamedValue> inputs, int) {
            return std::expected<std::vector<onnx::NamedValue>, std::string>(
                standin_rows(inputs, width).outputs());
        };
        model.session = std::make_unique<ScriptedSession>(
            [this](std::span<const onnx::NamedValue> inputs)
                -> std::expected<std::vector<onnx::NamedValue>, std::string> {
                runs_inputs.emplace_back(inputs.begin(), inputs.end());
                return answer(inputs, static_cast<int>(runs_inputs.size()) - 1);
            },
            runs);
    }

    context::ContextModel model;
    Answer answer;
    std::vector<std::vector<onnx::NamedValue>> runs_inputs;
    int runs = 0;
};

} // namespace omr_core::lumerra::testing
