/*
 * Checks how repeat marks on written bars become the sequence of bar indexes that is played, and
 * which marks are reported as doubtful. Short strings are turned into RepeatMarks, which go to
 * unroll for the played order and to check_marks for the findings. The later cases cover the limit
 * on endless-looking repeats and reading the marks from a model bar.
 */
#include "score_core/timeline/repeats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace timeline_repeats_test {

using namespace score_core::timeline::repeats;
using score_core::model::Ending;
using score_core::model::ScoreNotice;

namespace {

// Bar marks written as in a score: "|:" a forward repeat at the start, ":|" (or ":|3" for
// three passes) a backward repeat at the end, ":" a forward repeat printed on the right
// barline, "[" an ending over the bar.
RepeatMarks marks(const std::string& text) {
    RepeatMarks m;
    m.forward_repeat = text.find("|:") != std::string::npos;
    const size_t backward = text.find(":|");
    if (backward != std::string::npos) {
        m.backward_repeat = true;
        // Everything after ":|" is read as the pass count, so a backward repeat must come last in
        // the text, as in "[ :|". Counts must fit in 8 bits.
        const std::string times = text.substr(backward + 2);
        m.repeat_times = times.empty() ? 2 : static_cast<uint8_t>(std::stoi(times));
    }
    // Needs the whole text to match, since a colon is also part of the other two repeat signs.
    m.forward_repeat_after = text == ":";
    if (text.find('[') != std::string::npos) {
        m.endings.push_back(Ending{{1}, {}, {}});
    }
    return m;
}

std::vector<RepeatMarks> bars(const std::vector<std::string>& texts) {
    std::vector<RepeatMarks> list;
    for (const std::string& text : texts) {
        list.push_back(marks(text));
    }
    return list;
}

} // namespace

TEST(Repeats, UnrollsRepeatBarlinesIntoThePlayedSequence) {
    struct Case {
        const char* name;
        std::vector<std::string> bars;
        std::vector<uint64_t> played;
        std::vector<RepeatFinding> findings;
    };
    using enum RepeatFindingKind;
    // A backward repeat with no open forward repeat returns to bar 0, even if an earlier repeat
    // has closed: "|: A :| B :|" plays A twice again on the second pass. In the X case the last
    // sign likewise returns to bar 0, not bar 1. Ending brackets do not change the order. Findings
    // name the bar that carries the forward sign.
    const Case cases[] = {
        {"|: A B :| C", {"|:", ":|", ""}, {0, 1, 0, 1, 2}, {}},
        {"A |: B :|3 C", {"", "|: :|3", ""}, {0, 1, 1, 1, 2}, {}},
        {"A B :| C", {"", ":|", ""}, {0, 1, 0, 1, 2}, {}},
        {"|: A :| B :|", {"|: :|", ":|"}, {0, 0, 1, 0, 0, 1}, {}},
        {"X |: A |: B :| C :|",
         {"", "|:", "|: :|", ":|"},
         {0, 1, 2, 2, 3, 0, 1, 2, 2, 3},
         {{2, OpenedWhileOpen}}},
        {"|: A B C", {"|:", "", ""}, {0, 1, 2}, {{0, NeverClosed}}},
        {"A: B :| C", {":", ":|", ""}, {0, 1, 1, 2}, {}},
        {"A B:", {"", ":"}, {0, 1}, {{1, NeverClosed}}},
        {"|: A [1. B :| [2. C", {"|:", "[ :|", "["}, {0, 1, 0, 1, 2}, {}},
        {"times 0 and 1 play once", {":|0", ":|1", ""}, {0, 1, 2}, {}},
        {"no marks", {"", "", ""}, {0, 1, 2}, {}},
        {"nested repeat replays on every outer pass",
         {"|:", "|: :|", ":|"},
         {0, 1, 1, 2, 0, 1, 1, 2},
         {{1, OpenedWhileOpen}}},
        {"no bars", {}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<RepeatMarks> list = bars(c.bars);
        std::vector<ScoreNotice> notices;
        EXPECT_EQ(unroll(list, notices), c.played) << c.name;
        // Doubtful marks are reported by check_marks alone; unroll adds a notice only when it cuts
        // the sequence.
        EXPECT_TRUE(notices.empty()) << c.name;
        EXPECT_EQ(check_marks(list), c.findings) << c.name;
    }
}

TEST(Repeats, LoopIsCutAtSixteenTimesTheBarCount) {
    // An entry present beforehand shows that unroll appends to the list and does not clear it.
    std::vector<ScoreNotice> notices{ScoreNotice::free_text(0, 0, "kept")};
    const std::vector<uint64_t> played = unroll(bars({"|: :|255"}), notices);
    EXPECT_EQ(played, std::vector<uint64_t>(16, 0));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].message,
              "repeats were stopped at the played-measure limit; the score may print a loop");
    EXPECT_EQ(notices[1].severity, 1);
    EXPECT_EQ(notices[1].category, 2);
    EXPECT_EQ(notices[1].part, std::nullopt);
    EXPECT_EQ(notices[1].measure, std::nullopt);

    // Nested repeats of 255 passes each in a three-bar score stop after exactly 48 bars.
    notices.clear();
    // Uncut, each outer pass would play 1 + 255 + 1 = 257 bars, and 255 passes 65535. The limit
    // covers the whole sequence, not each loop, and leaves a single notice.
    EXPECT_EQ(unroll(bars({"|:", "|: :|255", ":|255"}), notices).size(), 48u);
    EXPECT_EQ(notices.size(), 1u);
}

TEST(Repeats, MarksAreTakenFromTheBar) {
    score_core::model::Measure measure;
    // One value in the bar holds both facts: that a backward repeat exists and its pass count.
    // RepeatMarks splits it into a flag and repeat_times.
    measure.backward_repeat = 3;
    measure.forward_repeat_after = true;
    measure.endings.push_back(Ending{{2}, {}, {}});
    const RepeatMarks m = RepeatMarks::of(measure);
    EXPECT_TRUE(m.backward_repeat);
    EXPECT_EQ(m.repeat_times, 3);
    EXPECT_FALSE(m.forward_repeat);
    EXPECT_TRUE(m.forward_repeat_after);
    EXPECT_EQ(m.endings.size(), 1u);
    EXPECT_FALSE(RepeatMarks::of(score_core::model::Measure{}).backward_repeat);
}

} // namespace timeline_repeats_test
