#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What a native file dialog is asked to show: its file-type filters, title, starting folder
// and proposed name, and the parent window it opens over.
namespace platform_core::dialog::desktop {

// Why `FileFilter::create` refused its input, in order of precedence.
struct FilterError {
    enum class Kind : uint8_t { EmptyLabel = 0, EmptyExtensions = 1, InvalidExtension = 2 };
    Kind kind = Kind::EmptyLabel;
    // The refused extension exactly as passed (`InvalidExtension` only).
    std::string text;

    // `EmptyLabel`, `EmptyExtensions` or `InvalidExtension("...")`: for internal messages.
    std::string debug_text() const;
    bool operator==(const FilterError&) const = default;
};

// One entry of a dialog's file-type list. The label is trimmed and never empty; the
// extensions are lower-case ASCII letters, digits, "_" and "-" without dots, sorted in byte
// order, distinct and never empty.
class FileFilter {
public:
    static std::expected<FileFilter, FilterError>
    create(std::string_view label, std::span<const std::string_view> extensions);
    static std::expected<FileFilter, FilterError>
    create(std::string_view label, std::initializer_list<std::string_view> extensions) {
        return create(label,
                      std::span<const std::string_view>(extensions.begin(), extensions.size()));
    }

    const std::string& label() const noexcept { return label_; }
    const std::vector<std::string>& extensions() const noexcept { return extensions_; }
    bool operator==(const FileFilter&) const = default;

private:
    FileFilter() = default;
    std::string label_;
    std::vector<std::string> extensions_;
};

// One extension as a filter stores it: Unicode white space trimmed, leading dots removed,
// ASCII letters lowered; fails with the text as passed when nothing is left or a character
// other than an ASCII letter, digit, "_" or "-" remains.
std::expected<std::string, std::string> normalize_extension(std::string_view extension);

// What every kind of dialog shares. The default has no filters, no title, no folder and no
// all-files entry.
struct DialogOptions {
    std::vector<FileFilter> filters;
    std::optional<std::string> title;
    std::optional<std::filesystem::path> directory;
    // When present, one more entry with this label and the pattern "*" after the filters.
    std::optional<std::string> all_files_label;

    // The title as given, or none when it is empty or white space only.
    DialogOptions with_title(std::string_view text) &&;
    DialogOptions with_filter(FileFilter filter) &&;
    bool operator==(const DialogOptions&) const = default;
};

// Choose one existing file, or several.
struct OpenRequest {
    DialogOptions options;
    bool operator==(const OpenRequest&) const = default;
};
// Choose a target path; `file_name` is proposed in the name field.
struct SaveRequest {
    DialogOptions options;
    std::string file_name;
    bool operator==(const SaveRequest&) const = default;
};
// Choose a folder.
struct PickFolderRequest {
    DialogOptions options;
    bool operator==(const PickFolderRequest&) const = default;
};
using DialogRequest = std::variant<OpenRequest, SaveRequest, PickFolderRequest>;

// The main window as far as the window shell can report it: the X11 window id and display
// name; none under Wayland or without a window.
struct WindowHandles {
    std::optional<uint64_t> x11_window;
    std::optional<std::string> display;
    bool operator==(const WindowHandles&) const = default;
};

enum class StartOutcome : uint8_t {
    // Another dialog is pending; the request was dropped.
    NotStarted = 0,
    Started = 1,
    // The dialog could not be started; nothing is pending.
    Failed = 2,
};

} // namespace platform_core::dialog::desktop
