// The file-dialog facility over zenity: one child process per dialog, started with an
// argument vector (never a shell), its answer read by a thread of its own.
#include "platform_core/dialog/native/implementation/native_dialogs.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform_core::dialog::native {

namespace {

// An answer longer than this is no list of paths the user chose.
constexpr size_t MAX_ANSWER_BYTES = size_t{16} << 20;
// How long a dropped dialog has to end after SIGTERM before it is killed.
constexpr std::chrono::seconds TERM_GRACE{2};

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// What the reader thread and the operation share.
struct Shared {
    std::mutex mutex;
    std::condition_variable reaped_changed;
    // The child has been waited for: its process group id may be reused from now on.
    bool reaped = false;
    NativePoll outcome = StillOpen{};
    std::optional<Waker> waker;
};

// Reads the child's answer to the end, reaps it, records the outcome and wakes the UI.
void read_answer(int fd, pid_t pid, const std::shared_ptr<Shared>& shared) {
    std::string answer;
    bool read_failed = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (answer.size() + static_cast<size_t>(n) > MAX_ANSWER_BYTES) {
                read_failed = true;
                break;
            }
            answer.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            read_failed = true;
            break;
        }
    }
    ::close(fd);
    if (read_failed) {
        ::kill(-pid, SIGKILL);
    }
    // Wait for the exit without reaping, so the operation can still signal the group safely.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    std::optional<Waker> waker;
    {
        std::lock_guard lock(shared->mutex);
        int status = 0;
        pid_t reaped = -1;
        do {
            reaped = ::waitpid(pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        shared->reaped = true;
        if (reaped != pid || read_failed || !WIFEXITED(status)) {
            shared->outcome = MachineryFailed{};
        } else if (WEXITSTATUS(status) == 0) {
            shared->outcome = paths_from_handles(answer);
        } else if (WEXITSTATUS(status) == 1) {
            shared->outcome = std::vector<std::filesystem::path>{};
        } else {
            shared->outcome = MachineryFailed{};
        }
        waker = std::move(shared->waker);
        shared->waker.reset();
    }
    shared->reaped_changed.notify_all();
    if (waker) {
        waker->wake();
    }
}

class ZenityOperation final : public NativeOperation {
public:
    ZenityOperation() : shared_(std::make_shared<Shared>()) {}

    ZenityOperation(const ZenityOperation&) = delete;
    ZenityOperation& operator=(const ZenityOperation&) = delete;

    // Ends a dialog still open: SIGTERM to its process group, SIGKILL when it has not gone
    // after a grace period; then the reader, which reaps it, is joined.
    ~ZenityOperation() override {
        if (!reader_.joinable()) {
            return;
        }
        {
            std::unique_lock lock(shared_->mutex);
            if (!shared_->reaped) {
                ::kill(-pid_, SIGTERM);
                if (!shared_->reaped_changed.wait_for(lock, TERM_GRACE,
                                                      [&] { return shared_->reaped; })) {
                    ::kill(-pid_, SIGKILL);
                }
            }
        }
        reader_.join();
    }

    NativePoll poll(const Waker& waker) override {
        std::lock_guard lock(shared_->mutex);
        if (std::holds_alternative<StillOpen>(shared_->outcome)) {
            shared_->waker = waker;
        }
        return shared_->outcome;
    }

    // Hands the started child to a reader thread. When no thread can start, the child is
    // ended and reaped here and the error returned.
    std::expected<void, std::error_code> watch(pid_t pid, int fd) {
        try {
            reader_ = std::thread([fd, pid, shared = shared_] { read_answer(fd, pid, shared); });
        } catch (...) {
            ::close(fd);
            ::kill(-pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        pid_ = pid;
        return {};
    }

private:
    pid_t pid_ = -1;
    std::shared_ptr<Shared> shared_;
    std::thread reader_;
};

// File actions and attributes of the child, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool has_actions = false;
    bool has_attributes = false;

    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (has_actions) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (has_attributes) {
            posix_spawnattr_destroy(&attributes);
        }
    }

    // stdin from /dev/null, stdout into the pipe, stderr discarded, every other descriptor
    // closed; a process group of its own with the default signal mask and dispositions.
    int prepare(int write_end) {
        if (int e = posix_spawn_file_actions_init(&actions)) {
            return e;
        }
        has_actions = true;
        if (int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) {
            return e;
        }
        if (int e = posix_spawn_file_actions_adddup2(&actions, write_end, 1)) {
            return e;
        }
        if (int e = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0)) {
            return e;
        }
        if (int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) {
            return e;
        }
        if (int e = posix_spawnattr_init(&attributes)) {
            return e;
        }
        has_attributes = true;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
            sigaddset(&defaults, sig);
        }
        if (int e = posix_spawnattr_setsigmask(&attributes, &none)) {
            return e;
        }
        if (int e = posix_spawnattr_setsigdefault(&attributes, &defaults)) {
            return e;
        }
        if (int e = posix_spawnattr_setpgroup(&attributes, 0)) {
            return e;
        }
        return posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETPGROUP |
                                                                        POSIX_SPAWN_SETSIGMASK |
                                                                        POSIX_SPAWN_SETSIGDEF));
    }
};

class ZenityDialogs final : public NativeDialogs {
public:
    std::expected<std::unique_ptr<NativeOperation>, std::error_code>
    start(const NativeDialog& dialog) override {
        std::vector<std::string> args = zenity_arguments(dialog);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);

        // Allocated before the child exists, so nothing can fail between its start and its
        // reader's.
        auto operation = std::make_unique<ZenityOperation>();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return std::unexpected(last_error());
        }
        SpawnSetup setup;
        pid_t pid = -1;
        int e = setup.prepare(fds[1]);
        if (e == 0) {
            e = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(),
                               environ);
        }
        ::close(fds[1]);
        if (e != 0) {
            ::close(fds[0]);
            return std::unexpected(std::error_code(e, std::generic_category()));
        }
        if (auto watched = operation->watch(pid, fds[0]); !watched) {
            return std::unexpected(watched.error());
        }
        return operation;
    }
};

} // namespace

std::shared_ptr<NativeDialogs> zenity_dialogs() {
    return std::make_shared<ZenityDialogs>();
}

} // namespace platform_core::dialog::native
