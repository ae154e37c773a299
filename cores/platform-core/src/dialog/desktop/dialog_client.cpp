/*
 * Runs at most one native dialog, held in `pending_`: null means idle. Starting hands a configured
 * dialog to the facility and keeps the operation with its waker; each poll asks that operation
 * once and returns to idle when it has finished or failed. Exceptions from the facility become
 * outcomes.
 */
#include "platform_core/dialog/desktop/dialog_client.hpp"

#include "platform_core/dialog/native/implementation/native_dialogs.hpp"

namespace platform_core::dialog::desktop {

struct DialogRunner::Pending {
    // Declared first so it goes last: the operation may still hold copies of the waker.
    native::Waker waker;
    std::unique_ptr<native::NativeOperation> operation;
};

DialogRunner::DialogRunner() : facility_(native::zenity_dialogs()) {}

DialogRunner::DialogRunner(std::shared_ptr<native::NativeDialogs> facility)
    : facility_(std::move(facility)) {}

// Defaulted here, where `Pending` is complete, as its unique_ptr needs for deletion. Assigning
// over a runner drops the dialog it had pending.
DialogRunner::DialogRunner(DialogRunner&&) noexcept = default;
DialogRunner& DialogRunner::operator=(DialogRunner&&) noexcept = default;
DialogRunner::~DialogRunner() = default;

void DialogRunner::attach_window(WindowHandles window) {
    template_ = std::move(window);
}

StartOutcome DialogRunner::start(DialogRequest request, bool allow_several,
                                 std::function<void()> repaint) {
    if (pending_) {
        return StartOutcome::NotStarted;
    }
    try {
        if (!facility_) {
            return StartOutcome::Failed;
        }
        const WindowHandles parent = template_;
        // Null for save and folder requests, for which `allow_several` has no effect.
        const auto* open = std::get_if<OpenRequest>(&request);
        auto operation = (open && allow_several)
                             ? native::start_pick_files(*facility_, parent, open->options)
                             : native::start_request(*facility_, parent, request);
        if (!operation) {
            return StartOutcome::Failed;
        }
        pending_ = std::make_unique<Pending>(
            Pending{native::Waker(std::move(repaint)), std::move(*operation)});
    } catch (...) {
        return StartOutcome::Failed;
    }
    // The next frame polls at once and hands the dialog its waker.
    pending_->waker.wake();
    return StartOutcome::Started;
}

std::optional<std::optional<std::vector<std::filesystem::path>>> DialogRunner::poll() {
    if (!pending_) {
        return std::nullopt;
    }
    native::NativePoll polled;
    try {
        polled = pending_->operation->poll(pending_->waker);
    } catch (...) {
        // A throwing operation counts as finished, so the runner cannot stay stuck on it.
        polled = native::MachineryFailed{};
    }
    if (std::holds_alternative<native::StillOpen>(polled)) {
        return std::nullopt;
    }
    // `polled` owns the paths, so they outlive the operation dropped here.
    pending_.reset();
    if (auto* paths = std::get_if<std::vector<std::filesystem::path>>(&polled)) {
        return std::optional<std::vector<std::filesystem::path>>(std::move(*paths));
    }
    // A plain nullopt would leave the outer optional empty, which callers read as still open.
    return std::optional<std::optional<std::vector<std::filesystem::path>>>(std::in_place,
                                                                            std::nullopt);
}

} // namespace platform_core::dialog::desktop
