#pragma once

#include "platform_core/dialog/desktop/dialog_request.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform_core::dialog::native {
class NativeDialogs;
class NativeOperation;
class Waker;
} // namespace platform_core::dialog::native

// The native file-dialog client: at most one dialog open at a time, started without
// blocking and polled once per frame; the chosen paths come back with the purpose the
// caller gave. UI thread only.
namespace platform_core::dialog::desktop {

// A finished dialog. `paths` present and empty: cancelled; present and not empty: the chosen
// paths in the facility's order; absent: the dialog machinery failed.
template <typename Purpose> struct DialogResult {
    Purpose purpose{};
    std::optional<std::vector<std::filesystem::path>> paths;
    bool operator==(const DialogResult&) const = default;
};

// The client without the caller's purpose tag.
class DialogRunner {
public:
    // Over the desktop's own facility (zenity).
    DialogRunner();
    // Over another facility (tests give a fake); none fails every start.
    explicit DialogRunner(std::shared_ptr<native::NativeDialogs> facility);
    DialogRunner(DialogRunner&&) noexcept;
    DialogRunner& operator=(DialogRunner&&) noexcept;
    // Ends a pending dialog without waiting for the user.
    ~DialogRunner();

    // Replaces the template that future dialogs open over; a pending dialog keeps its parent.
    void attach_window(WindowHandles window);
    // Starts a dialog unless one is pending. `allow_several` makes an `Open` request a
    // multi-selection dialog. `repaint` asks the UI thread for a frame: once when started,
    // and again when the dialog closes. Consumes the request and the callable in every case.
    StartOutcome start(DialogRequest request, bool allow_several, std::function<void()> repaint);
    // Polls the pending dialog once: none while it is open or nothing is pending; the outer
    // value when it has finished (the client is then idle), holding the paths or none when the
    // dialog machinery failed.
    std::optional<std::optional<std::vector<std::filesystem::path>>> poll();
    bool is_pending() const noexcept { return pending_ != nullptr; }
    const WindowHandles& window_template() const noexcept { return template_; }

private:
    struct Pending;
    std::shared_ptr<native::NativeDialogs> facility_;
    WindowHandles template_;
    std::unique_ptr<Pending> pending_;
};

// The client with the caller's purpose tag, stored with the pending dialog and returned with
// its result, never interpreted.
template <typename Purpose> class DialogClient {
public:
    DialogClient() = default;
    explicit DialogClient(std::shared_ptr<native::NativeDialogs> facility)
        : runner_(std::move(facility)) {}

    void attach_window(WindowHandles window) { runner_.attach_window(std::move(window)); }

    StartOutcome start(Purpose purpose, DialogRequest request, bool allow_several,
                       std::function<void()> repaint) {
        const StartOutcome outcome =
            runner_.start(std::move(request), allow_several, std::move(repaint));
        if (outcome == StartOutcome::Started) {
            purpose_ = purpose;
        }
        return outcome;
    }

    std::optional<DialogResult<Purpose>> poll() {
        auto finished = runner_.poll();
        if (!finished) {
            return std::nullopt;
        }
        DialogResult<Purpose> result{*purpose_, std::move(*finished)};
        purpose_.reset();
        return result;
    }

    bool is_pending() const noexcept { return runner_.is_pending(); }
    // The purpose of the pending dialog; none while idle.
    std::optional<Purpose> pending_purpose() const noexcept {
        return runner_.is_pending() ? purpose_ : std::nullopt;
    }
    const WindowHandles& window_template() const noexcept { return runner_.window_template(); }

private:
    DialogRunner runner_;
    std::optional<Purpose> purpose_;
};

} // namespace platform_core::dialog::desktop
