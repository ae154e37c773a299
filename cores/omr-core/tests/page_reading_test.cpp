#include "omr_core/engine/lumerra/engine/models.hpp"
#include "omr_core/engine/lumerra/engine/read_page.hpp"
#include "omr_core/engine/lumerra/metadata/metadata.hpp"

#include "page_core/normalize/page_records.hpp"

#include "context_support.hpp"
#include "drawn_page.hpp"
#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <stdexcept>

namespace page_reading_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using engine::PassReading;
using page_core::PageImage;
using page_core::StopFlag;

namespace {

PageImage sized(uint32_t width, uint32_t height) {
    PageImage page;
    page.width = width;
    page.height = height;
    return page;
}

std::string failure_of(const auto& result) {
    return result ? std::string("(no failure)") : result.error().message();
}

const LumerraError STOPPED{LumerraError::Stopped{}};
const LumerraError NO_STAFF{LumerraError::NoStaff{}};

} // namespace

TEST(ModelInputSize, ScalesTheLongerSideToTheStaffSpacing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t width, height;
        float spacing, factor;
        uint32_t size;
    };
    const Case cases[] = {
        {2000, 3000, 20.0f, 10.6f, 1600}, // 49.69 -> 50
        {3000, 2000, 20.0f, 9.8f, 1472},  // 45.94 -> 46
        {3000, 2000, 20.0f, 11.5f, 1728}, // 53.91 -> 54
        {3000, 2000, 1e6f, 10.6f, 640},   // below 20
        {3000, 2000, 0.0f, 10.6f, 4096},  // infinite: 128
        {3000, 2000, nan, 10.6f, 640},    // NaN saturates to 0
        {3000, 2000, -5.0f, 10.6f, 640},  // negative saturates to 0
        {1600, 10, 1.0f, 1.0f, 1600},     // 50 exactly
        {656, 10, 1.0f, 1.0f, 640},       // 20.5: ties go to even, 20
        {688, 10, 1.0f, 1.0f, 704},       // 21.5: 22
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::model_input_size(sized(c.width, c.height), c.spacing, c.factor), c.size)
            << c.width << "x" << c.height << " spacing " << c.spacing << " factor " << c.factor;
    }
    EXPECT_EQ(engine::unstaffed_input_size(sized(2000, 600)), 1120u);
    EXPECT_EQ(engine::unstaffed_input_size(sized(2000, 700)), 2048u);
    EXPECT_EQ(engine::unstaffed_input_size(sized(600, 2000)), 2048u);
    EXPECT_EQ(engine::unstaffed_input_size(sized(600, 0)), 2048u);
}

TEST(ReadingControl, StopsOnceTheFlagIsSet) {
    const StopFlag stop = StopFlag::make();
    EXPECT_TRUE(engine::reading_control(stop));
    stop.request();
    EXPECT_EQ(engine::reading_control(stop).error(), STOPPED);
}

namespace {

// A 4/4 bar of `quarters` quarter notes, each with its own box, `step` apart from `first_x`.
ReadMeasure bar_of(int quarters, float first_x = 0.1f, float step = 0.1f) {
    ReadMeasure measure;
    for (int k = 0; k < quarters; ++k) {
        measure.events.push_back(placed(note(480 * static_cast<uint32_t>(k), 480, pitch('C', 5)),
                                        first_x + step * static_cast<float>(k), 0.5f));
    }
    return measure;
}

PassReading pass_of(std::vector<ReadMeasure> measures,
                    std::vector<ties::TieCandidate> candidates = {}) {
    PassReading pass;
    pass.reading.measures = std::move(measures);
    pass.ties = std::move(candidates);
    return pass;
}

const std::vector<Staff> SPACING_20{Staff{500.0f, 20.0f, 100.0f, 2900.0f}};

// Passes played by the test by input size; every size asked is recorded.
struct Passes {
    std::map<uint32_t, std::expected<PassReading, LumerraError>> by_size;
    std::function<void(uint32_t)> on_pass = [](uint32_t) {};
    std::vector<uint32_t> asked;

    engine::PassReader reader() {
        return [this](uint32_t target) -> std::expected<PassReading, LumerraError> {
            asked.push_back(target);
            on_pass(target);
            const auto found = by_size.find(target);
            if (found == by_size.end()) {
                ADD_FAILURE() << "no pass at " << target;
                return std::unexpected(LumerraError::unreadable("no pass"));
            }
            return found->second;
        };
    }
};

// `measure` setting `clef` on the first staff.
ReadMeasure with_clef(ReadMeasure measure, model::Clef clef) {
    model::AttributesChange change;
    change.clef_changes.push_back(model::ClefChange{1, clef});
    measure.change = change;
    return measure;
}

// Whether bar `m` of `measures` sets a clef.
bool clef_set_at(const std::vector<ReadMeasure>& measures, size_t m) {
    return measures[m].change && !measures[m].change->clef_changes.empty();
}

const model::PageNote TIES_NOTE = model::PageNote::fixed(model::PageNote::Kind::TiesAndSlurs);

} // namespace

TEST(PagePasses, ReadAgainAtOtherScalesUntilTheBarsFit) {
    const PageImage page = sized(3000, 2000);
    {
        // A reading that fits: one pass.
        Passes passes;
        passes.by_size.emplace(1600, pass_of({bar_of(4)}));
        const auto reading =
            engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(passes.asked, (std::vector<uint32_t>{1600}));
        EXPECT_TRUE(reading->notes.empty());
    }
    {
        // One misfit bar throughout: passes at 9.8 and 11.5 and page note 16 with the count.
        Passes passes;
        for (const uint32_t size : {1600u, 1472u, 1728u}) {
            passes.by_size.emplace(size, pass_of({bar_of(4), bar_of(3)}));
        }
        const auto reading =
            engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(passes.asked, (std::vector<uint32_t>{1600, 1472, 1728}));
        EXPECT_EQ(reading->notes, PageNotes{model::PageNote::durations_to_check(1)});
    }
    {
        // A retry failing Unreadable is dropped; the next factor is still tried, and its tie
        // candidates join the first pass's (an empty one leaves page note 8).
        Passes passes;
        passes.by_size.emplace(1600, pass_of({bar_of(3)}));
        passes.by_size.emplace(1472, std::unexpected(LumerraError::unreadable("blurred")));
        passes.by_size.emplace(1728, pass_of({bar_of(3)}, {ties::TieCandidate{}}));
        const auto reading =
            engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(passes.asked, (std::vector<uint32_t>{1600, 1472, 1728}));
        EXPECT_EQ(reading->notes, (PageNotes{TIES_NOTE, model::PageNote::durations_to_check(1)}));
        EXPECT_EQ(reading->measures[0].events.size(), 3u);
    }
    {
        // A retry whose bar fits (and keeps every confident note) is merged in: no more passes.
        Passes passes;
        passes.by_size.emplace(1600, pass_of({bar_of(3)}));
        passes.by_size.emplace(1472, pass_of({bar_of(4)}));
        const auto reading =
            engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(passes.asked, (std::vector<uint32_t>{1600, 1472}));
        EXPECT_EQ(reading->measures[0].events.size(), 4u);
        EXPECT_TRUE(reading->notes.empty());
    }
    {
        // A retry that read the barline the first pass missed: its two bars fit where the first
        // pass's one bar ran on past one and a half bars, so it replaces the reading and no
        // third pass is needed.
        Passes passes;
        passes.by_size.emplace(1600, pass_of({bar_of(8), bar_of(4)}));
        passes.by_size.emplace(1472, pass_of({bar_of(4), bar_of(4), bar_of(4)}));
        const auto reading =
            engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(passes.asked, (std::vector<uint32_t>{1600, 1472}));
        EXPECT_EQ(reading->measures.size(), 3u);
        EXPECT_TRUE(reading->notes.empty());
    }
    // A first pass whose bars misfit and a retry at 9.8 whose bars misfit more, but which read
    // the barlines better; the pass at 11.5 reads as the first.
    const auto mended = [&](std::vector<ReadMeasure> first, std::vector<ReadMeasure> retry,
                            std::vector<uint32_t>& asked) {
        Passes passes;
        passes.by_size.emplace(1600, pass_of(first));
        passes.by_size.emplace(1472, pass_of(std::move(retry)));
        passes.by_size.emplace(1728, pass_of(std::move(first)));
        auto reading = engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        asked = passes.asked;
        return reading;
    };
    {
        // The retry read the barline the first pass missed but misread two other bars: the
        // first pass's bar holding two bars' notes takes the retry's two bars holding the same
        // notes, and the reading then fits.
        std::vector<uint32_t> asked;
        const auto reading =
            mended({bar_of(4, 0.05f, 0.05f), bar_of(8, 0.25f, 0.05f), bar_of(4, 0.65f, 0.05f)},
                   {bar_of(3, 0.05f, 0.05f), bar_of(4, 0.25f, 0.05f), bar_of(4, 0.45f, 0.05f),
                    bar_of(3, 0.65f, 0.05f)},
                   asked);
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(asked, (std::vector<uint32_t>{1600, 1472}));
        ASSERT_EQ(reading->measures.size(), 4u);
        EXPECT_EQ(reading->measures[0].events.size(), 4u);
        EXPECT_EQ(reading->measures[0].events.front().region, bar_of(4, 0.05f).events[0].region);
        EXPECT_TRUE(reading->notes.empty());
    }
    {
        // The retry left out a stray barline the first pass read (a bar cut to a quarter, the
        // next three quarters long), misreading other bars: the two bars join as the retry's one
        // bar holding the same notes, and the reading then fits.
        std::vector<uint32_t> asked;
        const auto reading =
            mended({bar_of(4, 0.05f, 0.05f), bar_of(1, 0.25f, 0.05f), bar_of(3, 0.30f, 0.05f),
                    bar_of(4, 0.45f, 0.05f), bar_of(4, 0.65f, 0.05f)},
                   {bar_of(3, 0.05f, 0.05f), bar_of(4, 0.25f, 0.05f), bar_of(3, 0.45f, 0.05f),
                    bar_of(3, 0.65f, 0.05f)},
                   asked);
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(asked, (std::vector<uint32_t>{1600, 1472}));
        ASSERT_EQ(reading->measures.size(), 4u);
        EXPECT_EQ(reading->measures[1].events.size(), 4u);
        EXPECT_EQ(reading->measures[3].events.size(), 4u);
        EXPECT_TRUE(reading->notes.empty());
    }
    {
        // A retry that read a stray barline, cutting the first bar in two, read the misfit
        // second bar's notes to fit: that bar takes them, and the bars stay as the first pass
        // read them.
        ReadMeasure fitting = bar_of(3, 0.25f, 0.05f);
        fitting.events.back() = placed(note(960, 960, pitch('C', 5)), 0.35f, 0.5f);
        std::vector<uint32_t> asked;
        const auto reading = mended(
            {bar_of(4, 0.05f, 0.05f), bar_of(3, 0.25f, 0.05f), bar_of(4, 0.45f, 0.05f)},
            {bar_of(2, 0.05f, 0.05f), bar_of(2, 0.15f, 0.05f), fitting, bar_of(4, 0.45f, 0.05f)},
            asked);
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(asked, (std::vector<uint32_t>{1600, 1472}));
        ASSERT_EQ(reading->measures.size(), 3u);
        EXPECT_EQ(reading->measures[0].events.size(), 4u);
        EXPECT_EQ(reading->measures[1].events, fitting.events);
        EXPECT_TRUE(reading->notes.empty());
    }
    {
        // A retry that left out a barline the first pass read, and one that read a stray one
        // (a bar cut to a quarter), leave the reading as it was, though fewer of their bars
        // misfit.
        Passes passes;
        passes.by_size.emplace(1600,
                               pass_of({bar_of(3), bar_of(3), bar_of(3), bar_of(4), bar_of(4)}));
        passes.by_size.emplace(1472, pass_of({bar_of(4), bar_of(8), bar_of(4)}));
        passes.by_size.emplace(
            1728, pass_of({bar_of(4), bar_of(4), bar_of(1), bar_of(4), bar_of(4), bar_of(4)}));
        const auto reading =
            engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(passes.asked, (std::vector<uint32_t>{1600, 1472, 1728}));
        ASSERT_EQ(reading->measures.size(), 5u);
        EXPECT_EQ(reading->notes, PageNotes{model::PageNote::durations_to_check(3)});
    }
    {
        // A page without staves: every size is the first, so one pass.
        Passes passes;
        passes.by_size.emplace(1120, pass_of({bar_of(3)}));
        const auto reading =
            engine::read_passes(sized(2000, 600), {}, StopFlag::make(), passes.reader());
        ASSERT_TRUE(reading) << failure_of(reading);
        EXPECT_EQ(passes.asked, (std::vector<uint32_t>{1120}));
    }
}

TEST(PagePasses, TakeARetryWholeOnlyWhereItReadsEveryBarLeavingOutEmptyOnes) {
    const PageImage page = sized(3000, 2000);
    // Bars of quarters as bar_of makes them, on the staff at height `y`.
    const auto bar_at = [](int quarters, float first_x, float y) {
        ReadMeasure measure = bar_of(quarters, first_x, 0.05f);
        for (ReadEvent& event : measure.events) {
            event.region->y = y - 0.015f;
        }
        return measure;
    };
    const auto bars = [&](std::initializer_list<std::pair<int, float>> upper) {
        std::vector<ReadMeasure> measures;
        for (const auto& [quarters, x] : upper) {
            measures.push_back(quarters < 0 ? ReadMeasure{} : bar_at(quarters, x, 0.3f));
        }
        return measures;
    };
    struct Case {
        const char* what;
        std::vector<ReadMeasure> first;
        std::vector<ReadMeasure> retry;
        std::vector<size_t> notes; // per bar of the reading
    };
    std::vector<Case> cases;
    {
        // The retry lost the lower system (its staves not found at that scale) and the bar a
        // stray barline cut off: fewer faults, but the last bar's notes are read nowhere.
        std::vector<ReadMeasure> first = bars({{4, 0.05f}, {2, 0.25f}, {4, 0.35f}});
        first.push_back(bar_at(4, 0.05f, 0.7f));
        cases.push_back({"a system lost", first, bars({{4, 0.05f}, {4, 0.35f}}), {4, 2, 4, 4}});
    }
    // The retry read both barlines the first pass missed, and a stray one making an empty bar:
    // the first pass's bars holding two bars' notes take its two bars each, and the empty bar
    // is not read.
    cases.push_back({"an empty bar read",
                     bars({{8, 0.05f}, {8, 0.45f}, {4, 0.85f}}),
                     bars({{4, 0.05f}, {4, 0.25f}, {4, 0.45f}, {4, 0.65f}, {-1, 0.0f}, {4, 0.85f}}),
                     {4, 4, 4, 4, 4}});
    // A retry reading every bar and no empty one is still taken whole. (Each case's third pass
    // reads as its retry.)
    cases.push_back({"a barline found",
                     bars({{8, 0.05f}, {4, 0.45f}}),
                     bars({{4, 0.05f}, {4, 0.25f}, {4, 0.45f}}),
                     {4, 4, 4}});
    // Nor does a bar of a note or two the retry reads nowhere keep it from being taken (a
    // signature or a stem read as a note, cut off by a stray barline).
    cases.push_back({"a stray note gone",
                     bars({{8, 0.05f}, {1, 0.42f}, {8, 0.45f}}),
                     bars({{4, 0.05f}, {4, 0.25f}, {4, 0.45f}, {4, 0.65f}}),
                     {4, 4, 4, 4}});
    for (const Case& c : cases) {
        Passes passes;
        passes.by_size.emplace(1600, pass_of(c.first));
        passes.by_size.emplace(1472, pass_of(c.retry));
        passes.by_size.emplace(1728, pass_of(c.retry));
        const auto reading =
            engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        ASSERT_TRUE(reading) << c.what << ": " << failure_of(reading);
        std::vector<size_t> notes;
        for (const ReadMeasure& measure : reading->measures) {
            notes.push_back(measure.events.size());
        }
        EXPECT_EQ(notes, c.notes) << c.what;
    }
}

TEST(PagePasses, KeepASignTheDetectorSawAtOneScaleOnly) {
    const PageImage page = sized(3000, 2000);
    // The second note of the first bar as one pass reads it, with a sign of its own or in the
    // key's alteration; the second bar misfits throughout, so every pass is read.
    const auto bars = [](int8_t alter, std::optional<int8_t> fifths = std::nullopt) {
        std::vector<ReadMeasure> measures{bar_of(4), bar_of(3)};
        measures[0].events[1].pitch = pitch('B', 4, alter);
        if (fifths) {
            model::AttributesChange change;
            change.key = model::Key{model::KeyMode::Major, *fifths};
            measures[0].change = change;
        }
        return measures;
    };
    const auto second_note = [&](std::vector<ReadMeasure> first, std::vector<ReadMeasure> retry) {
        Passes passes;
        passes.by_size.emplace(1600, pass_of(std::move(first)));
        passes.by_size.emplace(1472, pass_of(std::move(retry)));
        passes.by_size.emplace(1728, pass_of(bars(0)));
        const auto reading =
            engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        EXPECT_TRUE(reading) << failure_of(reading);
        return reading ? reading->measures[0].events[1].pitch : model::Pitch{};
    };
    // A flat only the retry saw, and one only the first pass saw: the note keeps it.
    EXPECT_EQ(second_note(bars(0), bars(-1)), pitch('B', 4, -1));
    EXPECT_EQ(second_note(bars(-1), bars(0)), pitch('B', 4, -1));
    // A double flat read as a flat at one scale, either way round.
    EXPECT_EQ(second_note(bars(-1), bars(-2)), pitch('B', 4, -2));
    EXPECT_EQ(second_note(bars(-2), bars(-1)), pitch('B', 4, -2));
    // A retry that read the bar in a key of one flat gives no sign to a reading without one.
    EXPECT_EQ(second_note(bars(0), bars(-1, -1)), pitch('B', 4));
}

TEST(PagePasses, FollowAClefChangeTheDetectorSawAtOneScaleOnly) {
    const PageImage page = sized(3000, 2000);
    const model::Clef bass{model::ClefSign::F, 4, 0};
    const model::Clef treble{};
    // Bars 1-3 of four quarters each and a fourth bar that misfits at every scale, so that every
    // pass is read; bar 1 opens in the bass clef. `pitched` gives bars 2 and 3 the notes the
    // treble clef puts at their places; `moved` shifts bar 3's heads to other places.
    const auto bars = [&](std::optional<model::Clef> at_bar_2, bool pitched, bool moved = false,
                          std::optional<model::Clef> at_bar_4 = std::nullopt) {
        std::vector<ReadMeasure> measures{with_clef(bar_of(4), bass), bar_of(4),
                                          bar_of(4, moved ? 0.15f : 0.1f), bar_of(3)};
        for (size_t m = 1; m < 3 && pitched; ++m) {
            for (ReadEvent& event : measures[m].events) {
                event.pitch = pitch('A', 6);
            }
        }
        if (at_bar_2) {
            measures[1] = with_clef(measures[1], *at_bar_2);
        }
        if (at_bar_4) {
            measures[3] = with_clef(measures[3], *at_bar_4);
        }
        return measures;
    };
    struct Case {
        const char* what;
        std::vector<ReadMeasure> retry;
        bool followed;
    };
    const Case cases[] = {
        {"a retry reads the change, its notes in the same places", bars(treble, true), true},
        {"the change read up to the next system's clef the reading sees",
         bars(treble, true, false, treble), true},
        // The reading's own notes are then pitched again under the new clef.
        {"the retry's notes in other places under the new clef", bars(treble, true, true, treble),
         true},
        {"the retry reads the clef the reading is already in", bars(bass, false), false},
        {"the retry reads no change", bars(std::nullopt, false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Passes passes;
        // The reading sees the next system's treble clef at bar 4 when the retry does.
        const bool system_clef = clef_set_at(c.retry, 3);
        passes.by_size.emplace(1600,
                               pass_of(bars(std::nullopt, false, false,
                                            system_clef ? std::optional(treble) : std::nullopt)));
        passes.by_size.emplace(1472, pass_of(c.retry));
        passes.by_size.emplace(1728, pass_of(bars(std::nullopt, false)));
        const auto reading =
            engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
        ASSERT_TRUE(reading) << failure_of(reading);
        ASSERT_EQ(reading->measures.size(), 4u);
        const ReadMeasure& second = reading->measures[1];
        const bool changed = second.change && second.change->clef_changes ==
                                                  std::vector{model::ClefChange{1, treble}};
        EXPECT_EQ(changed, c.followed);
        for (size_t m = 1; m < 3; ++m) {
            for (const ReadEvent& event : reading->measures[m].events) {
                EXPECT_EQ(event.pitch, c.followed ? pitch('A', 6) : pitch('C', 5)) << "bar " << m;
            }
        }
        // The opening bar and the misfitting bar keep their notes.
        EXPECT_EQ(reading->measures[0].events.front().pitch, pitch('C', 5));
        EXPECT_EQ(reading->measures[3].events.front().pitch, pitch('C', 5));
    }
}

TEST(PagePasses, PitchTheReadingsNotesAgainUnderAClefOnlyARetrySaw) {
    const PageImage page = sized(3000, 2000);
    // Bar 1 opens in the bass clef with a key of one sharp; bar 3 misfits, so that every pass
    // is read. The retry reads a treble clef at bar 2, its heads in other places.
    const auto bars = [](bool treble_at_2) {
        std::vector<ReadMeasure> measures{bar_of(4), bar_of(4, treble_at_2 ? 0.15f : 0.1f),
                                          bar_of(3)};
        model::AttributesChange opening;
        opening.clef_changes.push_back(model::ClefChange{1, model::Clef{model::ClefSign::F, 4}});
        opening.key = model::Key{model::KeyMode::Major, 1};
        measures[0].change = opening;
        if (treble_at_2) {
            model::AttributesChange change;
            change.clef_changes.push_back(model::ClefChange{1, model::Clef{}});
            measures[1].change = change;
        }
        std::vector<ReadEvent>& second = measures[1].events;
        second[0].pitch = pitch('A', 5, -1);
        second[0].accidental_printed = true;
        second[1].pitch = pitch('A', 5, -1);
        second[3].pitch = pitch('A', 4);
        return measures;
    };
    Passes passes;
    passes.by_size.emplace(1600, pass_of(bars(false)));
    passes.by_size.emplace(1472, pass_of(bars(true)));
    passes.by_size.emplace(1728, pass_of(bars(false)));
    const auto reading = engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
    ASSERT_TRUE(reading) << failure_of(reading);
    ASSERT_EQ(reading->measures.size(), 3u);
    std::vector<model::Pitch> second;
    for (const ReadEvent& event : reading->measures[1].events) {
        second.push_back(event.pitch);
    }
    // Twelve steps up: a printed flat moves with its head and holds for the next note at its
    // new place; the others take the key's alteration of their new letter.
    EXPECT_EQ(second,
              (std::vector{pitch('F', 7, -1), pitch('F', 7, -1), pitch('A', 6), pitch('F', 6, 1)}));
    EXPECT_EQ(reading->measures[2].events.front().pitch, pitch('A', 6));
}

TEST(PagePasses, FollowAClefChangeARetryReadingOtherBarsSaw) {
    const PageImage page = sized(3000, 2000);
    // Bars of four quarters from the bass clef on, and a last bar of three that misfits, so
    // that every pass is read. The retry reads a treble clef at bar 2, its notes in the same
    // places, and a stray barline in the last bar: its bars are not taken whole.
    std::vector<ReadMeasure> first{with_clef(bar_of(4), model::Clef{model::ClefSign::F, 4}),
                                   bar_of(4), bar_of(4), bar_of(3)};
    std::vector<ReadMeasure> retry = first;
    retry[1] = with_clef(retry[1], model::Clef{});
    for (size_t m = 1; m < 3; ++m) {
        for (ReadEvent& event : retry[m].events) {
            event.pitch = pitch('A', 6);
        }
    }
    retry[3] = bar_of(1);
    retry.push_back(bar_of(2, 0.2f));
    Passes passes;
    passes.by_size.emplace(1600, pass_of(first));
    passes.by_size.emplace(1472, pass_of(retry));
    passes.by_size.emplace(1728, pass_of(first));
    const auto reading = engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
    ASSERT_TRUE(reading) << failure_of(reading);
    ASSERT_EQ(reading->measures.size(), 4u);
    EXPECT_TRUE(clef_set_at(reading->measures, 1));
    // The treble clef holds to the page's end: the last bar, read nowhere by the retry, is
    // pitched again under it.
    for (size_t m = 1; m < 4; ++m) {
        for (const ReadEvent& event : reading->measures[m].events) {
            EXPECT_EQ(event.pitch, pitch('A', 6)) << "bar " << m;
        }
    }
    EXPECT_EQ(reading->measures[0].events.front().pitch, pitch('C', 5));
}

TEST(PagePasses, KeepTheClefChangesReadSoFarWhenARetryIsTakenWhole) {
    const PageImage page = sized(3000, 2000);
    const model::Clef bass{model::ClefSign::F, 4, 0};
    // The first pass misses a barline, so that its first bar holds two bars' notes, and reads a
    // treble clef at its second bar; the retry reads every barline and no clef change.
    ReadMeasure changed = with_clef(bar_of(4, 0.45f, 0.05f), model::Clef{});
    for (ReadEvent& event : changed.events) {
        event.pitch = pitch('A', 6);
    }
    const std::vector<ReadMeasure> first{with_clef(bar_of(8, 0.05f, 0.05f), bass), changed};
    const std::vector<ReadMeasure> retry{with_clef(bar_of(4, 0.05f, 0.05f), bass),
                                         bar_of(4, 0.25f, 0.05f), bar_of(4, 0.45f, 0.05f)};
    Passes passes;
    passes.by_size.emplace(1600, pass_of(first));
    passes.by_size.emplace(1472, pass_of(retry));
    passes.by_size.emplace(1728, pass_of(retry));
    const auto reading = engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader());
    ASSERT_TRUE(reading) << failure_of(reading);
    ASSERT_EQ(reading->measures.size(), 3u);
    EXPECT_FALSE(clef_set_at(reading->measures, 1));
    ASSERT_TRUE(clef_set_at(reading->measures, 2));
    EXPECT_EQ(reading->measures[2].change->clef_changes,
              (std::vector{model::ClefChange{1, model::Clef{}}}));
    EXPECT_EQ(reading->measures[2].events.front().pitch, pitch('A', 6));
    EXPECT_EQ(reading->measures[1].events.front().pitch, pitch('C', 5));
}

TEST(PagePasses, FailOnAStopOrAFailedFirstPass) {
    const PageImage page = sized(3000, 2000);
    {
        Passes passes;
        passes.by_size.emplace(1600, pass_of({bar_of(3)}));
        passes.by_size.emplace(1472, std::unexpected(STOPPED));
        EXPECT_EQ(engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader()).error(),
                  STOPPED);
        EXPECT_EQ(passes.asked, (std::vector<uint32_t>{1600, 1472}));
    }
    {
        // The flag set during the first pass: no retry.
        Passes passes;
        const StopFlag stop = StopFlag::make();
        passes.by_size.emplace(1600, pass_of({bar_of(3)}));
        passes.on_pass = [&stop](uint32_t) { stop.request(); };
        EXPECT_EQ(engine::read_passes(page, SPACING_20, stop, passes.reader()).error(), STOPPED);
        EXPECT_EQ(passes.asked, (std::vector<uint32_t>{1600}));
    }
    {
        // ... and even when the reading fits, before the ties are linked.
        Passes passes;
        const StopFlag stop = StopFlag::make();
        passes.by_size.emplace(1600, pass_of({bar_of(4)}));
        passes.on_pass = [&stop](uint32_t) { stop.request(); };
        EXPECT_EQ(engine::read_passes(page, SPACING_20, stop, passes.reader()).error(), STOPPED);
    }
    {
        Passes passes;
        passes.by_size.emplace(1600, std::unexpected(LumerraError::unreadable("no clef")));
        EXPECT_EQ(
            failure_of(engine::read_passes(page, SPACING_20, StopFlag::make(), passes.reader())),
            "no clef");
        EXPECT_EQ(passes.asked.size(), 1u);
    }
}

TEST(StaffLists, FallBackFromTheMergedStavesToThePixelAndBarBoxStaves) {
    const std::vector<Staff> pixel{Staff{100, 10, 50, 950}, Staff{300, 10, 50, 950}};
    const std::vector<Staff> measure{Staff{101, 10, 40, 960}};
    const std::vector<Staff> merged_two{Staff{100, 10, 40, 960}, Staff{300, 10, 50, 950}};
    const std::vector<Staff> merged_three{pixel[0], pixel[1], Staff{500, 10, 50, 950}};
    const std::vector<Staff> merged_same = pixel;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Staff> merged_nan{Staff{100, nan, 50, 950}, pixel[1]};
    using Outcome = std::expected<PassReading, LumerraError>;
    const auto ok = [](uint64_t index) {
        PassReading pass;
        pass.reading.page_index = index;
        return Outcome(pass);
    };
    const auto fail = [](LumerraError error) { return Outcome(std::unexpected(error)); };
    const LumerraError failed = LumerraError::failed("runtime");
    const LumerraError unreadable = LumerraError::unreadable("merged");
    const model::PageNote alignment = model::PageNote::fixed(model::PageNote::Kind::StaffAlignment);
    struct Case {
        const char* what;
        const std::vector<Staff>* merged;
        const std::vector<Staff>* bar_boxes;
        Outcome on_merged, on_pixel, on_measure;
        std::vector<std::string> reads;
        Outcome result;
        bool noted;
    };
    const std::vector<Staff> none;
    const Case cases[] = {
        {"merged, as many", &merged_two, &measure, ok(1), ok(2), ok(3), {"merged"}, ok(1), false},
        {"merged, more", &merged_three, &measure, ok(1), ok(2), ok(3), {"merged"}, ok(1), true},
        {"merged fail, pixel read",
         &merged_two,
         &measure,
         fail(NO_STAFF),
         ok(2),
         ok(3),
         {"merged", "pixel"},
         ok(2),
         false},
        {"only the bar boxes read",
         &merged_two,
         &measure,
         fail(unreadable),
         fail(NO_STAFF),
         ok(3),
         {"merged", "pixel", "measure"},
         ok(3),
         true},
        {"all fail: the merged failure",
         &merged_two,
         &measure,
         fail(unreadable),
         fail(NO_STAFF),
         fail(NO_STAFF),
         {"merged", "pixel", "measure"},
         fail(unreadable),
         false},
        {"merged stopped",
         &merged_two,
         &measure,
         fail(STOPPED),
         ok(2),
         ok(3),
         {"merged"},
         fail(STOPPED),
         false},
        {"merged failed",
         &merged_two,
         &measure,
         fail(failed),
         ok(2),
         ok(3),
         {"merged"},
         fail(failed),
         false},
        {"pixel failed",
         &merged_two,
         &measure,
         fail(NO_STAFF),
         fail(failed),
         ok(3),
         {"merged", "pixel"},
         fail(failed),
         false},
        {"bar boxes stopped",
         &merged_two,
         &measure,
         fail(NO_STAFF),
         fail(NO_STAFF),
         fail(STOPPED),
         {"merged", "pixel", "measure"},
         fail(STOPPED),
         false},
        {"merged equal to pixel: no second read",
         &merged_same,
         &none,
         fail(NO_STAFF),
         ok(2),
         ok(3),
         {"merged"},
         fail(NO_STAFF),
         false},
        {"merged refused for its layout, pixel read",
         &merged_three,
         &measure,
         fail(LumerraError::layout(3)),
         ok(2),
         ok(3),
         {"merged", "pixel"},
         ok(2),
         false},
        {"merged and pixel refused for their layout: no bar-box read",
         &merged_two,
         &measure,
         fail(LumerraError::layout(4)),
         fail(LumerraError::layout(4)),
         ok(3),
         {"merged", "pixel"},
         fail(LumerraError::layout(4)),
         false},
        {"merged refused for its layout, pixel without staff: no bar-box read",
         &merged_two,
         &measure,
         fail(LumerraError::layout(4)),
         fail(NO_STAFF),
         ok(3),
         {"merged", "pixel"},
         fail(LumerraError::layout(4)),
         false},
        {"merged equal to pixel, refused for its layout",
         &merged_same,
         &measure,
         fail(LumerraError::layout(5)),
         ok(2),
         ok(3),
         {"merged"},
         fail(LumerraError::layout(5)),
         false},
        {"a NaN field differs",
         &merged_nan,
         &none,
         fail(NO_STAFF),
         ok(2),
         ok(3),
         {"merged", "pixel"},
         ok(2),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> reads;
        const auto result = engine::read_staff_lists(pixel, *c.bar_boxes, *c.merged,
                                                     [&](std::span<const Staff> list) -> Outcome {
                                                         if (list.data() == c.merged->data()) {
                                                             reads.push_back("merged");
                                                             return c.on_merged;
                                                         }
                                                         if (list.data() == pixel.data()) {
                                                             reads.push_back("pixel");
                                                             return c.on_pixel;
                                                         }
                                                         reads.push_back("measure");
                                                         return c.on_measure;
                                                     });
        EXPECT_EQ(reads, c.reads);
        ASSERT_EQ(result.has_value(), c.result.has_value());
        if (!result) {
            EXPECT_EQ(result.error(), c.result.error());
            continue;
        }
        EXPECT_EQ(result->reading.page_index, c.result->reading.page_index);
        EXPECT_EQ(result->reading.notes.contains(alignment), c.noted);
    }
}

namespace {

// Models whose detector and context model are played by the test. The trunk answers with an
// objectness map without peaks (or as `trunk_answer` says), so no symbol is found.
class ScriptedModels {
public:
    ScriptedModels() : context_(std::vector<std::string>{"measure", "note_quarter"}, 16) {
        bind_runtime();
        metadata::Metadata metadata;
        metadata.classes = {"measure", "note_quarter"};
        metadata.max_tokens = 16;
        metadata.detectors.two_m = {8, 64};
        auto trunk = std::make_unique<ScriptedSession>(
            [this](std::span<const onnx::NamedValue> inputs)
                -> std::expected<std::vector<onnx::NamedValue>, std::string> {
                const auto image = onnx::extract_f32(inputs[0].second);
                widths.push_back(image ? image->shape[3] : -1);
                if (trunk_answer) {
                    return trunk_answer();
                }
                return std::vector<onnx::NamedValue>{{"obj", f32_tensor({1, 1, 1, 1}, {-10.0f})}};
            },
            trunk_runs);
        auto verifier = std::make_unique<ScriptedSession>(
            [](std::span<const onnx::NamedValue>)
                -> std::expected<std::vector<onnx::NamedValue>, std::string> {
                return std::unexpected("the verifier is not expected to run");
            },
            verifier_runs);
        models.emplace(std::move(context_.model), std::move(metadata),
                       detect::DetectorSessions(std::move(trunk), std::move(verifier)));
    }

    std::expected<PageReading, LumerraError> read(const PageImage& page) {
        return engine::read_page(*models, page, 0, StopFlag::make());
    }

    std::function<std::expected<std::vector<onnx::NamedValue>, std::string>()> trunk_answer;
    std::vector<int64_t> widths; // of the images the trunk saw
    int trunk_runs = 0;
    int verifier_runs = 0;
    std::optional<engine::LumerraModels> models;

private:
    FakeContext context_;
};

// A page of `dark` black pixels in one block and no staff.
PageImage ink_page(uint32_t width, uint32_t height, uint32_t block_width, uint32_t block_height) {
    DrawnPage drawn(width, height);
    drawn.fill(100, 100, 100 + block_width, 100 + block_height);
    return PageImage::make({}, drawn.image().pixels, width, height);
}

} // namespace

TEST(ReadPage, RefusesBlankPagesAndShortBuffersBeforeAnyModelRuns) {
    ScriptedModels scripted;
    // 1200 dark pixels of 1,200,000: 0.001.
    EXPECT_EQ(scripted.read(ink_page(2000, 600, 40, 30)).error(), NO_STAFF);
    PageImage shortened = ink_page(2000, 600, 120, 100);
    shortened.pixels.pop_back();
    EXPECT_EQ(scripted.read(shortened).error(), LumerraError::unreadable("invalid grayscale page"));
    // A page with no pixels at all has no staves and no ink.
    EXPECT_EQ(scripted.read(PageImage::make({}, {}, 0, 0)).error(), NO_STAFF);
    const StopFlag stop = StopFlag::make();
    stop.request();
    EXPECT_EQ(engine::read_page(*scripted.models, ink_page(2000, 600, 120, 100), 0, stop).error(),
              STOPPED);
    EXPECT_EQ(scripted.trunk_runs, 0);
}

TEST(ReadPage, ReadsAStafflessPageWithInkInOnePass) {
    ScriptedModels scripted;
    // 12000 dark pixels: 0.01. Nothing is found on it, so the page has no staff after all.
    EXPECT_EQ(scripted.read(ink_page(2000, 600, 120, 100)).error(), NO_STAFF);
    EXPECT_EQ(scripted.trunk_runs, 1);
    EXPECT_EQ(scripted.widths, (std::vector<int64_t>{1120}));
    EXPECT_EQ(scripted.verifier_runs, 0);
}

TEST(ReadPage, APoisonedLockFailsTheNextPageAndOtherFailuresDoNot) {
    ScriptedModels scripted;
    const PageImage page = ink_page(2000, 600, 120, 100);
    scripted.trunk_answer = []() -> std::expected<std::vector<onnx::NamedValue>, std::string> {
        return std::unexpected("the trunk could not run");
    };
    EXPECT_EQ(scripted.read(page).error(), LumerraError::unreadable("the trunk could not run"));
    scripted.trunk_answer = nullptr;
    EXPECT_EQ(scripted.read(page).error(), NO_STAFF);
    EXPECT_EQ(scripted.trunk_runs, 2);

    // An exception leaves the page while it holds the detector lock.
    scripted.trunk_answer = []() -> std::expected<std::vector<onnx::NamedValue>, std::string> {
        throw std::runtime_error("out of memory inside the runtime");
    };
    EXPECT_THROW((void)scripted.read(page), std::runtime_error);
    scripted.trunk_answer = nullptr;
    EXPECT_EQ(scripted.read(page).error(),
              LumerraError::failed("poisoned lock: another task failed inside"));
    EXPECT_EQ(scripted.trunk_runs, 3);
}

} // namespace page_reading_test
