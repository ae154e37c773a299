#include "omr_core/engine/lumerra/detect/symbol_detection.hpp"
#include "omr_core/engine/lumerra/engine/models.hpp"

#include "page_core/normalize/page_records.hpp"

#include "model_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace detection_runtime_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using page_core::PageImage;
using page_core::StopFlag;

namespace {

struct Cell {
    uint32_t row;
    uint32_t column;
};

// Far enough apart that no block touches another's neighbourhood; listed in cell order.
constexpr Cell BLOCKS[] = {{3, 5}, {10, 100}, {40, 20}, {90, 127}};

// A white page with a black square of `side` pixels on each block's cell of a `side` grid.
PageImage blocks_page(uint32_t width, uint32_t height, uint32_t side) {
    std::vector<uint8_t> grey(size_t{width} * height, 255);
    for (const Cell& cell : BLOCKS) {
        for (uint32_t y = cell.row * side; y < (cell.row + 1) * side; ++y) {
            for (uint32_t x = cell.column * side; x < (cell.column + 1) * side; ++x) {
                grey[size_t{y} * width + x] = 0;
            }
        }
    }
    return PageImage::make({}, std::move(grey), width, height);
}

// The stand-in models, loaded through the real runtime.
class RealDetector : public ::testing::Test {
protected:
    void SetUp() override {
        const auto runtime = bind_runtime();
        ASSERT_TRUE(write_standins(temp_.path()));
        auto models = engine::load_models(runtime, temp_.path(), pins_of(temp_.path()));
        ASSERT_TRUE(models) << models.error().message();
        models_.emplace(std::move(*models));
    }

    std::vector<Detection> detect(const PageImage& page, uint32_t target) {
        auto sessions = models_->lock_detector();
        EXPECT_TRUE(sessions);
        auto detections =
            detect::detect_symbols(**sessions, page, target, models_->metadata(), StopFlag::make());
        EXPECT_TRUE(detections) << detections.error().message();
        return detections ? *detections : std::vector<Detection>{};
    }

    // Every block found once, in the order given, boxed within half a pixel of its square.
    static void expect_blocks(const std::vector<Detection>& detections, float side) {
        ASSERT_EQ(detections.size(), std::size(BLOCKS));
        for (size_t i = 0; i < detections.size(); ++i) {
            const Detection& d = detections[i];
            const Cell& cell = BLOCKS[i];
            EXPECT_EQ(d.class_name, "note_quarter") << i;
            EXPECT_NEAR(d.x1, cell.column * side, 0.5f) << i;
            EXPECT_NEAR(d.x2, (cell.column + 1) * side, 0.5f) << i;
            EXPECT_NEAR(d.y1, cell.row * side, 0.5f) << i;
            EXPECT_NEAR(d.y2, (cell.row + 1) * side, 0.5f) << i;
            EXPECT_GT(d.score, 0.99f) << i;
            // The stand-in verifier's attribute row: no dots, stem up, voice 1, position -3.
            EXPECT_EQ(d.dots, 0);
            EXPECT_GT(d.stem_dist[1], 0.99f);
            ASSERT_TRUE(d.voice_slot);
            EXPECT_EQ(d.voice_slot->slot, 1);
            ASSERT_TRUE(d.staff_position);
            EXPECT_EQ(d.staff_position->position, -3);
        }
    }

    TempDir temp_;
    std::optional<engine::LumerraModels> models_;
};

} // namespace

TEST_F(RealDetector, FindsDarkCellsAtTheirBoxes) {
    const std::vector<Detection> detections = detect(blocks_page(1024, 768, 8), 1024);
    // Equal scores keep the peaks' order, which is cell order for equal objectness.
    expect_blocks(detections, 8.0f);
    for (size_t i = 0; i < detections.size(); ++i) {
        EXPECT_EQ(detections[i].peak_rank, i);
    }
}

TEST_F(RealDetector, GivesBoxesInPagePixelsWhenThePageIsShrunk) {
    // Target 1024 halves the page: the 16-pixel squares become single cells. The resampled
    // squares differ slightly in darkness, so they come in any order.
    std::vector<Detection> detections = detect(blocks_page(2048, 1536, 16), 1024);
    std::sort(detections.begin(), detections.end(), [](const Detection& a, const Detection& b) {
        return std::pair(a.y1, a.x1) < std::pair(b.y1, b.x1);
    });
    expect_blocks(detections, 16.0f);
}

TEST_F(RealDetector, HandsThePeaksRowsAndColumnsToTheVerifier) {
    const std::vector<Peak> peaks{{0, 0.9f}, {7 * 40 + 39, 0.8f}, {3 * 40 + 5, 0.7f}};
    auto rows = detect::peak_coordinates(peaks, 40, detect::Axis::Row);
    auto columns = detect::peak_coordinates(peaks, 40, detect::Axis::Column);
    ASSERT_TRUE(rows && columns);
    auto sessions = models_->lock_detector();
    ASSERT_TRUE(sessions);
    const std::vector<onnx::NamedValue> inputs{{"f", f32_tensor({1, 2, 1, 1}, {0.0f, 1.0f})},
                                               {"reg", f32_tensor({1, 1, 1, 1}, {0.0f})},
                                               {"cy", *rows},
                                               {"cx", *columns}};
    const auto outputs = (*sessions)->verifier->run(inputs);
    ASSERT_TRUE(outputs) << outputs.error();
    const auto seen = [&](std::string_view name) {
        const auto view = detect::read_output(*outputs, name);
        EXPECT_TRUE(view);
        return view ? std::vector<float>(view->data.begin(), view->data.end())
                    : std::vector<float>{};
    };
    EXPECT_EQ(seen("cy_seen"), (std::vector<float>{0, 7, 3}));
    EXPECT_EQ(seen("cx_seen"), (std::vector<float>{0, 39, 5}));
}

} // namespace detection_runtime_test
