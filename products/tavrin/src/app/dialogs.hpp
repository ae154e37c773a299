#pragma once

#include "platform/dialog.hpp"

#include <filesystem>
#include <span>
#include <vector>

// What a finished file dialog's paths become: an open of a score or pages, pages added, or
// the save or export job. Also starting the dialogs. UI thread only.
namespace tavrin::app {

class App;

// Whether `target` is the same file as one of the document's own source files: the opened
// score file or page files, or the shown page set's files.
bool save_target_names_source(const std::filesystem::path& target,
                              std::span<const std::filesystem::path> export_names,
                              std::span<const std::filesystem::path> page_files);

// Routes the non-empty paths of a finished dialog by the purpose it was opened for.
void route_finished_dialog(App& app, platform::DialogPurpose purpose,
                           std::vector<std::filesystem::path> paths);

// Opens the save dialog of an export (`ExportMidi`, `ExportWav`) or of the MusicXML save.
void request_export(App& app, platform::DialogPurpose purpose);

// Opens an open dialog (`OpenScore`, `OpenPages`, `AddPages`) with several files allowed.
void start_file_dialog(App& app, platform::DialogPurpose purpose, platform::DialogRequest request);

} // namespace tavrin::app
