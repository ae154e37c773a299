#include "omr_core/engine/lumerra/meter/fit_checks.hpp"

#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fit_checks_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
namespace model = score_core::model;

namespace {

ReadMeasure measure_of(std::vector<ReadEvent> events) {
    ReadMeasure measure;
    measure.events = std::move(events);
    return measure;
}

ReadMeasure quarters(uint32_t count, uint8_t staff = 1) {
    ReadMeasure measure;
    for (uint32_t i = 0; i < count; ++i) {
        measure.events.push_back(note(i * 480, 480, pitch('C', 5), staff));
    }
    return measure;
}

model::AttributesChange time_change(uint8_t beats, uint8_t beat_type) {
    model::AttributesChange change;
    change.time = model::TimeSignature{beats, beat_type};
    return change;
}

} // namespace

TEST(StaffMisfit, MeasuresHowFarTheVoicesAreFromTheBar) {
    EXPECT_EQ(meter::staff_misfit(quarters(4), 1920, 1), 0u);
    EXPECT_EQ(meter::staff_misfit(quarters(3), 1920, 1), 480u);
    // Overrunning the bar counts too.
    EXPECT_EQ(meter::staff_misfit(quarters(5), 1920, 1), 480u);
    // Voice 2 holds only a half note at 960: it covers 960 of 1920.
    ReadMeasure two_voices = quarters(4);
    two_voices.events.push_back(note(960, 960, pitch('E', 4), 1, 2));
    EXPECT_EQ(meter::staff_misfit(two_voices, 1920, 1), 960u);
    // Two voices that both fill the bar fit.
    two_voices.events.push_back(note(0, 960, pitch('E', 4), 1, 2));
    EXPECT_EQ(meter::staff_misfit(two_voices, 1920, 1), 0u);
    // Overlapping events of one voice count their union once; a voice past the bar adds its
    // overrun.
    ReadMeasure overlapping = quarters(4);
    overlapping.events.push_back(note(0, 1440, pitch('E', 4), 1, 2));
    overlapping.events.push_back(note(480, 1920, pitch('G', 4), 1, 2));
    // last end 2400: |1920 - 2400| = 480; voice 1: 0; voice 2: overrun 480 + |2400 - 1920|.
    EXPECT_EQ(meter::staff_misfit(overlapping, 1920, 1), 480u + 480u + 480u);
    // A staff without events counts the whole bar; other staves do not interfere.
    EXPECT_EQ(meter::staff_misfit(quarters(4), 1920, 2), 1920u);
    EXPECT_EQ(meter::staff_misfit(ReadMeasure{}, 1440, 1), 1440u);
}

TEST(StaffMisfit, SumsSaturate) {
    constexpr uint32_t top = std::numeric_limits<uint32_t>::max();
    ReadMeasure huge;
    huge.events.push_back(note(0, top, pitch('C', 5), 1, 1));
    huge.events.push_back(note(top - 1, 1, pitch('C', 5), 1, 2));
    EXPECT_EQ(meter::staff_misfit(huge, 1, 1), top);
    EXPECT_EQ(meter::measure_misfit(huge, 1, 2), top);
}

TEST(CountMisfitMeasures, CountsMeasuresWithAnyMisfittingStaff) {
    // The default attributes hold one staff in 4/4.
    std::vector<ReadMeasure> measures{quarters(4), quarters(3), quarters(4)};
    EXPECT_EQ(meter::count_misfit_measures(measures), 1u);
    // A second staff: the empty second staff makes the measure misfit.
    model::AttributesChange two_staves;
    two_staves.staff_count = 2;
    measures[2].change = two_staves;
    EXPECT_EQ(meter::count_misfit_measures(measures), 2u);
    for (ReadEvent event : quarters(4, 2).events) {
        measures[2].events.push_back(event);
    }
    EXPECT_EQ(meter::count_misfit_measures(measures), 1u);
    // A time change applies from its own measure on.
    measures[1].change = time_change(3, 4);
    EXPECT_EQ(meter::count_misfit_measures(measures), 1u); // 3 quarters fit 3/4; the 4/4 bar
                                                           // now misfits under 3/4
    EXPECT_EQ(meter::count_misfit_measures({}), 0u);
}

TEST(MeterFitsBetter, NeedsMoreFitsAtLeastThreeAndHalfOfTheLookedMeasures) {
    const auto reading = [](uint32_t three_quarter_bars) {
        std::vector<ReadMeasure> measures;
        for (uint32_t i = 0; i < 8; ++i) {
            measures.push_back(i < three_quarter_bars ? quarters(3) : quarters(2));
        }
        return measures;
    };
    const model::TimeSignature three_four{3, 4};
    const model::TimeSignature four_four{4, 4};
    EXPECT_TRUE(meter::meter_fits_better(reading(4), three_four, four_four));
    EXPECT_FALSE(meter::meter_fits_better(reading(2), three_four, four_four));
    EXPECT_FALSE(meter::meter_fits_better(reading(4), four_four, three_four));
    // Three of eight is too few against half of those looked at.
    EXPECT_FALSE(meter::meter_fits_better(reading(3), three_four, four_four));
    // Measures holding only rests are not looked at.
    std::vector<ReadMeasure> rests_between = reading(3);
    for (size_t i = 3; i < 8; ++i) {
        rests_between[i] = measure_of({rest(0, 1920)});
    }
    EXPECT_TRUE(meter::meter_fits_better(rests_between, three_four, four_four));
    // A time change ends the visit before its measure is looked at.
    std::vector<ReadMeasure> changed = reading(8);
    changed[2].change = time_change(3, 4);
    EXPECT_FALSE(meter::meter_fits_better(changed, three_four, four_four));
    changed[2].change.reset();
    changed[3].change = time_change(2, 4);
    EXPECT_TRUE(meter::meter_fits_better(changed, three_four, four_four));
    // Only the first eight measures are looked at.
    std::vector<ReadMeasure> late = reading(0);
    for (int i = 0; i < 6; ++i) {
        late.push_back(quarters(3));
    }
    EXPECT_FALSE(meter::meter_fits_better(late, three_four, four_four));
}

TEST(RaiseCompleteVoices, RaisesConfidenceWhenEveryVoiceEndsOnTheBar) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A lone whole-bar rest.
    std::vector<ReadEvent> lone{rest(0, 1920)};
    lone[0].confidence = 0.5f;
    lone[0].reason = 2;
    meter::raise_complete_voices(lone, 1920);
    EXPECT_EQ(lone[0].confidence, 0.75f);
    EXPECT_EQ(lone[0].reason, 3);
    lone[0].confidence = nan;
    meter::raise_complete_voices(lone, 1920);
    EXPECT_EQ(lone[0].confidence, 0.75f);
    lone[0].confidence = 0.9f;
    meter::raise_complete_voices(lone, 1920);
    EXPECT_EQ(lone[0].confidence, 0.9f);

    // Two whole-bar rests in voices 1 and 2.
    std::vector<ReadEvent> two{rest(0, 1920, 1, 1), rest(0, 1920, 1, 2)};
    for (ReadEvent& event : two) {
        event.confidence = 0.5f;
        event.reason = 2;
    }
    meter::raise_complete_voices(two, 1920);
    for (const ReadEvent& event : two) {
        EXPECT_EQ(event.confidence, 0.65f);
        EXPECT_EQ(event.reason, 3);
    }

    // An uncertain staff position, a confidence below 0.45 and a NaN keep their values.
    std::vector<ReadEvent> notes{note(0, 960, pitch('C', 5)), note(960, 960, pitch('D', 5)),
                                 note(0, 1920, pitch('E', 4), 1, 2),
                                 note(0, 1920, pitch('G', 4), 1, 2)};
    notes[0].confidence = 0.5f;
    notes[0].reason = 0;
    notes[1].confidence = 0.44f;
    notes[1].reason = 1;
    notes[2].confidence = nan;
    notes[2].reason = 1;
    notes[3].confidence = 0.45f;
    notes[3].reason = 1;
    meter::raise_complete_voices(notes, 1920);
    EXPECT_EQ(notes[0].confidence, 0.5f);
    EXPECT_EQ(notes[0].reason, 0);
    EXPECT_EQ(notes[1].confidence, 0.44f);
    EXPECT_TRUE(std::isnan(notes[2].confidence));
    EXPECT_EQ(notes[3].confidence, 0.65f);
    EXPECT_EQ(notes[3].reason, 3);

    // A voice ending early changes nothing, nor does a bar of 0.
    std::vector<ReadEvent> short_voice{note(0, 1920, pitch('C', 5)),
                                       note(0, 960, pitch('E', 4), 1, 2)};
    short_voice[0].confidence = 0.5f;
    std::vector<ReadEvent> before = short_voice;
    meter::raise_complete_voices(short_voice, 1920);
    EXPECT_EQ(short_voice, before);
    std::vector<ReadEvent> empty_bar{rest(0, 0)};
    before = empty_bar;
    meter::raise_complete_voices(empty_bar, 0);
    EXPECT_EQ(empty_bar, before);
}

TEST(SameEvent, NeedsStaffKindPitchAndMatchingBoxesOnOnePage) {
    const ReadEvent a = placed(note(0, 480, pitch('C', 5)), 0.5f, 0.5f);
    EXPECT_TRUE(meter::same_event(a, placed(note(480, 240, pitch('C', 5)), 0.505f, 0.5f)));
    EXPECT_FALSE(meter::same_event(a, placed(note(0, 480, pitch('C', 5)), 0.6f, 0.5f)));
    EXPECT_FALSE(meter::same_event(a, placed(note(0, 480, pitch('C', 5)), 0.5f, 0.5f, 1)));
    EXPECT_FALSE(meter::same_event(a, note(0, 480, pitch('C', 5))));
    EXPECT_FALSE(meter::same_event(a, placed(note(0, 480, pitch('C', 5, 1)), 0.5f, 0.5f)));
    EXPECT_FALSE(meter::same_event(a, placed(note(0, 480, pitch('C', 5), 2), 0.5f, 0.5f)));
    EXPECT_FALSE(meter::same_event(a, placed(rest(0, 480), 0.5f, 0.5f)));
    ReadEvent tied = a;
    tied.rest_marker = 1;
    EXPECT_FALSE(meter::same_event(a, tied));
    ReadEvent tie_end = a;
    tie_end.tie_stop = 1;
    EXPECT_FALSE(meter::same_event(a, tie_end));
    // Rests compare without their pitch bytes.
    ReadEvent r1 = placed(rest(0, 480), 0.5f, 0.5f);
    ReadEvent r2 = r1;
    r2.pitch = pitch('G', 2);
    EXPECT_TRUE(meter::same_event(r1, r2));
}

} // namespace fit_checks_test
