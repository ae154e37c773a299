/*
 * Checks four small engine helpers on hand-built input: numbering names, taking the extent of
 * token groups, probing pixel rows for their largest value, and packing record geometry into a
 * flat buffer. The tests share no mutable state and can run in any order. Expected values are
 * exact, so the inputs are numbers whose sums floats hold without rounding.
 */
#include "omr_core/engine/lumerra/context/features.hpp"
#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/staff/probe.hpp"
#include "omr_core/engine/lumerra/tokens/token_groups.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace engine_helpers_test {

using namespace omr_core::lumerra;

namespace {
// An extent with nothing in it has its minima at +inf and its maxima at -inf, so the first real
// number replaces either.
constexpr float inf = std::numeric_limits<float>::infinity();
const float not_a_number = std::numeric_limits<float>::quiet_NaN();

// A staff entry: only the centre y, spacing, left and right (values 7 to 10) count.
std::array<float, 10> entry(float centre, float spacing, float left, float right) {
    return {0, 0, 0, 0, 0, 0, centre, spacing, left, right};
}
} // namespace

TEST(NumberNames, NumbersInByteOrderFromTheFirstIdAndWraps) {
    // The entry already in the output keeps its id and does not shift the numbering, which starts
    // at 7 whatever the list holds.
    tokens::NamedIds out{{"kept", 1}};
    // Bytes compare unsigned: 'Z' (0x5A) precedes the lowercase letters, and the lead byte 0xC3
    // follows them all.
    tokens::number_names({"note", "clef", "\xC3\xA9", "Zeta"}, 7, out);
    EXPECT_EQ(out, (tokens::NamedIds{
                       {"kept", 1}, {"Zeta", 7}, {"clef", 8}, {"note", 9}, {"\xC3\xA9", 10}}));
    tokens::NamedIds wrapped;
    // Ids are 16 bits wide, so the one after 65535 is 0.
    tokens::number_names({"a", "b", "c"}, 65535, wrapped);
    EXPECT_EQ(wrapped, (tokens::NamedIds{{"a", 65535}, {"b", 0}, {"c", 1}}));
    tokens::NamedIds none;
    tokens::number_names({}, 3, none);
    EXPECT_TRUE(none.empty());
}

TEST(GroupExtents, ExtentsOffsetsAndTheBuilderArguments) {
    std::vector<tokens::TokenGroup> groups(4);
    groups[0].entries = {entry(100.0f, 10.0f, 30.0f, 900.0f), entry(300.0f, 12.0f, 20.0f, 950.0f)};
    groups[0].segment_count = 3;
    groups[1].segment_count = 1; // no entries
    groups[2].entries = {entry(not_a_number, 10.0f, not_a_number, 800.0f),
                         entry(200.0f, 10.0f, 40.0f, not_a_number)};
    groups[2].segment_count = 2;
    groups[3].entries = {entry(50.0f, 5.0f, 5.0f, 10.0f)};
    struct Built {
        std::array<float, 4> extent;
        uint32_t offset;
        size_t entries;
        size_t index;
        uint32_t extra_segments;
    };
    std::vector<Built> out;
    uint32_t running = 10;
    // `running` goes in as the first group's offset and comes back advanced by each group's
    // segments beyond its first: 10 + 2 + 0 + 1 + 0 = 13.
    tokens::group_extents(std::span<const tokens::TokenGroup>(groups), running, out,
                          [](const tokens::TokenGroup& group, const std::array<float, 4>& extent,
                             uint32_t offset, size_t entries, size_t index, uint32_t extra) {
                              EXPECT_EQ(group.entries.size(), entries);
                              return Built{extent, offset, entries, index, extra};
                          });
    ASSERT_EQ(out.size(), 4u);
    // Left, top, right, bottom, reaching two spacings beyond the centres: 100 - 2 * 10 = 80 and
    // 300 + 2 * 12 = 324.
    EXPECT_EQ(out[0].extent, (std::array<float, 4>{20.0f, 80.0f, 950.0f, 324.0f}));
    EXPECT_EQ(out[1].extent, (std::array<float, 4>{inf, inf, -inf, -inf}));
    // A NaN never replaces a number.
    EXPECT_EQ(out[2].extent, (std::array<float, 4>{40.0f, 180.0f, 800.0f, 220.0f}));
    EXPECT_EQ((std::vector<uint32_t>{out[0].offset, out[1].offset, out[2].offset, out[3].offset}),
              (std::vector<uint32_t>{10, 12, 12, 13}));
    EXPECT_EQ(out[0].extra_segments, 2u);
    EXPECT_EQ(out[3].index, 3u);
    EXPECT_EQ(running, 13u);
}

TEST(GroupExtents, AGroupOfOnlyNaNKeepsTheEmptyExtent) {
    tokens::TokenGroup group;
    group.entries = {entry(not_a_number, not_a_number, not_a_number, not_a_number)};
    const std::array<float, 4> extent = tokens::group_extent(group);
    // NaN equals nothing, itself included, so one leaking into the extent would fail this
    // comparison.
    EXPECT_EQ(extent, (std::array<float, 4>{inf, inf, -inf, -inf}));
}

TEST(ProbeMax, TakesTheLargestPixelOfPresentRows) {
    const std::vector<uint8_t> top{10, 20, 30, 40};
    const std::vector<uint8_t> bottom{90, 5, 5, 5};
    // The three columns are read in both rows, and the last argument is the floor of the result:
    // 40 beats the bottom row's 5.
    EXPECT_EQ(staff::probe_max({std::span<const uint8_t>(top), std::span<const uint8_t>(bottom)},
                               {1, 2, 3}, 0),
              40);
    EXPECT_EQ(staff::probe_max({std::nullopt, std::span<const uint8_t>(bottom)}, {0, 1, 2}, 0), 90);
    EXPECT_EQ(staff::probe_max({std::span<const uint8_t>(top), std::nullopt}, {0, 0, 1}, 77), 77);
    // With no row present the columns are never checked, so even 300 is accepted and the floor
    // comes back.
    EXPECT_EQ(staff::probe_max({std::nullopt, std::nullopt}, {100, 200, 300}, 3), 3);
    // A column past the row is a broken invariant of the reading, not a read out of bounds.
    EXPECT_THROW(staff::probe_max({std::span<const uint8_t>(top), std::nullopt}, {0, 4, 1}, 0),
                 EngineInvariantError);
}

TEST(PackFeatures, AppendsThirteenValuesPerRecordInOrder) {
    struct Record {
        std::array<float, 13> geometry{};
    };
    Record a;
    Record b;
    for (int i = 0; i < 13; ++i) {
        a.geometry[static_cast<size_t>(i)] = static_cast<float>(i);
        b.geometry[static_cast<size_t>(i)] = static_cast<float>(100 + i);
    }
    // The leading -1 shows that packing appends and leaves earlier values alone.
    std::vector<float> buffer{-1.0f};
    const std::vector<const Record*> records{&b, &a, &b};
    context::pack_features(std::span<const Record* const>(records), buffer);
    ASSERT_EQ(buffer.size(), 1u + 3 * 13);
    EXPECT_EQ(buffer[0], -1.0f);
    EXPECT_EQ(buffer[1], 100.0f);
    // Records start at 1, 14 and 27, so index 14 is a's first value and index 39 is the repeated
    // b's last, 100 + 12.
    EXPECT_EQ(buffer[14], 0.0f);
    EXPECT_EQ(buffer[39], 112.0f);
}

} // namespace engine_helpers_test
