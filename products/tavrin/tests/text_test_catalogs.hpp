#pragma once

// The application catalog in English, and with small made-up German and Japanese tables,
// for the tests of the workspace's text builders.
#include "app/catalog.hpp"

#include "kestro_core/i18n/catalog.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>

namespace text_test {

using kestro_core::i18n::Catalog;
using kestro_core::i18n::CatalogEntry;
using kestro_core::i18n::CatalogTranslation;
using kestro_core::i18n::Language;

inline constexpr std::array GERMAN = {
    CatalogEntry{"count.bar.one", "{count} Takt"},
    CatalogEntry{"count.bar.other", "{count} Takte"},
    CatalogEntry{"count.page.one", "{count} Seite"},
    CatalogEntry{"count.page.other", "{count} Seiten"},
    CatalogEntry{"edit.pitch_range", "Diese Tonh\u00f6he liegt au\u00dferhalb des MIDI-Bereichs."},
    CatalogEntry{"input.folder", "W\u00e4hle die Partiturdatei in diesem Ordner."},
    CatalogEntry{"notice.no_pages_read", "Das Lesen wurde vor der ersten Seite beendet."},
    CatalogEntry{"notice.open", "{name} lie\u00df sich nicht \u00f6ffnen."},
    CatalogEntry{"notice.pages_stopped", "Lesen nach {pages} beendet."},
    CatalogEntry{"notice.saved", "{name} gespeichert."},
    CatalogEntry{"quality.read", "Seite {page} lie\u00df sich nicht lesen."},
    CatalogEntry{"xml.part_lengths", "Taktzahlen der Stimmen: {counts}. Es spielen {last}."},
};

inline constexpr std::array JAPANESE = {
    CatalogEntry{"xml.part_lengths", "\u30d1\u30fc\u30c8\u306e\u5c0f\u7bc0\u6570 ({counts})"},
};

inline constexpr std::array TRANSLATIONS = {
    CatalogTranslation{GERMAN, Language::German},
    CatalogTranslation{JAPANESE, Language::Japanese},
};

// The application catalog in a language; the languages without a made-up table fall back
// to English texts while keeping their own list and plural rules.
inline Catalog catalog_in(Language language) {
    return Catalog{tavrin::app::app_english_entries(), TRANSLATIONS, language};
}

inline Catalog english() {
    return catalog_in(Language::English);
}

// A finished text: no placeholder is left and it is no bare catalog key.
inline void expect_finished(const std::string& text) {
    EXPECT_EQ(text.find('{'), std::string::npos) << text;
    static const std::regex bare_key("[a-z_]+(\\.[a-z_]+)+");
    EXPECT_FALSE(std::regex_match(text, bare_key)) << text;
}

} // namespace text_test
