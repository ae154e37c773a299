#include "omr_core/engine/lumerra/context/decode.hpp"
#include "omr_core/engine/lumerra/engine/models.hpp"
#include "omr_core/engine/lumerra/metadata/metadata.hpp"
#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "page_core/normalize/page_records.hpp"

#include "context_support.hpp"
#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <numeric>

namespace context_decoding_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using context::ContextReadings;
using context::MeasureKey;
using context::MeasureReading;
using context::TokenReading;
using model_core::testing::read_file;
using page_core::StopFlag;
using tokens::ContextToken;

namespace {

// The order matters, since a column of the "cls" head is an index into this list: column 2 is the
// half note, 3 the eighth rest and 5 the clef. The length matters too: the head must be 7 wide,
// and a case below offers 6 to see it refused. Inserting a name means adjusting both.
const std::vector<std::string> CLASSES{"measure",      "note_quarter", "note_half", "rest_eighth",
                                       "rest_quarter", "clef_G2",      "keySig_1s"};

// Systems of one staff each, built by hand; the detections stay put while the systems point
// at them. Each system is one measure; note k of a system lies at x 120 + 30 k.
class PageSystems {
public:
    // A system of `notes` note or rest symbols, named in turn from `names`.
    PageSystems& add(size_t notes, std::vector<std::string_view> names = {"note_quarter"}) {
        // Each system lies 100 below the one before, so the first staff is centred at y 100 and
        // the third at 300.
        const float y = 100.0f + 100.0f * static_cast<float>(systems_.size());
        StaffSymbols staff{{}, Staff{y, 10.0f, 90.0f, 510.0f}};
        for (size_t k = 0; k < notes; ++k) {
            Detection& d = symbols_.emplace_back(centred(names[k % names.size()],
                                                         120.0f + 30.0f * static_cast<float>(k), y,
                                                         12.0f, 10.0f, 0.8f));
            // The rank is the symbol's index over the whole page, not within its system, and it is
            // the key under which the note's reading is stored. With systems of 1, 2 and 3 notes,
            // the ranks are 0, then 1 and 2, then 3 to 5. It is taken after the symbol was added,
            // hence the minus one.
            d.peak_rank = symbols_.size() - 1;
            d.voice_dist = {0.1f, 0.7f, 0.1f, 0.1f};
            d.dots_dist = {0.9f, 0.1f, 0.0f, 0.0f};
            d.stem_dist = {0.0f, 1.0f, 0.0f};
            d.staff_position = StaffPosition{static_cast<int8_t>(k), 0.75f};
            staff.detections.push_back(&d);
        }
        systems::System system;
        system.staves.push_back(std::move(staff));
        // The two barlines enclose the system's one measure. Notes start at x 120, and the
        // fourteenth, at 120 + 30 x 13 = 510, is the last one to lie left of the barline at 517. A
        // longer system would need the right barline moved.
        system.barlines = {systems::BarlineMark{80.0f, 0.0f, 0, false, false},
                           systems::BarlineMark{517.0f, 0.0f, 0, false, false}};
        systems_.push_back(std::move(system));
        return *this;
    }

    std::span<const systems::System> systems() const { return systems_; }
    const Detection& symbol(size_t k) const { return symbols_[k]; }

private:
    // A deque keeps references to its elements valid when more are added at the end. The staves
    // hold pointers to these symbols, so a vector that reallocated during a later add() would
    // leave them dangling. For the same reason this object has to outlive the spans and systems
    // taken from it.
    std::deque<Detection> symbols_;
    std::vector<systems::System> systems_;
};

// Takes a result of whatever value type and is used to label failed assertions. The check comes
// first because error() may be read only when the result holds no value.
std::string failure_of(const auto& result) {
    return result ? std::string("(no failure)") : result.error().message();
}

class ContextDecoding : public ::testing::Test {
protected:
    // Runs before each test of this fixture, since the fake's inputs and answers are real runtime
    // tensors even where no model file is loaded.
    void SetUp() override { bind_runtime(); }
};

// The token counts of each run, read from its "p" input.
std::vector<size_t> run_lengths(const FakeContext& fake) {
    // "p" holds one score per token in a single batch, so its length is the number of tokens in
    // the run, measure tokens included.
    std::vector<size_t> lengths;
    for (const auto& inputs : fake.runs_inputs) {
        lengths.push_back(input_values<float>(inputs, "p").size());
    }
    return lengths;
}

// A voice head choosing voice `run + 1`, so each reading tells which run decoded it.
FakeContext::Answer voice_of_run(uint64_t classes) {
    return [classes](std::span<const onnx::NamedValue> inputs, int run) {
        HeadRows rows = standin_rows(inputs, classes);
        std::vector<float>& voice = rows.rows("voice");
        std::fill(voice.begin(), voice.end(), 0.0f);
        for (uint64_t t = 0; t < rows.len; ++t) {
            // Each token has a row of four voice logits, all zero but the one at index `run`: run
            // 0 chooses voice 1 and run 2 voice 3. The scheme holds for runs 0 to 3 only; a fifth
            // run would write into the next token's row.
            voice[4 * t + static_cast<uint64_t>(run)] = 9.0f;
        }
        return std::expected<std::vector<onnx::NamedValue>, std::string>(rows.outputs());
    };
}

} // namespace

TEST_F(ContextDecoding, RunsEachSystemWithTheNeighboursThatFitAndDecodesItOnce) {
    struct Case {
        const char* what;
        std::vector<size_t> notes; // per system; each system adds its measure token
        uint64_t max_tokens;
        std::vector<size_t> runs;
    };
    // A system of n notes makes n + 1 tokens, so notes {1, 2, 3} make 2, 3 and 4 tokens. Centred
    // on the first system the window holds 2 + 3 = 5, on the second 2 + 3 + 4 = 9, and on the
    // third 3 + 4 = 7. With a limit of 8 only the middle window is too long, and its centre runs
    // alone with 3. A single system over the limit is cut into pieces: 6 notes make 7 tokens, run
    // as 3, 3 and 1.
    const Case cases[] = {
        {"one system runs alone", {2}, 256, {3}},
        {"three systems run as [0,1], [0,1,2], [1,2]", {1, 2, 3}, 256, {5, 9, 7}},
        {"a window of exactly max_tokens runs whole", {1, 2, 3}, 9, {5, 9, 7}},
        {"one token more makes the centre run alone", {1, 2, 3}, 8, {5, 3, 7}},
        {"2 x max + 1 tokens run as max, max and 1", {6}, 3, {3, 3, 1}},
        {"no systems: no run", {}, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageSystems page;
        for (const size_t notes : c.notes) {
            page.add(notes);
        }
        FakeContext fake(CLASSES, c.max_tokens);
        // Only with three systems does the run number equal the number of the system being
        // decoded. Where one system is cut into pieces, several runs belong to it, so the default
        // answer stays in place.
        if (c.notes.size() == 3) {
            fake.answer = voice_of_run(CLASSES.size());
        }
        const auto readings = context::decode_page(fake.model, page.systems(), StopFlag::make());
        ASSERT_TRUE(readings) << failure_of(readings);
        EXPECT_EQ(run_lengths(fake), c.runs);
        const size_t notes = std::accumulate(c.notes.begin(), c.notes.end(), size_t{0});
        // Neighbouring windows overlap, but readings are keyed by rank, so this count would be the
        // same if a note were decoded twice. The voice check below is what tells the runs apart.
        EXPECT_EQ(readings->tokens.size(), notes);
        EXPECT_EQ(readings->measures.size(), c.notes.size());
        for (size_t s = 0; s < c.notes.size(); ++s) {
            // The key is system, measure within the system, then staff; each system here has one
            // measure on one staff.
            EXPECT_TRUE(readings->measures.contains(MeasureKey{s, 0, 0})) << s;
        }
        if (c.notes.size() == 3) {
            // System s is decoded in run s only: its notes carry voice s + 1.
            for (const auto& [rank, reading] : readings->tokens) {
                // Finds the system from the page-wide rank for notes {1, 2, 3}: rank 0 is in the
                // first, ranks 1 and 2 in the second, and the rest in the third.
                const uint16_t system = rank == 0 ? 0 : rank <= 2 ? 1 : 2;
                EXPECT_EQ(reading.voice, system + 1) << rank;
            }
        }
    }
}

// With a limit of 0 a system would be cut into pieces of no tokens and the cutting would never get
// to its end. That is thrown as an exception, unlike a refused model output, which comes back as
// an error in the result. ContextModel::prepare turns down a "maxTokens" of 0 earlier, as a test
// further down shows.
TEST_F(ContextDecoding, AModelThatTakesNoTokensBreaksAnInvariantInsteadOfLoopingForever) {
    PageSystems page;
    page.add(1);
    FakeContext fake(CLASSES, 0);
    EXPECT_THROW((void)context::decode_page(fake.model, page.systems(), StopFlag::make()),
                 EngineInvariantError);
    EXPECT_EQ(fake.runs, 0);
}

TEST_F(ContextDecoding, RebasesTheSystemsOfEachRunToItsFirst) {
    PageSystems page;
    page.add(1).add(2).add(3);
    FakeContext fake(CLASSES, 256);
    ASSERT_TRUE(context::decode_page(fake.model, page.systems(), StopFlag::make()));
    ASSERT_EQ(fake.runs_inputs.size(), 3u);
    // The windows hold systems of 2, 3 and 4 tokens. The middle run starts at system 0, so its
    // numbers do not change.
    EXPECT_EQ(input_values<int16_t>(fake.runs_inputs[1], "sys"),
              (std::vector<int16_t>{0, 0, 1, 1, 1, 2, 2, 2, 2}));
    // The last run starts at system 1, so systems 1 and 2 go in as 0 and 1. The model sees where a
    // system stands within its window and not on the page.
    EXPECT_EQ(input_values<int16_t>(fake.runs_inputs[2], "sys"),
              (std::vector<int16_t>{0, 0, 0, 1, 1, 1, 1}));
    // Each system is one measure: the columns are the systems' measure indices, rebased.
    EXPECT_EQ(input_values<int32_t>(fake.runs_inputs[2], "col"),
              (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(ContextDecoding, AStopBeforeARunOrAtTheEndDropsEverything) {
    PageSystems page;
    page.add(1).add(2).add(3);
    {
        FakeContext fake(CLASSES, 256);
        // The flag is raised before decoding begins, so the check ahead of the first run already
        // ends it.
        const StopFlag stop = StopFlag::make();
        stop.request();
        EXPECT_EQ(context::decode_page(fake.model, page.systems(), stop).error(),
                  LumerraError{LumerraError::Stopped{}});
        EXPECT_EQ(fake.runs, 0);
        // Without systems the flag is still read at the end.
        EXPECT_EQ(context::decode_page(fake.model, {}, stop).error(),
                  LumerraError{LumerraError::Stopped{}});
    }
    {
        // A stop requested during the first run: no second run.
        FakeContext fake(CLASSES, 256);
        const StopFlag stop = StopFlag::make();
        fake.answer = [&stop](std::span<const onnx::NamedValue> inputs, int) {
            stop.request();
            return std::expected<std::vector<onnx::NamedValue>, std::string>(
                standin_rows(inputs, CLASSES.size()).outputs());
        };
        EXPECT_EQ(context::decode_page(fake.model, page.systems(), stop).error(),
                  LumerraError{LumerraError::Stopped{}});
        EXPECT_EQ(fake.runs, 1);
    }
}

// Calls run_chunk directly on hand-made tokens, so that each input can be traced to the field it
// came from. Values differ from token to token and from slot to slot, which makes a swapped row,
// column or field show up as a wrong number.
TEST_F(ContextDecoding, BuildsTheEighteenInputsOfARun) {
    const auto token = [](tokens::TokenSource source, uint64_t system, uint32_t column) {
        ContextToken t;
        t.source = source;
        t.system = system;
        t.column = column;
        return t;
    };
    // Five tokens of systems 5 to 7 and columns 7 to 12, deliberately out of order. The first
    // token has the lowest system and column, 5 and 7, which are the bases subtracted from the
    // others: the note in system 7 at column 12 goes in as system 2, column 5.
    std::vector<ContextToken> chunk{
        token(tokens::MeasureSource{1, 0}, 5, 7), token(tokens::NoteOrRestSource{1}, 6, 9),
        token(tokens::NoteOrRestSource{2}, 7, 12), token(tokens::OtherSource{"clef_G2"}, 6, 8),
        token(tokens::NoteOrRestSource{3}, 5, 7)};
    const float scores[] = {0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    for (size_t i = 0; i < chunk.size(); ++i) {
        ContextToken& t = chunk[i];
        const auto f = static_cast<float>(i);
        t.family = static_cast<uint16_t>(40000 + i); // beyond i16: kept to 16 bits
        t.class_id = static_cast<uint16_t>(i + 1);
        t.score = scores[i];
        for (size_t g = 0; g < t.geometry.size(); ++g) {
            // The whole part names the token and the hundredths the feature, so 2.04 can only be
            // token 2, feature 4.
            t.geometry[g] = f + static_cast<float>(g) / 100.0f;
        }
        t.staff_index = static_cast<uint8_t>(i % 2);
        t.staves_in_system = 2;
        // The token's number sits in a different slot per head: first for dots and stem, second
        // for voice, third for grace. The single values checked below pick out exactly these
        // slots.
        t.dots_dist = {f, 1, 2, 3};
        t.voice_dist = {4, f, 5, 6};
        t.grace_dist = {7, 8, f};
        t.stem_dist = {f, 9, 10};
    }
    // Positions: 21 is kept, 22 and -22 are not, an absent one is not.
    chunk[1].staff_position = StaffPosition{21, 0.8f};
    chunk[2].staff_position = StaffPosition{-22, 0.9f};
    chunk[3].staff_position = StaffPosition{-21, 0.6f};
    chunk[4].staff_position = StaffPosition{22, 0.7f};
    // run_chunk takes pointers, so the chunk must neither grow nor be destroyed while these are in
    // use.
    std::vector<const ContextToken*> refs;
    for (const ContextToken& t : chunk) {
        refs.push_back(&t);
    }

    FakeContext fake(CLASSES, 256);
    ContextReadings readings;
    // Decodes with system 6 as the centre; the tokens of systems 5 and 7 go into the run as
    // context only.
    ASSERT_TRUE(context::run_chunk(fake.model, refs, 6, readings));
    ASSERT_EQ(fake.runs_inputs.size(), 1u);
    const auto& inputs = fake.runs_inputs[0];

    struct Expected {
        const char* name;
        size_t element; // the index of the element type in onnx::TensorBuffer
        std::vector<int64_t> shape;
    };
    // These are the positions of the alternatives in the buffer's variant. They have to follow the
    // order in which onnx::TensorBuffer lists its element types; a type added before one of them
    // shifts the numbers.
    constexpr size_t F32 = 0, I32 = 2, I16 = 3, I8 = 4, BOOL = 5;
    // The order of the rows counts as well, because the loop compares the input at each position
    // with the row at the same position. Every shape starts with a batch of 1 and the five tokens.
    const Expected table[] = {
        {"fam", I16, {1, 5}},        {"cls_ids", I16, {1, 5, 3}}, {"cls_p", F32, {1, 5, 3}},
        {"p", F32, {1, 5}},          {"geo", F32, {1, 5, 13}},    {"staffpos", I8, {1, 5}},
        {"nstaves", I8, {1, 5}},     {"sys", I16, {1, 5}},        {"col", I32, {1, 5}},
        {"pos_v", I8, {1, 5}},       {"pos_p", F32, {1, 5}},      {"dots_p", F32, {1, 5, 4}},
        {"voice_p", F32, {1, 5, 4}}, {"grace_p", F32, {1, 5, 3}}, {"stem_p", F32, {1, 5, 3}},
        {"cls_mask", I8, {1, 5}},    {"attr_mask", I8, {1, 5}},   {"pad", BOOL, {1, 5}},
    };
    // Fatal on purpose: with fewer inputs than rows the loop below would read past the end.
    ASSERT_EQ(inputs.size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(inputs[i].first, table[i].name) << i;
        const auto copy = onnx::copy_tensor(inputs[i].second);
        ASSERT_TRUE(copy) << table[i].name;
        EXPECT_EQ(copy->elements.index(), table[i].element) << table[i].name;
        EXPECT_EQ(copy->shape, table[i].shape) << table[i].name;
    }

    // 40000 does not fit a signed 16-bit number and wraps to 40000 - 65536 = -25536.
    EXPECT_EQ(input_values<int16_t>(inputs, "fam"),
              (std::vector<int16_t>{-25536, -25535, -25534, -25533, -25532}));
    // There is room for three candidate classes per token. Only the first is filled, with the
    // token's class id at probability 1, and the other two stay 0.
    EXPECT_EQ(input_values<int16_t>(inputs, "cls_ids"),
              (std::vector<int16_t>{1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0}));
    EXPECT_EQ(input_values<float>(inputs, "cls_p"),
              (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(input_values<float>(inputs, "p"), (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f, 0.9f}));
    const std::vector<float> geo = input_values<float>(inputs, "geo");
    ASSERT_EQ(geo.size(), 65u);
    // Rows are 13 features long, so this is feature 4 of token 2.
    EXPECT_EQ(geo[13 * 2 + 4], 2.0f + 4.0f / 100.0f);
    // "staffpos" carries the staff's index within its system, which was set to i % 2. The position
    // of a note on the staff goes into "pos_v" instead.
    EXPECT_EQ(input_values<int8_t>(inputs, "staffpos"), (std::vector<int8_t>{0, 1, 0, 1, 0}));
    EXPECT_EQ(input_values<int8_t>(inputs, "nstaves"), (std::vector<int8_t>{2, 2, 2, 2, 2}));
    EXPECT_EQ(input_values<int16_t>(inputs, "sys"), (std::vector<int16_t>{0, 1, 2, 1, 0}));
    EXPECT_EQ(input_values<int32_t>(inputs, "col"), (std::vector<int32_t>{0, 2, 5, 1, 0}));
    // An absent position, or one beyond 21 either way, goes in as -99, and its probability in
    // "pos_p" is then 0 even though the token had one: the -22 came with 0.9.
    EXPECT_EQ(input_values<int8_t>(inputs, "pos_v"), (std::vector<int8_t>{-99, 21, -99, -21, -99}));
    EXPECT_EQ(input_values<float>(inputs, "pos_p"), (std::vector<float>{0, 0.8f, 0, 0.6f, 0}));
    EXPECT_EQ(input_values<float>(inputs, "dots_p")[4 * 3], 3.0f);
    EXPECT_EQ(input_values<float>(inputs, "voice_p")[4 * 2 + 1], 2.0f);
    EXPECT_EQ(input_values<float>(inputs, "grace_p")[3 * 4 + 2], 4.0f);
    EXPECT_EQ(input_values<float>(inputs, "stem_p")[3 * 1], 1.0f);
    // Neither mask marks a token, and nothing is padded, since a run is exactly as long as its
    // chunk.
    EXPECT_EQ(input_values<int8_t>(inputs, "cls_mask"), std::vector<int8_t>(5, 0));
    EXPECT_EQ(input_values<int8_t>(inputs, "attr_mask"), std::vector<int8_t>(5, 0));
    EXPECT_EQ(input_values<bool>(inputs, "pad"), std::vector<bool>(5, false));

    // Only the centre system's measure and notes are stored.
    EXPECT_TRUE(readings.measures.empty());
    // System 6 holds the note of rank 1 and the clef. The clef leaves no reading, the measure
    // token belongs to system 5, and the notes of ranks 2 and 3 lie in other systems.
    EXPECT_EQ(readings.tokens.size(), 1u);
    EXPECT_TRUE(readings.tokens.contains(1));
}

TEST_F(ContextDecoding, RefusesMissingOrMisshapenHeadsAndStoresNothing) {
    PageSystems page;
    // Two notes and their measure make three tokens, which is where the 3 in the shapes below
    // comes from.
    page.add(2);
    struct Case {
        const char* what;
        std::function<std::vector<onnx::NamedValue>(HeadRows&)> answer;
        std::string failure;
    };
    // The returned lambdas keep the head's name by value and change the rows they are handed just
    // before these become tensors. Each case therefore starts from good answers and spoils one
    // thing.
    const auto drop = [](const char* head) {
        return [head](HeadRows& rows) {
            std::erase_if(rows.heads, [head](const auto& entry) { return entry.first == head; });
            return rows.outputs();
        };
    };
    const auto reshape = [](const char* head, std::vector<int64_t> shape, size_t values) {
        return [=](HeadRows& rows) {
            std::vector<onnx::NamedValue> outputs = rows.outputs();
            // Replaces the tensor after it was built, as the rows themselves can only express
            // well-formed shapes. The number of values has to match the new shape: {3, 4} needs 12
            // and {1, 3, 6} needs 18.
            for (auto& [name, value] : outputs) {
                if (name == head) {
                    value = f32_tensor(shape, std::vector<float>(values, 0.0f));
                }
            }
            return outputs;
        };
    };
    const auto poison = [](const char* head, float value) {
        return [=](HeadRows& rows) {
            // Spoils the very last value, which belongs to the last token, so a check that stopped
            // after the first row would miss it.
            rows.rows(head).back() = value;
            return rows.outputs();
        };
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"a missing head", drop("tie"), "Lumerra context head tie is missing"},
        {"[len, width]", reshape("dots", {3, 4}, 12), "invalid Lumerra context head dots"},
        {"width - 1", reshape("cls", {1, 3, 6}, 18), "invalid Lumerra context head cls"},
        {"a NaN", poison("dots", nan), "invalid Lumerra context head dots"},
        {"an infinity", poison("voice", -inf), "invalid Lumerra context head voice"},
        {"not float32",
         [](HeadRows& rows) {
             std::vector<onnx::NamedValue> outputs = rows.outputs();
             // The shape is as large as a four-wide head needs, and only the element type is
             // wrong. The refusal comes from reading the tensor, so its text names the types and
             // not the head.
             outputs.back().second =
                 *onnx::tensor_from_buffer({1, 3, 4}, std::vector<int64_t>(12, 0));
             return outputs;
         },
         "cannot read a tensor of int64 elements as float32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeContext fake(CLASSES, 256);
        // The case is captured by reference, which holds because the fake lives no longer than
        // this pass of the loop.
        fake.answer = [&c](std::span<const onnx::NamedValue> inputs, int) {
            HeadRows rows = standin_rows(inputs, CLASSES.size());
            return std::expected<std::vector<onnx::NamedValue>, std::string>(c.answer(rows));
        };
        const auto decoded = context::decode_page(fake.model, page.systems(), StopFlag::make());
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), LumerraError::unreadable(c.failure));

        // The run itself stores nothing, although the bad head may be read last.
        const std::vector<std::vector<ContextToken>> tokens =
            tokens::page_tokens(page.systems(), fake.model.vocabulary);
        std::vector<const ContextToken*> chunk;
        // The chunk points into `tokens`, which has to stay alive until run_chunk returns.
        for (const ContextToken& t : tokens[0]) {
            chunk.push_back(&t);
        }
        ContextReadings readings;
        EXPECT_FALSE(context::run_chunk(fake.model, chunk, 0, readings));
        // Heads have to be checked before readings are written: after a refusal the map must be as
        // empty as it was, or half of a run would be left behind.
        EXPECT_EQ(readings, ContextReadings{});
    }

    FakeContext failing(CLASSES, 256);
    // When the run itself fails, the text it gives is passed on unchanged within the error.
    failing.answer = [](std::span<const onnx::NamedValue>, int) {
        return std::expected<std::vector<onnx::NamedValue>, std::string>(
            std::unexpected("the runtime's own words"));
    };
    EXPECT_EQ(context::decode_page(failing.model, page.systems(), StopFlag::make()).error(),
              LumerraError::unreadable("the runtime's own words"));
}

TEST(ContextChoice, TakesTheFirstLargestLogitAndItsSoftmaxProbability) {
    // Indices 1 and 2 tie at 3, and the first wins. Dividing the softmax by e^3 gives 1 / (e^-2 +
    // 1 + 1 + e^-3), about 0.458. A row with a single value has probability 1.
    const std::vector<float> row{1.0f, 3.0f, 3.0f, 0.0f};
    const context::ClassChoice choice = context::argmax_softmax(row);
    EXPECT_EQ(choice.index, 1u);
    EXPECT_FLOAT_EQ(choice.confidence, 1.0f / (std::exp(-2.0f) + 1.0f + 1.0f + std::exp(-3.0f)));
    EXPECT_EQ(context::argmax_softmax(std::vector<float>{5.0f}), (context::ClassChoice{0, 1.0f}));
}

TEST_F(ContextDecoding, DecodesEveryHeadOfTheCentreSystemsTokens) {
    // Class table: "measure" (other), "note_quarter", "note_half", "rest_eighth", ...
    std::vector<context::ClassEntry> class_table;
    // Keeps the order of CLASSES, so that entry i describes column i of the "cls" head.
    for (const std::string& name : CLASSES) {
        class_table.push_back(context::class_entry(name));
    }
    ContextToken measure;
    // Staff 1 and measure 3 in this order, while the key of the reading has the measure before the
    // staff: {0, 3, 1}.
    measure.source = tokens::MeasureSource{1, 3};
    ContextToken note;
    note.source = tokens::NoteOrRestSource{42};
    ContextToken clef;
    clef.source = tokens::OtherSource{"clef_G2"};
    ContextToken elsewhere;
    elsewhere.source = tokens::NoteOrRestSource{7};
    // The only token outside system 0, the centre. It has a row in every head, yet must leave no
    // reading.
    elsewhere.system = 1;
    const std::vector<const ContextToken*> chunk{&measure, &note, &clef, &elsewhere};

    // Zero logits everywhere; each case sets rows of the measure (0) or the note (1).
    const auto zero_rows = [&] {
        // A row of equal logits decodes to class 0, so a case needs to raise only the classes it
        // is about. The widths are those the decoder accepts, and "cls" follows the length of the
        // class list.
        HeadRows rows;
        rows.len = chunk.size();
        for (const auto& [name, width] :
             std::vector<std::pair<std::string, uint64_t>>{{"clef", 21},
                                                           {"time", 24},
                                                           {"key", 16},
                                                           {"cls", CLASSES.size()},
                                                           {"voice", 4},
                                                           {"onset_beat", 16},
                                                           {"onset_frac", 48},
                                                           {"chord", 1},
                                                           {"tie", 1},
                                                           {"tup", 8},
                                                           {"dots", 4}}) {
            rows.heads.emplace_back(name, std::pair(width, std::vector<float>(rows.len * width)));
        }
        return rows;
    };
    struct Case {
        const char* what;
        std::function<void(HeadRows&)> set;
        std::function<void(const MeasureReading&, const TokenReading&)> check;
    };
    // Against seven zero logits, each worth e^0 = 1, a logit x has the probability e^x / (e^x +
    // 7). With e^x = 63 that is 63 / 70 = 0.9.
    const float logit_09 = std::log(0.9f / 0.1f * 7.0f); // one class at 0.9 among eight
    const Case cases[] = {
        {"a G clef, key 0, 4/4",
         [](HeadRows& r) {
             r.row("clef", 0)[0] = 5.0f;
             r.row("key", 0)[7] = 5.0f;
             r.row("time", 0)[5] = 5.0f;
         },
         [](const MeasureReading& m, const TokenReading&) {
             EXPECT_EQ(m.clef, (model::Clef{model::ClefSign::G, 2, 0}));
             EXPECT_FLOAT_EQ(m.clef_confidence, std::exp(5.0f) / (std::exp(5.0f) + 20.0f));
             EXPECT_EQ(m.key, int8_t{0});
             EXPECT_EQ(m.time, (model::TimeSignature{4, 4}));
         }},
        {"F4 down an octave, seven flats, 12/16",
         [](HeadRows& r) {
             r.row("clef", 0)[14] = 1.0f;
             r.row("time", 0)[21] = 1.0f;
         },
         [](const MeasureReading& m, const TokenReading&) {
             EXPECT_EQ(m.clef, (model::Clef{model::ClefSign::F, 4, -1}));
             EXPECT_EQ(m.key, int8_t{-7}); // class 0 of all-equal logits
             EXPECT_EQ(m.time, (model::TimeSignature{12, 16}));
         }},
        {"time class 22 is no time but keeps its distribution",
         [](HeadRows& r) {
             // Classes 22 of the time head and 15 of the key head win here but stand for no value,
             // so both optionals stay empty. The distribution is still kept over all 24 classes,
             // since the opening meter is judged from it later.
             r.row("time", 0)[22] = 3.0f;
             r.row("key", 0)[15] = 1.0f;
         },
         [](const MeasureReading& m, const TokenReading&) {
             EXPECT_FALSE(m.time);
             EXPECT_FALSE(m.key);
             float sum = 0.0f;
             for (const float p : m.time_distribution) {
                 sum += p;
             }
             EXPECT_NEAR(sum, 1.0f, 1e-6f);
             EXPECT_FLOAT_EQ(m.time_distribution[22], std::exp(3.0f) / (std::exp(3.0f) + 23.0f));
             EXPECT_FLOAT_EQ(m.time_distribution[0], 1.0f / (std::exp(3.0f) + 23.0f));
         }},
        {"perc", [](HeadRows& r) { r.row("clef", 0)[18] = 1.0f; },
         [](const MeasureReading& m, const TokenReading&) { EXPECT_FALSE(m.clef); }},
        {"other", [](HeadRows& r) { r.row("clef", 0)[19] = 1.0f; },
         [](const MeasureReading& m, const TokenReading&) { EXPECT_FALSE(m.clef); }},
        {"the empty clef class", [](HeadRows& r) { r.row("clef", 0)[20] = 1.0f; },
         [](const MeasureReading& m, const TokenReading&) { EXPECT_FALSE(m.clef); }},
        {"tup class 2 at 0.9 gives 0", [&](HeadRows& r) { r.row("tup", 1)[2] = logit_09; },
         [](const MeasureReading&, const TokenReading& t) {
             EXPECT_EQ(t.tuplet_probability, 0.0f);
         }},
        {"tup class 1 at 0.9 gives 0.9", [&](HeadRows& r) { r.row("tup", 1)[1] = logit_09; },
         [](const MeasureReading&, const TokenReading& t) {
             EXPECT_NEAR(t.tuplet_probability, 0.9f, 1e-6f);
         }},
        {"beat 3 and fraction 12 give onset 1560",
         [](HeadRows& r) {
             // A beat is 480 ticks and the 48 fractions divide it into steps of 10: 3 x 480 + 12 x
             // 10 = 1560. The confidence is the product of the two softmax probabilities, one over
             // 16 classes and the other over 48.
             r.row("onset_beat", 1)[3] = 4.0f;
             r.row("onset_frac", 1)[12] = 4.0f;
         },
         [](const MeasureReading&, const TokenReading& t) {
             EXPECT_EQ(t.onset_ticks, 1560u);
             EXPECT_NEAR(t.onset_confidence,
                         std::exp(4.0f) / (std::exp(4.0f) + 15.0f) * std::exp(4.0f) /
                             (std::exp(4.0f) + 47.0f),
                         1e-6f);
         }},
        {"a half note in voice 3 with two dots",
         [](HeadRows& r) {
             // Voices count from 1, so column 2 is voice 3, while dots count from 0 and column 2
             // means two dots. The base stays at the half note's 960 ticks; the dots are reported
             // beside it and not added in.
             r.row("cls", 1)[2] = 6.0f;
             r.row("voice", 1)[2] = 2.0f;
             r.row("dots", 1)[2] = 2.0f;
         },
         [](const MeasureReading&, const TokenReading& t) {
             EXPECT_EQ(t.category, 0u);
             EXPECT_EQ(t.base_ticks, 960u);
             EXPECT_FLOAT_EQ(t.class_confidence, std::exp(6.0f) / (std::exp(6.0f) + 6.0f));
             EXPECT_EQ(t.voice, 3);
             EXPECT_EQ(t.dots, 2);
         }},
        {"an eighth rest", [](HeadRows& r) { r.row("cls", 1)[3] = 6.0f; },
         [](const MeasureReading&, const TokenReading& t) {
             EXPECT_EQ(t.category, 1u);
             EXPECT_EQ(t.base_ticks, 240u);
         }},
        {"a class of category 3 is still stored", [](HeadRows& r) { r.row("cls", 1)[5] = 6.0f; },
         [](const MeasureReading&, const TokenReading& t) {
             EXPECT_EQ(t.category, 3u);
             EXPECT_TRUE(t.exists());
         }},
        {"chord and tie are sigmoids",
         [](HeadRows& r) {
             // These two heads have one logit per token, so there is nothing to take a softmax
             // over: 2 becomes about 0.88 and -1 about 0.27.
             r.row("chord", 1)[0] = 2.0f;
             r.row("tie", 1)[0] = -1.0f;
         },
         [](const MeasureReading&, const TokenReading& t) {
             EXPECT_FLOAT_EQ(t.chord_probability, 1.0f / (1.0f + std::exp(-2.0f)));
             EXPECT_FLOAT_EQ(t.tie_probability, 1.0f / (1.0f + std::exp(1.0f)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeadRows rows = zero_rows();
        c.set(rows);
        const std::vector<onnx::NamedValue> outputs = rows.outputs();
        ContextReadings readings;
        ASSERT_TRUE(context::decode_heads(outputs, chunk, 0, class_table, readings));
        ASSERT_EQ(readings.measures.size(), 1u);
        // One token reading out of four tokens: the clef gives none and neither does the note of
        // the other system. The fatal checks here also guard the at() calls below, which throw on
        // a missing key.
        ASSERT_EQ(readings.tokens.size(), 1u);
        ASSERT_TRUE(readings.measures.contains(MeasureKey{0, 3, 1}));
        ASSERT_TRUE(readings.tokens.contains(42));
        c.check(readings.measures.at(MeasureKey{0, 3, 1}), readings.tokens.at(42));
    }
}

TEST(ContextQueries, AcceptKeysAndTimesThatEveryStaffReadsConfidently) {
    using Readings = std::vector<MeasureReading>;
    const model::TimeSignature three_four{3, 4};
    const model::TimeSignature six_eight{6, 8};
    struct Case {
        const char* what;
        Readings staves; // of system 2, measure 1
        std::optional<model::TimeSignature> time;
        std::optional<int8_t> key;
    };
    // One staff alone has to reach 0.97, while of two staves that agree each needs 0.86. The pair
    // 0.9 and 0.85 fails on its weaker staff although its mean, 0.875, is above 0.86. A staff that
    // reads something else, or nothing, blocks the answer however sure the other is.
    const Case cases[] = {
        {"no readings", {}, std::nullopt, std::nullopt},
        {"one staff at 0.96", {time_reading(three_four, 0.96f)}, std::nullopt, std::nullopt},
        {"one staff at 0.97", {time_reading(three_four, 0.97f)}, three_four, std::nullopt},
        {"two staves at 0.9 and 0.87",
         {time_reading(three_four, 0.9f), time_reading(three_four, 0.87f)},
         three_four,
         std::nullopt},
        {"two staves at 0.9 and 0.85",
         {time_reading(three_four, 0.9f), time_reading(three_four, 0.85f)},
         std::nullopt,
         std::nullopt},
        {"3/4 against 6/8",
         {time_reading(three_four, 0.99f), time_reading(six_eight, 0.99f)},
         std::nullopt,
         std::nullopt},
        {"a key alone at 0.97", {key_reading(-3, 0.97f)}, std::nullopt, int8_t{-3}},
        {"a key alone at 0.96", {key_reading(-3, 0.96f)}, std::nullopt, std::nullopt},
        {"keys at 0.86 and 0.86",
         {key_reading(2, 0.86f), key_reading(2, 0.86f)},
         std::nullopt,
         int8_t{2}},
        {"keys 2 and 3",
         {key_reading(2, 0.99f), key_reading(3, 0.99f)},
         std::nullopt,
         std::nullopt},
        {"a second staff without a key",
         {key_reading(2, 0.99f), MeasureReading{}},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContextReadings readings;
        for (size_t staff = 0; staff < c.staves.size(); ++staff) {
            readings.measures[MeasureKey{2, 1, staff}] = c.staves[staff];
        }
        // Neighbouring measures and systems do not count.
        readings.measures[MeasureKey{2, 2, 0}] = time_reading(six_eight, 1.0f);
        readings.measures[MeasureKey{1, 1, 5}] = key_reading(7, 1.0f);
        EXPECT_EQ(readings.measure_time(2, 1), c.time);
        EXPECT_EQ(readings.measure_key(2, 1), c.key);
    }
}

TEST(ContextQueries, AcceptAClefAloneAt086OrConfirmedByTheNextMeasureAt065) {
    const model::Clef treble{model::ClefSign::G, 2, 0};
    const model::Clef treble_down{model::ClefSign::G, 2, -1};
    struct Case {
        const char* what;
        std::optional<MeasureReading> here;
        std::optional<MeasureReading> next;
        std::optional<model::Clef> clef;
    };
    // Three things decide: a confidence of at least 0.86 is enough alone; from 0.65 the same
    // staff's next measure has to read the same clef at 0.65 or more; below that no confirmation
    // helps. Clefs are the same only if sign, line and octave change all match.
    const Case cases[] = {
        {"0.7 with the same clef next at 0.65", clef_reading(treble, 0.7f),
         clef_reading(treble, 0.65f), treble},
        {"0.7 with the same clef next at 0.64", clef_reading(treble, 0.7f),
         clef_reading(treble, 0.64f), std::nullopt},
        {"0.7 without a next reading", clef_reading(treble, 0.7f), std::nullopt, std::nullopt},
        {"0.7 with another octave change next", clef_reading(treble, 0.7f),
         clef_reading(treble_down, 0.99f), std::nullopt},
        {"0.86 alone", clef_reading(treble, 0.86f), std::nullopt, treble},
        {"0.64 even when confirmed", clef_reading(treble, 0.64f), clef_reading(treble, 0.99f),
         std::nullopt},
        {"no clef read", MeasureReading{}, clef_reading(treble, 0.99f), std::nullopt},
        {"no reading", std::nullopt, clef_reading(treble, 0.99f), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContextReadings readings;
        if (c.here) {
            readings.measures[MeasureKey{0, 4, 1}] = *c.here;
        }
        if (c.next) {
            readings.measures[MeasureKey{0, 5, 1}] = *c.next;
        }
        // Another staff's reading does not confirm.
        readings.measures[MeasureKey{0, 5, 0}] = clef_reading(treble, 1.0f);
        EXPECT_EQ(readings.staff_clef(0, 4, 1), c.clef);
    }
}

TEST(ContextQueries, ProposeTheOpeningTimeSignaturesThatHoldAShareOfTheFirstMeasure) {
    ContextReadings readings;
    EXPECT_TRUE(readings.opening_time_candidates().empty());

    // Two staves of the first measure; probabilities in tenths of a staff.
    const auto distribution = [](std::vector<std::pair<size_t, float>> entries) {
        MeasureReading reading;
        for (const auto& [k, p] : entries) {
            reading.time_distribution[k] = p;
        }
        return reading;
    };
    // Totals over classes 0..21: 3/4 (4) 0.75, 6/8 (11) 0.24, 2/4 (3) 0.24, 4/4 (5) 0.2375,
    // 3/8 (9) 0.0125; classes 22 and 23 hold 0.5 but are left out. Total 1.48, 0.12 of it
    // 0.1776.
    readings.measures[MeasureKey{0, 0, 0}] =
        distribution({{4, 0.5f}, {11, 0.12f}, {3, 0.12f}, {22, 0.26f}});
    // The 0.2375 for 4/4 is chosen to lie just over the limit. If classes 22 and 23 were counted,
    // the total would be 1.98 and 0.12 of it 0.2376, and 4/4 would drop out.
    readings.measures[MeasureKey{0, 0, 1}] = distribution(
        {{4, 0.25f}, {11, 0.12f}, {3, 0.12f}, {5, 0.2375f}, {9, 0.0125f}, {23, 0.24f}});
    // Later measures and systems do not count.
    readings.measures[MeasureKey{0, 1, 0}] = distribution({{0, 1.0f}});
    readings.measures[MeasureKey{1, 0, 0}] = distribution({{1, 1.0f}});
    // Equal sums keep class order: 2/4 (class 3) before 6/8 (class 11).
    EXPECT_EQ(readings.opening_time_candidates(),
              (std::vector<model::TimeSignature>{{3, 4}, {2, 4}, {6, 8}, {4, 4}}));

    // The boundary: with a total of 25, 0.12 of it is 3 in float arithmetic; a class of
    // exactly 3 stays, one a hair below goes.
    ASSERT_EQ(0.12f * 25.0f, 3.0f);
    ContextReadings boundary;
    // These are weights and not probabilities, which is fine because only shares of the total are
    // compared. 19 + 3 + 3 makes 25, and classes 5 and 7 sit exactly on the limit of 3.
    boundary.measures[MeasureKey{0, 0, 0}] = distribution({{4, 19.0f}, {5, 3.0f}, {7, 3.0f}});
    EXPECT_EQ(boundary.opening_time_candidates(),
              (std::vector<model::TimeSignature>{{3, 4}, {4, 4}, {6, 4}}));
    // In float the total still rounds to 25 and the limit stays 3, so the class just under it goes
    // while its neighbour at exactly 3 stays.
    boundary.measures[MeasureKey{0, 0, 0}] =
        distribution({{4, 19.0f}, {5, 3.0f}, {7, std::nextafter(3.0f, 0.0f)}});
    EXPECT_EQ(boundary.opening_time_candidates(),
              (std::vector<model::TimeSignature>{{3, 4}, {4, 4}}));
}

namespace {

// The stand-in models written at test time and loaded through the real runtime.
class RealContext : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime is bound before the files are written and read. A fatal failure in SetUp
        // makes the test body be skipped, so the tests can count on metadata and bytes that were
        // really loaded.
        runtime_.emplace(bind_runtime());
        ASSERT_TRUE(write_standins(temp_.path()));
        const std::vector<uint8_t> meta = read_file(temp_ / engine::METADATA_FILE);
        auto parsed = metadata::Metadata::from_json(std::string(meta.begin(), meta.end()));
        ASSERT_TRUE(parsed);
        metadata_ = std::move(*parsed);
        bytes_ = read_file(temp_ / engine::CONTEXT_MODEL_FILE);
    }

    TempDir temp_;
    // Optional because it can be filled only in SetUp. It is kept since load_models has to be
    // given the bound runtime.
    std::optional<onnx::identity::ExactRuntime> runtime_;
    metadata::Metadata metadata_;
    std::vector<uint8_t> bytes_;
};

} // namespace

TEST_F(RealContext, TheStandInDecodesEachTokenFromItsOwnRow) {
    auto model = context::ContextModel::prepare(bytes_, metadata_);
    ASSERT_TRUE(model) << failure_of(model);
    EXPECT_EQ(model->max_tokens, 256u);
    EXPECT_EQ(model->vocabulary, tokens::build_vocabulary(metadata_.classes));

    // Two systems of notes and rests of the stand-in's classes.
    PageSystems page;
    // The systems have 4 and 3 tokens, and each system's window takes in the other, so there are
    // two runs of 7 tokens that differ only in which system is decoded.
    page.add(3, {"note_quarter", "rest_eighth", "note_half"}).add(2, {"rest_quarter", "note_half"});
    const auto real = context::decode_page(*model, page.systems(), StopFlag::make());
    ASSERT_TRUE(real) << failure_of(real);

    // The fake gets the class list of the real model's metadata, so that both use the same
    // vocabulary and head width. Its rows then say what the real model should have answered.
    FakeContext fake(metadata_.classes, 256);
    const auto played = context::decode_page(fake.model, page.systems(), StopFlag::make());
    ASSERT_TRUE(played) << failure_of(played);
    EXPECT_EQ(fake.runs, 2);
    // The real model's heads and the test's rows agree within float rounding.
    ASSERT_EQ(real->tokens.size(), 5u);
    ASSERT_EQ(played->tokens.size(), 5u);
    for (const auto& [rank, reading] : real->tokens) {
        SCOPED_TRACE(rank);
        // Both results have five tokens, and a rank that only one of them knew would make at()
        // throw. Choices have to be equal, while probabilities may differ by float rounding.
        const TokenReading& expected = played->tokens.at(rank);
        EXPECT_EQ(reading.category, expected.category);
        EXPECT_EQ(reading.base_ticks, expected.base_ticks);
        EXPECT_EQ(reading.voice, expected.voice);
        EXPECT_EQ(reading.dots, expected.dots);
        EXPECT_EQ(reading.onset_ticks, expected.onset_ticks);
        EXPECT_NEAR(reading.class_confidence, expected.class_confidence, 1e-6f);
        EXPECT_NEAR(reading.chord_probability, expected.chord_probability, 1e-6f);
        EXPECT_NEAR(reading.tie_probability, expected.tie_probability, 1e-6f);
        EXPECT_NEAR(reading.tuplet_probability, expected.tuplet_probability, 1e-6f);
    }
    // Each token's own class: a quarter, an eighth rest, a half, a quarter rest, a half.
    const std::pair<uint32_t, uint32_t> values[] = {
        {0, 480}, {1, 240}, {0, 960}, {1, 480}, {0, 960}};
    for (uint64_t rank = 0; rank < 5; ++rank) {
        EXPECT_EQ(real->tokens.at(rank).category, values[rank].first) << rank;
        EXPECT_EQ(real->tokens.at(rank).base_ticks, values[rank].second) << rank;
        // voice_p (0.1, 0.7, 0.1, 0.1) x 10 chooses voice 2.
        EXPECT_EQ(real->tokens.at(rank).voice, 2) << rank;
    }
    ASSERT_EQ(real->measures.size(), 2u);
    for (const auto& [key, reading] : real->measures) {
        EXPECT_EQ(reading.clef, (model::Clef{model::ClefSign::G, 2, 0}));
        EXPECT_EQ(reading.key, int8_t{0});
        EXPECT_EQ(reading.time, (model::TimeSignature{4, 4}));
        EXPECT_NEAR(reading.time_confidence, played->measures.at(key).time_confidence, 1e-6f);
    }
}

TEST_F(RealContext, PrepareRefusesBytesThatAreNoModelAndMetadataItCannotUse) {
    const std::string garbage = "not a model";
    const std::vector<uint8_t> bytes(garbage.begin(), garbage.end());
    auto options = onnx::identity::session_options(2);
    ASSERT_TRUE(options);
    // Opens the same bytes directly to learn the runtime's own refusal. Comparing with that text
    // instead of a fixed one keeps the test independent of how the runtime words it.
    const auto runtime_refusal = onnx::session_from_memory(*options, bytes);
    ASSERT_FALSE(runtime_refusal);
    EXPECT_EQ(context::ContextModel::prepare(bytes, metadata_).error(),
              LumerraError::failed(runtime_refusal.error()));

    struct Case {
        const char* what;
        std::function<void(metadata::Metadata&)> change;
        std::string failure;
    };
    const Case cases[] = {
        {"maxTokens 0", [](metadata::Metadata& m) { m.max_tokens = 0; },
         "invalid Lumerra metadata: \"maxTokens\" is 0"},
        {"no classes", [](metadata::Metadata& m) { m.classes.clear(); },
         "invalid Lumerra metadata: \"classes\" does not list \"measure\""},
        {"no measure", [](metadata::Metadata& m) { m.classes.erase(m.classes.begin()); },
         "invalid Lumerra metadata: \"classes\" does not list \"measure\""},
    };
    for (const Case& c : cases) {
        // Works on a copy, so that a change made for one case does not reach the next one or the
        // part after the loop.
        metadata::Metadata changed = metadata_;
        c.change(changed);
        EXPECT_EQ(context::ContextModel::prepare(bytes_, changed).error(),
                  LumerraError::failed(c.failure))
            << c.what;
    }
    // Loading the models refuses such metadata the same way.
    std::vector<uint8_t> json = read_file(temp_ / engine::METADATA_FILE);
    std::string text(json.begin(), json.end());
    // The text has to match the written file to the character. Its 16 characters are the ones
    // replaced below, and the check before that keeps replace() from being called with npos, which
    // would throw.
    const size_t at = text.find("\"maxTokens\": 256");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 16, "\"maxTokens\": 0");
    model_core::testing::write_file(temp_ / engine::METADATA_FILE, text);
    // The pins are worked out from the directory only now, after the file was changed, so the
    // refusal is about the value 0.
    EXPECT_EQ(failure_of(engine::load_models(*runtime_, temp_.path(), pins_of(temp_.path()))),
              "invalid Lumerra metadata: \"maxTokens\" is 0");
}

} // namespace context_decoding_test
