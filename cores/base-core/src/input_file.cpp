/*
 * Opens a path as a regular file within a byte limit, and reads such a file whole into memory.
 * `read_input` starts from `open_input`, which checks type and size before handing out the
 * descriptor, and then enforces the limit again on the bytes it gets, since the file can grow
 * meanwhile. Failures come back as `InputFileError` values, and an `InputFd` closes the descriptor
 * it still owns when it goes away.
 */
#include "base_core/input_file.hpp"

#include "base_core/input_limits.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace base_core::input_file {

namespace {

std::error_code errno_code(int error) {
    return {error, std::generic_category()};
}

InputFileError system_error(int error) {
    return InputFileError{InputFileError::System, errno_code(error), 0, 0};
}

// A folder is told apart, so that the texts can say so.
InputFileError not_regular(const struct stat& status) {
    return InputFileError{InputFileError::NotRegular,
                          S_ISDIR(status.st_mode) ? errno_code(EISDIR) : std::error_code{}, 0, 0};
}

InputFileError too_large(uint64_t size, uint64_t limit) {
    return InputFileError{InputFileError::TooLarge, errno_code(EFBIG), size, limit};
}

} // namespace

std::string InputFileError::message() const {
    switch (kind) {
    case NotRegular:
        // `not_regular` stores EISDIR for a folder; other kinds, such as devices and pipes, carry
        // an empty code and get the fixed text.
        return error == std::errc::is_a_directory ? error.message() : "not a regular file";
    case TooLarge:
        return std::to_string(size) + " bytes, above the limit of " +
               std::to_string(input_limits::megabytes(limit)) + " MB";
    case System:
        break;
    }
    return error.message();
}

// The source is left at -1, which means no descriptor, so only one of the two closes it.
InputFd::InputFd(InputFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InputFd& InputFd::operator=(InputFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InputFd::~InputFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Ownership passes to the caller: the destructor then finds -1 and closes nothing.
int InputFd::release() noexcept {
    return std::exchange(fd_, -1);
}

std::expected<OpenedInput, InputFileError> open_input(const std::filesystem::path& path,
                                                      uint64_t limit) {
    // Looked at first, so that a device is never opened at all (opening some has effects).
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::unexpected(system_error(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(not_regular(status));
    }
    // The entry may change between the look and the open: the open does not wait, and the
    // descriptor itself is checked again.
    InputFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int error = errno;
        return std::unexpected(system_error(error));
    }
    if (::fstat(fd.get(), &status) != 0) {
        return std::unexpected(system_error(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(not_regular(status));
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size > limit) {
        return std::unexpected(too_large(size, limit));
    }
    return OpenedInput{std::move(fd), size};
}

std::expected<std::vector<uint8_t>, InputFileError> read_input(const std::filesystem::path& path,
                                                               uint64_t limit) {
    auto opened = open_input(path, limit);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    std::vector<uint8_t> bytes;
    try {
        // Room for the size seen at the open plus one byte, to see the end without a regrow.
        bytes.resize(static_cast<size_t>(opened->size) + 1);
        size_t used = 0;
        for (;;) {
            // A full buffer means the file grew since the open. Growth stops at limit + 1 bytes,
            // as one byte too many proves the file too large: with a limit of 10000 and a first
            // size of 100, the buffer goes 101, 4298, 10001.
            if (used == bytes.size()) {
                if (used > limit) {
                    return std::unexpected(too_large(used, limit));
                }
                bytes.resize(std::min<uint64_t>(used * 2 + 4096, limit + 1));
            }
            const ssize_t got = ::read(opened->fd.get(), bytes.data() + used, bytes.size() - used);
            if (got < 0) {
                // A signal came before any byte was read, so the same read is tried again.
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected(system_error(errno));
            }
            // The buffer has room at this point, so zero bytes can only mean the end of the file.
            if (got == 0) {
                break;
            }
            used += static_cast<size_t>(got);
        }
        if (used > limit) {
            return std::unexpected(too_large(used, limit));
        }
        // Cuts the unused room, which is more than the spare byte if the file shrank after the
        // open.
        bytes.resize(used);
    } catch (const std::bad_alloc&) {
        return std::unexpected(system_error(ENOMEM));
    }
    return bytes;
}

} // namespace base_core::input_file
