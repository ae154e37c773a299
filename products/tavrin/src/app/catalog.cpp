#include "app/catalog.hpp"

#include "kestro_core/i18n/catalog_characters.hpp"
#include "kestro_core/i18n/language.hpp"

#include <array>

namespace tavrin::app {

namespace {

using kestro_core::i18n::catalog_characters;
using kestro_core::i18n::CatalogEntry;
using kestro_core::i18n::CatalogTables;
using kestro_core::i18n::CatalogTranslation;
using kestro_core::i18n::Language;

constexpr std::array ENGLISH = {
    CatalogEntry{"edit.close_score", "Close Tavrin? Your unsaved corrections will be lost."},
    CatalogEntry{"edit.open_score", "Open another score? Your unsaved corrections will be lost."},
    CatalogEntry{"voice.flute", "Flute"},
    CatalogEntry{"voice.guitar", "Guitar"},
    CatalogEntry{"voice.piano", "Piano"},
    CatalogEntry{"voice.plucked", "Plucked string"},
    CatalogEntry{"voice.soft", "Soft piano"},
    CatalogEntry{"voice.synth", "Synth"},
};

constexpr std::array<std::string_view, 6> VOICE_KEYS = {
    "voice.piano", "voice.soft", "voice.guitar", "voice.plucked", "voice.flute", "voice.synth"};

// The translations, in `Language` order 1 to 9, each with the English keys in the English
// order (the same form and style as the kit's tables).
constexpr std::array CHINESE_SIMPLIFIED = {
    CatalogEntry{"edit.close_score", "要关闭 Tavrin 吗？未保存的修正将会丢失。"},
    CatalogEntry{"edit.open_score", "要打开另一份乐谱吗？未保存的修正将会丢失。"},
    CatalogEntry{"voice.flute", "长笛"},
    CatalogEntry{"voice.guitar", "吉他"},
    CatalogEntry{"voice.piano", "钢琴"},
    CatalogEntry{"voice.plucked", "拨弦乐器"},
    CatalogEntry{"voice.soft", "柔和钢琴"},
    CatalogEntry{"voice.synth", "合成器"},
};
constexpr std::array CHINESE_TRADITIONAL = {
    CatalogEntry{"edit.close_score", "要關閉 Tavrin 嗎？尚未儲存的修正將會遺失。"},
    CatalogEntry{"edit.open_score", "要開啟另一份樂譜嗎？尚未儲存的修正將會遺失。"},
    CatalogEntry{"voice.flute", "長笛"},
    CatalogEntry{"voice.guitar", "吉他"},
    CatalogEntry{"voice.piano", "鋼琴"},
    CatalogEntry{"voice.plucked", "撥弦樂器"},
    CatalogEntry{"voice.soft", "柔和鋼琴"},
    CatalogEntry{"voice.synth", "合成器"},
};
constexpr std::array JAPANESE = {
    CatalogEntry{"edit.close_score", "Tavrin を終了しますか？保存していない修正は失われます。"},
    CatalogEntry{"edit.open_score", "別の楽譜を開きますか？保存していない修正は失われます。"},
    CatalogEntry{"voice.flute", "フルート"},
    CatalogEntry{"voice.guitar", "ギター"},
    CatalogEntry{"voice.piano", "ピアノ"},
    CatalogEntry{"voice.plucked", "撥弦楽器"},
    CatalogEntry{"voice.soft", "ソフトピアノ"},
    CatalogEntry{"voice.synth", "シンセ"},
};
constexpr std::array KOREAN = {
    CatalogEntry{"edit.close_score",
                 "Tavrin을 닫으시겠습니까? 저장하지 않은 수정 내용이 사라집니다."},
    CatalogEntry{"edit.open_score",
                 "다른 악보를 여시겠습니까? 저장하지 않은 수정 내용이 사라집니다."},
    CatalogEntry{"voice.flute", "플루트"},
    CatalogEntry{"voice.guitar", "기타"},
    CatalogEntry{"voice.piano", "피아노"},
    CatalogEntry{"voice.plucked", "발현 악기"},
    CatalogEntry{"voice.soft", "소프트 피아노"},
    CatalogEntry{"voice.synth", "신스"},
};
constexpr std::array GERMAN = {
    CatalogEntry{"edit.close_score",
                 "Tavrin schließen? Ihre nicht gespeicherten Korrekturen gehen verloren."},
    CatalogEntry{
        "edit.open_score",
        "Eine andere Partitur öffnen? Ihre nicht gespeicherten Korrekturen gehen verloren."},
    CatalogEntry{"voice.flute", "Flöte"},
    CatalogEntry{"voice.guitar", "Gitarre"},
    CatalogEntry{"voice.piano", "Klavier"},
    CatalogEntry{"voice.plucked", "Gezupfte Saite"},
    CatalogEntry{"voice.soft", "Sanftes Klavier"},
    CatalogEntry{"voice.synth", "Synthesizer"},
};
constexpr std::array FRENCH = {
    CatalogEntry{"edit.close_score",
                 "Fermer Tavrin\u00a0? Vos corrections non enregistrées seront perdues."},
    CatalogEntry{
        "edit.open_score",
        "Ouvrir une autre partition\u00a0? Vos corrections non enregistrées seront perdues."},
    CatalogEntry{"voice.flute", "Flûte"},
    CatalogEntry{"voice.guitar", "Guitare"},
    CatalogEntry{"voice.piano", "Piano"},
    CatalogEntry{"voice.plucked", "Corde pincée"},
    CatalogEntry{"voice.soft", "Piano doux"},
    CatalogEntry{"voice.synth", "Synthé"},
};
constexpr std::array SPANISH = {
    CatalogEntry{"edit.close_score", "¿Cerrar Tavrin? Se perderán tus correcciones sin guardar."},
    CatalogEntry{"edit.open_score",
                 "¿Abrir otra partitura? Se perderán tus correcciones sin guardar."},
    CatalogEntry{"voice.flute", "Flauta"},
    CatalogEntry{"voice.guitar", "Guitarra"},
    CatalogEntry{"voice.piano", "Piano"},
    CatalogEntry{"voice.plucked", "Cuerda pulsada"},
    CatalogEntry{"voice.soft", "Piano suave"},
    CatalogEntry{"voice.synth", "Sintetizador"},
};
constexpr std::array PORTUGUESE = {
    CatalogEntry{"edit.close_score", "Fechar o Tavrin? Suas correções não salvas serão perdidas."},
    CatalogEntry{"edit.open_score",
                 "Abrir outra partitura? Suas correções não salvas serão perdidas."},
    CatalogEntry{"voice.flute", "Flauta"},
    CatalogEntry{"voice.guitar", "Violão"},
    CatalogEntry{"voice.piano", "Piano"},
    CatalogEntry{"voice.plucked", "Corda dedilhada"},
    CatalogEntry{"voice.soft", "Piano suave"},
    CatalogEntry{"voice.synth", "Sintetizador"},
};
constexpr std::array RUSSIAN = {
    CatalogEntry{"edit.close_score", "Закрыть Tavrin? Несохранённые исправления будут потеряны."},
    CatalogEntry{"edit.open_score",
                 "Открыть другую партитуру? Несохранённые исправления будут потеряны."},
    CatalogEntry{"voice.flute", "Флейта"},
    CatalogEntry{"voice.guitar", "Гитара"},
    CatalogEntry{"voice.piano", "Фортепиано"},
    CatalogEntry{"voice.plucked", "Щипковые"},
    CatalogEntry{"voice.soft", "Мягкое фортепиано"},
    CatalogEntry{"voice.synth", "Синтезатор"},
};

constexpr std::array TRANSLATIONS = {
    CatalogTranslation{CHINESE_SIMPLIFIED, Language::ChineseSimplified},
    CatalogTranslation{CHINESE_TRADITIONAL, Language::ChineseTraditional},
    CatalogTranslation{JAPANESE, Language::Japanese},
    CatalogTranslation{KOREAN, Language::Korean},
    CatalogTranslation{GERMAN, Language::German},
    CatalogTranslation{FRENCH, Language::French},
    CatalogTranslation{SPANISH, Language::Spanish},
    CatalogTranslation{PORTUGUESE, Language::Portuguese},
    CatalogTranslation{RUSSIAN, Language::Russian},
};

constexpr auto APP_TABLES = [] { return CatalogTables{ENGLISH, TRANSLATIONS}; };
constexpr auto CHARACTERS = catalog_characters<APP_TABLES>();

} // namespace

std::span<const CatalogEntry> app_english_entries() {
    return ENGLISH;
}

std::span<const CatalogTranslation> app_translations() {
    return TRANSLATIONS;
}

std::span<const char16_t> app_catalog_characters() {
    return CHARACTERS;
}

kestro_core::i18n::Catalog app_catalog(const kestro_core::toolkit::Context& ctx) {
    return kestro_core::i18n::Catalog{ENGLISH, TRANSLATIONS,
                                      kestro_core::i18n::active_language(ctx)};
}

std::string_view voice_label_key(uint64_t voice) {
    return voice < VOICE_KEYS.size() ? VOICE_KEYS[voice] : std::string_view{};
}

} // namespace tavrin::app
