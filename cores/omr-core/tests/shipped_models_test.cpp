// The recognition models the program ships, read through the real ONNX Runtime: a page made
// by the labelled-page generator (scripts/recognition) is read measure for measure against
// the score it was engraved from, and damaged copies of the files, wrong metadata and a cut
// page end in clear failures.
#include "omr_core/engine/lumerra/engine/model_files.hpp"
#include "omr_core/engine/lumerra/engine/models.hpp"
#include "omr_core/engine/lumerra/engine/read_page.hpp"

#include "page_core/normalize/intake.hpp"
#include "page_core/normalize/page_records.hpp"
#include "score_core/model/score.hpp"
#include "score_core/musicxml/reader.hpp"

#include "model_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace shipped_models_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using page_core::StopFlag;

namespace {

namespace fs = std::filesystem;

const fs::path SHIPPED = TAVRIN_SHIPPED_MODELS;
const fs::path DATA = fs::path(TAVRIN_OMR_TEST_DATA);

std::vector<uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One note as both sides state it: staff, start and length in ticks of 480 per quarter,
// letter, alteration and octave.
using NoteKey = std::tuple<uint8_t, uint32_t, uint32_t, uint8_t, int8_t, int8_t>;

std::vector<std::vector<NoteKey>> written_notes(const score_core::model::Score& score) {
    std::vector<std::vector<NoteKey>> bars;
    for (const auto& bar : score.parts.at(0).bars) {
        const uint32_t per_quarter = std::max<uint32_t>(bar.attributes.divisions, 1);
        std::vector<NoteKey> notes;
        for (const auto& e : bar.events) {
            if (e.note) {
                notes.emplace_back(e.staff, e.start * 480 / per_quarter,
                                   e.duration * 480 / per_quarter, e.note->pitch.step,
                                   e.note->pitch.alter, e.note->pitch.octave);
            }
        }
        std::ranges::sort(notes);
        bars.push_back(std::move(notes));
    }
    return bars;
}

std::vector<std::vector<NoteKey>> read_notes(const PageReading& reading) {
    std::vector<std::vector<NoteKey>> bars;
    for (const ReadMeasure& measure : reading.measures) {
        std::vector<NoteKey> notes;
        for (const ReadEvent& e : measure.events) {
            if (!e.is_rest()) {
                notes.emplace_back(e.staff_number, e.start, e.duration, e.pitch.step, e.pitch.alter,
                                   e.pitch.octave);
            }
        }
        std::ranges::sort(notes);
        bars.push_back(std::move(notes));
    }
    return bars;
}

// The page as the program takes it in: straightened, cropped and fitted to 2400 pixels.
std::expected<page_core::PageBatch, page_core::PageError> intake(std::span<const uint8_t> bytes) {
    return page_core::read_page_set(bytes, 2400, 420, 40, 60'000'000, StopFlag::make(), {});
}

class ShippedModels : public ::testing::Test {
protected:
    void SetUp() override { runtime_.emplace(bind_runtime()); }

    std::optional<model_core::onnx::identity::ExactRuntime> runtime_;
};

} // namespace

TEST_F(ShippedModels, TheBuiltInPinsAcceptEveryShippedFile) {
    const engine::ModelPins& pins = engine::built_in_pins();
    for (const engine::ModelFileSpec* spec :
         {&pins.context, &pins.metadata, &pins.trunk, &pins.verifier}) {
        ASSERT_GT(spec->bytes, 0u) << spec->file_name;
        const auto bytes = engine::read_model_file(SHIPPED, *spec);
        ASSERT_TRUE(bytes) << bytes.error().message();
        EXPECT_EQ(bytes->size(), spec->bytes);
    }
}

// The shipped detector does not yet read every note of a page right (see
// scripts/recognition/README.md for its scores on held-out pages): the page's measures must
// all be found, and most of its notes read with their staff, onset, length and pitch. The
// share below is a floor under what today's models reach on this page; raise it with them.
constexpr size_t SHIPPED_MODELS_MIN_CORRECT_PERCENT = 80;

TEST_F(ShippedModels, ReadAGeneratedPageMeasureForMeasure) {
    auto models = engine::load_models(*runtime_, SHIPPED);
    ASSERT_TRUE(models) << models.error().message();
    auto batch = intake(bytes_of(DATA / "generated-page.png"));
    ASSERT_TRUE(batch) << batch.error().message();
    ASSERT_EQ(batch->pages.size(), 1u);
    const auto reading = engine::read_page(*models, batch->pages[0], 0, StopFlag::make());
    ASSERT_TRUE(reading) << reading.error().message();

    const std::vector<uint8_t> source = bytes_of(DATA / "generated-page.musicxml");
    const auto score = score_core::musicxml::read_partwise(
        std::string_view(reinterpret_cast<const char*>(source.data()), source.size()));
    ASSERT_TRUE(score);
    const auto written = written_notes(*score);
    const auto read = read_notes(*reading);
    ASSERT_EQ(read.size(), written.size());
    size_t notes = 0;
    size_t notes_read = 0;
    size_t correct = 0;
    for (size_t m = 0; m < written.size(); ++m) {
        std::vector<NoteKey> both;
        std::ranges::set_intersection(written[m], read[m], std::back_inserter(both));
        notes += written[m].size();
        notes_read += read[m].size();
        correct += both.size();
    }
    EXPECT_GT(notes, 100u);
    EXPECT_GE(correct * 100, notes * SHIPPED_MODELS_MIN_CORRECT_PERCENT)
        << correct << " of " << notes << " written notes read right";
    EXPECT_GE(correct * 100, notes_read * SHIPPED_MODELS_MIN_CORRECT_PERCENT)
        << correct << " of " << notes_read << " read notes written so";
    // The page's opening signs: its clef, key and time as engraved.
    ASSERT_TRUE(reading->measures[0].change);
    const auto& change = *reading->measures[0].change;
    const auto& first = score->parts.at(0).bars.at(0).attributes;
    ASSERT_TRUE(change.time);
    EXPECT_EQ(change.time->beats, first.beats);
    EXPECT_EQ(change.time->beat_type, first.beat_type);
    EXPECT_EQ(change.key ? change.key->fifths : 0, first.key.fifths);
}

TEST_F(ShippedModels, DamagedCopiesAndWrongMetadataFailTheLoadCleanly) {
    struct Case {
        const char* name;
        const char* file;
        void (*damage)(std::vector<uint8_t>&);
        bool pin_damaged; // pin the damaged bytes, so that the content itself is judged
        std::string text;
    };
    const Case cases[] = {
        {"one byte of the trunk changed", engine::TRUNK_MODEL_FILE,
         [](std::vector<uint8_t>& b) { b[b.size() / 2] ^= 0x5a; }, false,
         "lumerra-2m-trunk.onnx does not match the pinned Lumerra export"},
        {"the verifier cut short", engine::VERIFIER_MODEL_FILE,
         [](std::vector<uint8_t>& b) { b.resize(b.size() / 3); }, false,
         "lumerra-2m-verifier.onnx does not match the pinned Lumerra export"},
        {"metadata without its detectors", engine::METADATA_FILE,
         [](std::vector<uint8_t>& b) {
             const std::string text = R"({"classes": ["measure"], "maxTokens": 8, "attrs": []})";
             b.assign(text.begin(), text.end());
         },
         true, "missing field `detectors`"},
        {"a trunk that is not a model", engine::TRUNK_MODEL_FILE,
         [](std::vector<uint8_t>& b) { b.assign(64, 0x41); }, true, ""},
    };
    for (const Case& c : cases) {
        TempDir temp;
        for (const char* name : {engine::CONTEXT_MODEL_FILE, engine::METADATA_FILE,
                                 engine::TRUNK_MODEL_FILE, engine::VERIFIER_MODEL_FILE}) {
            fs::copy_file(SHIPPED / name, temp.path() / name);
        }
        std::vector<uint8_t> bytes = bytes_of(temp.path() / c.file);
        c.damage(bytes);
        std::ofstream(temp.path() / c.file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const engine::ModelPins pins =
            c.pin_damaged ? pins_of(temp.path()) : engine::built_in_pins();
        const auto models = engine::load_models(*runtime_, temp.path(), pins);
        ASSERT_FALSE(models) << c.name;
        ASSERT_TRUE(std::holds_alternative<LumerraError::Failed>(models.error().value)) << c.name;
        EXPECT_NE(models.error().message().find(c.text), std::string::npos)
            << c.name << ": " << models.error().message();
        EXPECT_FALSE(models.error().message().empty()) << c.name;
    }
}

TEST_F(ShippedModels, ACutPageIsRefusedByIntake) {
    std::vector<uint8_t> bytes = bytes_of(DATA / "generated-page.png");
    ASSERT_GT(bytes.size(), 1000u);
    for (const size_t keep : {bytes.size() / 2, size_t{200}, size_t{16}}) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
        const auto batch = intake(cut);
        EXPECT_FALSE(batch && !batch->pages.empty()) << keep;
    }
}

} // namespace shipped_models_test
