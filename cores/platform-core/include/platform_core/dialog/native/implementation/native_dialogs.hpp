#pragma once

#include "platform_core/dialog/desktop/dialog_request.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

// The desktop's file-dialog facility behind the dialog client: a configured dialog goes in,
// a running operation comes out, and the operation reports the chosen paths when the user
// closes the dialog. Each dialog runs on a thread of the facility's own.
namespace platform_core::dialog::native {

// Wakes the UI thread when a running dialog has finished. Copies share one cell that owns
// the repaint callable; the cell and the callable go with the last copy. Copies may be
// woken and dropped on any thread.
class Waker {
public:
    explicit Waker(std::function<void()> repaint);
    void wake() const;

private:
    std::shared_ptr<const std::function<void()>> cell_;
};

enum class DialogKind : uint8_t { OpenMany = 0, OpenOne = 1, Save = 2, PickFolder = 3 };

// One entry of a native dialog's type list: its label and its extensions, or the single
// pattern "*" for all files.
struct NativeFilter {
    std::string label;
    std::vector<std::string> patterns;
    bool operator==(const NativeFilter&) const = default;
};

// A dialog as the facility shows it.
struct NativeDialog {
    DialogKind kind = DialogKind::OpenOne;
    desktop::WindowHandles parent;
    std::optional<std::string> title;
    std::optional<std::filesystem::path> directory;
    std::vector<NativeFilter> filters;
    // The proposed name of a save dialog.
    std::optional<std::string> file_name;
    bool operator==(const NativeDialog&) const = default;
};

// The dialog is still open.
struct StillOpen {
    bool operator==(const StillOpen&) const = default;
};
// The facility failed; no answer of the user's is known.
struct MachineryFailed {
    bool operator==(const MachineryFailed&) const = default;
};
// What a poll of a running dialog tells: open, the chosen paths (empty when cancelled), or
// failed.
using NativePoll = std::variant<StillOpen, std::vector<std::filesystem::path>, MachineryFailed>;

// A running dialog. Dropping it ends the dialog without waiting for the user.
class NativeOperation {
public:
    virtual ~NativeOperation() = default;
    // Never blocks. While open, keeps `waker` to wake when the dialog closes.
    virtual NativePoll poll(const Waker& waker) = 0;
};

// The facility: starts one configured dialog.
class NativeDialogs {
public:
    virtual ~NativeDialogs() = default;
    virtual std::expected<std::unique_ptr<NativeOperation>, std::error_code>
    start(const NativeDialog& dialog) = 0;
};

// The dialog the template and options describe: the template's parent, the title and
// folder when set, the filters in order, then the all-files entry when labelled.
NativeDialog configure_dialog(const desktop::WindowHandles& parent,
                              const desktop::DialogOptions& options);
// A multi-selection open dialog.
std::expected<std::unique_ptr<NativeOperation>, std::error_code>
start_pick_files(NativeDialogs& facility, const desktop::WindowHandles& parent,
                 const desktop::DialogOptions& options);
// A single-file open, save (proposing its name) or folder dialog.
std::expected<std::unique_ptr<NativeOperation>, std::error_code>
start_request(NativeDialogs& facility, const desktop::WindowHandles& parent,
              const desktop::DialogRequest& request);

// The chosen paths in zenity's answer: one final line feed dropped, then split on the
// separator byte 0x1F; empty pieces are no paths.
std::vector<std::filesystem::path> paths_from_handles(std::string_view output);

// zenity's argument vector for a dialog, program name first. Every value is one element,
// never a shell word.
std::vector<std::string> zenity_arguments(const NativeDialog& dialog);

// The facility over zenity, found on PATH and started without a shell.
std::shared_ptr<NativeDialogs> zenity_dialogs();

} // namespace platform_core::dialog::native
