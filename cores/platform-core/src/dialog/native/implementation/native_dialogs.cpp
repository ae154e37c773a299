/*
 * Turns desktop dialog requests into a NativeDialog description, that description into a zenity
 * command line, and zenity's output back into paths. start_pick_files and start_request fill the
 * description through configure_dialog, set its kind and pass on whatever the facility's start
 * returns, error included. zenity_arguments and paths_from_handles have to agree on SEPARATOR: one
 * tells the child to print it, the other splits on it. A Waker carries the callback an operation
 * uses to tell its client that the outcome is ready.
 */
#include "platform_core/dialog/native/implementation/native_dialogs.hpp"

#include "base_core/overloaded.hpp"

namespace platform_core::dialog::native {

namespace {

// zenity's separator between chosen paths: a byte no file name in practice holds (a path
// holding it, or a line feed at its end, cannot come back whole).
constexpr char SEPARATOR = '\x1f';

// Works on a-z alone and ignores the locale, so the bytes of a UTF-8 letter outside ASCII pass
// through unchanged.
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// "LABEL | *.ext *.EXT ..." with both cases of each extension, as zenity's patterns are
// case-sensitive; "LABEL | *" for all files.
std::string filter_argument(const NativeFilter& filter) {
    // The label "MIDI" with the pattern "mid" gives "--file-filter=MIDI | *.mid *.MID".
    std::string out = "--file-filter=" + filter.label + " |";
    for (const std::string& pattern : filter.patterns) {
        // Has to be caught before the "*." prefix is added: "*.*" would hide files without a dot
        // in their name.
        if (pattern == "*") {
            out += " *";
            continue;
        }
        out += " *." + pattern;
        std::string upper = pattern;
        for (char& c : upper) {
            c = ascii_upper(c);
        }
        // An extension without lower-case letters equals its upper form and is listed once.
        if (upper != pattern) {
            out += " *." + upper;
        }
    }
    return out;
}

// The folder with one trailing slash, so zenity opens inside it.
std::string folder_with_slash(const std::filesystem::path& directory) {
    std::string text = directory.string();
    // "/tmp" becomes "/tmp/" while "/" stays as it is; testing for empty first keeps back() off an
    // empty string.
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return text;
}

} // namespace

Waker::Waker(std::function<void()> repaint)
    : cell_(std::make_shared<const std::function<void()>>(std::move(repaint))) {}

// Both tests are needed: a null cell_ must not be dereferenced, and calling an empty std::function
// throws std::bad_function_call.
void Waker::wake() const {
    if (cell_ && *cell_) {
        (*cell_)();
    }
}

// Fills what the request kinds have in common. The caller still has to set kind, and file_name for
// a save.
NativeDialog configure_dialog(const desktop::WindowHandles& parent,
                              const desktop::DialogOptions& options) {
    NativeDialog dialog;
    dialog.parent = parent;
    dialog.title = options.title;
    dialog.directory = options.directory;
    for (const desktop::FileFilter& filter : options.filters) {
        dialog.filters.push_back(NativeFilter{filter.label(), filter.extensions()});
    }
    // Goes after the specific filters; the bare "*" is the pattern filter_argument treats as all
    // files.
    if (options.all_files_label) {
        dialog.filters.push_back(NativeFilter{*options.all_files_label, {"*"}});
    }
    return dialog;
}

std::expected<std::unique_ptr<NativeOperation>, std::error_code>
start_pick_files(NativeDialogs& facility, const desktop::WindowHandles& parent,
                 const desktop::DialogOptions& options) {
    NativeDialog dialog = configure_dialog(parent, options);
    dialog.kind = DialogKind::OpenMany;
    return facility.start(dialog);
}

// Each alternative of the request maps to one DialogKind. Opening several files is not among them;
// that goes through start_pick_files.
std::expected<std::unique_ptr<NativeOperation>, std::error_code>
start_request(NativeDialogs& facility, const desktop::WindowHandles& parent,
              const desktop::DialogRequest& request) {
    NativeDialog dialog =
        std::visit(base_core::Overloaded{
                       [&](const desktop::OpenRequest& open) {
                           NativeDialog d = configure_dialog(parent, open.options);
                           d.kind = DialogKind::OpenOne;
                           return d;
                       },
                       [&](const desktop::SaveRequest& save) {
                           NativeDialog d = configure_dialog(parent, save.options);
                           d.kind = DialogKind::Save;
                           d.file_name = save.file_name;
                           return d;
                       },
                       [&](const desktop::PickFolderRequest& folder) {
                           NativeDialog d = configure_dialog(parent, folder.options);
                           d.kind = DialogKind::PickFolder;
                           return d;
                       },
                   },
                   request);
    return facility.start(dialog);
}

// The answer "/a/x.mid", SEPARATOR, "/a/y.mid", line feed gives two paths. Empty output gives an
// empty list, the same value read_answer records for a cancelled dialog.
std::vector<std::filesystem::path> paths_from_handles(std::string_view output) {
    // Takes off one line feed, the one zenity prints after its answer; line feeds inside a path
    // stay.
    if (!output.empty() && output.back() == '\n') {
        output.remove_suffix(1);
    }
    std::vector<std::filesystem::path> paths;
    while (!output.empty()) {
        const size_t end = output.find(SEPARATOR);
        const std::string_view piece = output.substr(0, end);
        if (!piece.empty()) {
            paths.emplace_back(piece);
        }
        // Must leave the loop here: npos + 1 wraps to 0, so remove_prefix would remove nothing and
        // the last piece would repeat forever.
        if (end == std::string_view::npos) {
            break;
        }
        output.remove_prefix(end + 1);
    }
    return paths;
}

// The first element is the program name, which the spawn looks up on PATH. Every option shares one
// element with its value, so spaces in a title or path need no quoting.
std::vector<std::string> zenity_arguments(const NativeDialog& dialog) {
    std::vector<std::string> args = {"zenity", "--file-selection"};
    switch (dialog.kind) {
    case DialogKind::OpenMany:
        args.emplace_back("--multiple");
        break;
    case DialogKind::OpenOne:
        break;
    case DialogKind::Save:
        args.emplace_back("--save");
        // Without it zenity replaces an existing file without asking.
        args.emplace_back("--confirm-overwrite");
        break;
    case DialogKind::PickFolder:
        args.emplace_back("--directory");
        break;
    }
    args.emplace_back(std::string("--separator=") + SEPARATOR);
    if (dialog.title) {
        args.push_back("--title=" + *dialog.title);
    }
    // A suggested name counts for a save alone; other kinds ignore file_name.
    const bool named = dialog.kind == DialogKind::Save && dialog.file_name;
    // A save in "/home/u" named "a.mid" gives "--filename=/home/u/a.mid"; without a name the value
    // ends in the slash. With no folder, a non-empty name is passed by itself.
    if (dialog.directory && !dialog.directory->empty()) {
        std::string filename = folder_with_slash(*dialog.directory);
        if (named) {
            filename += *dialog.file_name;
        }
        args.push_back("--filename=" + filename);
    } else if (named && !dialog.file_name->empty()) {
        args.push_back("--filename=" + *dialog.file_name);
    }
    for (const NativeFilter& filter : dialog.filters) {
        args.push_back(filter_argument(filter));
    }
    if (dialog.parent.x11_window) {
        args.push_back("--attach=" + std::to_string(*dialog.parent.x11_window));
    }
    return args;
}

} // namespace platform_core::dialog::native
