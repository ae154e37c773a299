/*
 * Checks the palette's building blocks one at a time, without showing a palette: row matching and
 * order, the active match, highlighted labels, openings, keys and the count text. Matching works
 * on plain values: match_rows returns matches whose row field indexes the input rows, plus the
 * selectable positions that step_active_match moves through. The checks that need a Context or Ui
 * use a TestUi, with keys queued before the frame that reads them.
 */
#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/command_palette/matching.hpp"
#include "kestro_core/components/command_palette/navigation.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace command_palette_test {

using namespace kestro_core;
using namespace kestro_core::command_palette;
using namespace kestro_core::toolkit;

namespace {

PaletteRow row(std::string label) {
    PaletteRow r;
    r.label = std::move(label);
    return r;
}

std::vector<PaletteRow> rows_of(std::initializer_list<const char*> labels) {
    std::vector<PaletteRow> out;
    for (const char* l : labels) {
        out.push_back(row(l));
    }
    return out;
}

// Turns matches back into labels through their row index, so m must come from these same rows.
std::vector<std::string> listed(const std::vector<PaletteRow>& rows, const PaletteMatches& m) {
    std::vector<std::string> out;
    for (const PaletteMatch& match : m.matches) {
        out.push_back(rows[match.row].label);
    }
    return out;
}

std::vector<uint32_t> run_of(uint32_t from, uint32_t count) {
    std::vector<uint32_t> out(count);
    std::iota(out.begin(), out.end(), from);
    return out;
}

} // namespace

// Positions index the label's characters: "gtb" in "Go to bar" gives 0, 3 and 6. The scores show
// what counts: a space, hyphen or slash before a character is worth 12 more than an underscore or
// dot (108 against 96), and 18 more characters in front of "run" cost one point (111 against 110).
TEST(PaletteMatching, FuzzyScoresAndPositions) {
    struct Case {
        const char* label;
        const char* query;
        uint32_t score;
        std::vector<uint32_t> positions;
    };
    // The table keeps only c_str() pointers, so both strings must outlive it.
    const std::string long_label = std::string(39, 'x') + "run";
    const std::string longer_label = std::string(57, 'x') + "run";
    const Case cases[] = {
        {"Open recent", "open", 220, run_of(0, 4)},
        {"Reopen", "open", 148, run_of(2, 4)},
        {"Go to bar", "gtb", 132, {0, 3, 6}},
        {"Go to bar", "goto", 140, {0, 1, 3, 4}},
        {"Open recent file", "open file", 256, {0, 1, 2, 3, 4, 12, 13, 14, 15}},
        {long_label.c_str(), "run", 111, run_of(39, 3)},
        {longer_label.c_str(), "run", 110, run_of(57, 3)},
        {"a b", "ab", 108, {0, 2}},
        {"a-b", "ab", 108, {0, 2}},
        {"a/b", "ab", 108, {0, 2}},
        {"a_b", "ab", 96, {0, 2}},
        {"a.b", "ab", 96, {0, 2}},
        // The label folds one character to one: the capital I with a dot is a plain i.
        {"\u0130stanbul", "ist", 220, run_of(0, 3)},
        {"Anything", "", 0, {}},
    };
    for (const Case& c : cases) {
        const auto m = fuzzy_match(row(c.label), c.query);
        ASSERT_TRUE(m.has_value()) << c.label << " / " << c.query;
        EXPECT_EQ(m->score, c.score) << c.label << " / " << c.query;
        EXPECT_EQ(m->positions, c.positions) << c.label << " / " << c.query;
    }
    // Full lowercasing would turn this capital into two characters and shift the later ones;
    // folding one to one keeps positions valid as indexes into the label.
    EXPECT_EQ(fold_chars(label_chars("\u0130stanbul")),
              (std::vector<char32_t>{U'i', U's', U't', U'a', U'n', U'b', U'u', U'l'}));
    // The invalid byte becomes one U+FFFD. The literal is split because b is a hex digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(label_chars("a\xFF"
                          "b"),
              (std::vector<char32_t>{U'a', 0xFFFD, U'b'}));
}

TEST(PaletteMatching, ALabelUsedUpEndsTheSubsequenceAndTheFallbackTextsDecide) {
    // After the label's last character has matched nothing can match: no read past it.
    EXPECT_FALSE(fuzzy_match(row("ab"), "abc").has_value());
    // The label alone fails, but the keywords contain the query. Such a match scores a flat 40 and
    // has no positions, because nothing in the label was matched.
    PaletteRow with_keywords = row("ab");
    with_keywords.keywords = "abc x";
    const auto kw = fuzzy_match(with_keywords, "abc");
    ASSERT_TRUE(kw.has_value());
    EXPECT_EQ(kw->score, 40u);
    EXPECT_TRUE(kw->positions.empty());

    PaletteRow fallback = row("Export");
    fallback.secondary = "Write the score as MIDI";
    fallback.heading = "File";
    fallback.keywords = "Standard MIDI file";
    struct Case {
        const char* query;
        std::optional<uint32_t> score;
    };
    const Case cases[] = {
        {"as midi", 40},  // the secondary text, lowercased
        {"file", 40},     // the heading
        {"standard", 40}, // the keywords
        {"zzz", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto m = fuzzy_match(fallback, c.query);
        EXPECT_EQ(m ? std::optional<uint32_t>(m->score) : std::nullopt, c.score) << c.query;
    }
    // With only a label set there is no other text to fall back on, so a failed label match is
    // final.
    PaletteRow empty_keywords = row("Export");
    EXPECT_FALSE(fuzzy_match(empty_keywords, "q").has_value());
}

// The query is trimmed, the wide space U+3000 included, and case is ignored. "Open recent" (220)
// goes ahead of "Reopen" (148) although its row comes later.
TEST(PaletteMatching, OrderingAndThePrefixRule) {
    const auto fuzzy_rows = rows_of({"Open", "Reopen", "Open recent"});
    for (const char* query : {"open", "  open ", "OPEN\u3000"}) {
        const PaletteMatches m = match_rows(fuzzy_rows, query, false);
        EXPECT_EQ(listed(fuzzy_rows, m),
                  (std::vector<std::string>{"Open", "Open recent", "Reopen"}))
            << query;
        EXPECT_FALSE(m.query_empty);
    }
    const PaletteMatches spaces = match_rows(fuzzy_rows, "   ", false);
    EXPECT_TRUE(spaces.query_empty);
    EXPECT_EQ(listed(fuzzy_rows, spaces),
              (std::vector<std::string>{"Open", "Reopen", "Open recent"}));
    for (const PaletteMatch& m : spaces.matches) {
        EXPECT_EQ(m.score, 0u);
    }

    // The prefix rule scores 1 for a label equal to the query and 0 for a longer one, so "1" moves
    // ahead while "10" and "12" tie and keep row order.
    const auto prefix_rows = rows_of({"10", "1", "12"});
    const PaletteMatches one = match_rows(prefix_rows, "1", true);
    EXPECT_EQ(listed(prefix_rows, one), (std::vector<std::string>{"1", "10", "12"}));
    EXPECT_EQ(one.matches[0].score, 1u);
    EXPECT_EQ(one.matches[1].score, 0u);

    std::vector<PaletteRow> bars;
    for (int b = 1; b <= 300; ++b) {
        bars.push_back(row(std::to_string(b)));
    }
    // Eleven labels are listed, 12 and then 120 to 129. A label such as 112 contains "12" but
    // doesn't start with it.
    const PaletteMatches twelve = match_rows(bars, "12", true);
    std::vector<std::string> expected{"12"};
    for (int b = 120; b <= 129; ++b) {
        expected.push_back(std::to_string(b));
    }
    EXPECT_EQ(listed(bars, twelve), expected);
    for (const PaletteMatch& m : twelve.matches) {
        EXPECT_EQ(m.positions, run_of(0, 2));
    }

    // An empty query keeps row order under both rules; an empty label scores 1 by prefix
    // and stays in its place.
    const auto with_empty = rows_of({"b", "", "a"});
    for (const bool prefix : {false, true}) {
        const PaletteMatches all = match_rows(with_empty, "", prefix);
        EXPECT_EQ(listed(with_empty, all), (std::vector<std::string>{"b", "", "a"}));
        EXPECT_EQ(all.matches[1].score, prefix ? 1u : 0u);
    }
    // A prefix that lowercases longer than the label: positions past it are kept.
    const auto dotted = prefix_match(row("\u0130"), "i\u0307");
    ASSERT_TRUE(dotted.has_value());
    EXPECT_EQ(dotted->score, 1u);
    // The label has one character but the lowercased prefix has two, so position 1 lies outside
    // the label; highlighted_label has to pass over such positions.
    EXPECT_EQ(dotted->positions, run_of(0, 2));
    EXPECT_FALSE(prefix_match(row("21"), "1").has_value());
}

// The selectable list holds positions in the match list, not row indexes. An empty query keeps row
// order, so here the two coincide.
TEST(PaletteMatching, SelectablePositionsAndTheActiveMatch) {
    auto rows = rows_of({"a", "b", "c", "d", "e"});
    rows[0].selectable = false;
    rows[3].selectable = false;
    const PaletteMatches all = match_rows(rows, "", false);
    EXPECT_EQ(all.selectable, (std::vector<std::size_t>{1, 2, 4}));
    const std::vector<std::size_t>& sel = all.selectable;
    EXPECT_EQ(step_active_match(4, sel, STEP_DOWN), 1u);
    EXPECT_EQ(step_active_match(1, sel, STEP_UP), 4u);
    EXPECT_EQ(step_active_match(2, sel, STEP_FIRST), 1u);
    EXPECT_EQ(step_active_match(2, sel, STEP_LAST), 4u);
    EXPECT_EQ(step_active_match(3, sel, std::nullopt), 1u); // not selectable: the first
    EXPECT_EQ(step_active_match(3, sel, STEP_DOWN), 2u);    // replaced, then stepped
    // Position 0 is disabled, so it is first replaced by 1, the first selectable one; up from
    // there wraps to 4.
    EXPECT_EQ(step_active_match(0, sel, STEP_UP), 4u);
    // With nothing selectable the result is 0, which then stands for no usable row.
    EXPECT_EQ(step_active_match(2, {}, STEP_DOWN), 0u);
    EXPECT_EQ(step_active_match(7, {}, std::nullopt), 0u);

    // The start of a frame.
    EXPECT_EQ(active_match_start({true, false, true, 2, 4}, all.matches), 2u);
    EXPECT_EQ(active_match_start({true, false, true, 9, 4}, all.matches), 0u); // not listed
    EXPECT_EQ(active_match_start({true, false, false, 2, 4}, all.matches), 0u);
    EXPECT_EQ(active_match_start({true, false, true, 2, 4}, {}), 0u);
    EXPECT_EQ(active_match_start({false, true, true, 2, 4}, all.matches), 0u);
    EXPECT_EQ(active_match_start({false, false, true, 2, 4}, all.matches), 4u);
    EXPECT_EQ(active_match_start({false, false, true, 2, std::nullopt}, all.matches), 0u);
    // After the query changed the start 0 becomes the first selectable position.
    EXPECT_EQ(step_active_match(active_match_start({false, true, false, {}, 4}, all.matches), sel,
                                std::nullopt),
              1u);
}

TEST(PaletteMatching, HighlightedLabelSectionsAndCut) {
    TestUi t;
    const Color32 normal = Color32::from_rgb(200, 200, 200);
    const Color32 accent = Color32::from_rgb(90, 120, 250);
    // The painter comes from the Ui, so the layouts are checked inside the frame. An ASSERT that
    // fails here leaves only the lambda, not the whole test.
    t.run([&](Ui& ui) {
        const Painter p = ui.painter();
        const std::vector<uint32_t> at{0, 3, 6};
        const auto g = highlighted_label(p, "Go to bar", at, normal, accent, 300.0f);
        // The label is split around the matched characters into "G", "o ", "t", "o ", "b" and
        // "ar", so the sections with an even index carry the accent colour.
        ASSERT_EQ(g->formats.size(), 6u);
        for (std::size_t i = 0; i < g->formats.size(); ++i) {
            EXPECT_EQ(g->formats[i].color, i % 2 == 0 ? accent : normal) << i;
            EXPECT_EQ(g->formats[i].font, FontId::proportional(13.0f));
        }
        EXPECT_EQ(g->rows.size(), 1u);
        EXPECT_FALSE(g->elided);

        const auto plain = highlighted_label(p, "Go to bar", {}, normal, accent, 300.0f);
        ASSERT_EQ(plain->formats.size(), 1u);
        EXPECT_EQ(plain->formats[0].color, normal);

        // Positions past the label are passed over.
        const std::vector<uint32_t> past{0, 1};
        const auto dotted = highlighted_label(p, "\u0130", past, normal, accent, 300.0f);
        ASSERT_EQ(dotted->formats.size(), 1u);
        EXPECT_EQ(dotted->formats[0].color, accent);

        const std::string long_label = "Transpose the selected bars by an octave";
        // The label doesn't fit into 90 px, so it is cut to one row that ends in an ellipsis, and
        // the ellipsis has to fit within the width too.
        const auto cut = highlighted_label(p, long_label, at, normal, accent, 90.0f);
        ASSERT_EQ(cut->rows.size(), 1u);
        EXPECT_TRUE(cut->elided);
        ASSERT_FALSE(cut->rows[0].glyphs.empty());
        EXPECT_EQ(cut->rows[0].glyphs.back().ch, U'\u2026');
        EXPECT_LE(cut->size().x, 90.0f + 1e-3f);
    });
}

// note_shown returns true unless the id was noted in the frame just before, so 11 after 10 is no
// opening while 13 after 11 is one.
TEST(PaletteNavigation, OpeningsByFrame) {
    TestUi t;
    Context& ctx = t.ctx();
    const Id id = Id::root("palette").with("last-shown-frame");
    EXPECT_TRUE(note_shown(ctx, id, 10));
    EXPECT_FALSE(note_shown(ctx, id, 11));
    EXPECT_TRUE(note_shown(ctx, id, 13));
    // One frame left out is a new opening.
    const Id gap = Id::root("palette-gap").with("last-shown-frame");
    EXPECT_TRUE(note_shown(ctx, gap, 10));
    EXPECT_TRUE(note_shown(ctx, gap, 12));
    // Frame 14 directly follows 13 and would be no opening; forgetting the id makes it one.
    forget_shown(ctx, id);
    EXPECT_TRUE(note_shown(ctx, id, 14));
    EXPECT_FALSE(note_shown(ctx, id, 15));
    // With the context's own frames: shown in consecutive frames, opened once.
    std::vector<bool> opened;
    const auto show = [&](Ui& ui) {
        opened.push_back(note_shown(ui.ctx(), id, ui.ctx().frame_number()));
    };
    // Drops the hand-picked frame 15, so that the context's own frame numbers start from a clean
    // record.
    forget_shown(ctx, id);
    t.run(show);
    t.run(show);
    t.run([](Ui&) {});
    t.run(show);
    EXPECT_EQ(opened, (std::vector<bool>{true, false, true}));
}

// One frame yields at most one step. Down is taken and Up left, and Home is taken although End was
// pressed first; the key not taken stays in the input. Three Downs are all taken but still give a
// single step. Ctrl keeps Down from being taken, Shift doesn't.
TEST(PaletteNavigation, KeysTakenAndLeft) {
    struct Case {
        const char* name;
        std::vector<std::pair<Key, Modifiers>> presses;
        std::optional<int16_t> step;
        std::vector<Key> left; // keys still pressed in the input afterwards
    };
    const Case cases[] = {
        {"down and up", {{Key::ArrowDown, {}}, {Key::ArrowUp, {}}}, STEP_DOWN, {Key::ArrowUp}},
        {"three downs",
         {{Key::ArrowDown, {}}, {Key::ArrowDown, {}}, {Key::ArrowDown, {}}},
         STEP_DOWN,
         {}},
        {"up", {{Key::ArrowUp, {}}}, STEP_UP, {}},
        {"home", {{Key::Home, {}}}, STEP_FIRST, {}},
        {"end and home", {{Key::End, {}}, {Key::Home, {}}}, STEP_FIRST, {Key::End}},
        {"end", {{Key::End, {}}}, STEP_LAST, {}},
        {"ctrl down", {{Key::ArrowDown, Modifiers::ctrl_only()}}, std::nullopt, {Key::ArrowDown}},
        {"shift down", {{Key::ArrowDown, Modifiers::shift_only()}}, STEP_DOWN, {}},
        {"left", {{Key::ArrowLeft, {}}}, std::nullopt, {Key::ArrowLeft}},
    };
    for (const Case& c : cases) {
        TestUi t;
        for (const auto& [key, mods] : c.presses) {
            t.key_press(key, mods);
        }
        std::optional<int16_t> step;
        std::vector<Key> left;
        t.run([&](Ui& ui) {
            step = read_navigation_key(ui.ctx());
            // Asking after read_navigation_key shows what it consumed. The result follows the
            // order of this list, not that of the presses.
            for (Key k : {Key::ArrowDown, Key::ArrowUp, Key::Home, Key::End, Key::ArrowLeft}) {
                if (ui.ctx().key_pressed(k)) {
                    left.push_back(k);
                }
            }
        });
        EXPECT_EQ(step, c.step) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
    }
}

// A Left press must still be readable after the query, so that other code in the same frame can
// act on it. An arrow with Ctrl doesn't count, nor does a vertical one.
TEST(PaletteNavigation, HorizontalArrowsAreSeenNotTaken) {
    TestUi t;
    bool pressed = false;
    bool still = false;
    t.key_press(Key::ArrowLeft);
    t.run([&](Ui& ui) {
        pressed = horizontal_arrow_pressed(ui.ctx());
        still = ui.ctx().key_pressed(Key::ArrowLeft);
    });
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(still);
    t.key_release(Key::ArrowLeft);
    t.key_press(Key::ArrowRight, Modifiers::ctrl_only());
    t.run([&](Ui& ui) { pressed = horizontal_arrow_pressed(ui.ctx()); });
    EXPECT_FALSE(pressed);
    t.key_press(Key::ArrowUp);
    t.run([&](Ui& ui) { pressed = horizontal_arrow_pressed(ui.ctx()); });
    EXPECT_FALSE(pressed);
}

// A null formatter gives the built-in text, with the singular for a count of 1. A given formatter
// supplies the whole text, hence "1 bars".
TEST(PaletteNavigation, CountText) {
    const Color32 muted = Color32::from_rgb(120, 125, 140);
    const CountFormatter bars = [](std::size_t n) { return std::to_string(n) + " bars"; };
    struct Case {
        std::size_t count;
        const CountFormatter* formatter;
        const char* text;
    };
    const Case cases[] = {
        {1, nullptr, "1 command"},
        {0, nullptr, "0 commands"},
        {12, nullptr, "12 commands"},
        {1, &bars, "1 bars"},
    };
    for (const Case& c : cases) {
        TestUi t;
        t.run([&](Ui& ui) { count_text(ui, c.formatter, c.count, muted); });
        std::vector<const TextShape*> texts;
        // Held in a local because texts keeps pointers into these shapes.
        const auto shapes = t.shapes();
        for (const ClippedShape& s : shapes) {
            if (const auto* text = std::get_if<TextShape>(&s.shape)) {
                texts.push_back(text);
            }
        }
        ASSERT_EQ(texts.size(), 1u) << c.text;
        EXPECT_EQ(texts[0]->galley->text, c.text);
        ASSERT_EQ(texts[0]->galley->formats.size(), 1u);
        EXPECT_EQ(texts[0]->galley->formats[0].font, FontId::proportional(11.0f));
        EXPECT_EQ(texts[0]->galley->formats[0].color, muted);
    }
}

} // namespace command_palette_test
