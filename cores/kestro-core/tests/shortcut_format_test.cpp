/*
 * Checks one shortcut through two formatters: the toolkit's, which spells the key out, and the
 * component's, which puts a symbol in its place where there is one. A table covers arrows,
 * punctuation and plain keys under several modifiers. The later checks switch the language on the
 * shared test context, so their order matters: each switch holds for the component calls after it.
 */
#include <gtest/gtest.h>

#include "kestro_core/components/shortcut/format.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace shortcut_format_test {

using namespace kestro_core::toolkit;

namespace {

TEST(ShortcutFormat, ArrowsAndSymbolsReplaceTheKeyName) {
    TestUi t;
    struct Case {
        Modifiers modifiers;
        Key key;
        // Expected from `format_shortcut`; `shown` is for the component, so Ctrl with Comma gives
        // "Ctrl + Comma" here and "Ctrl + ," there.
        const char* toolkit_text;
        const char* shown;
    };
    const Modifiers ctrl_shift{false, true, true, false, true};
    // Only the last flag is set, yet both formatters must still write "Ctrl".
    const Modifiers command{false, false, false, false, true};
    const Modifiers alt{true, false, false, false, false};
    const Case cases[] = {
        {Modifiers::ctrl_only(), Key::ArrowDown, "Ctrl + Down", "Ctrl + \u2193"},
        {Modifiers::none(), Key::ArrowLeft, "Left", "\u2190"},
        {ctrl_shift, Key::ArrowRight, "Ctrl + Shift + Right", "Ctrl + Shift + \u2192"},
        {alt, Key::ArrowUp, "Alt + Up", "Alt + \u2191"},
        {Modifiers::ctrl_only(), Key::Z, "Ctrl + Z", "Ctrl + Z"},
        {ctrl_shift, Key::Z, "Ctrl + Shift + Z", "Ctrl + Shift + Z"},
        {Modifiers::ctrl_only(), Key::Comma, "Ctrl + Comma", "Ctrl + ,"},
        {command, Key::Plus, "Ctrl + Plus", "Ctrl + +"},
        {Modifiers::none(), Key::Backslash, "Backslash", "\\"},
        {Modifiers::shift_only(), Key::F5, "Shift + F5", "Shift + F5"},
        {Modifiers::none(), Key::Num7, "7", "7"},
        {Modifiers::none(), Key::PageDown, "PageDown", "PageDown"},
    };
    for (const Case& c : cases) {
        const KeyboardShortcut shortcut{c.modifiers, c.key};
        EXPECT_EQ(format_shortcut(shortcut), c.toolkit_text);
        EXPECT_EQ(kestro_core::shortcut::format(t.ctx(), shortcut), c.shown);
    }
    // A key value without a name gives empty text.
    EXPECT_EQ(key_name(static_cast<Key>(300)), "");
    // Space and Enter are written as the active language writes their key caps.
    EXPECT_EQ(kestro_core::shortcut::format(t.ctx(), {Modifiers::none(), Key::Space}), "Space");
    kestro_core::i18n::set_active_language(t.ctx(), kestro_core::i18n::Language::Japanese);
    EXPECT_EQ(kestro_core::shortcut::format(t.ctx(), {Modifiers::none(), Key::Space}), "スペース");
    kestro_core::i18n::set_active_language(t.ctx(), kestro_core::i18n::Language::ChineseSimplified);
    // Only the key cap is translated; the modifier stays "Shift".
    EXPECT_EQ(kestro_core::shortcut::format(t.ctx(), {Modifiers::shift_only(), Key::Enter}),
              "Shift + 回车键");
    EXPECT_EQ(key_symbol_or_name(Key::Quote), "'");
    // Takes no context, so Enter stays English although Chinese is active by now.
    EXPECT_EQ(key_symbol_or_name(Key::Enter), "Enter");
}

} // namespace

} // namespace shortcut_format_test
