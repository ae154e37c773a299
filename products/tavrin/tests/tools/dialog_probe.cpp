// Opens one of the program's file dialogs with the real zenity over a small X11 window of
// its own (the dialog's parent), waits for it as the frame would and prints what came back:
// "path: P" per chosen path, "cancelled", or "failed"; then "repaints: N".
// Usage: dialog_probe open|pages|save|save-compressed|midi|wav [SOURCE]
// The save dialogs propose the name "<stem of SOURCE>-tavrin.<extension>".
#include "app/catalog.hpp"
#include "platform/dialog.hpp"

#include "kestro_core/i18n/catalog.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using namespace tavrin::platform;

// Shared between the dialog client's wake callback and the waiting loop in main. The counter is
// read and written with the mutex held, and it only grows, so a reader can tell a new wake from
// one it has already handled.
struct Wake {
    std::mutex mutex;
    std::condition_variable changed;
    int repaints = 0;
};

// Turns the command line word into the purpose and the request that the dialog client takes
// together. The texts come from a catalog built without translation tables, so from the English
// entries. An unknown word gives nullopt, which main reports with exit code 2.
std::optional<std::pair<DialogPurpose, DialogRequest>>
request_for(std::string_view kind, const std::optional<std::filesystem::path>& source) {
    const kestro_core::i18n::Catalog app{tavrin::app::app_english_entries(), {}, {}};
    // For a source "/music/song.xml" the stem is "song" and the save dialog proposes
    // "song-tavrin.musicxml"; without a source it proposes "score-tavrin.musicxml".
    const std::string stem = source ? source->stem().string() : "score";
    if (kind == "open") {
        return std::pair{DialogPurpose::OpenScore, open_score_dialog(app)};
    }
    if (kind == "pages") {
        return std::pair{DialogPurpose::AddPages, add_pages_dialog(app)};
    }
    if (kind == "save") {
        return std::pair{DialogPurpose::SaveMusicXml,
                         save_musicxml_dialog(app, source, stem + "-tavrin.musicxml", false)};
    }
    // Shares its purpose with "save"; only the proposed extension and the last argument tell the
    // compressed form apart.
    if (kind == "save-compressed") {
        return std::pair{DialogPurpose::SaveMusicXml,
                         save_musicxml_dialog(app, source, stem + "-tavrin.mxl", true)};
    }
    if (kind == "midi") {
        return std::pair{DialogPurpose::ExportMidi,
                         export_midi_dialog(app, source, stem + "-tavrin.mid")};
    }
    if (kind == "wav") {
        return std::pair{DialogPurpose::ExportWav,
                         export_wav_dialog(app, source, stem + "-tavrin.wav")};
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr,
                     "usage: dialog_probe open|pages|save|save-compressed|midi|wav [SOURCE]\n");
        return 2;
    }
    std::optional<std::filesystem::path> source;
    if (argc == 3) {
        source = argv[2];
    }
    // Resolved before the display is opened, so a wrong word ends with 2 even where no X server
    // runs.
    auto request = request_for(argv[1], source);
    if (!request) {
        std::fprintf(stderr, "dialog_probe: unknown dialog %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "dialog_probe: no display\n");
        return 1;
    }
    const Window parent =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(display, parent, "dialog-probe-parent");
    XMapWindow(display, parent);
    // Waits until the server has handled the requests above. The dialog refers to this window by
    // its id from another process, so the window has to exist on the server first.
    XSync(display, False);

    Wake wake;
    DialogClient client;
    client.attach_window({static_cast<uint64_t>(parent), DisplayString(display)});
    const auto outcome = client.start(request->first, std::move(request->second),
                                      request->first >= DialogPurpose::OpenScore, [&wake] {
                                          std::lock_guard lock(wake.mutex);
                                          ++wake.repaints;
                                          wake.changed.notify_all();
                                      });
    if (outcome != platform_core::dialog::desktop::StartOutcome::Started) {
        std::printf("not started\n");
        return 1;
    }
    // One poll per wake, as frames do; a slow fallback poll guards against a lost wake.
    std::optional<DialogResult> result;
    // The wake count already handled. A wake that lands between the poll and the lock makes the
    // count exceed it, so the wait returns at once; several wakes in one wait, say from 0 to 3,
    // lead to a single poll.
    int seen = 0;
    while (!(result = client.poll())) {
        std::unique_lock lock(wake.mutex);
        wake.changed.wait_for(lock, std::chrono::seconds(1), [&] { return wake.repaints > seen; });
        seen = wake.repaints;
    }
    // Three outcomes share one field: no list means the dialog failed, an empty list means it was
    // cancelled, and otherwise it holds the chosen paths.
    if (!result->paths) {
        std::printf("failed\n");
    } else if (result->paths->empty()) {
        std::printf("cancelled\n");
    } else {
        for (const auto& path : *result->paths) {
            std::printf("path: %s\n", path.c_str());
        }
    }
    {
        std::lock_guard lock(wake.mutex);
        std::printf("repaints: %d\n", wake.repaints);
    }
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    return 0;
}
