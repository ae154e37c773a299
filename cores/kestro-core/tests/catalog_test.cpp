/*
 * Tests message catalogs twice: first the lookup and plural rules on small tables made for the
 * purpose, then the built-in kit catalog with its keys, translations and character list. The small
 * tables have deliberate gaps, so each step from the active language to English to the key itself
 * can be seen in the result. Texts carry a language prefix, which shows at once which table
 * answered. The kit tests also cover the active language, which is kept in the UI context and
 * changes what later lookups on that context return.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base_core/testing/alloc_counter.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/text/case.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace catalog_test {

using namespace kestro_core::i18n;

namespace {

// A test catalog: English plus French, Spanish, Russian and Japanese tables; the Russian
// table has no ".few" text.
constexpr CatalogEntry ENGLISH[] = {
    {"files.one", "{count} file"},
    {"files.few", "{count} files (few)"},
    {"files.many", "{count} files (many)"},
    {"files.other", "{count} files"},
    {"greet", "Hello {name}"},
    {"only.english", "English only"},
    {"no.text", std::nullopt},
};
// Has neither "files.few" nor "only.english", so looking up the latter in French has to reach the
// English table.
constexpr CatalogEntry FRENCH[] = {
    {"files.one", "fr one {count}"},
    {"files.many", "fr many {count}"},
    {"files.other", "fr other {count}"},
    {"greet", "Bonjour {name}"},
};
constexpr CatalogEntry SPANISH[] = {
    {"files.one", "es one {count}"},
    {"files.many", "es many {count}"},
    {"files.other", "es other {count}"},
};
// Shows two kinds of gap: "files.few" is not there at all, while "greet" is listed without a text.
// Both have to lead to English.
constexpr CatalogEntry RUSSIAN[] = {
    {"files.one", "ru one {count}"},
    {"files.many", "ru many {count}"},
    {"files.other", "ru other {count}"},
    {"greet", std::nullopt},
};
// Holds a ".one" text although the Japanese rule does not choose it. If the wrong form were picked
// for a count of 1, "ja one 1" would give it away.
constexpr CatalogEntry JAPANESE[] = {
    {"files.one", "ja one {count}"},
    {"files.other", "ja other {count}"},
};
// German and Korean are left out on purpose; the tests use them as languages without a table.
constexpr CatalogTranslation TRANSLATIONS[] = {
    {FRENCH, Language::French},
    {SPANISH, Language::Spanish},
    {RUSSIAN, Language::Russian},
    {JAPANESE, Language::Japanese},
};

// Builds a catalog over the shared tables for one active language. The tables are namespace
// constants, so they outlive each catalog made here.
Catalog catalog(Language active) {
    return Catalog{ENGLISH, TRANSLATIONS, active};
}

// Filled by position with the ".other" key first, then one, few and many. All four are strings, so
// a swapped pair would compile and pick wrong texts.
const PluralKeys FILES{"files.other", "files.one", "files.few", "files.many"};

} // namespace

// Checks the plural choice through the finished text: the prefix names the table, the word after
// it the form, and the number shows that the count was filled in.
TEST(Catalog, PluralFormsFollowEachLanguagesRule) {
    using L = Language;
    struct Case {
        Language language;
        uint64_t count;
        const char* expected;
    };
    // French counts 0 as one, Spanish does not, and both have a separate form for 2000000. In
    // Russian the last digits decide: 21 ends in 1 and is one, while 11 and 111 are exceptions and
    // are many. For 2 the Russian form is few, which has no Russian text, so the English rule
    // picks ".other" and the result is "2 files" rather than "2 files (few)".
    const Case cases[] = {
        {L::English, 1, "1 file"},
        {L::English, 0, "0 files"},
        {L::French, 0, "fr one 0"},
        {L::French, 1, "fr one 1"},
        {L::French, 2, "fr other 2"},
        {L::French, 2000000, "fr many 2000000"},
        {L::Spanish, 0, "es other 0"},
        {L::Spanish, 1, "es one 1"},
        {L::Spanish, 2000000, "es many 2000000"},
        {L::Russian, 1, "ru one 1"},
        {L::Russian, 21, "ru one 21"},
        {L::Russian, 5, "ru many 5"},
        {L::Russian, 11, "ru many 11"},
        {L::Russian, 12, "ru many 12"},
        {L::Russian, 14, "ru many 14"},
        {L::Russian, 111, "ru many 111"},
        // No ".few" text in Russian: the English rule's key in English.
        {L::Russian, 2, "2 files"},
        {L::Russian, 3, "3 files"},
        {L::Russian, 4, "4 files"},
        {L::Russian, 22, "22 files"},
        {L::Japanese, 1, "ja other 1"},
        // German has no table here: English.
        {L::German, 1, "1 file"},
        {static_cast<Language>(12), 1, "1 file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog(c.language).plural(FILES, c.count, {}), c.expected)
            << static_cast<int>(c.language) << " " << c.count;
    }
    // The forms themselves, where the tables above cannot tell them apart.
    EXPECT_EQ(plural_form(L::Russian, 2), PluralForm::Few);
    // 22 is few but 12 is many although both end in 2, because 12 to 14 are exceptions in Russian.
    EXPECT_EQ(plural_form(L::Russian, 22), PluralForm::Few);
    EXPECT_EQ(plural_form(L::Russian, 12), PluralForm::Many);
    EXPECT_EQ(plural_form(L::Korean, 1), PluralForm::Other);
    // Portuguese has no table in this test, so a plural lookup would answer with English text and
    // hide its form. Asking plural_form directly shows that 0 is one and that a million is many.
    EXPECT_EQ(plural_form(L::Portuguese, 0), PluralForm::One);
    EXPECT_EQ(plural_form(L::Portuguese, 1000000), PluralForm::Many);
    EXPECT_EQ(plural_form(L::Spanish, 1000000), PluralForm::Many);
}

TEST(Catalog, TheCountComesFirstAndLookupsFallBack) {
    // Brings its own "count" argument, which clashes with the number passed to plural.
    const FormatArgument args[] = {{"count", "many"}, {"name", "Ada"}};
    // The result must be "3 files" and not "many files". The number goes in ahead of the caller's
    // arguments, and the first argument of a name wins.
    EXPECT_EQ(catalog(Language::English).plural(FILES, 3, args), "3 files");
    // The parameter order differs from PluralKeys: here the ".one" key comes before the ".other"
    // key.
    EXPECT_EQ(catalog(Language::English).plural_with("files.one", "files.other", 1, {}), "1 file");
    // Without a ".many" key, French falls back to ".other".
    EXPECT_EQ(catalog(Language::French).plural_with("files.one", "files.other", 2000000, {}),
              "fr other 2000000");
    struct Case {
        Language language;
        const char* key;
        const char* text;
    };
    // The lookup order is the active language's table, then English, then the key itself.
    // "no.text" is listed in English without a text and so ends at its key, just like a key that
    // is not listed anywhere.
    const Case cases[] = {
        {Language::French, "greet", "Bonjour {name}"},
        {Language::French, "only.english", "English only"},
        {Language::Russian, "greet", "Hello {name}"}, // an entry without text falls through
        {Language::Korean, "greet", "Hello {name}"},  // no table for the language
        {Language::English, "no.text", "no.text"},
        {Language::French, "missing.key", "missing.key"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog(c.language).text(c.key), c.text) << c.key;
    }
    EXPECT_EQ(catalog(Language::French).format("greet", args), "Bonjour Ada");
    // A missing key comes back as the template and is then formatted like any other text, so the
    // placeholder inside the key is filled in as well.
    EXPECT_EQ(catalog(Language::French).format("missing.{name}", args), "missing.Ada");
}

// Covers hits, the fallback to English and missing keys, on both the test catalog and the kit
// catalog, since each of these paths could create a string of its own.
TEST(Catalog, TextLookupsAllocateNothing) {
    kestro_core::toolkit::TestUi t;
    // Everything that may allocate, such as creating the UI and storing the language, is done
    // before the counter exists.
    set_active_language(t.ctx(), Language::Japanese);
    const Catalog c = catalog(Language::French);
    std::size_t total = 0;
    // Counting starts when this object is made, so code added below it in this test counts towards
    // the limit of zero.
    base_core::testing::CountAllocations counter;
    for (int i = 0; i < 10; ++i) {
        total += c.text("only.english").size() + c.text("missing").size();
        total += kit_text(t.ctx(), "roll.strip").size() + kit_text(t.ctx(), "no.such.key").size();
        total += kit_catalog(t.ctx()).text("window.close").size();
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    // Uses the summed sizes, which gives the lookups a visible result and shows that they did
    // return text.
    EXPECT_GT(total, 0u);
}

// Pins the number of kit keys, their order and their English texts. Adding, removing or moving a
// key means changing this list and, when the number changes, both counts of 121 below.
TEST(KitCatalog, HoldsTheKeysInOrderWithEnglishTexts) {
    const std::vector<std::string> keys = {"window.close",
                                           "window.minimize",
                                           "window.maximize",
                                           "window.restore",
                                           "search.placeholder",
                                           "select.prompt",
                                           "select.empty",
                                           "search.clear",
                                           "password.show",
                                           "password.hide",
                                           "value.decrease",
                                           "value.increase",
                                           "value.edit_hint",
                                           "page.previous",
                                           "page.next",
                                           "page.summary",
                                           "page.empty",
                                           "notification.dismiss",
                                           "gain.input",
                                           "gain.output",
                                           "waveform.preview",
                                           "action.cancel",
                                           "action.save",
                                           "action.apply",
                                           "action.reset",
                                           "appearance.light",
                                           "appearance.dark",
                                           "appearance.system",
                                           "density.compact",
                                           "density.comfortable",
                                           "language.label",
                                           "action.retry",
                                           "action.copy",
                                           "bar.prompt",
                                           "bar.empty",
                                           "bar.go",
                                           "bar.pass",
                                           "search.result.one",
                                           "search.result.other",
                                           "command.search",
                                           "command.empty",
                                           "command.navigate",
                                           "command.run",
                                           "command.count.one",
                                           "command.count.few",
                                           "command.count.many",
                                           "command.count.other",
                                           "keyboard.escape",
                                           "zoom.in",
                                           "zoom.out",
                                           "keyboard.space",
                                           "keyboard.enter",
                                           "table.row",
                                           "sparkline.label",
                                           "sparkline.summary",
                                           "settings.title",
                                           "settings.open",
                                           "appearance.label",
                                           "appearance.system_hint",
                                           "menu.file",
                                           "menu.edit",
                                           "menu.help",
                                           "menu.play",
                                           "action.open",
                                           "action.quit",
                                           "settings.remembered",
                                           "settings.save_failed",
                                           "settings.preferences",
                                           "action.choose_file",
                                           "action.start_empty",
                                           "action.undo",
                                           "action.redo",
                                           "action.cut",
                                           "action.duplicate",
                                           "about.title",
                                           "about.version",
                                           "about.notices",
                                           "transport.pause",
                                           "transport.stop",
                                           "transport.replay",
                                           "roll.select",
                                           "roll.draw",
                                           "roll.snap",
                                           "roll.fit",
                                           "roll.beats",
                                           "roll.time",
                                           "roll.velocity",
                                           "transport.play",
                                           "transport.listen",
                                           "transport.cancel_start",
                                           "transport.starting",
                                           "transport.rewind",
                                           "transport.space",
                                           "edit.keep",
                                           "edit.save_continue",
                                           "edit.discard",
                                           "edit.finishing",
                                           "edit.wait_save",
                                           "file.all",
                                           "roll.tools",
                                           "roll.snap_hint",
                                           "roll.zoom_out",
                                           "roll.zoom_in",
                                           "roll.reset_zoom",
                                           "roll.frame",
                                           "roll.shorter",
                                           "roll.taller",
                                           "roll.view_hint",
                                           "roll.draw_hint",
                                           "roll.select_hint",
                                           "roll.edit_hint",
                                           "roll.pan",
                                           "roll.show_beats",
                                           "roll.show_time",
                                           "roll.cue",
                                           "roll.show_velocity",
                                           "roll.hide_velocity",
                                           "roll.off",
                                           "roll.qtrip",
                                           "roll.etrip",
                                           "roll.strip"};
    // The two size checks are ASSERTs because the loop below indexes both lists with the same i.
    ASSERT_EQ(keys.size(), 121u);
    const auto english = kit_english_entries();
    ASSERT_EQ(english.size(), keys.size());
    std::set<std::string_view> distinct;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(english[i].key, keys[i]) << i;
        // Must hold before the text is dereferenced on the next line. In the kit catalog each
        // English entry needs a text, because English is the last table tried before the bare key
        // is shown.
        ASSERT_TRUE(english[i].text.has_value()) << keys[i];
        EXPECT_FALSE(english[i].text->empty()) << keys[i];
        // Counts different keys. If one appeared twice, the set would end up smaller than the
        // list.
        distinct.insert(english[i].key);
    }
    EXPECT_EQ(distinct.size(), 121u);
    // The nine translations, in language order.
    const auto translations = kit_translations();
    ASSERT_EQ(translations.size(), 9u);
    for (std::size_t i = 0; i < translations.size(); ++i) {
        // The entry at index 0 has language value 1, and so on up to 9. Value 0 has no entry here,
        // as the English texts come from kit_english_entries.
        EXPECT_EQ(static_cast<std::size_t>(translations[i].language), i + 1);
    }
    struct Case {
        Language language;
        const char* key;
        const char* text;
    };
    // Samples rather than a full comparison: some translated texts, the cast value 12, which gets
    // the English text, and an unknown key, which comes back unchanged.
    const Case cases[] = {
        {Language::Japanese, "window.close", "\u9589\u3058\u308b"},
        {static_cast<Language>(12), "window.minimize", "Minimize"},
        {Language::English, "page.summary", "{start}\u2013{end} of {total}"},
        {Language::Russian, "transport.starting", "\u0417\u0430\u043f\u0443\u0441\u043a..."},
        {Language::German, "sparkline.summary",
         "Zuletzt: {latest}  (min. {min} \u00b7 max. {max})"},
        {Language::French, "no.such.key", "no.such.key"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kit_text_in(c.language, c.key), c.text) << c.key;
    }
}

// Builds the expected character list from the tables themselves, so new or changed translations
// are covered without editing this test.
TEST(KitCatalog, CollectsEveryCharacterOfEveryTableWhenBuilt) {
    // A set sorts its values and drops repeats. Comparing it as a vector therefore also requires
    // the kit's list to be in ascending order and free of duplicates.
    std::set<char16_t> expected;
    const auto collect = [&](std::span<const CatalogEntry> entries) {
        for (const CatalogEntry& e : entries) {
            // An entry without a text adds no characters, so it needs no branch of its own.
            const std::string_view text = e.text.value_or("");
            // The loop has no step of its own: next_scalar takes pos by reference and moves it
            // past the character it has read.
            for (std::size_t pos = 0; pos < text.size();) {
                const char32_t c = kestro_core::text::next_scalar(text, pos);
                // ASCII is left out of the list, and characters above U+FFFF would not fit into a
                // char16_t. Without the upper limit the cast below would cut them down to a
                // different character.
                if (c >= 0x80 && c <= 0xFFFF) {
                    expected.insert(static_cast<char16_t>(c));
                }
            }
        }
    };
    // The English table counts too, since it is not plain ASCII: "page.summary", for example,
    // contains U+2013.
    collect(kit_english_entries());
    for (const CatalogTranslation& t : kit_translations()) {
        collect(t.entries);
    }
    const auto chars = kit_catalog_characters();
    EXPECT_EQ(std::vector<char16_t>(chars.begin(), chars.end()),
              std::vector<char16_t>(expected.begin(), expected.end()));
    // Hangul, kana, Han, Cyrillic and the French no-break space are among them.
    for (char16_t c : {u'\ub2eb', u'\u308b', u'\u8b5c', u'\u0436', u'\u00a0'}) {
        // Checks named characters as well, because the comparison above would also succeed if both
        // lists were empty or lacked the same script.
        EXPECT_TRUE(expected.contains(c)) << static_cast<int>(c);
    }
}

// Uses one context throughout, so each change of language has to take effect on lookups that come
// after it, including the change back to English.
TEST(KitCatalog, FollowsTheActiveLanguage) {
    kestro_core::toolkit::TestUi t;
    // Nothing has been set yet, so this is the starting value of a new context.
    EXPECT_EQ(kit_catalog(t.ctx()).active, Language::English);
    set_active_language(t.ctx(), Language::Korean);
    EXPECT_EQ(kit_catalog(t.ctx()).active, Language::Korean);
    EXPECT_EQ(kit_text(t.ctx(), "bar.go"), "\ub9c8\ub514\ub85c \uc774\ub3d9");
    // The Korean text puts the total before the current pass: with pass 2 of 3 the 3 comes first
    // in the output. Arguments are matched by name, so a translation is free to reorder them.
    const FormatArgument pass[] = {{"pass", "2"}, {"count", "3"}};
    EXPECT_EQ(kit_catalog(t.ctx()).format("bar.pass", pass), "3\ubc88 \uc911 2\ubc88\uc9f8");
    // The keys are given with ".other" first, as PluralKeys expects. Korean uses that form even
    // for a count of 1, and the count reaches the text although the argument list is empty.
    EXPECT_EQ(kit_catalog(t.ctx()).plural({"command.count.other", "command.count.one",
                                           "command.count.few", "command.count.many"},
                                          1, {}),
              "\uba85\ub839 1\uac1c");
    set_active_language(t.ctx(), Language::English);
    EXPECT_EQ(kit_text(t.ctx(), "bar.go"), "Go to bar");
}

} // namespace catalog_test
