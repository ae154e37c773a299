// Authored parameter storage, key lookup, start phases and segment tables.
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/patch/parameters/parameter_storage.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/program_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace modular_parameters_test {

namespace {

using synth_core::modular::nodes::parameter_catalog;
using synth_core::modular::patch::NodeId;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::ParameterKey;
using synth_core::modular::patch::ParameterLocation;
using synth_core::modular::patch::ParameterPrecision;
using synth_core::modular::patch::ParameterStorage;
using synth_core::modular::patch::ParameterValue;
using synth_core::modular::patch::PlannedParameterLayout;
using synth_core::modular::patch::SegmentTable;
using synth_core::modular::patch::Waveform;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;

// Looks keys up through pack() and locate(). The expected location holds a found flag, the node's
// position in the program and the key's slot in that node's catalog, so id 9 with the third lfo
// key gives {true, 1, 2}. A miss on either part gives the default location, not an error.
TEST(ParameterKey, LocatesNodesByIdAndKeysByCatalogSlot) {
    ProgramFixture fixture = ProgramFixture::of({NodeFixture::oscillator(Waveform::Saw, 0),
                                                 NodeFixture::of(NodeKind::lfo({})),
                                                 NodeFixture::of(NodeKind::constant())});
    // The ids differ from the positions 0, 1 and 2, so a lookup that mistook one for the other
    // would fail. Id 0 is left unused for the last case.
    fixture.program.nodes[0].id = 4;
    fixture.program.nodes[1].id = 9;
    fixture.program.nodes[2].id = 300;
    const auto lfo = parameter_catalog(NodeKind::lfo({}));
    const auto oscillator = parameter_catalog(NodeKind::oscillator(Waveform::Saw));
    struct Case {
        uint32_t node;
        synth_core::modular::patch::ParameterId key;
        ParameterLocation expected;
    };
    const Case cases[] = {
        {9, lfo[2].key, {true, 1, 2}},
        {4, oscillator[6].key, {true, 0, 6}},
        {4, oscillator[0].key, {true, 0, 0}},
        {5, oscillator[0].key, {}},   // no node 5
        {300, oscillator[3].key, {}}, // the constant has no such key
        {0, lfo[0].key, {}},
    };
    for (const Case& c : cases) {
        const uint64_t packed = ParameterKey{NodeId{c.node}, c.key}.pack();
        EXPECT_EQ(ParameterKey::locate(fixture.program, packed), c.expected) << c.node;
    }
    EXPECT_EQ(ParameterKey::locate(fixture.program, uint64_t{1} << 50), ParameterLocation{});
}

// The layout is a binary64 flag and a value count, and both must agree with the source before it
// is copied.
TEST(ParameterStorage, ClonesExactlyTheLayoutAndReadsTheStartPhase) {
    ParameterStorage authored{ParameterPrecision::Binary64, {}};
    for (int i = 0; i < 7; ++i) {
        // Multiples of 0.125 are exact in binary, so the values can be compared for equality.
        authored.entries.push_back(ParameterValue::binary64(i * 0.125));
    }
    const ParameterStorage copy = ParameterStorage::clone_for_layout({true, 7}, authored);
    EXPECT_EQ(copy, authored);
    // The source grew by push_back and may hold spare capacity; the clone must reserve exactly the
    // seven planned entries.
    EXPECT_EQ(copy.entries.capacity(), 7u);
    // The phase is the sixth entry: index 5 holds 5 * 0.125 = 0.625.
    EXPECT_EQ(ParameterValue::phase_slot(copy.entries), ParameterValue::binary64(0.625));
    // Six entries are the fewest that phase_slot accepts, with the phase in the last one.
    const std::vector<ParameterValue> narrow(6, ParameterValue::binary32(0.25f));
    EXPECT_EQ(ParameterValue::phase_slot(narrow), ParameterValue::binary32(0.25f));
}

// Finite input is clamped to 0..60000 for time, -1e6..1e6 for value and -8..8 for curvature. Input
// that is not finite takes the defaults 100, 0 and 0 instead, so an infinite time becomes 100 and
// not 60000.
TEST(SegmentTable, ClampsTimesValuesAndCurvatures) {
    struct Case {
        double time, value, curve;
        double expected_time, expected_value, expected_curve;
    };
    const Case cases[] = {
        {70000, 5, -9, 60000, 5, -8},
        {NAN, NAN, NAN, 100, 0, 0},
        {-1, 2e6, 9, 0, 1e6, 8},
        {INFINITY, -INFINITY, 0.5, 100, 0, 0.5},
        {12.5, -3e6, -INFINITY, 12.5, -1e6, 0},
    };
    // Ten other values come before the segments in a column, so segment i starts at 10 + 3 * i.
    // Both columns get the same cases to check both precisions.
    std::vector<float> values32(10, 0.0f);
    std::vector<ParameterValue> values64(10, ParameterValue::binary64(0.0));
    for (const Case& c : cases) {
        for (const double v : {c.time, c.value, c.curve}) {
            values32.push_back(static_cast<float>(v));
            values64.push_back(ParameterValue::binary64(v));
        }
    }
    const auto narrow = SegmentTable::read_binary32(std::size(cases), values32);
    const auto wide = SegmentTable::read_binary64(std::size(cases), values64);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(wide[i].time, c.expected_time) << i;
        EXPECT_EQ(wide[i].value, c.expected_value) << i;
        EXPECT_EQ(wide[i].curve, c.expected_curve) << i;
        EXPECT_EQ(narrow[i].time, static_cast<float>(c.expected_time)) << i;
        EXPECT_EQ(narrow[i].value, static_cast<float>(c.expected_value)) << i;
        EXPECT_EQ(narrow[i].curve, static_cast<float>(c.expected_curve)) << i;
    }
}

using ParameterStorageDeathTest = ::testing::Test;

TEST(ParameterStorageDeathTest, MismatchedLayoutsAndShortColumnsEndTheProgram) {
    const ParameterStorage wide{ParameterPrecision::Binary64, {ParameterValue::binary64(1.0)}};
    // Only the flag is wrong here, since the count of 1 matches; the next check has the right flag
    // and a wrong count.
    EXPECT_DEATH(ParameterStorage::clone_for_layout({false, 1}, wide),
                 "authored parameter domain must match planned layout");
    EXPECT_DEATH(ParameterStorage::clone_for_layout({true, 2}, wide),
                 "authored parameter layout must match its source");
    const std::vector<ParameterValue> five(5, ParameterValue::binary32(0.0f));
    EXPECT_DEATH(ParameterValue::phase_slot(five), "a start phase needs six parameter values");
    // One segment needs 10 + 3 = 13 values; with 12 its curvature at index 12 is out of range.
    const std::vector<float> short_values(12, 0.0f);
    EXPECT_DEATH(SegmentTable::read_binary32(1, short_values),
                 "function generator segment slot beyond its values");
}

} // namespace

} // namespace modular_parameters_test
