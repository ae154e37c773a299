#include "omr_core/engine/lumerra/engine/models.hpp"
#include "omr_core/engine/lumerra/engine/read_page.hpp"
#include "omr_core/engine/lumerra/read/score_assembly.hpp"

#include "page_core/normalize/page_records.hpp"
#include "score_core/musicxml/reader.hpp"
#include "score_core/musicxml/writer.hpp"

#include "base_core/testing/musicxml_schema.hpp"
#include "model_support.hpp"
#include "reading_fixtures.hpp"
#include "standin_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace page_reading_runtime_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using page_core::StopFlag;

namespace {

// The stand-in models of a whole page, generated now and read through the real runtime.
class RealPage : public ::testing::Test {
protected:
    // The order matters: the model files must exist before pins_of and load_models are given their
    // directory. A fatal failure here makes the test framework skip the test body, so the tests
    // can dereference models_ without checking it.
    void SetUp() override {
        const auto runtime = bind_runtime();
        ASSERT_TRUE(write_standins(temp_.path(), true));
        auto models = engine::load_models(runtime, temp_.path(), pins_of(temp_.path()));
        ASSERT_TRUE(models) << models.error().message();
        models_.emplace(std::move(*models));
    }

    // Members are destroyed in reverse order, so the models declared below go away before the
    // directory they were loaded from. Keep this order.
    TempDir temp_;
    // Optional because the fixture object is constructed before SetUp has any models to put in it.
    std::optional<engine::LumerraModels> models_;
};

} // namespace

TEST_F(RealPage, ReadsFourQuarterNotesIntoAScoreThatSavesAsValidMusicXml) {
    const auto reading = engine::read_page(*models_, four_note_page(), 0, StopFlag::make());
    ASSERT_TRUE(reading) << reading.error().message();

    // One measure: four quarters in voice 1 at C4, F4, B4 and E5, the clef taken from the
    // context model (page note 2).
    EXPECT_EQ(reading->notes,
              PageNotes{model::PageNote::fixed(model::PageNote::Kind::OpeningClef)});
    EXPECT_EQ(reading->page_size, (PageSize{1024, 512}));
    ASSERT_EQ(reading->measures.size(), 1u);
    const ReadMeasure& measure = reading->measures[0];
    ASSERT_TRUE(measure.change);
    EXPECT_EQ(measure.change->clef_changes,
              (std::vector<model::ClefChange>{{1, model::Clef{model::ClefSign::G, 2, 0}}}));
    // Only the clef is reported as a change; the reading must not invent a key or time signature.
    EXPECT_FALSE(measure.change->key);
    EXPECT_FALSE(measure.change->time);
    const model::Pitch expected[] = {pitch('C', 4), pitch('F', 4), pitch('B', 4), pitch('E', 5)};
    ASSERT_EQ(measure.events.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const ReadEvent& e = measure.events[i];
        // Quarters last 480 units, so the four notes start at 0, 480, 960 and 1440, with no gap or
        // overlap.
        EXPECT_EQ(e.start, 480 * i) << i;
        EXPECT_EQ(e.duration, 480u) << i;
        EXPECT_EQ(e.voice, 1) << i;
        EXPECT_EQ(e.pitch, expected[i]) << i;
        EXPECT_FALSE(e.is_rest()) << i;
        EXPECT_GE(e.confidence, 0.6f) << i;
        ASSERT_TRUE(e.region) << i;
        // Region x is a fraction of the page width: pixels 200, 400, 600 and 800 of 1024 give
        // about 0.195, 0.391, 0.586 and 0.781.
        EXPECT_NEAR(e.region->x, (200.0f + 200.0f * static_cast<float>(i)) / 1024.0f, 1e-6f);
    }

    // The braces copy the reading into a one-page list, so the original stays usable. The name
    // given here becomes the part name, and 480 matches the length of a quarter in the reading.
    const read::BuiltScore built = read::build_score({*reading}, {"Music", 0.6f, 480});
    const model::Score& score = built.score;
    ASSERT_EQ(score.parts.size(), 1u);
    EXPECT_EQ(score.parts[0].id, "P1");
    EXPECT_EQ(score.parts[0].name, "Music");
    ASSERT_EQ(score.parts[0].bars.size(), 1u);
    const model::Measure& bar = score.parts[0].bars[0];
    EXPECT_EQ(bar.number_text, "1");
    ASSERT_EQ(bar.events.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Note ids count from 1 in event order, while i counts from 0.
        EXPECT_EQ(bar.events[i].stable_note_id, i + 1);
        ASSERT_TRUE(bar.events[i].note);
        EXPECT_EQ(bar.events[i].note->velocity, 80);
    }
    // The opening clef note of the reading turns into one notice, and page index 0 is shown as
    // page 1. It does not add to review_count, which stays at 0.
    ASSERT_EQ(score.notices.size(), 1u);
    EXPECT_EQ(score.notices[0].message,
              "Page 1: Check the inferred opening clef against the scan.");
    EXPECT_EQ(built.review_count, 0u);

    // The written file passes the MusicXML 3.1 schema and reads back with the same pitches.
    const std::string text = score_core::musicxml::write_partwise(score);
    // The validator is a separate program that takes a path, so the text has to be on disk for it.
    const std::filesystem::path file = temp_ / "read.musicxml";
    model_core::testing::write_file(file, text);
    // Without a schema the validation is skipped and the test carries on; with one, xmllint must
    // be at the given path. The network is switched off for the run, and a failure prints the
    // whole document.
    if (const auto schema = base_core::testing::musicxml_schema()) {
        EXPECT_TRUE(model_core::testing::run_program({"/usr/bin/xmllint", "--noout", "--nonet",
                                                      "--schema", schema->string(), file.string()}))
            << text;
    }
    // Reads the text in memory, not the file, so this round trip runs even when there was no
    // schema to validate against.
    const auto back = score_core::musicxml::read_partwise(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->parts.size(), 1u);
    ASSERT_EQ(back->parts[0].bars.size(), 1u);
    std::vector<model::Pitch> pitches;
    for (const model::Event& event : back->parts[0].bars[0].events) {
        ASSERT_TRUE(event.note);
        pitches.push_back(event.note->pitch);
    }
    // Comparing whole vectors also catches a lost or extra note, not just a changed pitch.
    EXPECT_EQ(pitches, std::vector<model::Pitch>(std::begin(expected), std::end(expected)));
}

TEST_F(RealPage, ReadsEverySystemOfATallerPage) {
    // Six staves, each its own system; the context model reads them three at a time.
    const auto reading =
        engine::read_page(*models_, staves_page(1200, 1600, 6), 3, StopFlag::make());
    ASSERT_TRUE(reading) << reading.error().message();
    // The page index passed in comes back unchanged.
    EXPECT_EQ(reading->page_index, 3u);
    // Six systems still give a single opening clef note, so it is reported per page and not per
    // system.
    EXPECT_EQ(reading->notes,
              PageNotes{model::PageNote::fixed(model::PageNote::Kind::OpeningClef)});
    // One measure per system. The loop below samples the first pitch and the last start, 3 * 480 =
    // 1440, to show that each was read in full.
    ASSERT_EQ(reading->measures.size(), 6u);
    for (const ReadMeasure& measure : reading->measures) {
        ASSERT_EQ(measure.events.size(), 4u);
        EXPECT_EQ(measure.events[0].pitch, pitch('C', 4));
        EXPECT_EQ(measure.events[3].start, 1440u);
    }
    // Only the page's first measure states the clef.
    EXPECT_TRUE(reading->measures[0].change);
    EXPECT_FALSE(reading->measures[1].change);
}

} // namespace page_reading_runtime_test
