/*
 * Builds the requests for the program's open and save dialogs, without showing them. Open requests
 * share one helper; save requests go through `export_dialog`, except compressed MusicXML, which
 * offers two filters. Every filter passes through one checked constructor, where a refusal counts
 * as a program error. A save request starts in the source document's folder when the source path
 * names one.
 */
#include "platform/dialog.hpp"

#include "base_core/check.hpp"
#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/toolkit/platform.hpp"

#include <array>

namespace tavrin::platform {

namespace {

using platform_core::dialog::desktop::FileFilter;
using platform_core::dialog::desktop::FilterError;
using platform_core::dialog::desktop::OpenRequest;
using platform_core::dialog::desktop::SaveRequest;

constexpr std::string_view ELLIPSIS = "\u2026";

// Extensions are written without the dot. The page formats are repeated here because a score can
// also be opened from images or a PDF. The labels in `open_score_dialog` and `add_pages_dialog`
// spell out the formats by hand, so a change to either list has to be made there too.
constexpr std::array<std::string_view, 7> SCORE_EXTENSIONS = {"musicxml", "mxl",  "xml", "png",
                                                              "jpg",      "jpeg", "pdf"};
constexpr std::array<std::string_view, 4> PAGE_EXTENSIONS = {"png", "jpg", "jpeg", "pdf"};
constexpr std::array<std::string_view, 1> COMPRESSED_EXTENSIONS = {"mxl"};
constexpr std::array<std::string_view, 2> MUSICXML_EXTENSIONS = {"musicxml", "xml"};
constexpr std::array<std::string_view, 1> MIDI_EXTENSIONS = {"mid"};
constexpr std::array<std::string_view, 1> WAV_EXTENSIONS = {"wav"};

// One of the program's own filters; they always pass, so a refusal is a broken invariant.
FileFilter fixed_filter(std::string_view label, std::span<const std::string_view> extensions,
                        const char* what) {
    auto filter = FileFilter::create(label, extensions);
    if (!filter) {
        // The text is held in a named string so that the pointer stays valid during the call.
        // `fail_check` must not return, since the line after this block takes the filter out of
        // the result.
        const std::string text = std::string(what) + ": " + filter.error().debug_text();
        base_core::fail_check(text.c_str());
    }
    return std::move(*filter);
}

// This label comes from the toolkit's own catalog, looked up in the language that is active in the
// App's catalog, so both sets of texts stay in one language.
std::string all_files_label(const kestro_core::i18n::Catalog& app) {
    return std::string(kestro_core::i18n::kit_text_in(app.active, "file.all"));
}

DialogRequest open_dialog(const kestro_core::i18n::Catalog& app, std::string_view title_key,
                          std::string_view label, std::span<const std::string_view> extensions) {
    DialogOptions options =
        DialogOptions{}
            .with_title(app.text(title_key))
            .with_filter(fixed_filter(label, extensions, "Tavrin file extensions"));
    options.all_files_label = all_files_label(app);
    return OpenRequest{std::move(options)};
}

} // namespace

platform_core::dialog::desktop::WindowHandles
dialog_parent(const kestro_core::toolkit::NativeWindow& window) {
    return {window.x11_window, window.x11_display};
}

DialogOptions save_dialog_options(const std::optional<std::filesystem::path>& source,
                                  std::string_view title) {
    // Menu texts can double as dialog titles, so trailing ellipses are cut: "Save…" becomes
    // "Save". The character takes several bytes in UTF-8, so its whole size is removed at once.
    // Three plain dots are left alone, and a title made only of ellipses ends up empty.
    while (title.ends_with(ELLIPSIS)) {
        title.remove_suffix(ELLIPSIS.size());
    }
    DialogOptions options = DialogOptions{}.with_title(title);
    // A bare name such as "song.mxl" has an empty parent path; the directory then stays unset,
    // just as it does without a source.
    if (source && !source->parent_path().empty()) {
        options.directory = source->parent_path();
    }
    return options;
}

DialogRequest open_score_dialog(const kestro_core::i18n::Catalog& app) {
    return open_dialog(app, "open.title", "MusicXML / PDF / PNG / JPG / JPEG", SCORE_EXTENSIONS);
}

DialogRequest add_pages_dialog(const kestro_core::i18n::Catalog& app) {
    return open_dialog(app, "picker.pages", "PDF / PNG / JPG / JPEG", PAGE_EXTENSIONS);
}

DialogRequest export_dialog(const kestro_core::i18n::Catalog& app,
                            const std::optional<std::filesystem::path>& source,
                            std::string_view title, std::string file_name, std::string_view label,
                            std::span<const std::string_view> extensions) {
    DialogOptions options =
        save_dialog_options(source, title)
            .with_filter(fixed_filter(label, extensions, "Tavrin export extensions"));
    options.all_files_label = all_files_label(app);
    // The suggested name is passed on as the caller gave it; nothing here adds an extension or
    // compares it with the filter.
    return SaveRequest{std::move(options), std::move(file_name)};
}

DialogRequest save_musicxml_dialog(const kestro_core::i18n::Catalog& app,
                                   const std::optional<std::filesystem::path>& source,
                                   std::string file_name, bool compressed) {
    if (!compressed) {
        return export_dialog(app, source, app.text("file.save"), std::move(file_name), "MusicXML",
                             MUSICXML_EXTENSIONS);
    }
    // `export_dialog` takes a single filter, so this request is put together here. The compressed
    // form is added first and the plain one second, which keeps both within reach in the same
    // dialog.
    DialogOptions options =
        save_dialog_options(source, app.text("file.save"))
            .with_filter(fixed_filter(app.text("picker.compressed"), COMPRESSED_EXTENSIONS,
                                      "MusicXML extensions"))
            .with_filter(fixed_filter(app.text("picker.uncompressed"), MUSICXML_EXTENSIONS,
                                      "MusicXML extensions"));
    return SaveRequest{std::move(options), std::move(file_name)};
}

DialogRequest export_midi_dialog(const kestro_core::i18n::Catalog& app,
                                 const std::optional<std::filesystem::path>& source,
                                 std::string file_name) {
    // The catalog text serves as the title and loses any trailing ellipsis on the way through
    // `save_dialog_options`; the filter accepts "mid" alone.
    return export_dialog(app, source, app.text("file.midi"), std::move(file_name), "MIDI",
                         MIDI_EXTENSIONS);
}

DialogRequest export_wav_dialog(const kestro_core::i18n::Catalog& app,
                                const std::optional<std::filesystem::path>& source,
                                std::string file_name) {
    return export_dialog(app, source, app.text("file.wav"), std::move(file_name), "WAV",
                         WAV_EXTENSIONS);
}

} // namespace tavrin::platform
