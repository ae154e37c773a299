#include "app/catalog.hpp"

#include "kestro_core/i18n/language.hpp"

#include <array>

namespace tavrin::app {

namespace {

using kestro_core::i18n::CatalogEntry;

constexpr std::array ENGLISH = {
    // The file dialogs' titles and filter labels.
    CatalogEntry{"file.midi", "Export MIDI…"},
    CatalogEntry{"file.save", "Save MusicXML…"},
    CatalogEntry{"file.wav", "Export audio (WAV)…"},
    CatalogEntry{"open.title", "Open a score"},
    CatalogEntry{"picker.compressed", "Compressed MusicXML"},
    CatalogEntry{"picker.pages", "Select score images or PDFs in page order"},
    CatalogEntry{"picker.uncompressed", "Uncompressed MusicXML"},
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
