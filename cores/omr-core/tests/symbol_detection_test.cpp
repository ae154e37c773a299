/*
 * Checks the symbol detector step by step: sizing and padding the page, picking peaks from the
 * trunk's objectness map, decoding the verifier's rows into boxes, scores and attributes, and
 * dropping overlaps. Scripted sessions stand in for the two models, so each test sets the numbers
 * the models answer with and works out the result by hand. The fixture records what the sessions
 * were given and how often they ran, which lets a test prove that a model was not reached.
 * Verifier rows are matched to peaks by position, strongest peak first, so a test must list its
 * rows in that order.
 */
#include "omr_core/engine/lumerra/detect/symbol_detection.hpp"
#include "omr_core/engine/lumerra/metadata/metadata.hpp"

#include "page_core/normalize/page_records.hpp"

#include "model_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace symbol_detection_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::detect;
using namespace omr_core::lumerra::testing;
using omr_core::lumerra::metadata::Attribute;
using omr_core::lumerra::metadata::Metadata;
using page_core::PageImage;
using page_core::StopFlag;

namespace {

constexpr float QUIET = -10.0f; // an objectness logit far below any peak

// Four classes; attributes at offsets 0 (dots, 5 entries), 5 (grace), 8 (stem_dir),
// 12 (voice_slot, 6 entries) and 18 (staff_position): an "attr" row of 24 logits.
Metadata test_metadata(uint64_t k_infer = 64) {
    Metadata metadata;
    metadata.max_tokens = 64;
    // The order matters: choosing(0) means note_quarter, choosing(1) clef_G2 and choosing(2)
    // rest_quarter throughout the tests. Four classes also make a cls row five logits wide, the
    // last one standing for no symbol.
    metadata.classes = {"note_quarter", "clef_G2", "rest_quarter", "measure"};
    // Each entry gives a name, an offset, a size and its vocabulary. The staff positions mix a
    // signed number, a plain number and the non-number "x" on purpose, since the tests check both
    // a position that is read and one that is not.
    metadata.attrs = {
        {"dots", 0, 5, {"0", "1", "2", "3", "4"}},
        {"grace", 5, 3, {"none", "acciaccatura", "appoggiatura"}},
        {"stem_dir", 8, 4, {"none", "down", "up", "both"}},
        {"voice_slot", 12, 6, {"0", "1", "2", "3", "4", "5"}},
        {"staff_position", 18, 6, {"-4", "x", "+3", "5", "6", "7"}},
    };
    // The 8 is the side of a map cell in resized pixels, on which the expected boxes rest: at
    // scale 0.5 a cell covers 8 / 0.5 = 16 page pixels. The second value caps the number of peaks,
    // and 0 lets none through.
    metadata.detectors.two_m = {8, k_infer};
    return metadata;
}
// The end of the last attribute, 18 + 6. It has to follow the offsets and sizes in test_metadata,
// because a verifier attr output of another width is refused.
constexpr uint64_t ATTR_WIDTH = 24;

PageImage page_of(uint32_t width, uint32_t height, uint8_t grey) {
    return PageImage::make({}, std::vector<uint8_t>(size_t{width} * height, grey), width, height);
}

// One verifier row per peak.
struct VerifierRow {
    std::vector<float> cls; // C + 1 logits
    std::array<float, 4> refine{0, 0, 0, 0};
    std::array<float, 4> r{0, 0, 0.5f, 0.5f}; // a box of one cell on the peak's cell
    std::vector<float> attr = std::vector<float>(ATTR_WIDTH, 0.0f);
};

// cls logits that choose `index` of `classes` (plus the no-symbol logit) almost surely.
std::vector<float> choosing(size_t index, size_t classes = 4) {
    // With 20 against -20, each other entry weighs e^-40, about 4e-18, next to the chosen one. The
    // softmax is therefore 1 in float32, and a detection's score comes down to the objectness of
    // its peak.
    std::vector<float> logits(classes + 1, -20.0f);
    logits[index] = 20.0f;
    return logits;
}

std::vector<onnx::NamedValue> verifier_outputs(const std::vector<VerifierRow>& rows,
                                               uint64_t attr_width = ATTR_WIDTH) {
    // The rows are laid end to end in one batch of K rows. The output order cls, refine, r, attr
    // is relied on by tests that replace or erase an output by its index.
    const auto k = static_cast<int64_t>(rows.size());
    std::vector<float> cls, refine, r, attr;
    // Without rows there is nothing to measure, so the width falls back to 5, the four test
    // classes and the no-symbol logit.
    int64_t cls_width = rows.empty() ? 5 : static_cast<int64_t>(rows[0].cls.size());
    for (const VerifierRow& row : rows) {
        cls.insert(cls.end(), row.cls.begin(), row.cls.end());
        refine.insert(refine.end(), row.refine.begin(), row.refine.end());
        r.insert(r.end(), row.r.begin(), row.r.end());
        attr.insert(attr.end(), row.attr.begin(), row.attr.end());
    }
    return {{"cls", f32_tensor({1, k, cls_width}, cls)},
            {"refine", f32_tensor({1, k, 4}, refine)},
            {"r", f32_tensor({1, k, 4}, r)},
            {"attr", f32_tensor({1, k, static_cast<int64_t>(attr_width)}, attr)}};
}

// Logits whose softmax is `probabilities`.
std::vector<float> logits_of(std::initializer_list<float> probabilities) {
    std::vector<float> logits;
    for (const float p : probabilities) {
        // Softmax undoes the logarithm: e^ln(p) / sum = p as long as the probabilities add up to
        // 1. A probability of 0 becomes minus infinity, which softmax turns back into 0.
        logits.push_back(std::log(p));
    }
    return logits;
}

// Overwrites part of an attribute row from `offset` on. Nothing checks the range, so offset plus
// the number of logits must stay within the row.
void place(std::vector<float>& row, size_t offset, const std::vector<float>& logits) {
    std::copy(logits.begin(), logits.end(), row.begin() + static_cast<ptrdiff_t>(offset));
}

// A success gives a text that no expected message equals, so a comparison with the expected
// failure also fails when there was no failure, and says so.
std::string failure_text(const std::expected<std::vector<Detection>, LumerraError>& result) {
    return result ? std::string("(no failure)") : result.error().message();
}

// Runtime-backed tensors for the scripted models: the runtime is bound once per test.
class FakeDetector : public ::testing::Test {
protected:
    // Tensors can be made only after this, which is why tests that build any use this fixture,
    // while those on plain numbers, such as FindPeaks and SuppressOverlaps, use TEST.
    void SetUp() override { bind_runtime(); }

    // A trunk that answers with this objectness map (and small "f" and "reg" maps).
    std::unique_ptr<ScriptedSession> trunk(uint64_t height, uint64_t width,
                                           std::vector<float> obj) {
        // The lambda writes into the fixture through `this`, so a session must not outlive its
        // test. The map is captured by value and can be served again on every run.
        return std::make_unique<ScriptedSession>(
            [this, height, width, obj](std::span<const onnx::NamedValue> inputs)
                -> std::expected<std::vector<onnx::NamedValue>, std::string> {
                image_ = inputs[0].second;
                // The outputs are kept in the fixture as well as returned, so that a test can
                // compare the very values handed to the verifier with those the trunk gave.
                trunk_outputs_ = {{"obj", f32_tensor({1, 1, static_cast<int64_t>(height),
                                                      static_cast<int64_t>(width)},
                                                     obj)},
                                  {"f", f32_tensor({1, 1}, {0.25f})},
                                  {"reg", f32_tensor({1, 1}, {0.5f})}};
                return trunk_outputs_;
            },
            trunk_runs_);
    }

    // A verifier that answers with these rows whatever it is asked, and keeps its inputs for
    // inspection. The number of rows should equal the number of peaks the trunk's map yields,
    // since the output shapes are checked against it.
    std::unique_ptr<ScriptedSession> verifier(std::vector<VerifierRow> rows) {
        return std::make_unique<ScriptedSession>(
            [this, rows](std::span<const onnx::NamedValue> inputs)
                -> std::expected<std::vector<onnx::NamedValue>, std::string> {
                verifier_inputs_.assign(inputs.begin(), inputs.end());
                return verifier_outputs(rows);
            },
            verifier_runs_);
    }

    std::optional<onnx::Value> image_;
    std::vector<onnx::NamedValue> trunk_outputs_;
    std::vector<onnx::NamedValue> verifier_inputs_;
    int trunk_runs_ = 0;
    int verifier_runs_ = 0;
};

} // namespace

TEST(InputSize, FitsTheLongerSideAndKeepsEachSideAtLeast32) {
    struct Case {
        uint32_t width, height, target;
        uint32_t new_width, new_height;
    };
    // The scale is target / longer side, and it enlarges as well as shrinks: 1 x 1 at 2048 becomes
    // 2048 x 2048. For 700 x 10 at 640 the short side comes to 9.14 and is raised to 32, so the
    // proportions are given up there.
    const Case cases[] = {
        {1000, 3000, 2048, 683, 2048}, // 682.67 rounds up
        {3000, 1000, 2048, 2048, 683},
        {100, 40, 64, 64, 32}, // 25.6 rounds to 26, raised to 32
        {1, 1, 2048, 2048, 2048},
        {700, 10, 640, 640, 32},
        {64, 48, 64, 64, 48}, // the size stays
        {0, 0, 64, 32, 32},   // no side: not a number, so 32
    };
    for (const Case& c : cases) {
        const InputSize size = input_size(c.width, c.height, c.target);
        EXPECT_EQ(size.width, c.new_width) << c.width << "x" << c.height;
        EXPECT_EQ(size.height, c.new_height) << c.width << "x" << c.height;
    }
    // The scale stays the exact ratio and is not worked out again from the rounded sides; 683 /
    // 1000 would differ slightly from 2048 / 3000.
    EXPECT_EQ(input_size(1000, 3000, 2048).scale, 2048.0f / 3000.0f);
}

TEST_F(FakeDetector, ResizesAndPadsThePageWithWhiteToMultiplesOf32) {
    // A single quiet cell yields no peak, so the run ends after the trunk and the test can look at
    // the page tensor alone.
    DetectorSessions sessions(trunk(1, 1, {QUIET}), verifier({}));
    const auto detections =
        detect_symbols(sessions, page_of(1000, 3000, 0), 2048, test_metadata(), StopFlag::make());
    ASSERT_TRUE(detections) << failure_text(detections);
    EXPECT_TRUE(detections->empty());
    EXPECT_EQ(trunk_runs_, 1);
    EXPECT_EQ(verifier_runs_, 0);
    ASSERT_TRUE(image_);
    const auto view = onnx::extract_f32(*image_);
    ASSERT_TRUE(view);
    // The width 683 is padded to the next multiple of 32, 22 * 32 = 704; the height 2048 is
    // already 64 * 32 and gets no padding.
    EXPECT_EQ(view->shape, (std::vector<int64_t>{1, 1, 2048, 704}));
    // A black page: the resized 683 columns are 0, the padding 683..703 is white.
    for (const size_t row : {size_t{0}, size_t{1000}, size_t{2047}}) {
        // The tensor is row by row, so a row starts at its number times the padded width 704, not
        // the resized width 683.
        const float* line = view->data.data() + row * 704;
        EXPECT_EQ(line[0], 0.0f);
        EXPECT_EQ(line[682], 0.0f);
        for (size_t column = 683; column < 704; ++column) {
            ASSERT_EQ(line[column], 1.0f) << row << "," << column;
        }
    }
}

TEST_F(FakeDetector, TakesThePixelsUnchangedWhenTheSizeStaysAndPadsBelow) {
    std::vector<uint8_t> grey(64 * 40);
    for (size_t i = 0; i < grey.size(); ++i) {
        // 37 shares no factor with 256, so the greys run through all 256 values before repeating.
        // Neighbouring pixels differ, and a shifted or blended page would not pass the exact
        // comparison below.
        grey[i] = static_cast<uint8_t>(i * 37 % 256);
    }
    const auto tensor = page_tensor(PageImage::make({}, grey, 64, 40), 64);
    ASSERT_TRUE(tensor) << tensor.error().message();
    EXPECT_EQ(tensor->padded_width, 64u);
    EXPECT_EQ(tensor->padded_height, 64u);
    const std::vector<float> values = values_of(tensor->image);
    ASSERT_EQ(values.size(), 64u * 64u);
    for (size_t i = 0; i < grey.size(); ++i) {
        // Compared without tolerance: at scale 1 the pixels must reach the tensor as grey / 255,
        // with no resampling in between.
        ASSERT_EQ(values[i], static_cast<float>(grey[i]) / 255.0f) << i;
    }
    // The page has 40 rows and the tensor 64, so all values from index 64 * 40 = 2560 on are
    // padding and must be white.
    for (size_t i = grey.size(); i < values.size(); ++i) {
        ASSERT_EQ(values[i], 1.0f) << i;
    }

    const auto tiny = page_tensor(page_of(100, 40, 255), 64);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->size, (InputSize{0.64f, 64, 32}));
}

TEST_F(FakeDetector, RefusesAPageThatDoesNotHoldItsPixels) {
    DetectorSessions sessions(trunk(1, 1, {QUIET}), verifier({}));
    // Two ways for the size and the pixels to disagree: 4095 pixels for 64 x 64, and 4096 pixels
    // for a page with no width. Both must be refused before the trunk runs.
    PageImage short_page = page_of(64, 64, 255);
    short_page.pixels.pop_back();
    PageImage no_width = page_of(64, 64, 255);
    no_width.width = 0;
    for (const PageImage& page : {short_page, no_width}) {
        EXPECT_EQ(
            failure_text(detect_symbols(sessions, page, 64, test_metadata(), StopFlag::make())),
            "invalid grayscale page");
    }
    EXPECT_EQ(trunk_runs_, 0);
}

TEST(FindPeaks, KeepsLocalMaximaAboveTheFloorStrongestFirst) {
    // A 2 x 1 plateau gives two peaks, by cell.
    std::vector<float> plateau(4 * 5, QUIET);
    // An equal neighbour does not reject a cell, so both cells of the plateau stay. With equal
    // strength the lower cell comes first: 1 * 5 + 2 = 7 before 2 * 5 + 2 = 12.
    plateau[1 * 5 + 2] = 2.0f;
    plateau[2 * 5 + 2] = 2.0f;
    const auto two = find_peaks(plateau, 4, 5, 10);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].cell, 7u);
    EXPECT_EQ(two[1].cell, 12u);
    // The map holds logits, but a peak carries the sigmoid of its logit, here about 0.88.
    EXPECT_EQ(two[0].objectness, 1.0f / (1.0f + std::exp(-2.0f)));

    // A stronger neighbour, or one that is not a number, rejects a cell; edges and corners
    // count; the strongest come first and k cuts the list.
    std::vector<float> map(5 * 6, QUIET);
    // Neighbours are the cells around a cell, diagonals included, that lie on the map; a corner
    // has three of them and can still be a peak.
    map[0] = 1.0f;         // corner peak
    map[2] = 3.0f;         // peak
    map[3] = 2.0f;         // beside a greater one: none
    map[29] = 0.5f;        // corner peak
    map[2 * 6 + 1] = 4.0f; // beside a NaN: none
    map[3 * 6 + 1] = std::numeric_limits<float>::quiet_NaN();
    map[6 + 4] = std::numeric_limits<float>::infinity(); // not finite: none, and
    map[6 + 5] = 5.0f;                                   // beside +inf: none
    const auto peaks = find_peaks(map, 5, 6, 10);
    std::vector<uint64_t> cells;
    for (const Peak& peak : peaks) {
        cells.push_back(peak.cell);
    }
    // Ordered by strength, not by place: logit 3 at cell 2, 1 at cell 0 and 0.5 at cell 29.
    EXPECT_EQ(cells, (std::vector<uint64_t>{2, 0, 29}));
    EXPECT_EQ(find_peaks(map, 5, 6, 2).size(), 2u);
    EXPECT_TRUE(find_peaks(map, 5, 6, 0).empty());
}

TEST(FindPeaks, TheFloorIsLnOneThirtyNinthItself) {
    // ln(1/39), about -3.66, is the logit whose sigmoid is 1/40 = 0.025. A cell exactly on the
    // floor is no peak; the next float above it is one.
    const auto floor = static_cast<float>(std::log(1.0 / 39.0));
    std::vector<float> map{floor, QUIET, QUIET, QUIET};
    EXPECT_TRUE(find_peaks(map, 2, 2, 4).empty());
    map[0] = std::nextafter(floor, 0.0f);
    const auto peaks = find_peaks(map, 2, 2, 4);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].cell, 0u);
}

TEST_F(FakeDetector, FindsBoxesClassesAndScoresThroughBothModels) {
    // An 8 x 8 grid over a 64 x 64 page at target 32: scale 0.5, so a cell is 16 page pixels.
    std::vector<float> obj(64, QUIET);
    obj[2 * 8 + 3] = 3.0f;                      // row 2, column 3
    obj[5 * 8 + 6] = 5.0f;                      // row 5, column 6: stronger, so peak 0
    VerifierRow strongest{choosing(1)};         // clef_G2
    VerifierRow second{choosing(0)};            // note_quarter
    // The peak's cell centre is at column 3.5, row 2.5. Shifted it lies at 3.75 and 2.0, which is
    // 60 and 32 in page pixels of 16 a cell; half a cell to either side gives x 52 to 68 and y 24
    // to 40.
    second.refine = {0.25f, -0.5f, 0.0f, 0.0f}; // shifted a quarter cell right, half a cell up
    // The row for the clef comes first because its peak is the stronger one, although its cell
    // comes later in the map.
    DetectorSessions sessions(trunk(8, 8, obj), verifier({strongest, second}));
    const Metadata metadata = test_metadata(); // the detections view its class names
    const auto detections =
        detect_symbols(sessions, page_of(64, 64, 255), 32, metadata, StopFlag::make());
    ASSERT_TRUE(detections) << failure_text(detections);

    ASSERT_EQ(verifier_inputs_.size(), 4u);
    EXPECT_EQ(verifier_inputs_[0].first, "f");
    EXPECT_EQ(verifier_inputs_[1].first, "reg");
    EXPECT_EQ(verifier_inputs_[2].first, "cy");
    EXPECT_EQ(verifier_inputs_[3].first, "cx");
    // The trunk's own maps go back in, not copies.
    EXPECT_EQ(verifier_inputs_[0].second, trunk_outputs_[1].second);
    EXPECT_EQ(verifier_inputs_[1].second, trunk_outputs_[2].second);

    ASSERT_EQ(detections->size(), 2u);
    const Detection& clef = (*detections)[0];
    EXPECT_EQ(clef.class_name, "clef_G2");
    EXPECT_EQ(clef.peak_rank, 0u);
    // The class probability is 1 here, so the score is just the sigmoid of the peak's logit 5,
    // about 0.993.
    EXPECT_FLOAT_EQ(clef.score, 1.0f / (1.0f + std::exp(-5.0f)));
    // Row 5, column 6 without a shift: x runs from 6 * 16 = 96 to 112 and y from 5 * 16 = 80 to
    // 96.
    EXPECT_EQ(clef.x1, 96.0f);
    EXPECT_EQ(clef.y1, 80.0f);
    EXPECT_EQ(clef.x2, 112.0f);
    EXPECT_EQ(clef.y2, 96.0f);
    const Detection& note = (*detections)[1];
    EXPECT_EQ(note.class_name, "note_quarter");
    EXPECT_EQ(note.peak_rank, 1u);
    EXPECT_EQ(note.x1, 52.0f);
    EXPECT_EQ(note.y1, 24.0f);
    EXPECT_EQ(note.x2, 68.0f);
    EXPECT_EQ(note.y2, 40.0f);
}

TEST_F(FakeDetector, NoPeakMeansNoVerifierRun) {
    std::vector<float> obj(16, QUIET);
    obj[5] = 4.0f;
    // Two ways to have no peak: a map with one but a limit of 0, and a limit of 64 over a map that
    // is quiet throughout. Both must succeed with an empty list and not fail.
    for (const auto& [k_infer, map] :
         {std::pair{uint64_t{0}, obj}, std::pair{uint64_t{64}, std::vector<float>(16, QUIET)}}) {
        DetectorSessions sessions(trunk(4, 4, map), verifier({VerifierRow{choosing(0)}}));
        const auto detections = detect_symbols(sessions, page_of(32, 32, 255), 32,
                                               test_metadata(k_infer), StopFlag::make());
        ASSERT_TRUE(detections) << failure_text(detections);
        EXPECT_TRUE(detections->empty());
    }
    EXPECT_EQ(trunk_runs_, 2);
    EXPECT_EQ(verifier_runs_, 0);
}

TEST_F(FakeDetector, RefusesTrunkOutputsOfTheWrongForm) {
    using Outputs = std::vector<onnx::NamedValue>;
    // The first cell is a peak, so the run does not end early as a page without symbols and gets
    // as far as needing the trunk's other two maps.
    const auto map = [] { return f32_tensor({1, 1, 2, 2}, {4.0f, QUIET, QUIET, QUIET}); };
    const auto small = [] { return f32_tensor({1}, {0.0f}); };
    struct Case {
        std::function<Outputs()> outputs;
        std::string text;
    };
    // The cases with a wrong objectness shape leave out "f" and "reg" too, so they also pin the
    // order of the checks: the objectness map is judged before the others are missed.
    const Case cases[] = {
        {[&] {
             return Outputs{{"f", small()}, {"reg", small()}};
         },
         "Lumerra output obj is missing"},
        {[&] {
             return Outputs{{"obj", f32_tensor({1, 2, 2}, {4, 0, 0, 0})}};
         },
         "Lumerra objectness must have one image and one grey plane"},
        {[&] {
             return Outputs{{"obj", f32_tensor({1, 2, 1, 2}, {4, 0, 0, 0})}};
         },
         "Lumerra objectness must have one image and one grey plane"},
        {[&] {
             return Outputs{{"obj", map()}, {"reg", small()}};
         },
         "Lumerra feature map is missing"},
        {[&] {
             return Outputs{{"obj", map()}, {"f", small()}};
         },
         "Lumerra box map is missing"},
    };
    for (const Case& c : cases) {
        int runs = 0;
        DetectorSessions sessions(
            std::make_unique<ScriptedSession>(
                [&c](std::span<const onnx::NamedValue>) -> std::expected<Outputs, std::string> {
                    return c.outputs();
                },
                runs),
            verifier({}));
        EXPECT_EQ(failure_text(detect_symbols(sessions, page_of(16, 16, 255), 16, test_metadata(),
                                              StopFlag::make())),
                  c.text);
    }
    EXPECT_EQ(verifier_runs_, 0);

    // A model that fails passes the runtime's words on.
    int runs = 0;
    DetectorSessions failing(
        std::make_unique<ScriptedSession>(
            [](std::span<const onnx::NamedValue>) -> std::expected<Outputs, std::string> {
                // The session's text must come out as the whole message, with nothing put before
                // or after it.
                return std::unexpected("the runtime's own words");
            },
            runs),
        verifier({}));
    EXPECT_EQ(failure_text(detect_symbols(failing, page_of(16, 16, 255), 16, test_metadata(),
                                          StopFlag::make())),
              "the runtime's own words");
}

TEST_F(FakeDetector, StopsAtEachOfItsFourChecks) {
    std::vector<float> obj(16, QUIET);
    obj[5] = 4.0f;
    const StopFlag stop = StopFlag::make();

    // At the start: before the page is even looked at.
    stop.request();
    {
        DetectorSessions sessions(trunk(4, 4, obj), verifier({VerifierRow{choosing(0)}}));
        PageImage broken = page_of(32, 32, 255);
        // Without pixels this page would be refused as invalid. Getting Stopped instead shows that
        // the stop is checked before the page.
        broken.pixels.clear();
        EXPECT_EQ(detect_symbols(sessions, broken, 32, test_metadata(), stop).error(),
                  LumerraError{LumerraError::Stopped{}});
    }
    // Before the trunk runs.
    {
        DetectorSessions sessions(trunk(4, 4, obj), verifier({VerifierRow{choosing(0)}}));
        // Making the tensor takes no stop flag, so it succeeds while the stop is set. Calling
        // detect_in_tensor directly then reaches its own check, which detect_symbols would hide
        // behind the earlier one.
        auto tensor = page_tensor(page_of(32, 32, 255), 32);
        ASSERT_TRUE(tensor);
        EXPECT_EQ(detect_in_tensor(sessions, std::move(*tensor), test_metadata(), stop).error(),
                  LumerraError{LumerraError::Stopped{}});
    }
    EXPECT_EQ(trunk_runs_, 0);
    // A stop stays set until it is cleared, so each part that needs to get as far as a model has
    // to clear it first.
    stop.clear();

    // After the trunk ran, and after the verifier ran: a stop asked for during either run.
    const auto stopping = [&stop](std::unique_ptr<ScriptedSession> inner, int& runs) {
        // Shared ownership keeps the lambda below copyable; capturing the unique_ptr would make it
        // movable only.
        std::shared_ptr<ScriptedSession> shared = std::move(inner);
        return std::make_unique<ScriptedSession>(
            [shared, &stop](std::span<const onnx::NamedValue> inputs) {
                // The stop is asked for and the inner session still answers as usual, so the run
                // itself does not fail and Stopped can come only from the check that follows it.
                stop.request();
                return shared->run(inputs);
            },
            runs);
    };
    int outer_runs = 0;
    {
        DetectorSessions sessions(stopping(trunk(4, 4, obj), outer_runs),
                                  verifier({VerifierRow{choosing(0)}}));
        EXPECT_EQ(detect_symbols(sessions, page_of(32, 32, 255), 32, test_metadata(), stop).error(),
                  LumerraError{LumerraError::Stopped{}});
        EXPECT_EQ(verifier_runs_, 0);
    }
    stop.clear();
    {
        DetectorSessions sessions(trunk(4, 4, obj),
                                  stopping(verifier({VerifierRow{choosing(0)}}), outer_runs));
        EXPECT_EQ(detect_symbols(sessions, page_of(32, 32, 255), 32, test_metadata(), stop).error(),
                  LumerraError{LumerraError::Stopped{}});
        // The verifier did run once, so the stop was noticed after its answer and the finished
        // rows were thrown away.
        EXPECT_EQ(verifier_runs_, 1);
    }
    // One run of the wrapped trunk and one of the wrapped verifier; if either wrapper had been
    // skipped, its part would have tested nothing.
    EXPECT_EQ(outer_runs, 2);
}

TEST_F(FakeDetector, RefusesVerifierOutputsOfTheWrongShape) {
    std::vector<Peak> peaks;
    for (uint64_t i = 0; i < 12; ++i) {
        // Twelve peaks mean that each output must have K = 12 rows. Their cells 0, 2, up to 22
        // differ, so no two peaks share a place.
        peaks.push_back({i * 2, 0.9f});
    }
    const Metadata metadata = test_metadata();
    // cls one column short: [1, K, C] instead of [1, K, C + 1].
    auto outputs = verifier_outputs(std::vector<VerifierRow>(12, VerifierRow{choosing(0)}));
    outputs[0].second = f32_tensor({1, 12, 4}, std::vector<float>(48, 0.0f));
    EXPECT_EQ(failure_text(decode_detections(outputs, peaks, 24, 1.0f, metadata)),
              "unexpected Lumerra cls shape [1, 12, 4]");

    struct Case {
        size_t output;
        std::vector<int64_t> shape;
        std::string text;
    };
    const Case cases[] = {
        {1, {1, 11, 4}, "unexpected Lumerra refine shape [1, 11, 4]"},
        {2, {12, 4}, "unexpected Lumerra r shape [12, 4]"},
        {3, {1, 12, 23}, "unexpected Lumerra attr shape [1, 12, 23]"},
    };
    // Each case starts from correct outputs and spoils a single one, so the message must name that
    // output with the shape it was given.
    for (const Case& c : cases) {
        auto wrong = verifier_outputs(std::vector<VerifierRow>(12, VerifierRow{choosing(0)}));
        // The tensor needs as many values as its shape multiplies out to, for example 1 * 11 * 4 =
        // 44, so that the shape is its one difference.
        int64_t count = 1;
        for (const int64_t d : c.shape) {
            count *= d;
        }
        wrong[c.output].second = f32_tensor(c.shape, std::vector<float>(count, 0.0f));
        EXPECT_EQ(failure_text(decode_detections(wrong, peaks, 24, 1.0f, metadata)), c.text);
    }
    auto missing = verifier_outputs(std::vector<VerifierRow>(12, VerifierRow{choosing(0)}));
    // Index 3 is "attr", the last output that verifier_outputs lists.
    missing.erase(missing.begin() + 3);
    EXPECT_EQ(failure_text(decode_detections(missing, peaks, 24, 1.0f, metadata)),
              "Lumerra output attr is missing");
}

TEST_F(FakeDetector, DropsScoresOfAtMostFiveHundredthsAndBoxesThatAreNotBoxes) {
    // Nine classes and the no-symbol logit all equal: p = 0.1, so at objectness 0.5 the score
    // is exactly 0.05.
    Metadata metadata = test_metadata();
    // Nine classes need ten logits per row, which is why the rows below do not use choosing with
    // its default of four.
    metadata.classes = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    VerifierRow even{std::vector<float>(10, 0.0f)};
    VerifierRow flat = even;
    // Its score of 0.9 * 0.1 = 0.09 is above the limit, so the missing width is what drops this
    // row.
    flat.r[0] = -200.0f; // a box of no width
    VerifierRow nan_logits{std::vector<float>(10, std::numeric_limits<float>::quiet_NaN())};
    const auto outputs = verifier_outputs({even, even, flat, nan_logits});
    // The first two peaks sit on either side of the limit: 0.5 * 0.1 is 0.05 and goes, while the
    // next float above 0.5 just passes. The last two are strong enough that only their box or
    // their logits can drop them.
    const std::vector<Peak> peaks{{0, 0.5f}, {1, std::nextafter(0.5f, 1.0f)}, {2, 0.9f}, {3, 0.9f}};
    const auto detections = decode_detections(outputs, peaks, 8, 1.0f, metadata);
    ASSERT_TRUE(detections) << failure_text(detections);
    ASSERT_EQ(detections->size(), 1u);
    // The rank still counts the dropped peak before it, so it refers to the place in the peak
    // list, not in the result.
    EXPECT_EQ((*detections)[0].peak_rank, 1u);
    EXPECT_GT((*detections)[0].score, 0.05f);
}

TEST(SuppressOverlaps, DropsASameClassBoxOverlappingByMoreThanSevenTenths) {
    const auto box = [](std::string_view name, float bottom, float score) {
        Detection d;
        d.class_name = name;
        d.x1 = 0.0f;
        d.y1 = 0.0f;
        d.x2 = 10.0f;
        d.y2 = bottom;
        d.score = score;
        return d;
    };
    struct Case {
        const char* what;
        std::vector<Detection> in;
        size_t kept;
    };
    const Case cases[] = {
        // Inner box of height 7.1 inside 10 x 10: IoU 0.71.
        {"same class at 0.71", {box("note_quarter", 10, 0.9f), box("note_quarter", 7.1f, 0.8f)}, 1},
        // 70 / 100 is 0.7 as float32: kept.
        {"same class at 0.7", {box("note_quarter", 10, 0.9f), box("note_quarter", 7, 0.8f)}, 2},
        {"other classes", {box("note_quarter", 10, 0.9f), box("note_half", 10, 0.8f)}, 2},
    };
    // The list is changed in place, so each case works on a copy.
    for (const Case& c : cases) {
        std::vector<Detection> detections = c.in;
        suppress_overlaps(detections);
        EXPECT_EQ(detections.size(), c.kept) << c.what;
    }
    // The lower score goes, whatever the order it came in; equal scores keep their order.
    std::vector<Detection> reversed{box("x", 7.1f, 0.5f), box("x", 10, 0.9f), box("y", 1, 0.5f),
                                    box("z", 1, 0.5f)};
    // The weaker "x" came first but goes, since the 0.9 box is taken before it and they overlap by
    // 0.71. "y" and "z" have the same box and score; their differing classes keep both, in the
    // order given.
    suppress_overlaps(reversed);
    ASSERT_EQ(reversed.size(), 3u);
    EXPECT_EQ(reversed[0].y2, 10.0f);
    EXPECT_EQ(reversed[1].class_name, "y");
    EXPECT_EQ(reversed[2].class_name, "z");
}

TEST_F(FakeDetector, ReadsTheAttributesOfNotesAndRestsOnly) {
    std::vector<float> attr(ATTR_WIDTH, 0.0f);
    place(attr, 0, logits_of({0.25f, 0.45f, 0.146f, 0.15f, 0.004f}));      // dots "1" at 0.45
    place(attr, 5, logits_of({0.3f, 0.6f, 0.1f}));                         // grace "acciaccatura"
    place(attr, 8, logits_of({0.5f, 0.2f, 0.296f, 0.004f}));               // stem, entry 0 left out
    place(attr, 12, logits_of({0.1f, 0.3f, 0.2f, 0.1f, 0.2f, 0.1f}));      // voice slot "1"
    place(attr, 18, logits_of({0.2f, 0.16f, 0.16f, 0.16f, 0.16f, 0.16f})); // position "-4"
    VerifierRow note{choosing(0), {}, {0, 0, 0.5f, 0.5f}, attr};
    // The clef gets the same confident attribute row as the note, so any attribute showing up on
    // it would come from not looking at the class.
    VerifierRow clef{choosing(1), {}, {0, 0, 0.5f, 0.5f}, attr};
    VerifierRow rest{choosing(2), {}, {0, 0, 0.5f, 0.5f}, std::vector<float>(ATTR_WIDTH, 0.0f)};
    place(rest.attr, 0, logits_of({0.1f, 0.1f, 0.6f, 0.1f, 0.1f}));        // dots "2" at 0.6
    place(rest.attr, 18, logits_of({0.1f, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f})); // position "x"
    place(rest.attr, 5, logits_of({0.55f, 0.25f, 0.2f}));                  // grace "none"
    // Falling objectness keeps the results in the order note, clef, rest, which the indices below
    // rely on.
    const std::vector<Peak> peaks{{0, 0.99f}, {1, 0.98f}, {2, 0.97f}};
    const Metadata metadata = test_metadata();
    const auto detections =
        decode_detections(verifier_outputs({note, clef, rest}), peaks, 8, 1.0f, metadata);
    ASSERT_TRUE(detections) << failure_text(detections);
    ASSERT_EQ(detections->size(), 3u);

    const Detection& n = (*detections)[0];
    ASSERT_EQ(n.class_name, "note_quarter");
    EXPECT_EQ(n.dots, 0);                                  // not sure enough
    const float dots_sum = 0.25f + 0.45f + 0.146f + 0.15f; // 0.004 is floored away
    // The distribution is scaled to add up to 1 again after the small entry is gone, so 0.25
    // becomes 0.25 / 0.996. The tolerance covers the rounding in going through logarithm and
    // softmax.
    EXPECT_NEAR(n.dots_dist[0], 0.25f / dots_sum, 1e-6);
    EXPECT_NEAR(n.dots_dist[1], 0.45f / dots_sum, 1e-6);
    EXPECT_NEAR(n.dots_dist[2], 0.146f / dots_sum, 1e-6);
    EXPECT_NEAR(n.dots_dist[3], 0.15f / dots_sum, 1e-6);
    EXPECT_TRUE(n.grace);
    EXPECT_NEAR(n.grace_dist[0], 0.3f, 1e-6);
    EXPECT_NEAR(n.grace_dist[1], 0.6f, 1e-6);
    EXPECT_NEAR(n.grace_dist[2], 0.1f, 1e-6);
    // Entry 0, "none", is left out, so the array starts at "down". The 0.004 of "both" is floored
    // to 0, which leaves 0.2 + 0.296 = 0.496 to divide by.
    EXPECT_NEAR(n.stem_dist[0], 0.2f / 0.496f, 1e-6);
    EXPECT_NEAR(n.stem_dist[1], 0.296f / 0.496f, 1e-6);
    EXPECT_EQ(n.stem_dist[2], 0.0f);
    ASSERT_TRUE(n.voice_slot);
    EXPECT_EQ(n.voice_slot->slot, 1);
    // The confidence is the plain softmax value 0.3, while voice_dist below divides the same 0.3
    // by the 0.9 left without entry 0.
    EXPECT_NEAR(n.voice_slot->confidence, 0.3f, 1e-6);
    // Entries 4 and 5 share the fourth slot; entry 0 takes no part.
    EXPECT_NEAR(n.voice_dist[0], 0.3f / 0.9f, 1e-6);
    EXPECT_NEAR(n.voice_dist[1], 0.2f / 0.9f, 1e-6);
    EXPECT_NEAR(n.voice_dist[2], 0.1f / 0.9f, 1e-6);
    EXPECT_NEAR(n.voice_dist[3], 0.3f / 0.9f, 1e-6);
    ASSERT_TRUE(n.staff_position);
    // The position is the number written in the vocabulary, not the index: entry 0 wins with 0.2
    // against 0.16 and reads "-4".
    EXPECT_EQ(n.staff_position->position, -4);
    EXPECT_NEAR(n.staff_position->confidence, 0.2f, 1e-6);

    const Detection& c = (*detections)[1];
    ASSERT_EQ(c.class_name, "clef_G2");
    // Only the class, rank, box and score are copied over, so the comparison shows that every
    // attribute field of the clef still has its default.
    Detection bare;
    bare.class_name = c.class_name;
    bare.peak_rank = c.peak_rank;
    bare.x1 = c.x1;
    bare.y1 = c.y1;
    bare.x2 = c.x2;
    bare.y2 = c.y2;
    bare.score = c.score;
    EXPECT_EQ(c, bare);

    const Detection& r = (*detections)[2];
    ASSERT_EQ(r.class_name, "rest_quarter");
    EXPECT_EQ(r.dots, 2);
    EXPECT_FALSE(r.staff_position); // "x" is no number
    EXPECT_FALSE(r.grace);          // entry 0 chosen
}

// A note is a grace note when the two kinds of grace note together are at least as likely as
// a note of full value, though neither alone is.
TEST_F(FakeDetector, ReadsAGraceNoteFromBothKindsTogether) {
    struct Case {
        std::array<float, 3> grace; // none, acciaccatura, appoggiatura
        bool read;
    };
    // The second case is the telling one: "none" is the likeliest single entry at 0.4, yet 0.35 +
    // 0.25 = 0.6 outweighs it. The last case is a tie of 0.5 to 0.5, which counts as a grace note.
    const Case cases[] = {
        {{0.3f, 0.6f, 0.1f}, true},
        {{0.4f, 0.35f, 0.25f}, true},
        {{0.55f, 0.25f, 0.2f}, false},
        {{0.5f, 0.5f, 0.0f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grace[0]);
        std::vector<float> attr(ATTR_WIDTH, 0.0f);
        place(attr, 5, logits_of({c.grace[0], c.grace[1], c.grace[2]}));
        const std::vector<Peak> peaks{{0, 0.99f}};
        // The metadata is a temporary that is gone after this statement, and detections view its
        // class names, so class_name must not be read from this result.
        const auto detections = decode_detections(
            verifier_outputs({VerifierRow{choosing(0), {}, {0, 0, 0.5f, 0.5f}, attr}}), peaks, 8,
            1.0f, test_metadata());
        ASSERT_TRUE(detections) << failure_text(detections);
        ASSERT_EQ(detections->size(), 1u);
        EXPECT_EQ((*detections)[0].grace, c.read);
    }
}

TEST_F(FakeDetector, RefusesAnAttributeWhoseVocabularyIsShorterThanItsSize) {
    Metadata metadata = test_metadata();
    metadata.attrs[1].vocab.pop_back();
    EXPECT_EQ(attribute_row_length(metadata).error(),
              "Lumerra attribute grace names 2 of its 3 values");
    // The unchanged metadata gives 24, the end of the attribute that reaches furthest, 18 + 6.
    EXPECT_EQ(attribute_row_length(test_metadata()), ATTR_WIDTH);
    metadata = test_metadata();
    // Adding the size 5 to this offset would wrap round to 4, which looks as if it fits the row.
    // The end must therefore be checked for overflow and not merely compared.
    metadata.attrs[0].offset = UINT64_MAX;
    EXPECT_EQ(attribute_row_length(metadata).error(),
              "Lumerra attribute dots lies past the end of the attribute row");
    // Decoding must give the same refusal, so a bad offset ends in a message before any attribute
    // is read from the row.
    EXPECT_EQ(failure_text(decode_detections(verifier_outputs({VerifierRow{choosing(0)}}),
                                             std::vector<Peak>{{0, 0.9f}}, 8, 1.0f, metadata)),
              "Lumerra attribute dots lies past the end of the attribute row");
}

} // namespace symbol_detection_test
