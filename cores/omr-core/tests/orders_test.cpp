/*
 * Checks the sorting helpers of the order namespace on small hand-made inputs. The tests build a
 * deliberately unsorted list, sort it in place and compare the result with a full expected
 * sequence or field by field. Items carry a tag the sort key ignores, such as a rank, a pitch or a
 * spacing, so a swap between two items with equal keys shows up as a wrong sequence. Signed zeros
 * and NaNs appear among the float keys because a plain less-than cannot place them.
 */
#include "omr_core/engine/lumerra/order/orders.hpp"

#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orders_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
const float not_a_number = std::numeric_limits<float>::quiet_NaN();

Detection scored(uint64_t rank, float score) {
    Detection d;
    d.peak_rank = rank;
    d.score = score;
    return d;
}

// Both corners sit on the same point, so the centre is exactly (x, y). A negative zero survives
// too, since -0 plus -0 is still -0.
Detection centred(uint64_t rank, float x, float y) {
    Detection d;
    d.peak_rank = rank;
    d.x1 = d.x2 = x;
    d.y1 = d.y2 = y;
    return d;
}

// Projects each item to one uint64_t in the current order, so lists of values, pointers and
// differently typed fields can all be compared with a Ranks literal.
template <typename T, typename Field>
std::vector<uint64_t> ranks(const std::vector<T>& items, Field field) {
    std::vector<uint64_t> out;
    for (const T& item : items) {
        out.push_back(field(item));
    }
    return out;
}

using Ranks = std::vector<uint64_t>;

} // namespace

TEST(Orders, FloatKeysFollowTheTotalOrder) {
    const float ordered[] = {-not_a_number,
                             -inf,
                             -1.0f,
                             -std::numeric_limits<float>::denorm_min(),
                             -0.0f,
                             0.0f,
                             std::numeric_limits<float>::denorm_min(),
                             1.0f,
                             inf,
                             not_a_number};
    // Ten values give nine neighbouring pairs; stopping at i + 1 keeps the second index inside the
    // array.
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_TRUE(order::total_less(ordered[i], ordered[i + 1])) << i;
        EXPECT_FALSE(order::total_less(ordered[i + 1], ordered[i])) << i;
        // A value must not be less than itself, NaN included, or the comparison would not be a
        // valid ordering for a standard sort.
        EXPECT_FALSE(order::total_less(ordered[i], ordered[i])) << i;
    }
}

TEST(Orders, SymbolsByScoreKeepEqualScoresInOrderAndPutNaNFirst) {
    std::vector<Detection> detections{scored(0, 0.5f), scored(1, 0.9f),
                                      scored(2, 0.5f), scored(3, not_a_number),
                                      scored(4, 0.9f), scored(5, -not_a_number)};
    order::sort_symbols_by_score(detections);
    // Descending total order: the positive NaN (3) leads, then 0.9 (1, 4), then 0.5 (0, 2), each
    // pair in input order. The negative NaN (5) ranks below every number and so comes last.
    EXPECT_EQ(ranks(detections, [](const Detection& d) { return d.peak_rank; }),
              (Ranks{3, 1, 4, 0, 2, 5}));
}

TEST(Orders, SymbolsByColumnAndRow) {
    // Centres that differ only in the sign of zero: -0 first.
    const std::vector<Detection> owned{centred(0, 0.0f, 5.0f), centred(1, -0.0f, 5.0f),
                                       centred(2, -3.0f, 1.0f), centred(3, 0.0f, 5.0f),
                                       centred(4, 7.0f, -0.0f)};
    // These pointers refer to elements of owned, which is const and outlives them, so sorting
    // moves only the pointers.
    std::vector<const Detection*> symbols;
    for (const Detection& d : owned) {
        symbols.push_back(&d);
    }
    std::vector<const Detection*> by_column = symbols;
    order::sort_symbols_by_column(by_column);
    EXPECT_EQ(ranks(by_column, [](const Detection* d) { return d->peak_rank; }),
              (Ranks{2, 1, 0, 3, 4}));
    std::vector<const Detection*> by_row = symbols;
    order::sort_symbols_by_row(by_row);
    // Rows compare y alone: -0 (4), 1 (2), then three symbols at 5. Those keep input order 0, 1, 3
    // although symbol 1 has the smaller x, so x is no tie-breaker here.
    EXPECT_EQ(ranks(by_row, [](const Detection* d) { return d->peak_rank; }),
              (Ranks{4, 2, 0, 1, 3}));
}

TEST(Orders, PeaksByScoreThenCell) {
    std::vector<Peak> peaks{{9, 0.5f}, {3, 0.7f}, {2, 0.5f}, {7, 0.7f}, {1, 0.1f}};
    order::sort_peaks_by_score(peaks);
    // Equal scores go by ascending cell, not by input order: cell 9 was listed before cell 2, yet
    // 2 comes first among the 0.5 scores.
    EXPECT_EQ(ranks(peaks, [](const Peak& p) { return p.cell; }), (Ranks{3, 7, 2, 9, 1}));
}

TEST(Orders, MeasureEventsByStartStaffThenVoice) {
    std::vector<ReadEvent> events{
        note(480, 480, pitch('E', 5), 2, 1), note(480, 480, pitch('C', 5), 1, 2),
        note(0, 480, pitch('D', 5), 2, 1), note(480, 480, pitch('G', 5), 1, 2),
        note(0, 480, pitch('F', 5), 1, 3)};
    order::sort_measure_events(events);
    // A voice-2 event of staff 1 comes before a voice-1 event of staff 2; equal keys keep order.
    const std::vector<score_core::model::Pitch> expected{
        pitch('F', 5), pitch('D', 5), pitch('C', 5), pitch('G', 5), pitch('E', 5)};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].pitch, expected[i]) << i;
    }
}

TEST(Orders, StavesEntriesAndClassCandidates) {
    std::vector<Staff> staves{
        {300.0f, 10.0f, 0.0f, 1.0f}, {100.0f, 11.0f, 0.0f, 1.0f}, {100.0f, 12.0f, 0.0f, 1.0f}};
    order::sort_staves(staves);
    // The two staves at centre 100 are told apart by spacing alone; 11 before 12 shows that they
    // kept their input order.
    EXPECT_EQ(staves[0].spacing, 11.0f);
    EXPECT_EQ(staves[1].spacing, 12.0f);
    EXPECT_EQ(staves[2].centre_y, 300.0f);

    std::vector<std::pair<float, int>> entries{{2.0f, 0}, {-0.0f, 1}, {0.0f, 2}, {-0.0f, 3}};
    order::sort_by_first_field(entries);
    // Float equality treats -0 and 0 as the same, so the int tags 1, 3, 2, 0 are what prove that
    // both negative zeros moved ahead of the positive one.
    EXPECT_EQ(entries,
              (std::vector<std::pair<float, int>>{{-0.0f, 1}, {-0.0f, 3}, {0.0f, 2}, {2.0f, 0}}));

    std::vector<order::ClassCandidate> candidates{{4, 0.2f}, {1, 0.6f}, {2, 0.2f}, {0, 0.9f}};
    order::sort_class_candidates(candidates);
    // Highest score first. The two candidates at 0.2 stay as given, 4 before 2, so the index does
    // not break ties.
    EXPECT_EQ(ranks(candidates, [](const order::ClassCandidate& c) { return c.index; }),
              (Ranks{0, 1, 4, 2}));
}

TEST(Orders, OnsetIndicesByOnsetAndAnIndexOutsideTheTableThrows) {
    struct Item {
        uint32_t onset;
    };
    const std::vector<Item> items{{960}, {0}, {480}, {0}};
    const auto onset = [](const Item& item) { return item.onset; };
    std::vector<size_t> indices{0, 1, 2, 3};
    order::sort_onset_indices(indices, std::span<const Item>(items), onset);
    // The indices are sorted, not the items: onsets 0, 0, 480 and 960 sit at positions 1, 3, 2 and
    // 0.
    EXPECT_EQ(indices, (std::vector<size_t>{1, 3, 2, 0}));
    // Four items allow indices 0 to 3, so 4 is the first one out of range.
    std::vector<size_t> outside{0, 4};
    EXPECT_THROW(order::sort_onset_indices(outside, std::span<const Item>(items), onset),
                 EngineInvariantError);
    // The failed call must leave the caller's list as it was.
    EXPECT_EQ(outside, (std::vector<size_t>{0, 4}));
}

} // namespace orders_test
