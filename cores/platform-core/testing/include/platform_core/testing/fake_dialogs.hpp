#pragma once

#include "platform_core/dialog/native/implementation/native_dialogs.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Test stand-ins for the desktop's file dialogs: a scripted facility in process, and a fake
// zenity program for tests of the real adapter and of the whole program.
namespace platform_core::testing {

// A file-dialog facility that tests drive: it records each dialog it is asked for and keeps
// the newest open until the test answers it. Thread-safe.
class FakeNativeDialogs final : public dialog::native::NativeDialogs {
public:
    enum class StartMode : uint8_t { Run = 0, Refuse = 1, Throw = 2, ThrowOnPoll = 3 };

    std::expected<std::unique_ptr<dialog::native::NativeOperation>, std::error_code>
    start(const dialog::native::NativeDialog& dialog) override;

    // What later starts do (Run by default).
    void set_start_mode(StartMode mode);
    // Every dialog asked for, in order.
    std::vector<dialog::native::NativeDialog> started() const;

    // The user's answer to the newest dialog: the chosen paths (empty: cancelled).
    void answer(std::vector<std::filesystem::path> paths);
    // The newest dialog's machinery fails.
    void fail();
    // Wakes the newest dialog's waker from the calling thread; false when it has none yet.
    bool wake();
    // Whether the newest dialog's operation is still held by its client.
    bool operation_alive() const;
    std::size_t poll_count() const;

    // One dialog's state, shared with its operation.
    struct State;

private:
    mutable std::mutex mutex_;
    StartMode mode_ = StartMode::Run;
    std::vector<dialog::native::NativeDialog> started_;
    std::shared_ptr<State> newest_;
};

// The folder holding the fake `zenity` program (see the script for its variables).
std::filesystem::path fake_zenity_folder();

// Arguments a fake zenity call recorded (`N.args` in its log folder), in order.
std::vector<std::string> read_fake_zenity_arguments(const std::filesystem::path& file);

// Sets an environment variable of this process and puts the old value back when it goes.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const std::string& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The fake zenity first on this process's PATH, logging into `folder`/log and answering from
// `folder`/answers, for as long as the value lives.
class FakeZenity {
public:
    explicit FakeZenity(const std::filesystem::path& folder);

    // Writes the answer script (one line per call, see the program).
    void script(std::string_view lines) const;
    // The arguments of call `call` (1 first), program name first; waits (bounded) for them.
    std::vector<std::string> arguments(int call) const;
    // The process id of call `call`.
    int process_id(int call) const;
    const std::filesystem::path& log_folder() const noexcept { return log_; }

private:
    std::filesystem::path log_;
    std::filesystem::path answers_;
    ScopedEnvironmentVariable path_;
    ScopedEnvironmentVariable log_variable_;
    ScopedEnvironmentVariable answers_variable_;
};

} // namespace platform_core::testing
