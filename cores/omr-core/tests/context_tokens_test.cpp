/*
 * Checks how the page's systems are flattened into context tokens, by drawing small staves by hand
 * and comparing the tokens with values worked out on paper. Each test puts detections in a Symbols
 * store, points staves at them, adds barlines that cut the staves into measure slots, and passes
 * the systems to page_tokens with one shared vocabulary. The expected order is staff by staff,
 * slot by slot, with a measure token ahead of the symbols in its slot. The store has to outlive
 * the systems, which hold bare pointers into it, and a detection's fields have to be set before
 * the tokens are made.
 */
#include "omr_core/engine/lumerra/tokens/context_tokens.hpp"

#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "drawn_page.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

namespace context_tokens_test {

using namespace omr_core::lumerra;
using systems::BarlineMark;
using tokens::ContextToken;
using tokens::MeasureSource;
using tokens::NoteOrRestSource;
using tokens::OtherSource;
using tokens::TokenSource;

namespace {

// A name's position here is its class id, so reordering the list breaks the numbers expected
// below. "Zeta" has no underscore and starts with a capital, which tests both a family that is the
// whole name and the byte order of families.
const std::vector<std::string> CLASSES{"note_quarter", "clef_G2",        "measure",   "note_half",
                                       "rest_8th",     "barLine_single", "keySig_2s", "Zeta"};

const tokens::TokenVocabulary& vocabulary() {
    // Built on first use and kept for the whole run, so the returned reference stays valid in
    // every test.
    static const tokens::TokenVocabulary v = tokens::build_vocabulary(CLASSES);
    return v;
}

// Neighbouring marks bound one slot, so n marks give n - 1 slots: 100, 300 and 500 make the slots
// 100 to 300 and 300 to 500.
std::vector<BarlineMark> marks_at(std::vector<float> xs) {
    std::vector<BarlineMark> marks;
    for (const float x : xs) {
        marks.push_back(BarlineMark{x, 0.0f, 0, false, false});
    }
    return marks;
}

// Detections that stay put while systems point at them.
class Symbols {
public:
    // A symbol 12 wide and 10 high centred at (x, y).
    Detection* add(std::string_view name, float x, float y, float score = 0.9f) {
        Detection& d = owned_.emplace_back(
            omr_core::lumerra::testing::centred(name, x, y, 12.0f, 10.0f, score));
        // The size is read after the insertion, so the first detection gets 101, the next 102.
        // Ranks are unique within one store, which lets a NoteOrRestSource be matched to exactly
        // one detection.
        d.peak_rank = 100 + owned_.size();
        return &d;
    }
    // Takes both x values first and then both y values, while the detection helper wants corner by
    // corner, x1, y1, x2, y2.
    Detection* add_box(float x1, float x2, float y1, float y2, float score) {
        Detection& d = owned_.emplace_back(
            omr_core::lumerra::testing::detection("measure", x1, y1, x2, y2, score));
        // Counts on the same store as add, so mixing the two kinds never repeats a rank.
        d.peak_rank = 100 + owned_.size();
        return &d;
    }

private:
    // A deque keeps its elements in place when it grows at the end. A vector could move them and
    // leave the pointers already handed out dangling.
    std::deque<Detection> owned_;
};

// A staff from x 90 to 510, spacing 10; its detections must be given left to right.
StaffSymbols staff_at(float centre_y, std::vector<const Detection*> detections = {}) {
    return StaffSymbols{std::move(detections), Staff{centre_y, 10.0f, 90.0f, 510.0f}};
}

std::vector<ContextToken> tokens_of(const systems::System& system) {
    // The system is viewed as a page of one, without a copy, so its tokens carry system index 0
    // and columns from 0.
    const std::vector<std::vector<ContextToken>> page =
        tokens::page_tokens(std::span(&system, 1), vocabulary());
    // A fatal assertion cannot be used in a function that returns a value, so the size is only
    // expected here and the next line guards front() against an empty page.
    EXPECT_EQ(page.size(), 1u);
    return page.empty() ? std::vector<ContextToken>{} : page.front();
}

// Reduces tokens to their origins, so that one comparison checks order, count and kind together.
std::vector<TokenSource> sources_of(const std::vector<ContextToken>& tokens) {
    std::vector<TokenSource> sources;
    for (const ContextToken& t : tokens) {
        sources.push_back(t.source);
    }
    return sources;
}

} // namespace

TEST(TokenVocabulary, NumbersClassesInListOrderAndFamiliesInByteOrder) {
    const tokens::TokenVocabulary& v = vocabulary();
    EXPECT_EQ(v.classes, (std::map<std::string, uint16_t, std::less<>>{{"note_quarter", 0},
                                                                       {"clef_G2", 1},
                                                                       {"measure", 2},
                                                                       {"note_half", 3},
                                                                       {"rest_8th", 4},
                                                                       {"barLine_single", 5},
                                                                       {"keySig_2s", 6},
                                                                       {"Zeta", 7}}));
    // Both note classes share the family "note"; upper case sorts before lower case.
    EXPECT_EQ(v.families, (std::map<std::string, uint16_t, std::less<>>{{"Zeta", 0},
                                                                        {"barLine", 1},
                                                                        {"clef", 2},
                                                                        {"keySig", 3},
                                                                        {"measure", 4},
                                                                        {"note", 5},
                                                                        {"rest", 6}}));
}

// The symbols fall in slots by x: 200 lies in 100 to 300 and 400 in 300 to 500. Notes and rests
// are traced by peak rank, while the clef is traced by its class name.
TEST(SystemTokens, GoStaffByStaffAndMeasureByMeasureEachLedByItsMeasure) {
    Symbols s;
    const Detection* n00 = s.add("note_quarter", 200.0f, 200.0f);
    const Detection* n01 = s.add("note_half", 400.0f, 200.0f);
    const Detection* r10 = s.add("rest_8th", 150.0f, 300.0f);
    const Detection* c10 = s.add("clef_G2", 250.0f, 300.0f);
    const Detection* n11 = s.add("note_quarter", 350.0f, 300.0f);
    systems::System system{{staff_at(200.0f, {n00, n01}), staff_at(300.0f, {r10, c10, n11})},
                           marks_at({100.0f, 300.0f, 500.0f})};
    const std::vector<ContextToken> tokens = tokens_of(system);
    EXPECT_EQ(sources_of(tokens),
              (std::vector<TokenSource>{MeasureSource{0, 0}, NoteOrRestSource{n00->peak_rank},
                                        MeasureSource{0, 1}, NoteOrRestSource{n01->peak_rank},
                                        MeasureSource{1, 0}, NoteOrRestSource{r10->peak_rank},
                                        OtherSource{"clef_G2"}, MeasureSource{1, 1},
                                        NoteOrRestSource{n11->peak_rank}}));
    // Columns start again at 0 on the second staff, because staves of one system share their
    // measures.
    const std::vector<uint32_t> columns{0, 0, 1, 1, 0, 0, 0, 1, 1};
    const std::vector<uint8_t> staff_indices{0, 0, 0, 0, 1, 1, 1, 1, 1};
    for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tokens[i].column, columns[i]);
        EXPECT_EQ(tokens[i].staff_index, staff_indices[i]);
        EXPECT_EQ(tokens[i].staves_in_system, 2);
        EXPECT_EQ(tokens[i].system, 0u);
    }
}

TEST(SystemTokens, AnEmptySlotGivesOnlyItsMeasureToken) {
    const systems::System system{{staff_at(200.0f)}, marks_at({100.0f, 300.0f})};
    const std::vector<ContextToken> tokens = tokens_of(system);
    ASSERT_EQ(tokens.size(), 1u);
    const ContextToken& t = tokens[0];
    EXPECT_EQ(t.source, (TokenSource{MeasureSource{0, 0}}));
    // With no measure box to take a score from, the token gets the fixed score 0.5.
    EXPECT_EQ(t.score, 0.5f);
    EXPECT_EQ(t.geometry[10], 1.0f);
    EXPECT_EQ(t.geometry[11], 0.0f);
    // Feature 12 is the number of symbols in the slot plus one, over 64; an empty slot gives 1 /
    // 64.
    EXPECT_EQ(t.geometry[12], 1.0f / 64.0f);
    // The first and last measure of its system.
    EXPECT_EQ(t.geometry[8], 1.0f);
    EXPECT_EQ(t.geometry[9], 1.0f);
    EXPECT_EQ(t.family, vocabulary().families.at("measure"));
    EXPECT_EQ(t.class_id, vocabulary().classes.at("measure"));
    EXPECT_EQ(t.staff_position, std::nullopt);
    EXPECT_EQ(t.dots_dist, (std::array<float, 4>{}));
}

// Boxes and slot have the same height, so the overlap ratio depends on widths alone: 79 / 200 =
// 0.395 is refused and 80 / 200 = 0.4 is accepted, which makes the limit inclusive. Among accepted
// boxes the score decides, not the overlap: 110 to 290 with 0.8 beats the perfect fit with 0.7.
TEST(SystemTokens, AMeasureBoxReplacesTheSlotBoxWhenItOverlapsEnough) {
    // The slot box runs from x 100 to 300 and from y 180 to 220.
    struct Box {
        float x1;
        float x2;
        float score;
    };
    struct Case {
        std::string name;
        std::vector<Box> boxes;
        float score;     // of the measure token
        float width;     // of the box the features see: feature 5 is width / 10 / 50
        // 1 when the token falls back on the slot box, 0 when a detected measure box took its
        // place.
        float bare_flag; // feature 10
    };
    const std::vector<Case> cases{
        {"intersection over union 0.395", {{100, 179, 0.9f}}, 0.5f, 200.0f, 1.0f},
        {"intersection over union 0.4", {{100, 180, 0.9f}}, 0.9f, 80.0f, 0.0f},
        {"the higher score",
         {{100, 300, 0.7f}, {110, 290, 0.8f}, {120, 280, 0.6f}},
         0.8f,
         180.0f,
         0.0f},
        {"the later of equal scores", {{100, 300, 0.8f}, {120, 290, 0.8f}}, 0.8f, 170.0f, 0.0f},
        {"a box outside the slot", {{301, 500, 0.9f}}, 0.5f, 200.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Symbols s;
        std::vector<const Detection*> on_staff;
        for (const Box& b : c.boxes) {
            on_staff.push_back(s.add_box(b.x1, b.x2, 180.0f, 220.0f, b.score));
        }
        const systems::System system{{staff_at(200.0f, on_staff)}, marks_at({100.0f, 300.0f})};
        const std::vector<ContextToken> tokens = tokens_of(system);
        ASSERT_EQ(tokens.size(), 1u); // measure boxes get no tokens of their own
        EXPECT_EQ(tokens[0].score, c.score);
        // For the box 110 to 290 this is 180 / 10 / 50 = 0.36; the bare slot gives 200 / 10 / 50 =
        // 0.4.
        EXPECT_FLOAT_EQ(tokens[0].geometry[5], c.width / 10.0f / 50.0f);
        EXPECT_EQ(tokens[0].geometry[10], c.bare_flag);
        // Ties feature 11 to the flag: 0.25 with a detected box, 0 without one.
        EXPECT_EQ(tokens[0].geometry[11], 0.25f - c.bare_flag * 0.25f);
        // Measure boxes do not count as symbols, so even three of them leave the value of an empty
        // slot.
        EXPECT_EQ(tokens[0].geometry[12], 1.0f / 64.0f);
    }
}

// A slot includes its left barline and excludes its right one. The note is centred on 300 with its
// box reaching from 294 to 306, and the centre alone puts it in the second slot.
TEST(SystemTokens, ASymbolAtTheRightBarlineBelongsToTheNextSlot) {
    Symbols s;
    const Detection* at_barline = s.add("note_quarter", 300.0f, 200.0f);
    const systems::System system{{staff_at(200.0f, {at_barline})},
                                 marks_at({100.0f, 300.0f, 500.0f})};
    const std::vector<ContextToken> tokens = tokens_of(system);
    EXPECT_EQ(sources_of(tokens),
              (std::vector<TokenSource>{MeasureSource{0, 0}, MeasureSource{0, 1},
                                        NoteOrRestSource{at_barline->peak_rank}}));
    EXPECT_EQ(tokens[2].column, 1u);
}

// The first system has two slots and uses columns 0 and 1, so the only slot of the second system
// is column 2. The staff index and the number of staves still refer to the token's own system.
TEST(PageTokens, TheMeasureColumnRunsOnAcrossSystems) {
    Symbols s;
    const Detection* note = s.add("note_quarter", 200.0f, 400.0f);
    const std::vector<systems::System> systems{
        {{staff_at(200.0f)}, marks_at({100.0f, 300.0f, 500.0f})},
        {{staff_at(400.0f, {note})}, marks_at({100.0f, 300.0f})},
    };
    const std::vector<std::vector<ContextToken>> page = tokens::page_tokens(systems, vocabulary());
    ASSERT_EQ(page.size(), 2u);
    ASSERT_EQ(page[0].size(), 2u);
    ASSERT_EQ(page[1].size(), 2u);
    EXPECT_EQ(page[0][1].column, 1u);
    for (const ContextToken& t : page[1]) {
        EXPECT_EQ(t.column, 2u);
        EXPECT_EQ(t.system, 1u);
        EXPECT_EQ(t.staves_in_system, 1);
    }
    // A page without systems gives an empty list and no error.
    EXPECT_TRUE(tokens::page_tokens({}, vocabulary()).empty());
}

TEST(SystemTokens, ComputeEveryGeometryFeature) {
    // One staff (middle line 200, spacing 10, x 90 to 510); the second slot runs from x 300 to
    // 500 and holds a quarter note (box 340-352 x 185-195) and a key signature.
    Symbols s;
    Detection* note = s.add("note_quarter", 346.0f, 190.0f, 0.85f);
    const Detection* key = s.add("keySig_2s", 450.0f, 200.0f);
    note->staff_position = StaffPosition{2, 0.8f};
    note->voice_slot = VoiceSlot{1, 0.7f};
    // The four distributions hold different numbers, so a token that swapped, say, dots and voices
    // would fail the comparisons below.
    note->dots_dist = {0.2f, 0.7f, 0.1f, 0.0f};
    note->voice_dist = {0.7f, 0.2f, 0.1f, 0.0f};
    note->grace_dist = {0.95f, 0.05f, 0.0f};
    note->stem_dist = {0.1f, 0.85f, 0.05f};
    note->dots = 1;
    note->grace = true;
    const systems::System system{{staff_at(200.0f, {note, key})},
                                 marks_at({100.0f, 300.0f, 500.0f})};
    const std::vector<ContextToken> tokens = tokens_of(system);
    ASSERT_EQ(tokens.size(), 4u);

    // Index 0 is the measure token of the empty first slot and 1 that of the second; the note
    // follows at 2 and the key signature at 3, by x.
    const ContextToken& n = tokens[2];
    EXPECT_EQ(n.source, TokenSource{NoteOrRestSource{note->peak_rank}});
    const std::array<float, 13> note_features{
        0.46f,           // (346 - 300) / 10 / 10
        0.23f,           // 46 / 200
        0.2f,            // (200 - 190) / 5 / 10: two steps above the middle line
        0.12f,           // 12 / 10 / 10
        0.1f,            // 10 / 10 / 10
        0.4f,            // 200 / 10 / 50
        256.0f / 420.0f, // (346 - 90) / (510 - 90)
        0.25f,           // (190 - 180) / (220 - 180)
        0.0f,            // not the first measure
        1.0f,            // the last measure
        0.0f,            // a symbol token
        0.25f,           // a symbol token
        3.0f / 64.0f     // two symbols in the slot
    };
    for (size_t i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        // The features come from chains of float divisions, so they are compared within rounding
        // and not bit for bit.
        EXPECT_FLOAT_EQ(n.geometry[i], note_features[i]);
    }
    EXPECT_EQ(n.score, 0.85f);
    EXPECT_EQ(n.staff_position, note->staff_position);
    EXPECT_EQ(n.voice_slot, note->voice_slot);
    EXPECT_EQ(n.dots_dist, note->dots_dist);
    EXPECT_EQ(n.voice_dist, note->voice_dist);
    EXPECT_EQ(n.grace_dist, note->grace_dist);
    EXPECT_EQ(n.stem_dist, note->stem_dist);
    EXPECT_EQ(n.dots, 1);
    EXPECT_TRUE(n.grace);
    EXPECT_EQ(n.family, 5);
    EXPECT_EQ(n.class_id, 0);
    EXPECT_EQ(n.column, 1u);

    // The slot's measure token sees the slot box itself.
    const ContextToken& m = tokens[1];
    EXPECT_EQ(m.source, (TokenSource{MeasureSource{0, 1}}));
    // The slot box 300 to 500 by 180 to 220 is centred at (400, 200). That gives 100 / 10 / 10 = 1
    // and 100 / 200 = 0.5 across the slot, 0 steps from the middle line, 200 / 10 / 10 = 2 for the
    // width, 40 / 10 / 10 = 0.4 for the height and (400 - 90) / 420 along the staff.
    const std::array<float, 13> measure_features{
        1.0f, 0.5f, 0.0f, 2.0f, 0.4f, 0.4f,        310.0f / 420.0f,
        0.5f, 0.0f, 1.0f, 1.0f, 0.0f, 3.0f / 64.0f};
    for (size_t i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(m.geometry[i], measure_features[i]);
    }
    EXPECT_EQ(tokens[3].source, TokenSource{OtherSource{"keySig_2s"}});
    EXPECT_EQ(tokens[3].family, 3);
    EXPECT_EQ(tokens[3].class_id, 6);
}

TEST(SystemTokens, AClassMissingFromTheVocabularyBreaksAnInvariant) {
    Symbols s;
    // The family "note" is known and only the class is not, so a matching family is not enough.
    const Detection* unknown = s.add("note_breve", 200.0f, 200.0f);
    const systems::System with_unknown{{staff_at(200.0f, {unknown})}, marks_at({100.0f, 300.0f})};
    try {
        (void)tokens_of(with_unknown);
        // Reached only when nothing was thrown; without it the test would pass silently. The catch
        // is written out because the message is checked as well as the type.
        ADD_FAILURE() << "no invariant broken";
    } catch (const EngineInvariantError& e) {
        EXPECT_STREQ(e.what(), "no entry found for key");
    }
    // A vocabulary without "measure" cannot even name a measure token.
    const std::vector<std::string> no_measure{"note_quarter"};
    // The staff holds no symbols, so the failure can come only from the slot's own measure token.
    const systems::System empty{{staff_at(200.0f)}, marks_at({100.0f, 300.0f})};
    EXPECT_THROW(
        (void)tokens::page_tokens(std::span(&empty, 1), tokens::build_vocabulary(no_measure)),
        EngineInvariantError);
}

} // namespace context_tokens_test
