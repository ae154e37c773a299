#include "app/catalog.hpp"

#include "kestro_core/i18n/language.hpp"

#include <array>

namespace tavrin::app {

namespace {

using kestro_core::i18n::CatalogEntry;

constexpr std::array ENGLISH = {
    CatalogEntry{"edit.close_score", "Close Tavrin? Your unsaved corrections will be lost."},
    CatalogEntry{"edit.open_score", "Open another score? Your unsaved corrections will be lost."},
    CatalogEntry{"voice.flute", "Flute"},
    CatalogEntry{"voice.guitar", "Guitar"},
    CatalogEntry{"voice.piano", "Piano"},
    CatalogEntry{"voice.plucked", "Plucked string"},
    CatalogEntry{"voice.soft", "Soft piano"},
    CatalogEntry{"voice.synth", "Synth"},
    // The main window, its status bar and the transport bar.
    CatalogEntry{"bar.current", "Bar {bar}"},
    CatalogEntry{"bar.go", "Go to bar…"},
    CatalogEntry{"edit.dismiss", "Click to dismiss"},
    CatalogEntry{"edit.unsaved", "Unsaved corrections"},
    CatalogEntry{"footer.no_device", "No audio output found"},
    CatalogEntry{"footer.no_take", "This score has nothing to play."},
    CatalogEntry{"footer.opening_audio", "Starting audio output…"},
    CatalogEntry{"transport.pause", "Pause"},
    CatalogEntry{"transport.play", "Play"},
    CatalogEntry{"transport.replay", "Play again"},
    CatalogEntry{"transport.stop", "Stop"},
    // Before a score is open: the start-up dialog, the open card, reading and failure
    // screens, and the drop target.
    CatalogEntry{"drop.first", "Let go to open only the first file"},
    CatalogEntry{"drop.pages", "Let go to open {count} files as pages of one score"},
    CatalogEntry{"drop.release", "Let go to open it"},
    CatalogEntry{"drop.unknown", "Let go to import the files"},
    CatalogEntry{"open.drop", "Drop a score, photo, or PDF anywhere"},
    CatalogEntry{"open.formats", "MusicXML \u00b7 PDF / PNG / JPG / JPEG"},
    CatalogEntry{"open.hint", "Open MusicXML to play immediately. Select one or more images or "
                              "PDFs to read with the local score reader."},
    CatalogEntry{"open.order", "Open MusicXML, or select score images and PDFs in page order."},
    CatalogEntry{"open.sample", "Try Canon in D"},
    CatalogEntry{"open.title", "Open a score"},
    CatalogEntry{"read.another", "Try another file"},
    CatalogEntry{"read.failed", "That score could not be read."},
    CatalogEntry{"read.file", "Reading {name}"},
    CatalogEntry{"read.files", "{done} of {total} files"},
    CatalogEntry{"read.notes_page", "Reading notes on page {page} of {total}"},
    CatalogEntry{"read.pages", "Page {page} of {total}"},
    CatalogEntry{"read.playback", "Preparing the score for playback"},
    CatalogEntry{"read.preparing", "Reading and preparing"},
    CatalogEntry{"read.retry", "Try {name} again"},
    CatalogEntry{"read.stop", "Stop reading"},
};

constexpr std::array<std::string_view, 6> VOICE_KEYS = {
    "voice.piano", "voice.soft", "voice.guitar", "voice.plucked", "voice.flute", "voice.synth"};

} // namespace

std::span<const CatalogEntry> app_english_entries() {
    return ENGLISH;
}

kestro_core::i18n::Catalog app_catalog(const kestro_core::toolkit::Context& ctx) {
    return kestro_core::i18n::Catalog{ENGLISH, {}, kestro_core::i18n::active_language(ctx)};
}

std::string_view voice_label_key(uint64_t voice) {
    return voice < VOICE_KEYS.size() ? VOICE_KEYS[voice] : std::string_view{};
}

} // namespace tavrin::app
