#pragma once

#include "platform_core/dialog/desktop/dialog_client.hpp"
#include "platform_core/dialog/desktop/dialog_request.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestro_core::i18n {
struct Catalog;
}
namespace kestro_core::toolkit {
struct NativeWindow;
}

// The program's file dialogs: what each is for, its title, file types, starting folder and
// proposed name. Their texts follow the catalog's active language; the filter labels are the
// same in every language.
namespace tavrin::platform {

// What a file dialog was opened for; returned with its paths.
enum class DialogPurpose : uint8_t {
    ExportMidi = 0,
    ExportWav = 1,
    SaveMusicXml = 2,
    OpenScore = 3,
    OpenPages = 4,
    AddPages = 5,
};

using DialogClient = platform_core::dialog::desktop::DialogClient<DialogPurpose>;
using DialogResult = platform_core::dialog::desktop::DialogResult<DialogPurpose>;
using platform_core::dialog::desktop::DialogOptions;
using platform_core::dialog::desktop::DialogRequest;

// The main window as the parent of the file dialogs.
platform_core::dialog::desktop::WindowHandles
dialog_parent(const kestro_core::toolkit::NativeWindow& window);

// Open a score: MusicXML or page files, several at once.
DialogRequest open_score_dialog(const kestro_core::i18n::Catalog& app);
// Choose page files (to open pages or add them).
DialogRequest add_pages_dialog(const kestro_core::i18n::Catalog& app);

// Save MusicXML into the source's folder under `file_name`. A `compressed` document offers
// compressed then uncompressed MusicXML and no all-files entry; any other plain MusicXML and
// all files.
DialogRequest save_musicxml_dialog(const kestro_core::i18n::Catalog& app,
                                   const std::optional<std::filesystem::path>& source,
                                   std::string file_name, bool compressed);
DialogRequest export_midi_dialog(const kestro_core::i18n::Catalog& app,
                                 const std::optional<std::filesystem::path>& source,
                                 std::string file_name);
DialogRequest export_wav_dialog(const kestro_core::i18n::Catalog& app,
                                const std::optional<std::filesystem::path>& source,
                                std::string file_name);

// A save dialog with one filter and the all-files entry.
DialogRequest export_dialog(const kestro_core::i18n::Catalog& app,
                            const std::optional<std::filesystem::path>& source,
                            std::string_view title, std::string file_name, std::string_view label,
                            std::span<const std::string_view> extensions);

// A save dialog's title (trailing "…" removed; blank means none) and starting folder (the
// source's parent folder, none for a bare name or no source).
DialogOptions save_dialog_options(const std::optional<std::filesystem::path>& source,
                                  std::string_view title);

} // namespace tavrin::platform
