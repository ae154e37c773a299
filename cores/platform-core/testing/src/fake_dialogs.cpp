/*
 * Lets tests play the user of a file dialog, either in process or through a fake zenity program
 * put first on PATH. In process, start makes a State shared by the facility and the operation it
 * returns; answer and fail change the newest State, and the client sees the result at its next
 * poll. Where both locks are held, mutex_ is taken before the State's mutex. With the program, a
 * test scripts answers into one file and reads back the arguments and process ids logged per call.
 */
#include "platform_core/testing/fake_dialogs.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

namespace platform_core::testing {

using dialog::native::MachineryFailed;
using dialog::native::NativePoll;
using dialog::native::StillOpen;
using dialog::native::Waker;

// Shared ownership keeps this readable after the client has dropped its operation, which is how
// operation_alive can report false.
struct FakeNativeDialogs::State {
    std::mutex mutex;
    NativePoll outcome = StillOpen{};
    bool throw_on_poll = false;
    bool alive = true;
    std::size_t polls = 0;
    std::optional<Waker> waker;
};

namespace {

class FakeOperation final : public dialog::native::NativeOperation {
public:
    explicit FakeOperation(std::shared_ptr<FakeNativeDialogs::State> state)
        : state_(std::move(state)) {}
    // Dropping the waker here makes a later wake() return false instead of calling back for a
    // client that has let go.
    ~FakeOperation() override {
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
        state_->waker.reset();
    }

    NativePoll poll(const Waker& waker) override {
        std::lock_guard lock(state_->mutex);
        // Counted before the throw, so a failing poll shows in poll_count too.
        ++state_->polls;
        if (state_->throw_on_poll) {
            throw std::runtime_error("fake dialog poll failed");
        }
        // The newest waker replaces the one before, even once an outcome is set.
        state_->waker = waker;
        return state_->outcome;
    }

private:
    std::shared_ptr<FakeNativeDialogs::State> state_;
};

} // namespace

std::expected<std::unique_ptr<dialog::native::NativeOperation>, std::error_code>
FakeNativeDialogs::start(const dialog::native::NativeDialog& dialog) {
    std::lock_guard lock(mutex_);
    // Recorded before the mode is looked at, so refused and throwing starts appear in started() as
    // well. In those modes newest_ stays on the previous dialog.
    started_.push_back(dialog);
    switch (mode_) {
    case StartMode::Refuse:
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    case StartMode::Throw:
        throw std::runtime_error("fake dialog start failed");
    case StartMode::Run:
    case StartMode::ThrowOnPoll:
        break;
    }
    newest_ = std::make_shared<State>();
    // Fixed when the dialog starts; a later set_start_mode does not alter a dialog already open.
    newest_->throw_on_poll = mode_ == StartMode::ThrowOnPoll;
    return std::make_unique<FakeOperation>(newest_);
}

void FakeNativeDialogs::set_start_mode(StartMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

std::vector<dialog::native::NativeDialog> FakeNativeDialogs::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// Sets the outcome without waking anyone: the test calls wake() as well when the client waits for
// its waker. Before the first successful start the paths are dropped.
void FakeNativeDialogs::answer(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mutex_);
    if (newest_) {
        std::lock_guard state_lock(newest_->mutex);
        newest_->outcome = std::move(paths);
    }
}

void FakeNativeDialogs::fail() {
    std::lock_guard lock(mutex_);
    if (newest_) {
        std::lock_guard state_lock(newest_->mutex);
        newest_->outcome = MachineryFailed{};
    }
}

bool FakeNativeDialogs::wake() {
    std::optional<Waker> waker;
    {
        std::lock_guard lock(mutex_);
        if (!newest_) {
            return false;
        }
        std::lock_guard state_lock(newest_->mutex);
        // Copied out so the callback runs with no lock held; a callback that polls or calls this
        // facility would otherwise block on a mutex its own thread holds.
        waker = newest_->waker;
    }
    if (!waker) {
        return false;
    }
    waker->wake();
    return true;
}

bool FakeNativeDialogs::operation_alive() const {
    std::lock_guard lock(mutex_);
    if (!newest_) {
        return false;
    }
    std::lock_guard state_lock(newest_->mutex);
    return newest_->alive;
}

std::size_t FakeNativeDialogs::poll_count() const {
    std::lock_guard lock(mutex_);
    if (!newest_) {
        return 0;
    }
    std::lock_guard state_lock(newest_->mutex);
    return newest_->polls;
}

std::filesystem::path fake_zenity_folder() {
    return PLATFORM_CORE_FAKE_ZENITY_DIR;
}

// Each argument ends in a NUL, so "a", NUL, NUL, "b", NUL gives "a", "" and "b". Bytes after the
// last NUL are ignored, and a file that cannot be opened gives an empty list.
std::vector<std::string> read_fake_zenity_arguments(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            args.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

// Keeps the name's pointer, not a copy, so the name must outlive this object. The old value is
// copied, because setenv may invalidate what getenv returned.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const std::string& value)
    : name_(name) {
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    // Tells a variable that was unset from one that was empty, and restores either state.
    if (old_) {
        ::setenv(name_, old_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

namespace {

std::string path_with_fake_zenity() {
    const char* path = std::getenv("PATH");
    return fake_zenity_folder().string() + ":" + (path ? path : "/usr/bin:/bin");
}

// Waits up to 20 s for a file the fake writes.
bool wait_for_file(const std::filesystem::path& file) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

// Members are initialised in declaration order: log_ and answers_ come first because the variables
// take their values from them. The old values return when this object is destroyed.
FakeZenity::FakeZenity(const std::filesystem::path& folder)
    : log_(folder / "log"), answers_(folder / "answers"), path_("PATH", path_with_fake_zenity()),
      log_variable_("FAKE_ZENITY_LOG", log_.string()),
      answers_variable_("FAKE_ZENITY_ANSWERS", answers_.string()) {}

void FakeZenity::script(std::string_view lines) const {
    std::ofstream out(answers_, std::ios::binary | std::ios::trunc);
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
}

std::vector<std::string> FakeZenity::arguments(int call) const {
    const auto file = log_ / (std::to_string(call) + ".args");
    if (!wait_for_file(file)) {
        return {};
    }
    // The log leaves out the program name; adding it gives the same shape as zenity_arguments. A
    // timeout above gives an empty list instead.
    std::vector<std::string> args = read_fake_zenity_arguments(file);
    args.insert(args.begin(), "zenity");
    return args;
}

int FakeZenity::process_id(int call) const {
    arguments(call); // written after the process id
    std::ifstream in(log_ / (std::to_string(call) + ".pid"));
    // Stays 0 when the file is missing.
    int pid = 0;
    in >> pid;
    return pid;
}

} // namespace platform_core::testing
