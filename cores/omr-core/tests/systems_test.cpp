/*
 * Checks how staves and symbol detections on synthetic pages are grouped into systems, and how the
 * barline marks of a system are tidied. A typical test walks a table: a case draws ink with
 * DrawnPage, builds detections that match it or deliberately do not, calls group_systems and
 * compares staff counts, marks or the error. Ink and detections are set apart because a detected
 * barline joins staves only where ink backs it, while a brace counts by its detection alone. The
 * marks tests need no page: they hand made-up marks to drop_courtesy_stretch and
 * join_sign_stretches, which edit them in place.
 */
#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace systems_test {

using namespace omr_core::lumerra;
using omr_core::lumerra::testing::centred;
using omr_core::lumerra::testing::detection;
using omr_core::lumerra::testing::DrawnPage;

namespace {

// The fixed page must hold the largest staves used with it: right edges reach x 921, and the
// lowest staff, with its middle line at 580, has its bottom line at row 600.
constexpr uint32_t WIDTH = 1000;
constexpr uint32_t HEIGHT = 700;

// Staves of spacing 10 from x 100 to 900, the upper with its middle line at y 150; the lower
// one's top line lies `gap` rows below the upper one's bottom line.
Staff upper() {
    // Two spacings of 10 lie on either side of the middle line, so the lines are at rows 130, 140,
    // 150, 160 and 170. The literal rows in the cases below count from these.
    return Staff{150.0f, 10.0f, 100.0f, 900.0f};
}
// The middle line is two spacings under the top line, hence the 20 after the gap. A gap of 100
// puts the top line at 270, the middle at 290 and the bottom at 310.
Staff lower(float gap) {
    return Staff{170.0f + gap + 20.0f, 10.0f, 100.0f, 900.0f};
}

// A page with the staves' lines drawn, one row thick.
DrawnPage page_with(const std::vector<Staff>& staves) {
    DrawnPage page(WIDTH, HEIGHT);
    for (const Staff& s : staves) {
        // The drawing call takes the row of the top line, so a middle line at 150 becomes 130. The
        // casts cut off fractions: staves passed here need whole-number positions for the ink to
        // lie exactly where the Staff says.
        page.staff(static_cast<uint32_t>(s.centre_y - 2.0f * s.spacing),
                   static_cast<uint32_t>(s.spacing), static_cast<uint32_t>(s.left),
                   static_cast<uint32_t>(s.right), 1);
    }
    return page;
}

// A barline three pixels wide at column x from the top line of `a` to the bottom line of `b`.
void draw_barline(DrawnPage& page, uint32_t x, const Staff& a, const Staff& b) {
    // The end column and end row are exclusive. At x 400 this fills columns 399 to 401, and 21
    // instead of 20 takes in the row of the bottom line itself.
    page.fill(x - 1, static_cast<uint32_t>(a.centre_y - 20.0f), x + 2,
              static_cast<uint32_t>(b.centre_y + 21.0f));
}

// The barline's detection over the same rows.
Detection barline(float x, const Staff& a, const Staff& b, float score = 0.9f,
                  std::string_view name = "barLine_single") {
    // The box is centred on x and reaches one row past the outer lines. It draws nothing, so a
    // case can pair it with ink from draw_barline or leave the page bare to test a detection
    // without a line.
    return detection(name, x - 2.0f, a.centre_y - 21.0f, x + 2.0f, b.centre_y + 21.0f, score);
}

// A group symbol left of both staves spanning their middle lines.
Detection brace(const Staff& a, const Staff& b, std::string_view name = "grpSym_brace") {
    // The box's centre, x 90, is one spacing left of the staves' edges at 100. For upper() and
    // lower(100) it covers rows 125 to 315, the box that cases write out as numbers when they
    // shift one side of it.
    return detection(name, 85.0f, a.centre_y - 25.0f, 95.0f, b.centre_y + 25.0f, 0.9f);
}

using Sizes = std::vector<size_t>;

// The number of staves of each system.
Sizes sizes_of(const std::vector<systems::System>& systems) {
    Sizes sizes;
    for (const systems::System& system : systems) {
        sizes.push_back(system.staves.size());
    }
    return sizes;
}

// For pages that must be read. A refusal fails the expectation here, and the empty list put in its
// place yields no sizes, so the caller's comparison fails too and no missing value is read.
Sizes system_sizes(const DrawnPage& page, const std::vector<Staff>& staves,
                   const std::vector<Detection>& detections) {
    const auto systems = systems::group_systems(page.image(), staves, detections);
    EXPECT_TRUE(systems.has_value());
    return sizes_of(systems.value_or(std::vector<systems::System>{}));
}

} // namespace

// The page carries staff lines but nothing in the gap, so whatever joins the staves must come from
// the detection list. Bare staves stay two systems.
TEST(GroupSystems, AGroupSymbolAtTheLeftEdgesJoinsTwoStaves) {
    const Staff a = upper();
    const Staff b = lower(100.0f);
    const DrawnPage page = page_with({a, b});
    struct Case {
        std::string name;
        std::vector<Detection> detections;
        Sizes sizes;
    };
    // The middle lines are at 150 and 290, and the symbol must cover both: 150 to 290 joins, while
    // ending at 289 or starting at 151 does not. Its distance to the left is taken from the box's
    // centre: 65 to 75 has centre 70, which is 30 columns or three spacings from the edge at 100,
    // and 64 to 74 has centre 69, one too far. A score of 0.44 is too low to count.
    const std::vector<Case> cases{
        {"a brace", {brace(a, b)}, {2}},
        {"a bracket", {brace(a, b, "grpSym_bracket")}, {2}},
        {"a line", {brace(a, b, "grpSym_line")}, {2}},
        {"nothing", {}, {1, 1}},
        {"a brace scored 0.44",
         {detection("grpSym_brace", 85.0f, 125.0f, 95.0f, 315.0f, 0.44f)},
         {1, 1}},
        {"a brace three spacings left of the edges",
         {detection("grpSym_brace", 65.0f, 125.0f, 75.0f, 315.0f)},
         {2}},
        {"a brace further left", {detection("grpSym_brace", 64.0f, 125.0f, 74.0f, 315.0f)}, {1, 1}},
        {"a brace from middle line to middle line",
         {detection("grpSym_brace", 85.0f, 150.0f, 95.0f, 290.0f)},
         {2}},
        {"a brace short of the lower middle line",
         {detection("grpSym_brace", 85.0f, 150.0f, 95.0f, 289.0f)},
         {1, 1}},
        {"a brace within the upper staff",
         {detection("grpSym_brace", 85.0f, 151.0f, 95.0f, 300.0f)},
         {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(system_sizes(page, {a, b}, c.detections), c.sizes);
    }
}

// Both barlines are drawn and detected in every case, so the gap alone decides. A brace is not
// bound by the limit: at 130 rows the barlines no longer join the staves, yet adding the brace
// does.
TEST(GroupSystems, BarlinesJoinOnlyAcrossAGapOfOneToTwelveSpacings) {
    struct Case {
        std::string name;
        float gap;
        bool with_brace;
        Sizes sizes;
    };
    // With a spacing of 10, the gap of 120 rows is exactly twelve spacings and 10 rows exactly
    // one, and both ends of the range still join. One row less than a spacing is already too
    // little.
    const std::vector<Case> cases{
        {"twelve spacings", 120.0f, false, {2}},
        {"thirteen spacings", 130.0f, false, {1, 1}},
        {"thirteen spacings and a brace", 130.0f, true, {2}},
        {"one spacing", 10.0f, false, {2}},
        {"under one spacing", 9.0f, false, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Staff a = upper();
        const Staff b = lower(c.gap);
        DrawnPage page = page_with({a, b});
        // Two barlines are needed because neither stands at the staves' left edge, where it could
        // serve as an opening barline.
        std::vector<Detection> detections{barline(400.0f, a, b), barline(600.0f, a, b)};
        draw_barline(page, 400, a, b);
        draw_barline(page, 600, a, b);
        if (c.with_brace) {
            detections.push_back(brace(a, b));
        }
        EXPECT_EQ(system_sizes(page, {a, b}, detections), c.sizes);
    }
}

// Both barlines have to connect, since neither is at the left edge. Spoiling one of the two is
// therefore enough to split the staves, which lets each case vary a single stroke.
TEST(GroupSystems, ABarlineConnectsWhenItsStripIsDarkInEightyFivePercentOfTheGap) {
    // No staff lines are drawn: the gap's 100 rows (170 to 269) hold only what the case draws.
    const Staff a = upper();
    const Staff b = lower(100.0f);
    struct Stroke {
        uint32_t column;
        uint32_t rows; // dark rows from the top of the gap
    };
    struct Case {
        std::string name;
        Stroke first;  // detected at x 400
        Stroke second; // detected at x 600
        Sizes sizes;
    };
    // The gap has 100 rows, so 85 dark rows are exactly 85 percent and 84 fall short. The strip
    // searched reaches four columns to either side of the detected x: ink at 396 or 404 is found
    // for a barline at 400, ink at 395 or 405 is not.
    const std::vector<Case> cases{
        {"both dark in 85 rows", {400, 85}, {600, 85}, {2}},
        {"one dark in 84 rows", {400, 84}, {600, 100}, {1, 1}},
        {"ink 4 columns right of the centre", {404, 100}, {600, 100}, {2}},
        {"ink 5 columns right of the centre", {405, 100}, {600, 100}, {1, 1}},
        {"ink 4 columns left of the centre", {396, 100}, {600, 100}, {2}},
        {"ink 5 columns left of the centre", {395, 100}, {600, 100}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnPage page(WIDTH, HEIGHT);
        // The stroke is a single column wide, so its distance from the detected centre is exact.
        // Wider ink would reach into the strip from further out and blur the limit of four
        // columns.
        page.fill(c.first.column, 170, c.first.column + 1, 170 + c.first.rows);
        page.fill(c.second.column, 170, c.second.column + 1, 170 + c.second.rows);
        EXPECT_EQ(system_sizes(page, {a, b}, {barline(400.0f, a, b), barline(600.0f, a, b)}),
                  c.sizes);
    }
}

TEST(GroupSystems, PaperInAShadowDarkerThanPrintedGreyIsNoBarline) {
    // A photograph's shadow can leave the paper darker than the grey a printed barline is
    // read at: the detections alone, over plain shadowed paper, join nothing.
    const Staff a = upper();
    const Staff b = lower(60.0f);
    struct Case {
        std::string name;
        uint8_t paper;
        std::optional<uint8_t> barline_grey; // none: no line drawn through the gap
        Sizes sizes;
    };
    // Darkness is judged against the paper around the line, not only by a fixed grey. On paper of
    // 120, a line of 40 is 80 darker and joins, while one of 90 is only 30 darker and does not,
    // although it is dark in itself.
    const std::vector<Case> cases{
        {"shadowed paper alone", 120, std::nullopt, {1, 1}},
        {"paper at printed grey alone", 144, std::nullopt, {1, 1}},
        {"barlines drawn on shadowed paper", 120, 40, {2}},
        {"barlines barely darker than the shadow", 120, 90, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnPage page(WIDTH, HEIGHT, c.paper);
        // Rows 130 and 230 are the top lines of upper() and lower(60). The staves are drawn by
        // hand because page_with has no way to set the paper's grey.
        page.staff(130, 10, 100, 900, 1);
        page.staff(230, 10, 100, 900, 1);
        if (c.barline_grey) {
            for (const uint32_t x : {400u, 600u}) {
                // Rows 130 to 270 run from the upper staff's top line to the lower one's bottom
                // line. The detections passed below are the same whether or not this ink is drawn.
                page.fill(x - 1, 130, x + 2, 271, *c.barline_grey);
            }
        }
        EXPECT_EQ(system_sizes(page, {a, b}, {barline(400.0f, a, b), barline(600.0f, a, b)}),
                  c.sizes);
    }
}

// Two ways to join are tested side by side: a barline inside the staves together with one at their
// left edge, or two separate barlines inside them. For the first, the staves must also end at
// nearly the same column.
TEST(GroupSystems, OneBarlineJoinsOnlyWithAnOpeningBarlineOnStavesOfOneExtent) {
    const Staff a = upper();
    struct Seen {
        float x;
        float score = 0.9f;
    };
    struct Case {
        std::string name;
        float lower_right;
        // Kept apart from the detections so that a barline can be detected without being drawn, as
        // the opening one at 101 is in the second case. That detection does not count.
        std::vector<uint32_t> drawn; // barlines drawn through the gap
        std::vector<Seen> detected;  // barline detections
        Sizes sizes;
    };
    // The limits are two spacings, or 20 columns. Right edges at 900 and 920 still match and 921
    // does not. Barlines at 500 and 520 are too close to count as two, while 500 and 521 do. A
    // detection scored 0.45 counts and one of 0.44 does not, even though its line is drawn.
    const std::vector<Case> cases{
        {"a barline and an opening barline", 900.0f, {500, 101}, {{500}, {101}}, {2}},
        {"an opening barline that is not drawn", 900.0f, {500}, {{500}, {101}}, {1, 1}},
        {"no opening barline", 900.0f, {500}, {{500}}, {1, 1}},
        {"right edges two spacings apart", 920.0f, {500, 101}, {{500}, {101}}, {2}},
        {"right edges further apart", 921.0f, {500, 101}, {{500}, {101}}, {1, 1}},
        {"two barlines 21 apart", 900.0f, {500, 521}, {{500}, {521}}, {2}},
        {"two barlines 20 apart", 900.0f, {500, 520}, {{500}, {520}}, {1, 1}},
        {"a second barline scored 0.45", 900.0f, {500, 700}, {{500}, {700, 0.45f}}, {2}},
        {"a second barline scored 0.44", 900.0f, {500, 700}, {{500}, {700, 0.44f}}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Staff b = lower(100.0f);
        // Only the right edge moves. The left edges stay equal at 100, so the barline at 101 opens
        // both staves.
        b.right = c.lower_right;
        DrawnPage page = page_with({a, b});
        for (const uint32_t x : c.drawn) {
            draw_barline(page, x, a, b);
        }
        std::vector<Detection> detections;
        for (const Seen& seen : c.detected) {
            detections.push_back(barline(seen.x, a, b, seen.score));
        }
        EXPECT_EQ(system_sizes(page, {a, b}, detections), c.sizes);
    }
}

// A page is read only when its systems are alike in size. Where a grand staff stands beside single
// staves that cannot be paired, the answer is the NoStaff error and not a partial list.
TEST(GroupSystems, RefusesSystemsOfThreeStavesOrOfMixedSizes) {
    // Staves 150 rows apart, and staves 100 rows apart but for the last two, 200 apart.
    const std::vector<Staff> even{Staff{100, 10, 100, 900}, Staff{250, 10, 100, 900},
                                  Staff{400, 10, 100, 900}, Staff{550, 10, 100, 900}};
    const std::vector<Staff> spread{Staff{100, 10, 100, 900}, Staff{200, 10, 100, 900},
                                    Staff{300, 10, 100, 900}, Staff{500, 10, 100, 900}};
    const auto join = [](const std::vector<Staff>& staves, size_t i) {
        return brace(staves[i], staves[i + 1]);
    };
    struct Case {
        std::string name;
        std::vector<Staff> staves;
        std::vector<Detection> detections;
        bool refused;
    };
    // In the third case the brace takes the two middle staves, and the single ones left over are
    // not neighbours. In the fourth, the braced middle lines are 100 apart and the other two 200,
    // too far to be paired after the grand staff's example. In the last, the third staff has no
    // partner at all.
    const std::vector<Case> cases{
        {"four single staves", even, {}, false},
        {"two grand staves", even, {join(even, 0), join(even, 2)}, false},
        {"a grand staff between single staves", even, {join(even, 1)}, true},
        {"a grand staff, then single staves wider apart than it", spread, {join(spread, 0)},
         true},
        {"a grand staff, then a single staff", {even[0], even[1], even[2]}, {join(even, 0)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DrawnPage page = page_with(c.staves);
        const auto systems = systems::group_systems(page.image(), c.staves, c.detections);
        if (c.refused) {
            ASSERT_FALSE(systems.has_value());
            EXPECT_EQ(systems.error(), LumerraError{LumerraError::NoStaff{}});
            EXPECT_EQ(std::get<LumerraError::NoStaff>(systems.error().value).reason(), "");
        } else {
            EXPECT_TRUE(systems.has_value());
        }
    }
    // No staves is not an error: the answer is an empty list, even when a detection is present
    // that no staff can take.
    const DrawnPage page = page_with(even);
    const auto none =
        systems::group_systems(page.image(), {}, std::vector<Detection>{join(even, 0)});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(GroupSystems, PairsStavesLeftUnjoinedOnAPageOfGrandStaves) {
    // A piano page whose brace or barlines were not seen on some systems: where most staves
    // are in grand staves, unjoined neighbours that lie no further apart than 1.6 times the
    // widest grand staff are read as one.
    const auto staves_at = [](std::vector<float> centres) {
        std::vector<Staff> staves;
        for (const float y : centres) {
            staves.push_back(Staff{y, 10.0f, 100.0f, 900.0f});
        }
        return staves;
    };
    struct Case {
        std::string name;
        std::vector<Staff> staves;
        // Braces are added for these pairs only. The other staves have nothing joining them in ink
        // or detections, so any pair they form comes from the spacing rule.
        std::vector<size_t> braced; // the first staff of each braced pair
        std::optional<Sizes> sizes; // none: refused
    };
    // Widths are measured between middle lines. A braced pair at 80 and 200 is 120 wide, which
    // allows 1.6 times 120, or 192: staves at 330 and 522 are just within it, and 330 and 530, 200
    // apart, are not. With two grand staves 80 wide the limit is 128, so the middle pair 120 apart
    // fits. Half the staves being braced is enough, as in the pages of four; two of six is not.
    const std::vector<Case> cases{
        {"the last system unjoined", staves_at({50, 140, 250, 340, 450, 540}), {0, 2},
         Sizes{2, 2, 2}},
        {"the middle system unjoined and wider", staves_at({50, 130, 240, 360, 470, 550}),
         {0, 4}, Sizes{2, 2, 2}},
        {"the first system unjoined", staves_at({80, 200, 330, 450}), {2}, Sizes{2, 2}},
        {"a single staff left over", staves_at({80, 200, 330, 450, 580}), {0, 2}, std::nullopt},
        {"wider than 1.6 times the grand staff", staves_at({80, 200, 330, 530}), {0},
         std::nullopt},
        {"as wide as 1.6 times the grand staff", staves_at({80, 200, 330, 522}), {0},
         Sizes{2, 2}},
        {"most staves single", staves_at({50, 150, 250, 350, 450, 550}), {2}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DrawnPage page = page_with(c.staves);
        std::vector<Detection> detections;
        for (const size_t i : c.braced) {
            detections.push_back(brace(c.staves[i], c.staves[i + 1]));
        }
        const auto systems = systems::group_systems(page.image(), c.staves, detections);
        // With no sizes given the page must be refused. A page that keeps single staves beside its
        // grand staves gives the same NoStaff error as other pages of mixed sizes.
        if (!c.sizes) {
            ASSERT_FALSE(systems.has_value());
            EXPECT_EQ(systems.error(), LumerraError{LumerraError::NoStaff{}});
            continue;
        }
        ASSERT_TRUE(systems.has_value());
        EXPECT_EQ(sizes_of(*systems), *c.sizes);
    }
}

namespace {

// A page of systems of `per_system` staves of spacing 10 from x 100 to 900: staves of a system
// `inside` rows apart (bottom line to top line), systems `between` rows apart.
std::vector<Staff> stacked(size_t systems, size_t per_system, float inside, float between) {
    std::vector<Staff> staves;
    float top = 60.0f;
    for (size_t i = 0; i < systems; ++i) {
        for (size_t k = 0; k < per_system; ++k) {
            staves.push_back(Staff{top + 20.0f, 10.0f, 100.0f, 900.0f});
            // The step from one top line to the next is the staff's own 40 rows plus the gap, and
            // the last staff of a system takes the wider one. With four staves, 60 inside and 150
            // between, the top lines are at 60, 160, 260, 360 and then 550.
            top += 40.0f + (k + 1 < per_system ? inside : between);
        }
    }
    return staves;
}

// What joins the staves of a system, as printed and as detected.
// A left line may be printed whole, or come out of a scan or photograph broken (a third of
// its rows paper), faint (grey, paler than printed ink) or leaning (a pixel across every ten
// rows).
enum class Join : uint8_t {
    Nothing,
    LeftLine,
    LeftLineBroken,
    LeftLineFaint,
    LeftLineLeaning,
    ShadowEdge, // a photograph's shadow over the page left of the staves, nothing joining
    Bracket,
    Barlines
};

// One page for group_layout: the arguments of stacked, what joins the staves, and the expected
// outcome. A case sets either refused or read_as; the test ignores read_as when refused holds a
// number.
struct Layout {
    std::string name;
    size_t systems;
    size_t per_system;
    float inside;
    float between;
    Join join;
    // The staves a system holds where the page is refused; where it is read, the staves of
    // each system read.
    std::optional<uint8_t> refused;
    size_t read_as = 0;
    // A staff that staff finding missed (left out of the list), or none.
    std::optional<size_t> missed = std::nullopt;
};

// Draws all the staves, adds the joining ink or detections system by system, and only then leaves
// out the missed staff. The detections end with this function, so the result is for reading staff
// counts or the error.
std::expected<std::vector<systems::System>, LumerraError> group_layout(const Layout& c) {
    const std::vector<Staff> staves = stacked(c.systems, c.per_system, c.inside, c.between);
    // The height follows the last staff, because tall stacks would run off a page of fixed height.
    DrawnPage page(1000, static_cast<uint32_t>(staves.back().centre_y + 100.0f));
    for (const Staff& s : staves) {
        page.staff(static_cast<uint32_t>(s.centre_y - 20.0f), 10, 100, 900, 1);
    }
    std::vector<Detection> detections;
    if (c.join == Join::ShadowEdge) {
        // The shadow covers columns 0 to 98 and ends just short of the staves' left edge at 100.
        // That gives a dark edge beside the staves, running down the whole page, which must not
        // pass for an opening barline.
        page.fill(0, 0, 99, page.image().height, 90);
    }
    for (size_t i = 0; i < c.systems; ++i) {
        const Staff& first = staves[i * c.per_system];
        const Staff& last = staves[i * c.per_system + c.per_system - 1];
        switch (c.join) {
        case Join::Nothing:
        case Join::ShadowEdge:
            break;
        // No detection is added for any kind of left line, so the staves can only be joined by
        // reading the pixels at their left edges.
        case Join::LeftLine:
            draw_barline(page, 100, first, last);
            break;
        case Join::LeftLineBroken:
        case Join::LeftLineFaint:
        case Join::LeftLineLeaning: {
            const auto top = static_cast<uint32_t>(first.centre_y - 20.0f);
            const auto bottom = static_cast<uint32_t>(last.centre_y + 21.0f);
            for (uint32_t y = top; y < bottom; ++y) {
                // Of every nine rows the first six are inked and the last three left as paper.
                if (c.join == Join::LeftLineBroken && (y - top) % 9 >= 6) {
                    continue;
                }
                // The lean uses whole-number division, so the line moves one column after each ten
                // rows. Over a quartet with gaps of 60, from row 60 to row 400, it wanders from
                // column 99 to 133, well away from where it began.
                const uint32_t x = c.join == Join::LeftLineLeaning ? 99 + (y - top) / 10 : 99;
                page.fill(x, y, x + 2, y + 1, c.join == Join::LeftLineFaint ? 190 : 0);
            }
            break;
        }
        case Join::Bracket:
            // A single box spans from the first staff to the last, so the staves in between are
            // joined by lying inside it and not pair by pair.
            detections.push_back(detection("grpSym_bracket", 85.0f, first.centre_y - 25.0f, 95.0f,
                                           last.centre_y + 25.0f));
            break;
        case Join::Barlines:
            for (const uint32_t x : {400u, 600u}) {
                // The line runs through every gap of the system, and one tall detection covers it,
                // so each neighbouring pair can be tested against the same two barlines.
                draw_barline(page, x, first, last);
                detections.push_back(barline(static_cast<float>(x), first, last));
            }
            break;
        }
    }
    std::vector<Staff> found = staves;
    // The staff is removed only from the list. Its lines and the joining ink stay on the page, as
    // when staff finding overlooks a printed staff.
    if (c.missed) {
        found.erase(found.begin() + static_cast<std::ptrdiff_t>(*c.missed));
    }
    return systems::group_systems(page.image(), found, detections);
}

} // namespace

// The error names the size of the system, so that the message can tell the reader what is on the
// page. Layouts of one or two staves that resemble larger groups are mixed in and must still be
// read.
TEST(GroupSystems, RefusesPagesOfSystemsOfThreeStavesOrMoreAndSaysWhy) {
    // Gaps alone can reveal a group, but small groups need more proof: three staves repeated three
    // times are refused, while two groups of three, with gaps of 50 and 100, are read as single
    // staves. Two groups of four are refused with gaps of 50 and 80, but not with 60 and 80. The
    // case with a staff missing leaves out index 5, the second staff of the second quartet, and
    // still reports four. A faint left line does not join mere pairs.
    const std::vector<Layout> cases{
        {"a quartet joined by its opening barline", 2, 4, 60.0f, 150.0f, Join::LeftLine, 4},
        {"a quintet joined by a bracket", 2, 5, 60.0f, 150.0f, Join::Bracket, 5},
        {"three staves joined by barlines through the gaps", 3, 3, 60.0f, 150.0f, Join::Barlines,
         3},
        {"three staves in one system", 1, 3, 60.0f, 150.0f, Join::Barlines, 3},
        {"groups of three that nothing joins, repeating", 3, 3, 50.0f, 120.0f, Join::Nothing, 3},
        {"groups of four that nothing joins, on two systems, far apart", 2, 4, 50.0f, 140.0f,
         Join::Nothing, 4},
        {"groups of six that nothing joins, repeating", 3, 6, 40.0f, 90.0f, Join::Nothing, 6},
        {"grand staves joined by barlines", 3, 2, 60.0f, 120.0f, Join::Barlines, std::nullopt, 2},
        {"grand staves joined by a bracket", 3, 2, 60.0f, 120.0f, Join::Bracket, std::nullopt, 2},
        {"single staves evenly spaced", 8, 1, 0.0f, 60.0f, Join::Nothing, std::nullopt, 1},
        {"six single staves, one gap wider than the rest", 2, 3, 50.0f, 100.0f, Join::Nothing,
         std::nullopt, 1},
        {"a quartet joined by a broken opening barline", 2, 4, 60.0f, 150.0f, Join::LeftLineBroken,
         4},
        {"a quartet joined by a faint opening barline", 2, 4, 60.0f, 150.0f, Join::LeftLineFaint,
         4},
        {"a quartet joined by a leaning opening barline", 2, 4, 60.0f, 150.0f,
         Join::LeftLineLeaning, 4},
        {"a quartet joined by its opening barline, one staff not found", 2, 4, 60.0f, 150.0f,
         Join::LeftLine, 4, 0, 5},
        {"a quartet across wide gaps joined by its opening barline", 1, 4, 130.0f, 0.0f,
         Join::LeftLine, 4},
        {"two groups of four that nothing joins, gaps alike inside, half again between", 2, 4,
         50.0f, 80.0f, Join::Nothing, 4},
        {"eight single staves, one gap a third wider in the middle", 2, 4, 60.0f, 80.0f,
         Join::Nothing, std::nullopt, 1},
        {"pairs of staves joined only by a faint line at their left edges", 3, 2, 60.0f, 120.0f,
         Join::LeftLineFaint, std::nullopt, 1},
        {"single staves beside a shadow's edge", 8, 1, 0.0f, 60.0f, Join::ShadowEdge, std::nullopt,
         1},
        {"staff fragments found a spacing apart, a line at their left edges", 4, 3, 10.0f, 10.0f,
         Join::LeftLine, std::nullopt, 1},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.name);
        const auto systems = group_layout(c);
        if (!c.refused) {
            ASSERT_TRUE(systems.has_value());
            for (const systems::System& system : *systems) {
                // Only the size of each system is compared, so a case that is read need not say
                // how many systems the page holds.
                EXPECT_EQ(system.staves.size(), c.read_as);
            }
            continue;
        }
        ASSERT_FALSE(systems.has_value());
        EXPECT_EQ(systems.error(), LumerraError::layout(*c.refused));
        // The count is stored as a uint8_t, which to_string takes as an integer, so 4 is written
        // as a digit and not as a character code.
        EXPECT_EQ(systems.error().message(),
                  "this page has systems of " + std::to_string(*c.refused) +
                      " staves; the reader takes one staff or a piano system of two");
    }
}

namespace {

// A one-staff system from x 100 to 900 (spacing 10, middle line 150) holding `names` at these
// x, and its marks at `xs` (the last one the right edge when `edge`).
struct SignSystem {
    std::vector<Detection> detections;
    std::vector<systems::BarlineMark> marks;

    // The symbols point into this object's own detections. The result is good only while the
    // object lives and its list is not changed in size, which is why the tests build the
    // detections first and call this last.
    std::vector<StaffSymbols> staves() const {
        StaffSymbols staff{{}, upper()};
        for (const Detection& d : detections) {
            staff.detections.push_back(&d);
        }
        return {staff};
    }
};

// A mark with neither flag set. Score 0 is for a system's edge, where no barline was seen; a score
// above it stands for a barline found there.
systems::BarlineMark plain(float x, float score = 0.9f) {
    return systems::BarlineMark{x, score, systems::BARLINE_PLAIN, false, false};
}

SignSystem sign_system(std::vector<std::pair<std::string_view, float>> symbols,
                       std::vector<systems::BarlineMark> marks) {
    SignSystem system;
    for (const auto& [name, x] : symbols) {
        // Every symbol sits on the middle line at 150, so it surely belongs to the one staff and x
        // alone decides which stretch between marks holds it.
        system.detections.push_back(centred(name, x, 150.0f, 8.0f, 30.0f));
    }
    system.marks = std::move(marks);
    return system;
}

std::vector<float> xs_of(const std::vector<systems::BarlineMark>& marks) {
    std::vector<float> xs;
    for (const systems::BarlineMark& m : marks) {
        xs.push_back(m.x);
    }
    return xs;
}

} // namespace

// The stretch from the last barline to the right edge is removed by deleting the edge's mark, so
// the last barline becomes the end of the system. This must happen only when the stretch holds
// signs and no music of its own.
TEST(SystemBarlines, ACourtesySignaturePastTheLastBarlineBelongsToNoBar) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string_view, float>> symbols;
        float last_barline;   // the last barline found before the right edge at 907
        bool edge_is_barline; // the right edge is a barline of its own
        std::vector<float> kept;
        float score = 0.9f; // of every symbol
    };
    // In the first case the stretch from 860 to 907 holds just a key, so 907 goes. A note lying on
    // the key itself, 876 against 875, does not save the stretch, but a note clear of the clef,
    // 885 against 855, does. An empty stretch stays, and so does one as wide as a measure: 500 to
    // 907 against 90 to 500. A right edge scored 0.9 is a barline in its own right and is kept.
    const std::vector<Case> cases{
        {"a courtesy key", {{"note_quarter", 400}, {"keySig_2f", 880}}, 860, false, {90, 400, 860}},
        {"a courtesy time",
         {{"note_quarter", 400}, {"meterSig_3_4", 885}},
         860,
         false,
         {90, 400, 860}},
        {"a courtesy key and time",
         {{"note_quarter", 400}, {"keySig_1s", 870}, {"meterSig_6_8", 890}},
         850,
         false,
         {90, 400, 850}},
        {"a courtesy key with a phantom note on it",
         {{"note_quarter", 400}, {"keySig_3s", 875}, {"note_half", 876}},
         850,
         false,
         {90, 400, 850}},
        {"a short last bar with a note after its clef",
         {{"note_quarter", 400}, {"clef_F4", 855}, {"note_quarter", 885}},
         840,
         false,
         {90, 400, 840, 907}},
        {"a run-on stretch holding nothing",
         {{"note_quarter", 400}},
         860,
         false,
         {90, 400, 860, 907}},
        {"a key as wide as a measure",
         {{"note_quarter", 300}, {"keySig_2f", 700}},
         500,
         false,
         {90, 500, 907}},
        {"a wide courtesy key and time past short bars",
         {{"note_quarter", 300}, {"note_quarter", 550}, {"keySig_6s", 740}, {"meterSig_3_8", 800}},
         680,
         false,
         {90, 400, 680}},
        {"a courtesy time read faintly",
         {{"note_quarter", 400}, {"meterSig_3_8", 885}},
         860,
         false,
         {90, 400, 860},
         0.3f},
        {"a key before a barline at the right edge",
         {{"note_quarter", 400}, {"keySig_2f", 880}},
         860,
         true,
         {90, 400, 860, 907}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 90 lies one spacing left of the staff and 907 seven columns right of it, the same edge
        // marks that group_systems gives its systems in the tests further down.
        std::vector<systems::BarlineMark> marks{plain(90, 0.0f)};
        // The case whose last barline is at 500 gets no mark at 400, so its first bar stays 410
        // wide and the 407 after it compares as a full measure.
        if (c.last_barline > 500) {
            marks.push_back(plain(400));
        }
        marks.push_back(plain(c.last_barline));
        marks.push_back(plain(907, c.edge_is_barline ? 0.9f : 0.0f));
        // A bar of 310 from 90 to 400, then one to the last barline.
        if (c.last_barline > 500) {
            marks[1].x = 400;
        }
        SignSystem system = sign_system(c.symbols, marks);
        // The score is set after the symbols are built, so one case can show that a signature read
        // at only 0.3 still marks the stretch as a courtesy.
        for (Detection& d : system.detections) {
            d.score = c.score;
        }
        systems::drop_courtesy_stretch(system.staves(), system.marks);
        EXPECT_EQ(xs_of(system.marks), c.kept);
    }
}

// A stretch holding only signs is merged by deleting the mark that ends it. If that mark starts a
// repeat, the flag has to move to the mark before, or the repeat would be lost.
TEST(SystemBarlines, SignsBeforeARepeatSignMakeNoBarOfTheirOwn) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string_view, float>> symbols;
        std::vector<systems::BarlineMark> marks;
        std::vector<float> kept;
        bool repeat_start_at_kept_second; // the second kept mark starts a repeat
    };
    // The flag that is true here is repeat_start, the one looked for on the neighbouring mark
    // after joining.
    const systems::BarlineMark repeat_start{430, 0.9f, systems::BARLINE_PLAIN, true, false};
    // The time signature at 415 is alone between 400 and 430, so 430 goes. With nothing there at
    // all, both marks stay, since 430 is three spacings on. At 415, only a spacing and a half on,
    // the second mark is taken for the same barline and goes. An empty stretch 200 wide is a bar
    // and stays.
    const std::vector<Case> cases{
        {"a time change before a start repeat",
         {{"note_quarter", 300}, {"meterSig_3_4", 415}, {"note_quarter", 500}},
         {plain(90, 0), plain(400), repeat_start, plain(907, 0)},
         {90, 400, 907},
         true},
        {"a pickup, then a start repeat",
         {{"note_quarter", 300}, {"note_quarter", 500}},
         {plain(90, 0), plain(400), repeat_start, plain(907, 0)},
         {90, 400, 430, 907},
         false},
        {"opening signs before a start repeat",
         {{"clef_G2", 110}, {"keySig_1s", 130}, {"meterSig_4_4", 150}, {"note_quarter", 500}},
         {plain(90, 0), systems::BarlineMark{170, 0.9f, systems::BARLINE_PLAIN, true, false},
          plain(907, 0)},
         {90, 907},
         false},
        {"a barline seen twice, a spacing apart",
         {{"note_quarter", 300}, {"note_quarter", 500}},
         {plain(90, 0), plain(400), plain(415), plain(907, 0)},
         {90, 400, 907},
         false},
        {"an empty bar as wide as a bar",
         {{"note_quarter", 300}, {"note_quarter", 700}},
         {plain(90, 0), plain(400), plain(600), plain(907, 0)},
         {90, 400, 600, 907},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignSystem system = sign_system(c.symbols, c.marks);
        systems::join_sign_stretches(system.staves(), system.marks);
        EXPECT_EQ(xs_of(system.marks), c.kept);
        if (c.repeat_start_at_kept_second) {
            EXPECT_TRUE(system.marks[1].repeat_start);
        }
    }
    // Opening signs before a start repeat: the system's first bar starts the repeat.
    SignSystem opening =
        sign_system({{"clef_G2", 110}, {"note_quarter", 500}},
                    {plain(90, 0), systems::BarlineMark{170, 0.9f, 0, true, false}, plain(907, 0)});
    systems::join_sign_stretches(opening.staves(), opening.marks);
    ASSERT_EQ(opening.marks.size(), 2u);
    EXPECT_TRUE(opening.marks[0].repeat_start);
}

// Pale lines are looked for only when the first reading gives systems of different sizes. Tried on
// every page, they could join staves that already read well as single ones.
TEST(GroupSystems, PaleBarlinesJoinStavesOnlyWhereThePrintedReadingLeavesSystemsUnalike) {
    // Two grand staves on greyish paper (a photograph): the first joined by a brace, the
    // second, further apart than the first can pair unjoined staves, only by two barlines
    // paler than printed ink.
    const std::vector<Staff> staves{Staff{100, 10, 100, 900}, Staff{180, 10, 100, 900},
                                    Staff{400, 10, 100, 900}, Staff{550, 10, 100, 900}};
    struct Case {
        std::string name;
        bool first_braced;
        uint8_t barline_grey;
        std::optional<Sizes> sizes; // none: refused
    };
    // On paper of 230, a line of 195 is 35 darker and joins, and one of 196 is 34 darker and does
    // not. Without the brace all four staves are single and so alike, and the same line of 195 is
    // left out of account.
    const std::vector<Case> cases{
        // A photographed barline, thin and blurred, comes out 40 to 65 below its paper.
        {"barlines 35 below the paper join", true, 195, Sizes{2, 2}},
        {"barlines 34 below the paper do not", true, 196, std::nullopt},
        {"alike without them: the printed reading stands", false, 195, Sizes{1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnPage page(WIDTH, HEIGHT, 230);
        std::vector<Detection> detections;
        if (c.first_braced) {
            detections.push_back(brace(staves[0], staves[1]));
        }
        for (const uint32_t x : {400u, 600u}) {
            // Rows 380 to 570 run from the third staff's top line to the fourth's bottom line. No
            // staff lines are drawn, so the barlines are the only ink on the page.
            page.fill(x - 1, 380, x + 2, 571, c.barline_grey);
            detections.push_back(barline(static_cast<float>(x), staves[2], staves[3]));
        }
        const auto systems = systems::group_systems(page.image(), staves, detections);
        if (!c.sizes) {
            ASSERT_FALSE(systems.has_value());
            continue;
        }
        ASSERT_TRUE(systems.has_value());
        EXPECT_EQ(sizes_of(*systems), *c.sizes);
    }
}

// A detection goes to one staff at most. Without a usable hint the nearer middle line wins; with
// one, the staff on which the hinted position lies nearer to the symbol.
TEST(GroupSystems, GivesEachDetectionToTheStaffItFitsBest) {
    // Two close staves (middle lines 40 apart) that stay two systems.
    const Staff a{150.0f, 10.0f, 100.0f, 900.0f};
    // The lower staff's top line falls on row 170, the upper one's bottom line. The gap is
    // therefore under one spacing and barlines cannot join the two.
    const Staff b{190.0f, 10.0f, 100.0f, 900.0f};
    const DrawnPage page = page_with({a, b});
    // A position counts half spacings upward from the middle line. Position 4 is thus 20 rows
    // above it: row 130 on the upper staff and row 170 on the lower.
    const auto hinted = [](std::string_view name, float y, int8_t position, float confidence) {
        Detection d = centred(name, 500.0f, y, 12.0f, 10.0f);
        d.staff_position = StaffPosition{position, confidence};
        return d;
    };
    struct Case {
        std::string name;
        Detection symbol;
        int staff; // 0 upper, 1 lower, -1 none
    };
    // At y 168 the upper middle line is nearer, 18 rows against 22, but hint 4 points to 130 or
    // 170 and so picks the lower staff. It needs a confidence of 0.55 and is ignored on a rest.
    // Hint -1 gives 155 and 195, both 20 rows from 175, so the middle lines decide, 25 against 15.
    // The eight spacings below are counted from the middle line: 190 plus 80 is 270.
    const std::vector<Case> cases{
        {"nearer the upper middle line", centred("note_quarter", 500.0f, 168.0f, 12.0f, 10.0f), 0},
        {"a position hint for the lower staff", hinted("note_quarter", 168.0f, 4, 0.55f), 1},
        {"a hint of confidence 0.54", hinted("note_quarter", 168.0f, 4, 0.54f), 0},
        {"a hint on a rest", hinted("rest_quarter", 168.0f, 4, 0.9f), 0},
        // Equally far from the hint, the staff whose middle line is nearer wins.
        {"a hint halfway between", hinted("note_quarter", 175.0f, -1, 0.9f), 1},
        {"halfway goes to the upper staff", centred("clef_G2", 500.0f, 170.0f, 20.0f, 60.0f), 0},
        {"scored 0.22", centred("accidental", 500.0f, 195.0f, 10.0f, 20.0f, 0.22f), 1},
        {"scored 0.21", centred("accidental", 500.0f, 195.0f, 10.0f, 20.0f, 0.21f), -1},
        {"two spacings left of the staves", centred("clef_F4", 80.0f, 195.0f, 10.0f, 20.0f), 1},
        {"further left", centred("clef_F4", 79.0f, 195.0f, 10.0f, 20.0f), -1},
        {"one spacing right of the staves", centred("barLine_single", 910.0f, 195.0f, 4, 40), 1},
        {"further right", centred("barLine_single", 911.0f, 195.0f, 4, 40), -1},
        {"eight spacings below the lower staff", centred("dynamic", 500.0f, 270.0f, 10, 10), 1},
        {"further below", centred("dynamic", 500.0f, 271.0f, 10, 10), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Detection> detections{c.symbol};
        const auto systems =
            systems::group_systems(page.image(), std::vector<Staff>{a, b}, detections);
        ASSERT_TRUE(systems.has_value());
        ASSERT_EQ(systems->size(), 2u);
        // An expected staff of -1 equals neither index, so for those cases both lists must be
        // empty.
        for (int staff = 0; staff < 2; ++staff) {
            // The list holds pointers to the caller's detections and not copies. The vector passed
            // to group_systems therefore has to outlive the systems, and a test can compare
            // addresses.
            const std::vector<const Detection*>& on = (*systems)[staff].staves[0].detections;
            EXPECT_EQ(on, staff == c.staff ? std::vector<const Detection*>{&detections[0]}
                                           : std::vector<const Detection*>{});
        }
    }
}

TEST(GroupSystems, AStaffListsItsDetectionsLeftToRightAndTheSystemItsBarlines) {
    const Staff a = upper();
    const Staff b = lower(100.0f);
    DrawnPage page = page_with({a, b});
    draw_barline(page, 400, a, b);
    draw_barline(page, 600, a, b);
    // The order is deliberately not from left to right, and the indices are used below to tell the
    // entries apart. The double barline also has its own score, so its mark shows which detection
    // it came from.
    const std::vector<Detection> detections{
        centred("note_quarter", 650.0f, 150.0f, 12.0f, 10.0f),
        barline(600.0f, a, b),
        centred("note_quarter", 300.0f, 150.0f, 12.0f, 10.0f),
        barline(400.0f, a, b, 0.8f, "barLine_double"),
        centred("note_half", 500.0f, 290.0f, 12.0f, 10.0f),
    };
    const auto systems = systems::group_systems(page.image(), std::vector<Staff>{a, b}, detections);
    ASSERT_TRUE(systems.has_value());
    ASSERT_EQ(systems->size(), 1u);
    const systems::System& system = systems->front();
    ASSERT_EQ(system.staves.size(), 2u);
    EXPECT_EQ(system.staves[0].staff, a);
    EXPECT_EQ(system.staves[1].staff, b);
    // The barlines' centres lie seven spacings from both middle lines: the upper staff is the
    // first of equal costs.
    EXPECT_EQ(system.staves[0].detections,
              (std::vector<const Detection*>{&detections[2], &detections[3], &detections[1],
                                             &detections[0]}));
    EXPECT_EQ(system.staves[1].detections, std::vector<const Detection*>{&detections[4]});
    // The marks at 90 and 907 are the system's edges, added with score 0 although nothing was
    // detected there. The third value is the kind: 1 for the double barline, 0 for the single one.
    EXPECT_EQ(system.barlines,
              (std::vector<systems::BarlineMark>{{90.0f, 0.0f, 0, false, false},
                                                 {400.0f, 0.8f, 1, false, false},
                                                 {600.0f, 0.9f, 0, false, false},
                                                 {907.0f, 0.0f, 0, false, false}}));
}

// A line found only in the pixels must earn its place: it has to span the staff without running
// past it, have no note head against it, and part notes on both sides. It gets score 0.3, below
// the 0.9 of the detected one.
TEST(GroupSystems, AOneStaffSystemGainsTheBarlinesDrawnButNotDetected) {
    const Staff a = upper();
    DrawnPage page = page_with({a});
    // Lines from the top line (row 130) to the bottom line (row 170), three pixels wide.
    const auto line = [&](uint32_t x, uint32_t from, uint32_t to, uint8_t grey = 0) {
        page.fill(x - 1, from, x + 2, to, grey);
    };
    line(200, 130, 171);      // no note before it: the clef's side, not a bar
    line(400, 130, 171, 170); // pale, as photographed, and not detected
    line(600, 130, 171);      // detected
    line(700, 130, 171);      // a stem, its head at its foot undetected
    // The head fills columns 689 to 698 and touches the line, which begins at 699. That contact is
    // what marks a line no longer than the staff as a stem.
    page.fill(689, 162, 699, 169);
    line(800, 110, 171);              // a stem running on above the staff
    // The staff is drawn a second time because the grey of 170 overwrote the black lines at
    // columns 399 to 401, which would leave gaps in them where the barline crosses.
    page.staff(130, 10, 100, 900, 1); // the lines over the pale barline
    const std::vector<Detection> detections{
        centred("note_quarter", 300.0f, 150.0f, 12.0f, 10.0f),
        centred("note_quarter", 500.0f, 150.0f, 12.0f, 10.0f),
        detection("barLine_single", 598.0f, 129.0f, 602.0f, 171.0f),
        centred("note_quarter", 650.0f, 150.0f, 12.0f, 10.0f),
        centred("note_quarter", 750.0f, 150.0f, 12.0f, 10.0f),
        centred("note_quarter", 850.0f, 150.0f, 12.0f, 10.0f),
    };
    const auto systems = systems::group_systems(page.image(), std::vector<Staff>{a}, detections);
    ASSERT_TRUE(systems.has_value());
    ASSERT_EQ(systems->size(), 1u);
    EXPECT_EQ(systems->front().barlines,
              (std::vector<systems::BarlineMark>{{90.0f, 0.0f, 0, false, false},
                                                 {400.0f, 0.3f, 0, false, false},
                                                 {600.0f, 0.9f, 0, false, false},
                                                 {907.0f, 0.0f, 0, false, false}}));

    // Without the note between it and the detected barline, the drawn line bounds no bar.
    std::vector<Detection> fewer = detections;
    // Index 1 is the note at x 500, the only one between 400 and 600. The change is made on a copy
    // because the systems read before still point into the first list.
    fewer.erase(fewer.begin() + 1);
    const auto without = systems::group_systems(page.image(), std::vector<Staff>{a}, fewer);
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->front().barlines,
              (std::vector<systems::BarlineMark>{{90.0f, 0.0f, 0, false, false},
                                                 {600.0f, 0.9f, 0, false, false},
                                                 {907.0f, 0.0f, 0, false, false}}));
}

TEST(GroupSystems, AHeavyBarlineMayHaveTheNoteBeforeItHardAgainstItsThinLine) {
    // Spacing 10, the lines at rows 130 to 170: a thin line two pixels wide at columns
    // 596-597 and a heavy one four wide at 600-603, a note's stem at column 593 running up
    // past the staff from its head, and notes in the bars on either side.
    const auto read = [](bool head_after) {
        const Staff a = upper();
        DrawnPage page = page_with({a});
        page.fill(596, 130, 598, 171);
        page.fill(600, 130, 604, 171);
        // The stem leaves only columns 594 and 595 as paper before the thin line at 596. The
        // detected note at 588 accounts for this ink, and it must not cost the barline its place.
        page.fill(593, 100, 594, 160);
        page.fill(583, 153, 594, 161);
        std::vector<Detection> detections{centred("note_quarter", 500.0f, 150.0f, 12.0f, 10.0f),
                                          centred("note_quarter", 588.0f, 157.0f, 11.0f, 8.0f),
                                          centred("note_quarter", 700.0f, 150.0f, 12.0f, 10.0f)};
        if (head_after) {
            // The head begins at column 606, so again just two columns of paper part it from the
            // heavy line, which ends at 603.
            page.fill(606, 143, 617, 151);
            detections.push_back(centred("note_quarter", 611.5f, 147.0f, 11.0f, 8.0f));
        }
        const auto systems =
            systems::group_systems(page.image(), std::vector<Staff>{a}, detections);
        EXPECT_TRUE(systems.has_value());
        return systems.has_value() && systems->size() == 1 ? systems->front().barlines
                                                           : std::vector<systems::BarlineMark>{};
    };
    // The thin and the heavy line are read as one barline, placed at the middle of all its
    // columns: 596 to 603 gives 599.5. The score of 0.3 shows that it came from the pixels.
    EXPECT_EQ(read(false), (std::vector<systems::BarlineMark>{{90.0f, 0.0f, 0, false, false},
                                                              {599.5f, 0.3f, 0, false, false},
                                                              {907.0f, 0.0f, 0, false, false}}));
    // A head hard against the heavy line too: no barline is read from the pixels.
    EXPECT_EQ(read(true), (std::vector<systems::BarlineMark>{{90.0f, 0.0f, 0, false, false},
                                                             {907.0f, 0.0f, 0, false, false}}));
}

// Here the detector itself is wrong: each line has a barline detection scored 0.9, and the pixels
// have to overrule it where a head sits at the line's end.
TEST(GroupSystems, AStemThroughTheWholeStaffIsNoBarline) {
    // Spacing 10, the lines at rows 130 to 170; each line below is three pixels wide and
    // detected as a barline.
    const Staff a = upper();
    DrawnPage page = page_with({a});
    const auto line = [&](uint32_t x, uint32_t from, uint32_t to) {
        page.fill(x - 1, from, x + 2, to);
    };
    line(300, 130, 171); // a barline
    // The line occupies columns 399 to 401 and the head 388 to 398, so they touch at the foot. The
    // line also runs 20 rows above the staff and 25 below it.
    line(400, 110, 196); // a stem from a head below the staff to a beam above it
    page.fill(388, 190, 399, 197);
    line(500, 104, 201); // a stem from a head above the staff to a beam below it
    page.fill(501, 104, 512, 111);
    // Running past the staff is not enough to make a stem. This line goes 15 rows beyond it at
    // both ends and stays a barline, because the ink beside it starts at column 608, six columns
    // clear.
    line(600, 115, 186); // a barline with an ending's hook above and a flag close below
    page.fill(608, 176, 612, 190);
    std::vector<Detection> detections{centred("note_quarter", 393.5f, 193.5f, 11.0f, 7.0f),
                                      centred("note_quarter", 506.5f, 107.5f, 11.0f, 7.0f),
                                      centred("note_eighth", 612.0f, 188.0f, 11.0f, 7.0f)};
    for (const float x : {300.0f, 400.0f, 500.0f, 600.0f}) {
        detections.push_back(detection("barLine_single", x - 2.0f, 129.0f, x + 2.0f, 171.0f));
    }
    const auto systems = systems::group_systems(page.image(), std::vector<Staff>{a}, detections);
    ASSERT_TRUE(systems.has_value());
    ASSERT_EQ(systems->size(), 1u);
    // The line at 300 is kept although no note comes before it. That condition holds for lines
    // found only in the pixels, as at 200 two tests above, and not for detected ones.
    EXPECT_EQ(systems->front().barlines,
              (std::vector<systems::BarlineMark>{{90.0f, 0.0f, 0, false, false},
                                                 {300.0f, 0.9f, 0, false, false},
                                                 {600.0f, 0.9f, 0, false, false},
                                                 {907.0f, 0.0f, 0, false, false}}));
}

// A size that does not match the pixels is a mistake by the caller and not a property of the page,
// so it is thrown as an exception and not returned as a LumerraError.
TEST(GroupSystems, APixelBufferShorterThanThePageBreaksAnInvariant) {
    page_core::PageImage page;
    page.width = 100;
    page.height = 100;
    // The staff list is empty, which on a proper page gives an empty result. The buffer must
    // therefore be checked before that early answer for this call to throw.
    EXPECT_THROW((void)systems::group_systems(page, {}, {}), EngineInvariantError);
}

} // namespace systems_test
