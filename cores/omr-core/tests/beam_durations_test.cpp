#include "omr_core/engine/lumerra/beams/beam_durations.hpp"

#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string_view>
#include <vector>

namespace beam_durations_test {

using namespace omr_core::lumerra;

namespace {

constexpr float SPACING = 10.0f;
const Staff STAFF{100.0f, SPACING, 0.0f, 200.0f};

// A white 200 x 200 page on which dark horizontal bars (beams) are drawn.
class Page {
public:
    // Rows [top, top + thickness) from column `left` to `right` inclusive.
    Page& bar(uint32_t top, uint32_t left, uint32_t right, uint32_t thickness = 5) {
        page_.fill(left, top, right + 1, top + thickness);
        return *this;
    }
    const page_core::PageImage& image() const { return page_.image(); }

private:
    omr_core::lumerra::testing::DrawnPage page_{200, 200};
};

// Flagged heads centred at y 100 on the middle line, 12 wide, stem up unless `down`.
class Symbols {
public:
    Detection& head(float left, std::string_view name = "note_eighth", bool down = false,
                    float score = 0.8f) {
        Detection& d = owned_.emplace_back();
        d.class_name = name;
        d.peak_rank = owned_.size() - 1;
        d.x1 = left;
        d.x2 = left + 12.0f;
        d.y1 = 95.0f;
        d.y2 = 105.0f;
        d.stem_dist = down ? std::array<float, 3>{0.9f, 0.05f, 0.05f}
                           : std::array<float, 3>{0.05f, 0.9f, 0.05f};
        d.score = score;
        return d;
    }
    Detection& beam(float x1, float y1, float x2, float y2, float score = 0.9f) {
        Detection& d = owned_.emplace_back(
            omr_core::lumerra::testing::detection("beam", x1, y1, x2, y2, score));
        d.peak_rank = owned_.size() - 1;
        return d;
    }
    std::vector<const Detection*> list() const {
        std::vector<const Detection*> out;
        for (const Detection& d : owned_) {
            out.push_back(&d);
        }
        return out;
    }

private:
    std::deque<Detection> owned_;
};

beams::BeamDurationMap durations(const Page& page, const Symbols& symbols,
                                 const Staff& staff = STAFF) {
    const std::vector<const Detection*> list = symbols.list();
    return beams::beam_durations(page.image(), staff, list);
}

// Two stem-up heads whose stems (x 60.5 and 90.5) are 3 spaces apart, joined by `count`
// beams drawn from the first stem to the second.
beams::BeamDurationMap joined(uint32_t count, std::string_view name = "note_16th",
                              float score = 0.8f) {
    Page page;
    for (uint32_t i = 0; i < count; ++i) {
        page.bar(40 + 10 * i, 60, 91);
    }
    Symbols symbols;
    symbols.head(49.0f, name, false, score);
    symbols.head(79.0f, name, false, score);
    return durations(page, symbols);
}

using Map = beams::BeamDurationMap;

} // namespace

TEST(BeamDurations, CountsTheBeamsDrawnBetweenLinkedStems) {
    EXPECT_EQ(joined(2, "note_eighth"), (Map{{0, 120}, {1, 120}}));
    EXPECT_EQ(joined(3), (Map{{0, 60}, {1, 60}}));
    // One beam overrides only a head scored below 0.85.
    EXPECT_EQ(joined(1, "note_16th", 0.8f), (Map{{0, 240}, {1, 240}}));
    EXPECT_EQ(joined(1, "note_16th", 0.9f), Map{});
    EXPECT_EQ(joined(0), Map{});
    EXPECT_EQ(joined(4), Map{});
}

TEST(BeamDurations, ABeamSymbolSetsTheWindow) {
    // Two stem-down heads with a beam symbol below them; a bar drawn far above the heads lies
    // outside the window and is not counted.
    Page page;
    page.bar(130, 50, 81).bar(140, 50, 81).bar(20, 0, 199);
    Symbols symbols;
    symbols.head(50.0f, "note_eighth", true);
    symbols.head(80.0f, "note_eighth", true);
    symbols.beam(48.0f, 128.0f, 84.0f, 146.0f);
    EXPECT_EQ(durations(page, symbols), (Map{{0, 120}, {1, 120}}));
}

TEST(BeamDurations, LeavesUnlinkedOrUnfitHeadsAlone) {
    Page page;
    page.bar(40, 0, 199).bar(50, 0, 199);
    const auto pair_at = [&](float second_left, bool second_down = false) {
        Symbols symbols;
        symbols.head(49.0f);
        symbols.head(second_left, "note_eighth", second_down);
        return durations(page, symbols);
    };
    EXPECT_EQ(pair_at(79.0f), (Map{{0, 120}, {1, 120}}));
    // Stems 3.5 spaces apart, or 0.4 spaces, do not link.
    EXPECT_EQ(pair_at(49.0f + 35.0f), Map{});
    EXPECT_EQ(pair_at(49.0f + 4.0f), Map{});
    EXPECT_EQ(pair_at(49.0f + 34.0f), (Map{{0, 120}, {1, 120}}));
    // A stem-down head beside a stem-up one never links, however close.
    EXPECT_EQ(pair_at(67.0f, true), Map{});

    // A dot, a grace flag or a likely second stem keep a head out.
    for (int fault = 0; fault < 4; ++fault) {
        Symbols symbols;
        symbols.head(49.0f);
        Detection& second = symbols.head(79.0f);
        if (fault == 0) {
            second.dots = 1;
        } else if (fault == 1) {
            second.grace = true;
        } else if (fault == 2) {
            second.stem_dist = {0.05f, 0.9f, 0.45f};
        } else {
            second.stem_dist = {0.05f, 0.9f, std::numeric_limits<float>::quiet_NaN()};
        }
        EXPECT_EQ(durations(page, symbols), Map{}) << fault;
        EXPECT_FALSE(beams::is_beam_candidate(second)) << fault;
    }
}

TEST(BeamDurations, NeedsInkAtTheMidpointAndRoomInTheWindow) {
    // Stubs at both stems but no ink at the midpoint column: the notes are not joined.
    Page page;
    page.bar(40, 60, 68).bar(50, 60, 68).bar(40, 82, 91).bar(50, 82, 91);
    Symbols symbols;
    symbols.head(49.0f);
    symbols.head(79.0f);
    EXPECT_EQ(durations(page, symbols), Map{});

    // Spacing 8: a run of two rows counts as a line. A beam symbol that leaves a window of
    // three rows (88 to 90) lets the line drawn over rows 89 and 90 count; one that leaves two
    // rows (89 and 90) gives no entry.
    Page thin_line;
    thin_line.bar(89, 55, 85, 2);
    const Staff narrow{100.0f, 8.0f, 0.0f, 200.0f};
    const auto with_beam_at = [&](float beam_y) {
        Symbols heads;
        heads.head(49.0f);
        heads.head(69.0f);
        heads.beam(50.0f, beam_y, 90.0f, beam_y);
        return durations(thin_line, heads, narrow);
    };
    EXPECT_EQ(with_beam_at(91.2f), (Map{{0, 240}, {1, 240}}));
    EXPECT_EQ(with_beam_at(92.0f), Map{});
}

TEST(BeamDurations, NothingBelowTheSmallestSpacingOrWithoutPixels) {
    Page page;
    page.bar(40, 60, 91).bar(50, 60, 91);
    Symbols symbols;
    symbols.head(49.0f);
    symbols.head(79.0f);
    EXPECT_EQ(durations(page, symbols, Staff{100.0f, 3.9f, 0.0f, 200.0f}), Map{});
    // One head alone.
    Symbols one;
    one.head(49.0f);
    EXPECT_EQ(durations(page, one), Map{});
    // A page without pixels shows no lines.
    page_core::PageImage empty;
    const std::vector<const Detection*> list = symbols.list();
    EXPECT_EQ(beams::beam_durations(empty, STAFF, list), Map{});
}

} // namespace beam_durations_test
