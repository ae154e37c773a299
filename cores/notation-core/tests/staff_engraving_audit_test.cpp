/*
 * Lays out and engraves whole parts, then counts the places where drawn marks collide or slurs bow
 * too high. The tests share one path: bar spans and a part go through layout, engraving and the
 * fault count, and the resulting counts are added up over parts, widths or seeds. Stored scores
 * must show no fault of the counted kinds, while generated scores and a hand-built chord part
 * stress chosen ones. Totals of the cases looked at are checked too, since zero faults among zero
 * cases would prove nothing.
 */
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "notation_core/layout.hpp"
#include "notation_core/placement/engrave.hpp"
#include "staff_engraving_audit.hpp"

namespace staff_engraving_audit_test {

using namespace notation_core;
using namespace staff_engraving_audit;
using namespace staff_fixtures;

namespace {

// Staff space handed alike to layout, engraving and counting; the three must agree, as the fault
// limits are measured in spaces.
constexpr float S = 8.5f;
constexpr uint32_t GENERATED_SCORES = 300;

// The spans must describe the bars of this part, at 480 ticks to the quarter, because layout and
// engraving both read them side by side with it.
Counts count_part(std::span<const score_core::timeline::BarSpan> spans, const Part& part,
                  float width) {
    const auto systems = layout::layout_systems(spans, 480, &part, width, S);
    const auto e =
        placement::engrave(spans, 480, &part, systems, S, layout::view_staff_count(&part));
    return count_faults(e, systems, S);
}

// The project's own test scores: the score core's corpus and the other MusicXML fixtures.
std::vector<std::filesystem::path> project_scores() {
    auto files = corpus_files();
    // The corpus lies in cores/score-core/tests/data/musicxml/corpus.
    const auto cores =
        corpus_dir().parent_path().parent_path().parent_path().parent_path().parent_path();
    // One step up from the corpus folder is musicxml; five steps up, past data, tests and
    // score-core, is cores.
    files.push_back(corpus_dir().parent_path() / "two_parts.musicxml");
    files.push_back(cores / "omr-core" / "tests" / "data" / "generated-page.musicxml");
    files.push_back(cores.parent_path() / "products" / "tavrin" / "tests" / "end_to_end" /
                    "fixture.musicxml");
    return files;
}

// Each pair reads faults first, then the cases examined; noteheads on barlines have no such total.
void print(const char* what, const Counts& c) {
    std::printf("%s: %zu of %zu slurs inside a system bow higher than max(2.5 spaces, span/4); "
                "%zu of %zu slurs and ties entering a new system start over its clef and key; "
                "%zu of %zu voltas at a system start begin over them\n",
                what, c.tall_slurs, c.slurs_in_one_system, c.links_over_header, c.links_entering,
                c.voltas_over_header, c.voltas_at_start);
    std::printf("%s: %zu of %zu beams meet another voice's head, stem or flag; %zu of %zu "
                "accidentals meet another voice's head; %zu of %zu rests reach between the "
                "staves\n",
                what, c.beams_on_other_voices, c.beams, c.accidentals_on_heads, c.accidentals,
                c.rests_between_staves, c.rests);
    std::printf("%s: %zu noteheads meet a barline\n", what, c.heads_on_barlines);
}

TEST(StaffEngravingAudit, ProjectScoresHaveNoTallSlursOrLinksAndVoltasOverTheHeader) {
    Counts total;
    for (const auto& file : project_scores()) {
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(std::filesystem::exists(file));
        const Score score = read_corpus(file);
        ASSERT_FALSE(score.parts.empty());
        // One set of spans serves all parts of the score, as they share its bars.
        const auto spans = score_core::timeline::bar_spans(score, 480);
        for (const Part& part : score.parts) {
            // Two widths break the lines at different bars, so different slurs, ties and voltas
            // meet a system start.
            for (const float width : {700.0f, 1200.0f}) {
                total += count_part(spans, part, width);
            }
        }
    }
    print("project scores", total);
    EXPECT_GT(total.slurs_in_one_system, 0u);
    EXPECT_EQ(total.tall_slurs, 0u);
    EXPECT_EQ(total.links_over_header, 0u);
    EXPECT_EQ(total.voltas_over_header, 0u);
    EXPECT_EQ(total.beams_on_other_voices, 0u);
    EXPECT_EQ(total.accidentals_on_heads, 0u);
    EXPECT_EQ(total.rests_between_staves, 0u);
    EXPECT_EQ(total.heads_on_barlines, 0u);
}

TEST(StaffEngravingAudit, GeneratedScoresHaveNoTallSlursOrLinksAndVoltasOverTheHeader) {
    Counts total;
    for (uint32_t seed = 1; seed <= GENERATED_SCORES; ++seed) {
        SCOPED_TRACE(seed);
        const Part part = generated_part(seed);
        // Bar length in ticks comes from the first bar's time and is used for the whole part: 3/4
        // and 6/8 both give 1440. Multiplying before dividing keeps the integer result exact.
        const Counts c = count_part(spans_of(part, 1920ull * part.bars[0].attributes.beats /
                                                       part.bars[0].attributes.beat_type),
                                    part, 900.0f);
        // Checked per seed so that the trace names the failing score. Beams and accidentals
        // meeting other voices are only summed and printed here.
        EXPECT_EQ(c.tall_slurs, 0u);
        EXPECT_EQ(c.links_over_header, 0u);
        EXPECT_EQ(c.voltas_over_header, 0u);
        EXPECT_EQ(c.rests_between_staves, 0u);
        EXPECT_EQ(c.heads_on_barlines, 0u);
        total += c;
    }
    print("generated scores", total);
    // The generated scores hold every case the counts look at.
    EXPECT_GT(total.slurs_in_one_system, GENERATED_SCORES);
    // Integer division: more than 75 for 300 scores.
    EXPECT_GT(total.links_entering, GENERATED_SCORES / 4);
    EXPECT_GT(total.voltas_at_start, GENERATED_SCORES / 4);
    EXPECT_GT(total.beams, GENERATED_SCORES);
    EXPECT_GT(total.accidentals, GENERATED_SCORES);
    EXPECT_GT(total.rests, GENERATED_SCORES);
}

// A chord holding a second sets one head beside its stem: left of it with the stem down, as
// at a bar's start here, right of it with the stem up, as at its end. Neither meets a barline,
// however tightly the bars are set.
TEST(StaffEngravingAudit, HeadsBesideTheStemInChordsWithASecondClearTheBarlines) {
    Attributes a = Attributes::defaults();
    // With four divisions to the quarter, the 4 + 8 + 4 divisions below fill the 1920 ticks of a
    // bar.
    a.divisions = 4;
    std::vector<Measure> measures;
    // Runs on across the bars, so no two notes of the part share an id.
    uint64_t id = 1;
    for (int i = 0; i < 8; ++i) {
        Measure m = Measure::make(std::to_string(i + 1), a);
        // E5 and F5 (stem down) at the start, E4 and F4 (stem up) at the end.
        m.events.push_back(note(id++, 0, 4, Pitch{4, 0, 5}, 1, 1));
        m.events.push_back(note(id++, 0, 4, Pitch{5, 0, 5}, 1, 1));
        m.events.push_back(note(id++, 4, 8, Pitch{0, 0, 4}, 1, 1));
        m.events.push_back(note(id++, 12, 4, Pitch{4, 0, 4}, 1, 1));
        m.events.push_back(note(id++, 12, 4, Pitch{5, 0, 4}, 1, 1));
        measures.push_back(std::move(m));
    }
    const Part part = part_of(std::move(measures));
    for (const float width : {400.0f, 700.0f, 1200.0f}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(count_part(spans_of(part, 1920), part, width).heads_on_barlines, 0u);
    }
}

} // namespace

} // namespace staff_engraving_audit_test
