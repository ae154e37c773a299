// The language check: every finished catalog holds every English key in all nine
// translations, with the English placeholders, the plural forms each language family needs,
// no English left over, the right script for each Chinese variant, and characters the kit's
// fonts draw.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/catalog.hpp"
#include "kestro_core/fonts/text_styles.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/text/case.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace language_check_test {

namespace {

using kestro_core::i18n::CatalogEntry;
using kestro_core::i18n::CatalogTranslation;
using kestro_core::i18n::Language;
namespace catalog_format = kestro_core::i18n::catalog_format;

// A translation's text that may equal the English one, and why.
struct EnglishAllowed {
    Language language;
    std::string_view key;
    // For the reader of the lists; the check itself compares language and key.
    std::string_view reason;
};

// Holds views alone, so the tables behind the spans must outlive it. This matters for KitCopy,
// whose tables can change.
struct CheckedCatalog {
    std::string_view name;
    std::span<const CatalogEntry> english;
    std::span<const CatalogTranslation> translations;
    std::span<const EnglishAllowed> english_allowed;
};

// The order is part of the check: the translation at index i must be marked with the language at
// index i here. Its length is also the number of translations a catalog has to hold.
constexpr Language ALL_TRANSLATED[] = {Language::ChineseSimplified,
                                       Language::ChineseTraditional,
                                       Language::Japanese,
                                       Language::Korean,
                                       Language::German,
                                       Language::French,
                                       Language::Spanish,
                                       Language::Portuguese,
                                       Language::Russian};

// An entry excuses one key in one language, and nothing else about that text: its placeholders and
// characters are still checked. French has no entry for keyboard.escape, so a French text equal to
// the English one would be reported.
constexpr EnglishAllowed KIT_ENGLISH_ALLOWED[] = {
    {Language::ChineseSimplified, "keyboard.escape", "the key cap reads Esc"},
    {Language::ChineseTraditional, "keyboard.escape", "the key cap reads Esc"},
    {Language::Japanese, "keyboard.escape", "the key cap reads Esc"},
    {Language::Korean, "keyboard.escape", "the key cap reads Esc"},
    {Language::German, "keyboard.escape", "the key cap reads Esc"},
    {Language::Spanish, "keyboard.escape", "the key cap reads Esc"},
    {Language::Portuguese, "keyboard.escape", "the key cap reads Esc"},
    {Language::Russian, "keyboard.escape", "the key cap reads Esc"},
    {Language::Japanese, "keyboard.enter", "the key cap reads Enter"},
    {Language::Korean, "keyboard.enter", "the key cap reads Enter"},
    {Language::Portuguese, "keyboard.enter", "the key cap reads Enter"},
    {Language::Russian, "keyboard.enter", "the key cap reads Enter"},
    {Language::German, "appearance.system", "the German word is System"},
    {Language::German, "transport.pause", "the German word is Pause"},
    {Language::German, "about.version", "the German word is Version"},
    {Language::French, "density.compact", "the French word is Compact"},
    {Language::French, "transport.pause", "the French word is Pause"},
    {Language::French, "about.version", "the French word is Version"},
};

// Kept apart from the kit's list because a catalog is checked against its own list alone. A key
// such as transport.pause, which both catalogs use, therefore needs an entry in both.
constexpr EnglishAllowed APP_ENGLISH_ALLOWED[] = {
    {Language::Korean, "open.formats", "only format names"},
    {Language::German, "open.formats", "only format names"},
    {Language::German, "transport.pause", "the German word is Pause"},
    {Language::German, "studio.toggle", "the German word is Studio"},
    {Language::German, "studio.tempo", "the German word is Tempo"},
    {Language::French, "voice.piano", "the French word is Piano"},
    {Language::French, "open.formats", "only format names"},
    {Language::French, "transport.pause", "the French word is Pause"},
    {Language::French, "studio.tempo", "the French word is Tempo"},
    {Language::French, "studio.pages", "the French word is Pages"},
    {Language::French, "pages.page", "the French word is Page"},
    {Language::French, "finding.page", "the French word is Page"},
    {Language::French, "count.page.one", "the French word is page"},
    {Language::French, "count.page.other", "the French word is pages"},
    {Language::French, "count.note.one", "the French word is note"},
    {Language::French, "count.note.other", "the French word is notes"},
    {Language::French, "about.licences", "the French word is Licences"},
    {Language::Spanish, "voice.piano", "the Spanish word is Piano"},
    {Language::Portuguese, "voice.piano", "the Portuguese word is Piano"},
};

const CheckedCatalog KIT_CATALOG = {"kit", kestro_core::i18n::kit_english_entries(),
                                    kestro_core::i18n::kit_translations(), KIT_ENGLISH_ALLOWED};
const CheckedCatalog APP_CATALOG = {"app", tavrin::app::app_english_entries(),
                                    tavrin::app::app_translations(), APP_ENGLISH_ALLOWED};

// The catalogs the check holds complete: every key of these has its nine texts, so a key
// added later must land with them.
std::vector<CheckedCatalog> checked_catalogs() {
    // A catalog added here gets the completeness check; the glyph test names its two catalogs
    // itself.
    return {KIT_CATALOG, APP_CATALOG};
}

// Latin-letter words that stay as they are in Chinese, Japanese, Korean and Russian texts:
// names, formats, file extensions and key caps.
const std::set<std::string_view> LATIN_TERMS = {"Tavrin", "MusicXML", "MIDI", "PDF",   "PNG",
                                                "JPG",    "JPEG",     "WAV",  "Shift", "Ctrl",
                                                "Esc",    "Enter",    "UTF",  "xml",   "musicxml"};

// Simplified characters with their traditional forms: Traditional Chinese uses none of the
// first, Simplified Chinese none of the second.
constexpr std::pair<std::string_view, std::string_view> SIMPLIFIED_TRADITIONAL[] = {
    {"们", "們"}, {"这", "這"}, {"个", "個"}, {"为", "為"}, {"说", "說"}, {"设", "設"},
    {"选", "選"}, {"页", "頁"}, {"节", "節"}, {"乐", "樂"}, {"谱", "譜"}, {"关", "關"},
    {"开", "開"}, {"显", "顯"}, {"时", "時"}, {"动", "動"}, {"择", "擇"}, {"编", "編"},
    {"辑", "輯"}, {"线", "線"}, {"缩", "縮"}, {"图", "圖"}, {"击", "擊"}, {"键", "鍵"},
    {"删", "刪"}, {"录", "錄"}, {"点", "點"}, {"计", "計"}, {"视", "視"}, {"听", "聽"},
    {"变", "變"}, {"档", "檔"}, {"储", "儲"}, {"读", "讀"}, {"项", "項"}, {"无", "無"},
    {"对", "對"}, {"复", "復"}, {"应", "應"}, {"轨", "軌"}};

// One character of a text: its scalar value and its bytes.
struct Character {
    char32_t code = 0;
    // A view into the text given to characters_of, so it lasts as long as that text does.
    std::string_view bytes;
};

// Splits UTF-8 text into its characters. next_scalar moves pos past the character it reads, and
// the bytes between the old and the new pos are that character. For "们a" pos goes from 0 to 3 to
// 4, which gives one piece of three bytes and one of a single byte.
std::vector<Character> characters_of(std::string_view text) {
    std::vector<Character> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t code = kestro_core::text::next_scalar(text, pos);
        out.push_back({code, text.substr(start, pos - start)});
    }
    return out;
}

// Multisets, because the number of uses counts and the order does not: a translation may move a
// placeholder to another place in the sentence, but may not drop one or use it twice where English
// has it once.
struct TemplateParts {
    std::multiset<std::string> names;
    std::multiset<std::string> verbatim;
    std::string literal; // the literal runs, joined by a blank
};

// Sorts the segments of a parsed template by kind. "Zeile {number} {" gives the name number, the
// verbatim text "{" and the literal Zeile; a brace that opens no placeholder thus ends up in
// verbatim.
TemplateParts template_parts(std::string_view text) {
    TemplateParts out;
    for (const auto& segment : catalog_format::parse_template(text)) {
        if (const auto* p = std::get_if<catalog_format::Placeholder>(&segment)) {
            out.names.insert(std::string(p->name));
        } else if (const auto* v = std::get_if<catalog_format::Verbatim>(&segment)) {
            out.verbatim.insert(std::string(v->text));
        } else if (const auto* l = std::get_if<catalog_format::Literal>(&segment)) {
            out.literal += l->text;
            // The blank keeps letters on the two sides of a placeholder apart. "ab{n}cd" becomes
            // "ab cd " and not "abcd", which the search for English words would take for one word
            // of four letters.
            out.literal += ' ';
        }
    }
    return out;
}

// Writes the names for a message, as in "{count}, {number}". The multiset is sorted, so equal sets
// read alike, and an empty one reads "none".
std::string join(const std::multiset<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        out += (out.empty() ? "{" : ", {") + n + "}";
    }
    return out.empty() ? "none" : out;
}

// The bytes of a multi-byte UTF-8 character lie outside both ranges, whether char is signed or
// not. This lets the word search step through a text byte by byte.
bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Every fault of one translation's text against the English text of its key.
void text_faults(const std::function<void(std::string)>& fault, Language language,
                 std::string_view english, std::string_view text) {
    // Both texts go through the same parser, so whatever it makes of braces applies to English and
    // translation alike.
    const TemplateParts want = template_parts(english);
    const TemplateParts got = template_parts(text);
    if (got.names != want.names) {
        fault("placeholders " + join(got.names) + " where English has " + join(want.names));
    }
    // One-sided: brace text is a fault when the translation has more of it than English. The first
    // such text is reported and the loop ends, so a text gets at most one fault of this kind.
    for (const std::string& v : got.verbatim) {
        if (want.verbatim.count(v) < got.verbatim.count(v)) {
            fault("stray brace text \"" + v + "\"");
            break;
        }
    }
    // German, French, Spanish and Portuguese are written in Latin letters themselves, so a
    // leftover English word cannot be told by its script. For them the comparison of the whole
    // text in catalog_faults has to do.
    const bool latin_script = language != Language::ChineseSimplified &&
                              language != Language::ChineseTraditional &&
                              language != Language::Japanese && language != Language::Korean &&
                              language != Language::Russian;
    // Searches the literal runs and not the raw text, as placeholder names are Latin words in
    // every language.
    if (!latin_script) {
        const std::string& lit = got.literal;
        for (std::size_t i = 0; i < lit.size();) {
            if (!is_ascii_letter(lit[i])) {
                ++i;
                continue;
            }
            // Takes the whole run of letters as one word. In "楽譜 score" the six bytes of the two
            // characters and the blank are skipped, then i is 7 and end stops at 12, which leaves
            // "score".
            std::size_t end = i;
            while (end < lit.size() && is_ascii_letter(lit[end])) {
                ++end;
            }
            const std::string_view word(lit.data() + i, end - i);
            // Runs of one or two letters pass unchecked. The terms match with their case, so "Esc"
            // is accepted and "ESC" would be reported.
            if (word.size() >= 3 && !LATIN_TERMS.contains(word)) {
                fault("English word \"" + std::string(word) + "\" left in the text");
            }
            i = end;
        }
    }
    // Goes over the raw text, unlike the word search, and applies to all languages.
    for (const Character& ch : characters_of(text)) {
        if (ch.code > 0xFFFF) {
            // std::to_string writes decimal, so U+1F3B5 reads "U+127925" in the message; the text
            // after it says so.
            fault("character U+" + std::to_string(static_cast<uint32_t>(ch.code)) +
                  " (decimal) is outside the Basic Multilingual Plane");
        }
        // Works for the listed pairs alone: a character that is not in the table passes in both
        // Chinese variants. Other languages are left out, since Japanese shares some of these
        // forms.
        for (const auto& [simplified, traditional] : SIMPLIFIED_TRADITIONAL) {
            if (language == Language::ChineseTraditional && ch.bytes == simplified) {
                fault("simplified character " + std::string(simplified) + " (write " +
                      std::string(traditional) + ")");
            }
            if (language == Language::ChineseSimplified && ch.bytes == traditional) {
                fault("traditional character " + std::string(traditional) + " (write " +
                      std::string(simplified) + ")");
            }
        }
    }
}

// Every fault of a catalog's text tables, each as "catalog / language / key: fault".
std::vector<std::string> catalog_faults(const CheckedCatalog& catalog) {
    std::vector<std::string> faults;
    // Makes the function that records a fault for one language and key, hence the two calls in a
    // row, as in at(language, key)(what). Language and key are captured by value because they must
    // outlast the call to at; the fault list and the catalog are captured by reference, so the
    // result must not leave this function.
    const auto at = [&](Language language, std::string_view key) {
        return [&faults, &catalog, language, key](std::string what) {
            faults.push_back(std::string(catalog.name) + " / " +
                             std::string(kestro_core::i18n::language_tag(language)) + " / " +
                             std::string(key) + ": " + what);
        };
    };
    // A wrong number is reported, and the translations that are there are still checked. The key
    // "*" stands for a fault of a table as a whole.
    if (catalog.translations.size() != std::size(ALL_TRANSLATED)) {
        at(Language::English,
           "*")("holds " + std::to_string(catalog.translations.size()) + " translations, not 9");
    }
    std::map<std::string_view, std::string_view> english;
    for (const CatalogEntry& e : catalog.english) {
        // An entry without text counts as an empty one here and below, so both cases share one
        // path.
        english.emplace(e.key, e.text.value_or(""));
    }
    for (std::size_t i = 0; i < catalog.translations.size(); ++i) {
        const CatalogTranslation& t = catalog.translations[i];
        // A translation past the ninth has no expected language and is compared with None.
        const Language want = i < std::size(ALL_TRANSLATED) ? ALL_TRANSLATED[i] : Language::None;
        if (t.language != want) {
            at(want, "*")("translation " + std::to_string(i + 1) + " is marked as language " +
                          std::to_string(static_cast<int>(t.language)));
        }
        // From here on the table is judged by the language it is marked with, not by the one
        // expected at its place. Two whole translations that changed places thus give two faults
        // about their marks and none about their texts.
        const Language language = t.language;
        std::map<std::string_view, std::string_view> texts;
        for (const CatalogEntry& e : t.entries) {
            // Keys unknown to English are reported here and kept out of texts. For a key listed
            // twice the first text stays, and the later checks look at that one.
            if (!english.contains(e.key)) {
                at(language, e.key)("key not in the English table");
            } else if (!texts.emplace(e.key, e.text.value_or("")).second) {
                at(language, e.key)("key listed twice");
            }
        }
        // Walks through the translation's table in step with the English one. A missing key leaves
        // it where it is, and unknown keys are stepped over, so neither makes the keys after it
        // look misplaced. A key listed twice does shift what follows: with a, a, b, c against a,
        // b, c both b and c are reported.
        std::size_t position = 0;
        for (const CatalogEntry& e : catalog.english) {
            const auto found = texts.find(e.key);
            if (found == texts.end()) {
                at(language, e.key)("missing");
                continue;
            }
            while (position < t.entries.size() && !english.contains(t.entries[position].key)) {
                ++position;
            }
            if (position < t.entries.size() && t.entries[position].key != e.key) {
                at(language, e.key)("out of the English order (found \"" +
                                    std::string(t.entries[position].key) + "\" here)");
            }
            // Moves on after a mismatch too, so two swapped neighbours give two faults and the
            // keys behind them line up again.
            ++position;
            const std::string_view text = found->second;
            const std::string_view english_text = e.text.value_or("");
            // An entry with no text and one with an empty text both arrive here as empty. The
            // comparisons below would add nothing, so they are skipped.
            if (text.empty()) {
                at(language, e.key)("no text");
                continue;
            }
            // Equality does not end the checks: an allowed text still goes through text_faults
            // below.
            if (text == english_text) {
                const bool allowed =
                    std::ranges::any_of(catalog.english_allowed, [&](const EnglishAllowed& a) {
                        return a.language == language && a.key == e.key;
                    });
                if (!allowed) {
                    at(language, e.key)("same text as English (\"" + std::string(text) + "\")");
                }
            }
            text_faults(at(language, e.key), language, english_text, text);
        }
        // Russian tells one, few and many apart wherever English has all of them.
        if (language == Language::Russian) {
            // Starts from the .few keys, as they mark a family with more than the two forms one
            // and other.
            for (const auto& [key, unused] : english) {
                if (!key.ends_with(".few")) {
                    continue;
                }
                // Cuts off the four characters of ".few": command.count.few has 17, and the first
                // 13 give command.count.
                const std::string stem(key.substr(0, key.size() - 4));
                const std::string forms[] = {stem + ".one", stem + ".few", stem + ".many"};
                // Without both other forms in English there is no full set to compare.
                if (!english.contains(forms[0]) || !english.contains(forms[2])) {
                    continue;
                }
                // Visits the pairs one-few, one-many and few-many. The fault is put on the later
                // form, so equal few and many texts are reported under .many.
                for (int a = 0; a < 3; ++a) {
                    for (int b = a + 1; b < 3; ++b) {
                        const auto fa = texts.find(forms[a]);
                        const auto fb = texts.find(forms[b]);
                        // A form absent from this translation has been reported as missing above,
                        // so it is passed over here.
                        if (fa != texts.end() && fb != texts.end() && fa->second == fb->second) {
                            at(language, forms[b])("the same text as " + forms[a]);
                        }
                    }
                }
            }
        }
    }
    return faults;
}

// Characters of a catalog's texts that no font of the kit's text families draws, as
// "catalog / language / key: fault".
std::vector<std::string> glyph_faults(const CheckedCatalog& catalog) {
    using namespace kestro_core::toolkit;
    TestUi t;
    // The fonts as the program installs them, with the application's characters.
    kestro_core::fonts::install_ui_fonts(t.ctx(), tavrin::app::app_catalog_characters());
    // A text may appear in any of these families, so it must draw in all four to pass.
    const FontFamily families[] = {FontFamily::proportional(), FontFamily::monospace(),
                                   FontFamily::named(kestro_core::fonts::BUTTON_FAMILY),
                                   FontFamily::named(kestro_core::fonts::EMPHASIS_FAMILY)};
    struct Text {
        Language language;
        std::string_view key;
        std::string_view text;
    };
    // The texts stay views into the catalog, listed with the English ones first. The index in this
    // list ties the results of drawn back to language and key.
    std::vector<Text> texts;
    for (const CatalogEntry& e : catalog.english) {
        texts.push_back({Language::English, e.key, e.text.value_or("")});
    }
    for (const CatalogTranslation& tr : catalog.translations) {
        for (const CatalogEntry& e : tr.entries) {
            texts.push_back({tr.language, e.key, e.text.value_or("")});
        }
    }
    // Whether a text lays out without a missing glyph in every family, once its characters
    // are baked (the second frame).
    const auto drawn = [&](const std::vector<std::string>& lines) {
        std::vector<bool> ok(lines.size(), true);
        // The second frame writes over the answers of the first, so what is returned comes from
        // fonts that have had a frame to bake the characters.
        for (int frame = 0; frame < 2; ++frame) {
            t.run([&](Ui& ui) {
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    bool all = true;
                    for (const FontFamily& family : families) {
                        all = all &&
                              ui.ctx().layout(LayoutJob::simple(lines[i], FontId{14.0f, family},
                                                                Color32::white()))
                                      ->missing_glyphs == 0;
                    }
                    ok[i] = all;
                }
            });
            t.advance_time(1.0);
        }
        return ok;
    };
    std::vector<std::string> lines;
    // One string per text in the same order, so ok[i] below belongs to texts[i].
    for (const Text& text : texts) {
        lines.emplace_back(text.text);
    }
    // All texts are laid out together first. The slower search by single characters then runs for
    // the texts that failed.
    const std::vector<bool> ok = drawn(lines);
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (ok[i]) {
            continue;
        }
        std::vector<std::string> characters;
        for (const Character& ch : characters_of(texts[i].text)) {
            characters.emplace_back(ch.bytes);
        }
        // Lays out the characters of the failed text one at a time, so the message can name the
        // one without a glyph. A character that occurs twice is named twice.
        const std::vector<bool> each = drawn(characters);
        for (std::size_t c = 0; c < characters.size(); ++c) {
            if (!each[c]) {
                faults.push_back(std::string(catalog.name) + " / " +
                                 std::string(kestro_core::i18n::language_tag(texts[i].language)) +
                                 " / " + std::string(texts[i].key) + ": no glyph for \"" +
                                 characters[c] + "\"");
            }
        }
    }
    return faults;
}

// Puts every fault on a line of its own, beginning with a line break so that the list can follow a
// heading. No faults give an empty string, which a test below compares against.
std::string listed(const std::vector<std::string>& faults) {
    std::string out;
    for (const std::string& f : faults) {
        out += "\n  " + f;
    }
    return out;
}

// A writable copy of the kit catalog's tables, to doctor.
struct KitCopy {
    // Vectors of their own, so a test can erase, swap or rewrite entries while the shipped tables
    // stay as they are.
    std::vector<CatalogEntry> english;
    std::array<std::vector<CatalogEntry>, 9> tables;
    // The language that the table at the same index claims to be. Held apart from the tables so
    // that a test can move one with or without the other.
    std::array<Language, 9> marks{};
    // Storage for the span that checked() hands out.
    std::vector<CatalogTranslation> translations;

    KitCopy() {
        const auto e = kestro_core::i18n::kit_english_entries();
        english.assign(e.begin(), e.end());
        const auto ts = kestro_core::i18n::kit_translations();
        // Reads nine translations, so the shipped kit must hold at least that many.
        for (std::size_t i = 0; i < tables.size(); ++i) {
            tables[i].assign(ts[i].entries.begin(), ts[i].entries.end());
            marks[i] = ts[i].language;
        }
    }
    std::vector<CatalogEntry>& table(Language language) {
        // The translated languages are numbered from 1 in the order of the tables, so
        // ChineseSimplified, 1, is at index 0. Pass one of the nine, and do so before any tables
        // are swapped.
        return tables[static_cast<std::size_t>(language) - 1];
    }
    CatalogEntry& entry(Language language, std::string_view key) {
        auto& t = table(language);
        // The key must be in the table, as the result of the search is dereferenced as it stands.
        // Adding or erasing entries in that table afterwards can invalidate the reference.
        return *std::ranges::find(t, key, &CatalogEntry::key);
    }
    // Call this after the tables have been changed: the result holds spans into this KitCopy, and
    // a table that later grows or shrinks no longer matches them. The copy must also outlive the
    // result.
    CheckedCatalog checked() {
        // Emptied first, so a second call does not list the nine translations twice.
        translations.clear();
        for (std::size_t i = 0; i < tables.size(); ++i) {
            translations.push_back({tables[i], marks[i]});
        }
        return {"kit", english, translations, KIT_ENGLISH_ALLOWED};
    }
};

} // namespace

TEST(LanguageCheck, EveryCheckedCatalogIsCompleteInAllNineLanguages) {
    for (const CheckedCatalog& catalog : checked_catalogs()) {
        const std::vector<std::string> faults = catalog_faults(catalog);
        // Prints the whole list, so one run shows all that is left to translate.
        EXPECT_TRUE(faults.empty()) << faults.size() << " faults:" << listed(faults);
    }
}

TEST(LanguageCheck, TheKitFontsDrawEveryCharacterOfBothCatalogs) {
    for (const CheckedCatalog& catalog : {KIT_CATALOG, APP_CATALOG}) {
        const std::vector<std::string> faults = glyph_faults(catalog);
        EXPECT_TRUE(faults.empty()) << listed(faults);
    }
}

TEST(LanguageCheck, DoctoredTablesShowEachFault) {
    using L = Language;
    struct Case {
        const char* what;
        // Puts one fault into a fresh copy.
        std::function<void(KitCopy&)> doctor;
        // How the expected message begins; the rest may depend on the shipped texts.
        const char* fault;
    };
    const Case cases[] = {
        {"a missing key",
         [](KitCopy& k) {
             // Erased and not emptied, since an entry without text is a fault of its own, covered
             // by the next case.
             std::erase_if(k.table(L::Korean), [](auto& e) { return e.key == "bar.go"; });
         },
         "kit / ko / bar.go: missing"},
        {"a key without text", [](KitCopy& k) { k.entry(L::Spanish, "bar.go").text.reset(); },
         "kit / es / bar.go: no text"},
        {"keys out of order",
         [](KitCopy& k) { std::swap(k.table(L::French)[0], k.table(L::French)[1]); },
         "kit / fr / window.close: out of the English order"},
        {"a key English lacks",
         [](KitCopy& k) {
             // Added at the end, behind the last English key, so it cannot disturb the order of
             // the others.
             k.table(L::Portuguese).push_back({"bar.gone", "Sumiu"});
         },
         "kit / pt / bar.gone: key not in the English table"},
        {"a renamed placeholder",
         [](KitCopy& k) { k.entry(L::German, "search.result.other").text = "{cnt} Ergebnisse"; },
         "kit / de / search.result.other: placeholders {cnt} where English has {count}"},
        {"a stray brace",
         [](KitCopy& k) { k.entry(L::German, "table.row").text = "Zeile {number} {"; },
         "kit / de / table.row: stray brace text \"{\""},
        {"German equal to English",
         [](KitCopy& k) { k.entry(L::German, "window.close").text = "Close"; },
         "kit / de / window.close: same text as English (\"Close\")"},
        {"Russian few missing",
         [](KitCopy& k) {
             // English still has all three forms, so the key counts as missing although Russian
             // keeps .one and .many.
             std::erase_if(k.table(L::Russian),
                           [](auto& e) { return e.key == "command.count.few"; });
         },
         "kit / ru / command.count.few: missing"},
        {"Russian few equal to many",
         [](KitCopy& k) {
             // Takes the shipped .many text, so the case holds whatever that text says.
             k.entry(L::Russian, "command.count.few").text =
                 k.entry(L::Russian, "command.count.many").text;
         },
         "kit / ru / command.count.many: the same text as command.count.few"},
        {"English in Japanese",
         [](KitCopy& k) { k.entry(L::Japanese, "bar.prompt").text = "楽譜 score"; },
         "kit / ja / bar.prompt: English word \"score\" left in the text"},
        {"a simplified character in Traditional Chinese",
         [](KitCopy& k) { k.entry(L::ChineseTraditional, "page.empty").text = "我们沒有內容"; },
         "kit / zh-Hant / page.empty: simplified character 们 (write 們)"},
        {"a traditional character in Simplified Chinese",
         [](KitCopy& k) { k.entry(L::ChineseSimplified, "menu.file").text = "檔案"; },
         "kit / zh-CN / menu.file: traditional character 檔 (write 档)"},
        {"a character outside the Basic Multilingual Plane",
         [](KitCopy& k) { k.entry(L::French, "menu.play").text = "Lecture \U0001F3B5"; },
         "kit / fr / menu.play: character U+127925 (decimal) is outside the Basic Multilingual "
         "Plane"},
        {"a translation in the wrong place",
         [](KitCopy& k) {
             // Tables and marks move together, so each text still fits its language and the place
             // alone is wrong. Swapping the tables alone would bring up characters of the wrong
             // Chinese variant instead.
             std::swap(k.tables[0], k.tables[1]);
             std::swap(k.marks[0], k.marks[1]);
         },
         "kit / zh-CN / *: translation 1 is marked as language 2"},
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps the faults of one from showing up in the next.
        KitCopy copy;
        c.doctor(copy);
        const std::vector<std::string> faults = catalog_faults(copy.checked());
        const std::string_view want = c.fault;
        // Asks for one matching message and allows others beside it, since a single change can
        // cause more than one fault: two swapped keys, for example, are both out of order.
        EXPECT_TRUE(
            std::ranges::any_of(faults, [&](const std::string& f) { return f.starts_with(want); }))
            << c.what << ": expected \"" << want << "\" among:" << listed(faults);
    }
    // The shipped tables have none of these faults.
    KitCopy untouched;
    // Shows that the faults above come from the doctoring and not from the copying. Comparing the
    // listing rather than its size prints the faults if there are any.
    EXPECT_EQ(listed(catalog_faults(untouched.checked())), "");
}

TEST(LanguageCheck, ACharacterWithoutAGlyphIsNamed) {
    KitCopy copy;
    // glyph_faults installs the fonts with the application's characters, and the doctored text is
    // not part of those.
    copy.entry(Language::Korean, "menu.help").text = "도움말 \u0F00"; // a Tibetan syllable
    const std::vector<std::string> faults = glyph_faults(copy.checked());
    // The whole list is compared, so this also shows that the Korean syllables beside the added
    // one, and all the other kit texts, draw without a fault.
    EXPECT_EQ(faults, (std::vector<std::string>{"kit / ko / menu.help: no glyph for \"\u0F00\""}));
}

TEST(LanguageCheck, RussianCommandCountFollowsTheRussianRule) {
    const kestro_core::i18n::Catalog russian{kestro_core::i18n::kit_english_entries(),
                                             kestro_core::i18n::kit_translations(),
                                             Language::Russian};
    // The keys go in by position, with the general form ahead of one, few and many.
    const kestro_core::i18n::PluralKeys keys{"command.count.other", "command.count.one",
                                             "command.count.few", "command.count.many"};
    struct Case {
        uint64_t count;
        const char* text;
    };
    // The last digit chooses the form, except that 11 to 14 at the end take many. So 21 goes with
    // 1 and 22 with 3, while 11 and 111 go with 5.
    const Case cases[] = {
        {1, "1 команда"},   {3, "3 команды"},   {5, "5 команд"},     {11, "11 команд"},
        {21, "21 команда"}, {22, "22 команды"}, {111, "111 команд"},
    };
    for (const Case& c : cases) {
        // No further arguments are passed, so the number in the text comes from the count itself.
        EXPECT_EQ(russian.plural(keys, c.count, {}), c.text) << c.count;
    }
}

TEST(LanguageCheck, TheApplicationCatalogFollowsTheActiveLanguageAndFeedsTheFonts) {
    kestro_core::toolkit::TestUi t;
    // The language is kept with the context, and the catalog is fetched again after each switch to
    // pick it up.
    kestro_core::i18n::set_active_language(t.ctx(), Language::Japanese);
    EXPECT_EQ(tavrin::app::app_catalog(t.ctx()).text("voice.piano"), "ピアノ");
    kestro_core::i18n::set_active_language(t.ctx(), Language::Korean);
    EXPECT_EQ(tavrin::app::app_catalog(t.ctx()).text("voice.flute"), "플루트");
    // A Korean syllable only the application's texts use is among its collected characters.
    const auto chars = tavrin::app::app_catalog_characters();
    // A binary search needs sorted input, so both character lists have to come sorted.
    EXPECT_TRUE(std::ranges::binary_search(chars, u'겠'));
    // The kit's list lacks this syllable, so the match above must come from the application's own
    // texts.
    EXPECT_FALSE(std::ranges::binary_search(kestro_core::i18n::kit_catalog_characters(), u'겠'));
}

} // namespace language_check_test
