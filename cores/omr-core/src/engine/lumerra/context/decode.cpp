/*
 * Runs the context model over a page and turns its output heads into readings for measures, notes
 * and rests. Each system is the centre of its own window, which includes the systems before and
 * after it when all fit the token limit. A window becomes one or more chunks; for each, the input
 * tensors are built, the session is run, the heads are validated and the tokens of the centre
 * system are decoded. Measures are keyed by system, measure and staff, symbols by peak rank. A
 * stop request or an error discards the readings gathered so far.
 */
#include "omr_core/engine/lumerra/context/decode.hpp"

#include "omr_core/engine/lumerra/context/context_model.hpp"
#include "omr_core/engine/lumerra/context/features.hpp"
#include "omr_core/engine/lumerra/inference.hpp"
#include "omr_core/engine/lumerra/systems/systems.hpp"
#include "omr_core/engine/lumerra/tokens/class_names.hpp"
#include "omr_core/engine/lumerra/tokens/context_tokens.hpp"

#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <cmath>

namespace omr_core::lumerra::context {
namespace {

namespace onnx = model_core::onnx;
using tokens::ContextToken;

// Lies outside the accepted range of -21 to 21, so it cannot be mistaken for a real position.
constexpr int8_t NO_POSITION = -99;
constexpr int STAFF_POSITION_LIMIT = 21;
constexpr uint64_t TUPLET_CLASS = 1;

// The widths of the eleven heads, in the order they are read; "cls" is as wide as the class
// table.
struct Head {
    // `width` is the number of values per token; the 0 of "cls" is replaced by the class table's
    // size while decoding.
    std::string_view name;
    uint64_t width = 0;
};
constexpr size_t HEAD_COUNT = 11;
constexpr size_t CLS_HEAD = 3;
constexpr std::array<Head, HEAD_COUNT> HEADS{{
    {"clef", CLEF_CLASS_COUNT},
    {"time", TIME_CLASS_COUNT},
    {"key", KEY_CLASS_COUNT},
    {"cls", 0},
    {"voice", 4},
    {"onset_beat", 16},
    {"onset_frac", 48},
    {"chord", 1},
    {"tie", 1},
    {"tup", 8},
    {"dots", 4},
}};
// Indexes the same arrays as HEADS, so the two must keep the same order, and CLS must equal
// CLS_HEAD.
enum HeadIndex : size_t {
    CLEF,
    TIME,
    KEY,
    CLS,
    VOICE,
    ONSET_BEAT,
    ONSET_FRAC,
    CHORD,
    TIE,
    TUP,
    DOTS
};

LumerraError stopped() {
    return {LumerraError::Stopped{}};
}

// Turns a raw score into a probability: 0 gives 0.5.
float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

// One value per token, built by `value_of`.
template <typename T, typename ValueOf>
std::vector<T> per_token(std::span<const ContextToken* const> chunk, ValueOf value_of) {
    std::vector<T> values;
    values.reserve(chunk.size());
    for (const ContextToken* token : chunk) {
        values.push_back(static_cast<T>(value_of(*token)));
    }
    return values;
}

// `width` values per token, copied from the array `field_of` gives.
template <typename FieldOf>
std::vector<float> rows_of(std::span<const ContextToken* const> chunk, FieldOf field_of) {
    std::vector<float> values;
    for (const ContextToken* token : chunk) {
        const auto& field = field_of(*token);
        // The array's length must equal the width planned for that input, otherwise the buffer
        // would not match its shape.
        values.insert(values.end(), field.begin(), field.end());
    }
    return values;
}

// The staff position the model takes: present and at most 21 steps from the middle line.
bool position_taken(const ContextToken& token) {
    return token.staff_position &&
           std::abs(int{token.staff_position->position}) <= STAFF_POSITION_LIMIT;
}

// The 18 inputs of one run, in order.
std::expected<std::vector<onnx::NamedValue>, std::string>
build_inputs(std::span<const ContextToken* const> chunk) {
    // Tensors have the shape [1, tokens] or [1, tokens, k]: a batch of one. The chunk must not be
    // empty, since its front token is read next.
    const auto len = static_cast<int64_t>(chunk.size());
    const std::vector<int64_t> flat{1, len};
    const auto wide = [len](int64_t k) { return std::vector<int64_t>{1, len, k}; };
    const uint64_t first_system = chunk.front()->system;
    // Columns are passed relative to the smallest one in the chunk, which need not belong to the
    // first token.
    uint32_t first_column = chunk.front()->column;
    for (const ContextToken* token : chunk) {
        first_column = std::min(first_column, token->column);
    }

    std::vector<float> class_probabilities;
    std::vector<int16_t> class_ids;
    for (const ContextToken* token : chunk) {
        // There are three class slots per token; the first takes the token's class with
        // probability 1 and the others stay at 0.
        class_ids.insert(class_ids.end(), {static_cast<int16_t>(token->class_id), 0, 0});
        class_probabilities.insert(class_probabilities.end(), {1.0f, 0.0f, 0.0f});
    }
    std::vector<float> geometry;
    pack_features(chunk, geometry);

    std::vector<std::pair<std::string, std::pair<std::vector<int64_t>, onnx::TensorBuffer>>>
        planned;
    planned.reserve(18);
    const auto plan = [&](std::string name, std::vector<int64_t> shape, onnx::TensorBuffer buffer) {
        planned.emplace_back(std::move(name), std::pair(std::move(shape), std::move(buffer)));
    };
    plan("fam", flat, per_token<int16_t>(chunk, [](const ContextToken& t) { return t.family; }));
    plan("cls_ids", wide(3), std::move(class_ids));
    plan("cls_p", wide(3), std::move(class_probabilities));
    plan("p", flat, per_token<float>(chunk, [](const ContextToken& t) { return t.score; }));
    plan("geo", wide(tokens::GEOMETRY_FEATURES), std::move(geometry));
    plan("staffpos", flat,
         per_token<int8_t>(chunk, [](const ContextToken& t) { return t.staff_index; }));
    plan("nstaves", flat,
         per_token<int8_t>(chunk, [](const ContextToken& t) { return t.staves_in_system; }));
    // Numbered from the chunk's first token: systems 4, 5 and 6 are passed as 0, 1 and 2.
    plan("sys", flat, per_token<int16_t>(chunk, [&](const ContextToken& t) {
             return static_cast<uint16_t>(t.system - first_system);
         }));
    plan("col", flat, per_token<int32_t>(chunk, [&](const ContextToken& t) {
             return static_cast<uint32_t>(t.column - first_column);
         }));
    // A position that is absent or too far out is passed as -99 here and with confidence 0 below,
    // so both inputs agree.
    plan("pos_v", flat, per_token<int8_t>(chunk, [](const ContextToken& t) {
             return position_taken(t) ? t.staff_position->position : NO_POSITION;
         }));
    plan("pos_p", flat, per_token<float>(chunk, [](const ContextToken& t) {
             return position_taken(t) ? t.staff_position->confidence : 0.0f;
         }));
    plan("dots_p", wide(4), rows_of(chunk, [](const ContextToken& t) { return t.dots_dist; }));
    plan("voice_p", wide(4), rows_of(chunk, [](const ContextToken& t) { return t.voice_dist; }));
    plan("grace_p", wide(3), rows_of(chunk, [](const ContextToken& t) { return t.grace_dist; }));
    plan("stem_p", wide(3), rows_of(chunk, [](const ContextToken& t) { return t.stem_dist; }));
    plan("cls_mask", flat, std::vector<int8_t>(chunk.size(), 0));
    plan("attr_mask", flat, std::vector<int8_t>(chunk.size(), 0));
    // All zero, as a chunk is passed at its real length and has no padding tokens.
    plan("pad", flat, onnx::Booleans{std::vector<uint8_t>(chunk.size(), 0)});

    std::vector<onnx::NamedValue> inputs;
    inputs.reserve(planned.size());
    for (auto& [name, tensor] : planned) {
        auto value = onnx::tensor_from_buffer(std::move(tensor.first), std::move(tensor.second));
        // The first tensor that cannot be made ends the build, and no partial input list is
        // returned.
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        inputs.emplace_back(std::move(name), std::move(*value));
    }
    return inputs;
}

} // namespace

// Picks the largest value and its softmax probability; the first wins a tie. Subtracting the
// maximum keeps each exponential at 1 or below, so large scores cannot overflow. The row {1, 3, 3}
// gives index 1, a sum of about 2.135 and a confidence of about 0.468. The row needs at least one
// value.
ClassChoice argmax_softmax(std::span<const float> row) {
    ClassChoice choice;
    for (size_t j = 1; j < row.size(); ++j) {
        if (row[j] > row[choice.index]) {
            choice.index = j;
        }
    }
    float sum = 0.0f;
    for (const float value : row) {
        sum += std::exp(value - row[choice.index]);
    }
    choice.confidence = 1.0f / sum;
    return choice;
}

std::array<float, TIME_CLASS_COUNT> time_distribution(std::span<const float> row,
                                                      ClassChoice choice) {
    // Reuses the maximum and confidence of `choice`, which must come from the same row; their
    // product with the exponential is the softmax value. Classes beyond the row's end stay 0.
    std::array<float, TIME_CLASS_COUNT> distribution{};
    for (size_t j = 0; j < TIME_CLASS_COUNT && j < row.size(); ++j) {
        distribution[j] = std::exp(row[j] - row[choice.index]) * choice.confidence;
    }
    return distribution;
}

std::expected<std::span<const float>, std::string>
head_rows(std::span<const onnx::NamedValue> outputs, std::string_view name, uint64_t len,
          uint64_t width) {
    const onnx::Value* value = find_output(outputs, name);
    if (value == nullptr) {
        return std::unexpected("Lumerra context head " + std::string(name) + " is missing");
    }
    auto view = onnx::extract_f32(*value);
    if (!view) {
        return std::unexpected(std::move(view.error()));
    }
    const std::vector<int64_t>& shape = view->shape;
    // Tests the sign first, because a negative dimension would become a huge unsigned number.
    const auto is = [](int64_t dimension, uint64_t expected) {
        return dimension >= 0 && static_cast<uint64_t>(dimension) == expected;
    };
    // Besides the shape, every value must be finite: a NaN would make the comparisons in
    // argmax_softmax meaningless.
    if (shape.size() != 3 || !is(shape[0], 1) || !is(shape[1], len) || !is(shape[2], width) ||
        view->data.size() != len * width ||
        !std::ranges::all_of(view->data, [](float v) { return std::isfinite(v); })) {
        return std::unexpected("invalid Lumerra context head " + std::string(name));
    }
    // This is a view of the output's data, so `outputs` has to stay alive while the rows are read.
    return view->data;
}

std::expected<void, std::string>
decode_heads(std::span<const onnx::NamedValue> outputs, std::span<const ContextToken* const> chunk,
             uint64_t centre, std::span<const ClassEntry> class_table, ContextReadings& readings) {
    const uint64_t len = chunk.size();
    std::array<std::span<const float>, HEAD_COUNT> heads;
    std::array<uint64_t, HEAD_COUNT> widths{};
    // All heads are checked before the first token is decoded, so a bad head leaves `readings` as
    // it was before this chunk.
    for (size_t h = 0; h < HEAD_COUNT; ++h) {
        widths[h] = h == CLS_HEAD ? class_table.size() : HEADS[h].width;
        auto rows = head_rows(outputs, HEADS[h].name, len, widths[h]);
        if (!rows) {
            return std::unexpected(std::move(rows.error()));
        }
        heads[h] = *rows;
    }
    for (size_t t = 0; t < len; ++t) {
        const ContextToken& token = *chunk[t];
        // Tokens of neighbouring systems were there as context; they are decoded when their own
        // system is the centre.
        if (token.system != centre) {
            continue;
        }
        // Token t's values start at t times the head's width.
        const auto row = [&](HeadIndex h) { return heads[h].subspan(t * widths[h], widths[h]); };
        if (const auto* measure = std::get_if<tokens::MeasureSource>(&token.source)) {
            MeasureReading reading;
            const ClassChoice clef = argmax_softmax(row(CLEF));
            reading.clef = tokens::clef_of_class(CLEF_CLASSES[clef.index]);
            reading.clef_confidence = clef.confidence;
            const ClassChoice key = argmax_softmax(row(KEY));
            // Key classes start at seven flats: index 0 gives -7, 7 gives 0 and 9 gives 2. The
            // no-key class leaves the key unset.
            if (key.index < NO_KEY_CLASS) {
                reading.key = static_cast<int8_t>(static_cast<int>(key.index) - 7);
                reading.key_confidence = key.confidence;
            }
            const ClassChoice time = argmax_softmax(row(TIME));
            const model::TimeSignature signature = TIME_SIGNATURE_CLASSES[time.index];
            // A signature with 0 beats stands for no time signature. The full distribution is
            // stored below in either case.
            if (signature.beats != 0) {
                reading.time = signature;
                reading.time_confidence = time.confidence;
            }
            reading.time_distribution = time_distribution(row(TIME), time);
            readings.measures.insert_or_assign(MeasureKey{centre, measure->measure, measure->staff},
                                               reading);
        } else if (const auto* symbol = std::get_if<tokens::NoteOrRestSource>(&token.source)) {
            TokenReading reading;
            const ClassChoice voice = argmax_softmax(row(VOICE));
            // Classes count from 0 and voices from 1, so the four classes give voices 1 to 4.
            reading.voice = static_cast<uint16_t>(voice.index + 1);
            reading.voice_confidence = voice.confidence;
            const ClassChoice beat = argmax_softmax(row(ONSET_BEAT));
            const ClassChoice fraction = argmax_softmax(row(ONSET_FRAC));
            // The beat gives whole quarters and the fraction 48ths of one. With 480 ticks to a
            // quarter, beat 2 and fraction 24 give 960 + 240 = 1200.
            reading.onset_ticks = static_cast<uint32_t>(TICKS_PER_QUARTER * beat.index +
                                                        TICKS_PER_QUARTER / 48 * fraction.index);
            // Both parts must be right, so their confidences multiply: 0.95 and 0.94 give 0.893,
            // which already misses the 0.9 that the onset alignment demands.
            reading.onset_confidence = beat.confidence * fraction.confidence;
            const ClassChoice dots = argmax_softmax(row(DOTS));
            reading.dots = static_cast<uint8_t>(dots.index);
            reading.dots_confidence = dots.confidence;
            const ClassChoice tuplet = argmax_softmax(row(TUP));
            // The probability is kept only when the tuplet class wins; otherwise it is 0, even if
            // that class came close.
            reading.tuplet_probability = tuplet.index == TUPLET_CLASS ? tuplet.confidence : 0.0f;
            const ClassChoice cls = argmax_softmax(row(CLS));
            // Starts as no usable class; category and base ticks change together when the winner
            // is a note, rest or measure rest. The class confidence is kept either way.
            reading.category = 3;
            reading.class_confidence = cls.confidence;
            if (cls.index < class_table.size() && class_table[cls.index].category != 3) {
                reading.category = class_table[cls.index].category;
                reading.base_ticks = class_table[cls.index].base_ticks;
            }
            // These heads have a single value per token, so each is a yes-or-no score and takes a
            // sigmoid instead of a softmax.
            reading.chord_probability = sigmoid(row(CHORD)[0]);
            reading.tie_probability = sigmoid(row(TIE)[0]);
            readings.tokens.insert_or_assign(symbol->peak_rank, reading);
        }
    }
    return {};
}

std::expected<void, LumerraError> run_chunk(ContextModel& model,
                                            std::span<const ContextToken* const> chunk,
                                            uint64_t centre, ContextReadings& readings) {
    // build_inputs reads the front token, so an empty chunk has to end here.
    if (chunk.empty()) {
        return {};
    }
    auto inputs = build_inputs(chunk);
    if (!inputs) {
        return std::unexpected(LumerraError::unreadable(std::move(inputs.error())));
    }
    auto outputs = model.session->run(*inputs);
    // Releases the input tensors before decoding, which needs just the outputs.
    inputs->clear();
    if (!outputs) {
        return std::unexpected(LumerraError::unreadable(std::move(outputs.error())));
    }
    if (auto decoded = decode_heads(*outputs, chunk, centre, model.class_table, readings);
        !decoded) {
        return std::unexpected(LumerraError::unreadable(std::move(decoded.error())));
    }
    return {};
}

std::expected<ContextReadings, LumerraError> decode_page(ContextModel& model,
                                                         std::span<const systems::System> systems,
                                                         const page_core::StopFlag& stop) {
    // A limit of 0 would make every chunk empty and the loop over the window endless.
    if (model.max_tokens == 0) {
        throw EngineInvariantError("context model takes no tokens");
    }
    const std::vector<std::vector<ContextToken>> page =
        tokens::page_tokens(systems, model.vocabulary);
    ContextReadings readings;
    // The page holds one token list per system, and the index i is also the centre that
    // decode_heads compares with each token's system.
    const size_t n = page.size();
    std::vector<const ContextToken*> window;
    for (size_t i = 0; i < n; ++i) {
        size_t first = i == 0 ? 0 : i - 1;
        // n - 1 cannot wrap, as the loop body does not run for an empty page.
        size_t last = std::min(i + 1, n - 1);
        uint64_t total = 0;
        for (size_t k = first; k <= last; ++k) {
            total += page[k].size();
        }
        // Neighbours are dropped together, not one by one, when the window exceeds the limit.
        if (total > model.max_tokens) {
            first = i;
            last = i;
        }
        window.clear();
        for (size_t k = first; k <= last; ++k) {
            for (const ContextToken& token : page[k]) {
                window.push_back(&token);
            }
        }
        const std::span<const ContextToken* const> all(window);
        // A system that is too large on its own is cut into consecutive runs: 1200 tokens with a
        // limit of 512 give 512, 512 and 176. Tokens in one run do not see those in another.
        for (size_t at = 0; at < all.size();) {
            if (stop.is_requested()) {
                return std::unexpected(stopped());
            }
            const size_t count = std::min<uint64_t>(model.max_tokens, all.size() - at);
            if (auto run = run_chunk(model, all.subspan(at, count), i, readings); !run) {
                return std::unexpected(std::move(run.error()));
            }
            at += count;
        }
    }
    // Catches a request made during the last run, which no check inside the loop would notice.
    if (stop.is_requested()) {
        return std::unexpected(stopped());
    }
    return readings;
}

} // namespace omr_core::lumerra::context
