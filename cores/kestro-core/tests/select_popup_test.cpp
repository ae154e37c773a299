#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/select/popup.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core;
using namespace kestro_core::select;
using namespace kestro_core::toolkit;

namespace {

SelectOption option(std::string label, bool enabled = true,
                    std::optional<std::string> secondary = std::nullopt) {
    SelectOption o;
    o.label = std::move(label);
    o.enabled = enabled;
    o.secondary = std::move(secondary);
    return o;
}

std::vector<std::size_t> indices(const std::vector<OptionMatch>& matches) {
    std::vector<std::size_t> out;
    for (const OptionMatch& m : matches) {
        out.push_back(m.index);
    }
    return out;
}

} // namespace

TEST(SelectPopup, MatchingOptions) {
    const std::vector<SelectOption> options{
        option("Violin"),
        option("Piano", true, "Grand staff"),
        option("Flute", false),
        option("Organ", true, "Two staves and PEDAL"),
    };
    struct Case {
        const char* search;
        std::vector<std::size_t> listed;
    };
    const Case cases[] = {
        {" pIA ", {1}},        {"\u3000piano\t", {1}},
        {"pedal", {3}},                     // the secondary text, lowercased
        {"staff", {1}},                     // "staves" does not hold it
        {"", {0, 1, 2, 3}},                 // disabled options too
        {"   ", {0, 1, 2, 3}},              // only spaces: empty
        {"fl", {2}},           {"v o", {}}, // no word splitting
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(indices(matching_options(options, needle(c.search))), c.listed) << c.search;
    }
    const auto piano = matching_options(options, "piano");
    ASSERT_EQ(piano.size(), 1u);
    EXPECT_EQ(piano[0].option, &options[1]);
}

TEST(SelectPopup, ArrowSteppingAmongEnabledMatches) {
    // Options 0..5: 2 is disabled, 4 is filtered out below.
    const std::vector<SelectOption> options{option("a1"), option("a2"), option("a3", false),
                                            option("a4"), option("b5"), option("a6")};
    const auto matches = matching_options(options, "a"); // E = {0, 1, 3, 5}
    struct Case {
        const char* name;
        std::vector<std::pair<Key, Modifiers>> presses;
        std::optional<std::size_t> chosen;
        std::optional<std::size_t> after;
        bool changed;
        bool up_left = false;
    };
    const Case cases[] = {
        {"down", {{Key::ArrowDown, {}}}, 1, 3, true},
        {"up skips the disabled", {{Key::ArrowUp, {}}}, 3, 1, true},
        {"down wraps", {{Key::ArrowDown, {}}}, 5, 0, true},
        {"up wraps", {{Key::ArrowUp, {}}}, 0, 5, true},
        {"filtered out, down", {{Key::ArrowDown, {}}}, 4, 0, true},
        {"filtered out, up", {{Key::ArrowUp, {}}}, 4, 5, true},
        {"disabled, down", {{Key::ArrowDown, {}}}, 2, 0, true},
        {"none chosen, up", {{Key::ArrowUp, {}}}, std::nullopt, 5, true},
        {"three downs, one step",
         {{Key::ArrowDown, {}}, {Key::ArrowDown, {}}, {Key::ArrowDown, {}}},
         0,
         1,
         true},
        {"ctrl down", {{Key::ArrowDown, Modifiers::ctrl_only()}}, 0, 0, false},
        {"down and up", {{Key::ArrowDown, {}}, {Key::ArrowUp, {}}}, 0, 1, true, true},
        {"no key", {}, 3, 3, false},
    };
    for (const Case& c : cases) {
        TestUi t;
        for (const auto& [key, mods] : c.presses) {
            t.key_press(key, mods);
        }
        std::optional<std::size_t> chosen = c.chosen;
        bool changed = false;
        bool down_left = true;
        bool up_left = false;
        t.run([&](Ui& ui) {
            changed = step_selection(ui.ctx(), matches, chosen);
            down_left = ui.ctx().key_pressed(Key::ArrowDown);
            up_left = ui.ctx().key_pressed(Key::ArrowUp);
        });
        EXPECT_EQ(chosen, c.after) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        EXPECT_EQ(up_left, c.up_left) << c.name;
        if (c.changed) {
            EXPECT_FALSE(down_left) << c.name;
        }
    }
}

TEST(SelectPopup, NoEnabledMatchTakesNoKey) {
    const std::vector<SelectOption> options{option("a", false), option("b")};
    const auto matches = matching_options(options, "a");
    TestUi t;
    t.key_press(Key::ArrowDown);
    std::optional<std::size_t> chosen;
    bool changed = true;
    bool left = false;
    t.run([&](Ui& ui) {
        changed = step_selection(ui.ctx(), matches, chosen);
        left = ui.ctx().key_pressed(Key::ArrowDown);
    });
    EXPECT_FALSE(changed);
    EXPECT_EQ(chosen, std::nullopt);
    EXPECT_TRUE(left);
}
