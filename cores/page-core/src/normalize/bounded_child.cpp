#include "bounded_child.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace page_core::bounded_child {

namespace bounded_child_detail {

// What the child hands back before the pixels: a marker, width and height.
constexpr uint32_t PIXELS_MARKER = 0x47524559; // "GREY"
// How the child ends, besides 0 for a picture sent.
constexpr int EXIT_DAMAGED = 2;
constexpr int EXIT_OUT_OF_MEMORY = 3;
constexpr int EXIT_UNSUPPORTED = 4;
// How often the parent looks at the stop flag and the clock while the child works.
constexpr int POLL_MILLISECONDS = 20;

bool write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The address space the process holds now, in bytes; 0 when it cannot be told.
uint64_t address_space_in_use() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) {
        return 0;
    }
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    return read ? pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

void limit(int resource, rlim_t wanted) {
    struct rlimit current {};
    if (::getrlimit(resource, &current) != 0) {
        return;
    }
    // A limit can be lowered but never raised above the hard limit the process was given.
    const rlim_t soft =
        current.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, current.rlim_max);
    struct rlimit next {
        soft, current.rlim_max
    };
    if (resource == RLIMIT_CPU) {
        // The soft limit sends SIGXCPU; one second later the hard limit kills.
        next.rlim_max =
            current.rlim_max == RLIM_INFINITY ? soft + 1 : std::min(soft + 1, current.rlim_max);
    }
    ::setrlimit(resource, &next);
}

[[noreturn]] void out_of_memory() {
    ::_exit(EXIT_OUT_OF_MEMORY);
}

// The child: limits itself, works, sends the picture and ends without running the parent's
// exit handlers.
[[noreturn]] void work_in_child(const PageRenderBudget& budget,
                                const std::function<std::expected<GreyPixels, Failure>()>& work,
                                int out) {
    // Nothing the libraries print is wanted, and a crash leaves no core file behind.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::dup2(null, STDOUT_FILENO);
    }
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_CPU, std::max<rlim_t>(budget.cpu_seconds, 1));
    const uint64_t in_use = address_space_in_use();
    if (in_use != 0) {
        limit(RLIMIT_AS, static_cast<rlim_t>(in_use + budget.memory_bytes));
    }
    std::set_new_handler(out_of_memory);
    int code = EXIT_DAMAGED;
    try {
        auto grey = work();
        if (grey) {
            const uint32_t header[3] = {PIXELS_MARKER, grey->width, grey->height};
            code = write_all(out, header, sizeof header) &&
                           write_all(out, grey->pixels.data(), grey->pixels.size())
                       ? 0
                       : EXIT_DAMAGED;
        } else if (grey.error() == Failure::Unsupported) {
            code = EXIT_UNSUPPORTED;
        } else if (grey.error() == Failure::OverMemory) {
            code = EXIT_OUT_OF_MEMORY;
        }
    } catch (const std::bad_alloc&) {
        code = EXIT_OUT_OF_MEMORY;
    } catch (...) {
        code = EXIT_DAMAGED;
    }
    ::_exit(code);
}

// Ends the child at once and collects it.
void end_child(pid_t child) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace bounded_child_detail

std::expected<GreyPixels, Failure>
run(const PageRenderBudget& budget, const StopFlag* stop, uint32_t largest_side,
    uint64_t largest_pixels, const std::function<std::expected<GreyPixels, Failure>()>& work) {
    using namespace bounded_child_detail;
    if (stop != nullptr && stop->is_requested()) {
        return std::unexpected(Failure::Stopped);
    }
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return std::unexpected(Failure::Damaged);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::unexpected(Failure::Damaged);
    }
    if (child == 0) {
        ::close(channel[0]);
        work_in_child(budget, work, channel[1]);
    }
    ::close(channel[1]);
    const int in = channel[0];

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(std::max<uint32_t>(budget.wall_seconds, 1));
    uint32_t header[3] = {0, 0, 0};
    std::vector<uint8_t> pixels;
    size_t header_filled = 0;
    size_t pixels_filled = 0;
    bool complete = false;
    bool malformed = false;
    // Why the wait ended before the child did.
    enum class Ended : uint8_t { No, Stopped, OverTime, Failed };
    Ended ended_early = Ended::No;
    while (!complete) {
        if (stop != nullptr && stop->is_requested()) {
            ended_early = Ended::Stopped;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ended_early = Ended::OverTime;
            break;
        }
        struct pollfd wait_for {
            in, POLLIN, 0
        };
        const int ready = ::poll(&wait_for, 1, POLL_MILLISECONDS);
        if (ready < 0 && errno != EINTR) {
            ended_early = Ended::Failed;
            break;
        }
        if (ready <= 0) {
            continue;
        }
        ssize_t got = 0;
        if (header_filled < sizeof header) {
            got = ::read(in, reinterpret_cast<uint8_t*>(header) + header_filled,
                         sizeof header - header_filled);
        } else {
            got = ::read(in, pixels.data() + pixels_filled, pixels.size() - pixels_filled);
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // the child has finished (or failed); its status says which
        }
        if (header_filled < sizeof header) {
            header_filled += static_cast<size_t>(got);
            if (header_filled == sizeof header) {
                if (header[0] != PIXELS_MARKER || header[1] == 0 || header[2] == 0 ||
                    header[1] > largest_side || header[2] > largest_side ||
                    uint64_t{header[1]} * header[2] > largest_pixels) {
                    malformed = true;
                    break;
                }
                pixels.resize(size_t{header[1]} * header[2]);
            }
        } else {
            pixels_filled += static_cast<size_t>(got);
            // Everything arrived; the child ends right after.
            complete = pixels_filled == pixels.size();
        }
    }
    ::close(in);
    if (ended_early != Ended::No || malformed) {
        end_child(child);
        if (ended_early == Ended::Stopped) {
            return std::unexpected(Failure::Stopped);
        }
        return std::unexpected(ended_early == Ended::OverTime ? Failure::OverTime
                                                              : Failure::Damaged);
    }

    int status = 0;
    struct rusage usage {};
    pid_t waited = -1;
    while ((waited = ::wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    // A child that someone else collected (a process that ignores SIGCHLD) still sent all.
    const bool collected_elsewhere = waited < 0 && errno == ECHILD;
    if (complete && (collected_elsewhere ||
                     (waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0))) {
        return GreyPixels{std::move(pixels), header[1], header[2]};
    }
    if (waited != child) {
        return std::unexpected(Failure::Damaged);
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
        return std::unexpected(Failure::OverTime);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_OUT_OF_MEMORY) {
        return std::unexpected(Failure::OverMemory);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_UNSUPPORTED) {
        return std::unexpected(Failure::Unsupported);
    }
    // A library may abort when an allocation fails (and the system may kill a process that
    // takes too much): a child that died near its memory budget ran out of it.
    const uint64_t peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    if (WIFSIGNALED(status) && peak >= budget.memory_bytes / 2) {
        return std::unexpected(Failure::OverMemory);
    }
    // The hard processor limit kills one second after the soft one warned.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        return std::unexpected(Failure::OverTime);
    }
    return std::unexpected(Failure::Damaged);
}

} // namespace page_core::bounded_child
