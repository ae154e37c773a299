/*
 * Holds the built-in interface strings as compile-time tables and answers lookups by key. A lookup
 * tries the table of the requested language, then the English one, and finally returns the key
 * itself, so a caller gets some text back even for an unknown key. The same tables are scanned
 * during compilation to collect the distinct characters outside ASCII that they use. Lookups and
 * character list share one source, so an edited string updates both at the next build.
 */
#include "kestro_core/i18n/kit_catalog.hpp"

#include <array>

#include "kestro_core/i18n/language.hpp"

namespace kestro_core::i18n {

namespace {

// Words in braces, such as {count}, are placeholders that the lookups here return untouched. The
// endings .one, .few, .many and .other are plain parts of the key to these lookups, so
// command.count needs a row per form even where the English wording repeats. The search stops at
// the first equal key, so a duplicate further down would have no effect.
constexpr CatalogEntry ENGLISH[] = {
    {"window.close", "Close"},
    {"window.minimize", "Minimize"},
    {"window.maximize", "Maximize"},
    {"window.restore", "Restore"},
    {"search.placeholder", "Search\u2026"},
    {"select.prompt", "Select\u2026"},
    {"select.empty", "No matching options"},
    {"search.clear", "Clear search"},
    {"password.show", "Show password"},
    {"password.hide", "Hide password"},
    {"value.decrease", "Decrease"},
    {"value.increase", "Increase"},
    {"value.edit_hint", "Click the number to type a value. Drag to adjust, or hold Shift while "
                        "dragging for finer control."},
    {"page.previous", "Previous page"},
    {"page.next", "Next page"},
    {"page.summary", "{start}\u2013{end} of {total}"},
    {"page.empty", "Nothing to show"},
    {"notification.dismiss", "Dismiss"},
    {"gain.input", "IN dB"},
    {"gain.output", "OUT dB"},
    {"waveform.preview", "Waveform preview"},
    {"action.cancel", "Cancel"},
    {"action.save", "Save"},
    {"action.apply", "Apply"},
    {"action.reset", "Reset"},
    {"appearance.light", "Light"},
    {"appearance.dark", "Dark"},
    {"appearance.system", "System"},
    {"density.compact", "Compact"},
    {"density.comfortable", "Comfortable"},
    {"language.label", "Language"},
    {"action.retry", "Try again"},
    {"action.copy", "Copy"},
    {"bar.prompt", "Printed bar number\u2026"},
    {"bar.empty", "No bar with that number"},
    {"bar.go", "Go to bar"},
    {"bar.pass", "Pass {pass} of {count}"},
    {"search.result.one", "{count} result"},
    {"search.result.other", "{count} results"},
    {"command.search", "Search commands\u2026"},
    {"command.empty", "No commands found"},
    {"command.navigate", "Navigate"},
    {"command.run", "Run"},
    {"command.count.one", "{count} command"},
    {"command.count.few", "{count} commands"},
    {"command.count.many", "{count} commands"},
    {"command.count.other", "{count} commands"},
    {"keyboard.escape", "Esc"},
    {"zoom.in", "Zoom in"},
    {"zoom.out", "Zoom out"},
    {"keyboard.space", "Space"},
    {"keyboard.enter", "Enter"},
    {"table.row", "Row {number}"},
    {"sparkline.label", "Trend"},
    {"sparkline.summary", "Latest: {latest}  (min {min} \u00b7 max {max})"},
    {"settings.title", "Settings"},
    {"settings.open", "Open settings"},
    {"appearance.label", "Appearance"},
    {"appearance.system_hint", "System follows your desktop appearance."},
    {"menu.file", "File"},
    {"menu.edit", "Edit"},
    {"menu.help", "Help"},
    {"menu.play", "Play"},
    {"action.open", "Open\u2026"},
    {"action.quit", "Quit"},
    {"settings.remembered", "{product} opens this way next time."},
    {"settings.save_failed",
     "This machine would not keep the choice, so {product} opens the way it did before."},
    {"settings.preferences", "Preferences"},
    {"action.choose_file", "Choose a file\u2026"},
    {"action.start_empty", "Start empty"},
    {"action.undo", "Undo"},
    {"action.redo", "Redo"},
    {"action.cut", "Cut"},
    {"action.duplicate", "Duplicate"},
    {"about.title", "About {product}"},
    {"about.version", "Version {version}"},
    {"about.notices", "Third-party notices"},
    {"transport.pause", "Pause"},
    {"transport.stop", "Stop"},
    {"transport.replay", "Play again"},
    {"roll.select", "Select"},
    {"roll.draw", "Draw"},
    {"roll.snap", "Snap"},
    {"roll.fit", "Time: Fit"},
    {"roll.beats", "Beats"},
    {"roll.time", "Time"},
    {"roll.velocity", "Velocity"},
    {"transport.play", "Play"},
    {"transport.listen", "Listen"},
    {"transport.cancel_start", "Cancel playback while the audio output opens (Space)"},
    {"transport.starting", "Starting..."},
    {"transport.rewind", "Back to the start"},
    {"transport.space", "Play or pause (Space)"},
    {"edit.keep", "Keep editing"},
    {"edit.save_continue", "Save and continue"},
    {"edit.discard", "Discard changes"},
    {"edit.finishing", "Finishing the last change\u2026"},
    {"edit.wait_save", "Wait for the save to finish"},
    {"file.all", "All files"},
    {"roll.tools", "Tools"},
    {"roll.snap_hint", "Snap notes to the grid"},
    {"roll.zoom_out", "Zoom out"},
    {"roll.zoom_in", "Zoom in"},
    {"roll.reset_zoom", "Reset zoom"},
    {"roll.frame", "Show all notes"},
    {"roll.shorter", "Shorter rows"},
    {"roll.taller", "Taller rows"},
    {"roll.view_hint", "Scroll to move; hold Ctrl while scrolling to zoom."},
    {"roll.draw_hint", "Click to add a note; drag to set its length."},
    {"roll.select_hint", "Click a note to select it; drag to select several."},
    {"roll.edit_hint", "Drag a note to move it; drag its end to change its length."},
    {"roll.pan", "Pan"},
    {"roll.show_beats", "Show beats"},
    {"roll.show_time", "Show time"},
    {"roll.cue", "Cue"},
    {"roll.show_velocity", "Show velocity"},
    {"roll.hide_velocity", "Hide velocity"},
    {"roll.off", "Off"},
    {"roll.qtrip", "1/4 triplet"},
    {"roll.etrip", "1/8 triplet"},
    {"roll.strip", "1/16 triplet"},
};

// The translations keep no rows yet: every lookup falls through to English.
constexpr std::array<CatalogTranslation, LANGUAGE_COUNT - 1> TRANSLATIONS = {{
    {{}, Language::ChineseSimplified},
    {{}, Language::ChineseTraditional},
    {{}, Language::Japanese},
    {{}, Language::Korean},
    {{}, Language::German},
    {{}, Language::French},
    {{}, Language::Spanish},
    {{}, Language::Portuguese},
    {{}, Language::Russian},
}};

// ---- The tables' characters, collected at compile time ----

constexpr char32_t decode(std::string_view s, std::size_t& pos) {
    // Decodes one UTF-8 character and advances pos past it; pos must stand on a lead byte. The
    // ellipsis, bytes E2 80 A6, has length 3: the lead gives 2, the next byte makes 0x80, and the
    // last makes 0x2026.
    const auto c = static_cast<unsigned char>(s[pos]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // The size test keeps a sequence cut short at the end of the text from reading beyond it.
    for (std::size_t i = 1; i < len && pos + i < s.size(); ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    }
    // The length is at least 1, so a caller looping while pos is below the size is sure to finish.
    pos += len;
    return cp;
}

template <class F> constexpr void for_each_character(F&& f) {
    const auto texts = [&](std::span<const CatalogEntry> entries) {
        for (const CatalogEntry& e : entries) {
            // An entry may have a key but no text; it adds no characters.
            if (!e.text) {
                continue;
            }
            for (std::size_t pos = 0; pos < e.text->size();) {
                f(decode(*e.text, pos));
            }
        }
    };
    texts(ENGLISH);
    // Empty tables add nothing, but rows placed in them later are counted without a change here.
    for (const CatalogTranslation& t : TRANSLATIONS) {
        texts(t.entries);
    }
}

// One flag per 16-bit code point, so a character used in many strings is still counted once. It is
// built inside consteval functions, which keeps the 65,536 flags out of the running program.
struct Seen {
    std::array<bool, 0x10000> marked{};
    constexpr Seen() {
        for_each_character([this](char32_t c) {
            // ASCII is left out, and the upper bound keeps the index inside the array and lets the
            // result fit a char16_t.
            if (c >= 0x80 && c <= 0xFFFF) {
                marked[c] = true;
            }
        });
    }
};

// The count has to be known before the result array can be declared, hence one pass to count and
// another to fill.
consteval std::size_t character_count() {
    const Seen seen;
    std::size_t n = 0;
    for (bool b : seen.marked) {
        n += b ? 1 : 0;
    }
    return n;
}

constexpr std::size_t CHARACTER_COUNT = character_count();

// Walking the flags by index gives ascending order without sorting. With the present tables the
// result is three characters: 0x00B7, 0x2013 and 0x2026.
consteval std::array<char16_t, CHARACTER_COUNT> characters() {
    const Seen seen;
    std::array<char16_t, CHARACTER_COUNT> out{};
    std::size_t n = 0;
    for (std::size_t c = 0; c < seen.marked.size(); ++c) {
        if (seen.marked[c]) {
            out[n++] = static_cast<char16_t>(c);
        }
    }
    return out;
}

constexpr auto CHARACTERS = characters();

} // namespace

std::span<const CatalogEntry> kit_english_entries() {
    return ENGLISH;
}

std::span<const CatalogTranslation> kit_translations() {
    return TRANSLATIONS;
}

// The language is read at the moment of the call, so fetch a new catalog after the active language
// changes.
Catalog kit_catalog(const toolkit::Context& ctx) {
    return Catalog{ENGLISH, TRANSLATIONS, active_language(ctx)};
}

std::string_view kit_text(const toolkit::Context& ctx, std::string_view key) {
    return kit_text_in(active_language(ctx), key);
}

// An unknown key comes back as the caller's own view, so its characters must outlive the use of
// the result.
std::string_view kit_text_in(Language language, std::string_view key) {
    const auto byte = static_cast<uint8_t>(language);
    if (byte >= 1 && byte <= 9) {
        // The table is chosen by position, not by its language field: value 1 reads element 0 and
        // value 9 reads element 8. The rows of TRANSLATIONS must therefore keep the order of the
        // enum's values. A key not found there falls through to English.
        if (const auto found = find_text(TRANSLATIONS[byte - 1u].entries, key)) {
            return *found;
        }
    }
    for (const CatalogEntry& e : ENGLISH) {
        if (e.key == key) {
            // A row without text shows its key, just as a missing row does.
            return e.text.value_or(key);
        }
    }
    return key;
}

std::span<const char16_t> kit_catalog_characters() {
    return CHARACTERS;
}

} // namespace kestro_core::i18n
