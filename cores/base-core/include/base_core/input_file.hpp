#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Opening a file the program reads, so that no input can stall or exhaust it: the path is
// looked at before it is opened, the open never waits (a FIFO without a writer would block
// it for ever), anything but a regular file is refused (FIFOs, devices such as /dev/zero,
// sockets, folders), and so is a file above the size limit the caller states
// (`input_limits.hpp`). The descriptor is closed on every path and not inherited by children.
namespace base_core::input_file {

struct InputFileError {
    enum Kind : uint8_t {
        System = 0,     // the operating system refused: `error`
        NotRegular = 1, // a folder, FIFO, device or socket: `error` is EISDIR for a folder
        TooLarge = 2,   // `size` bytes, above `limit`
    };
    Kind kind = System;
    std::error_code error;
    uint64_t size = 0;
    uint64_t limit = 0;

    // "not a regular file", "N bytes, above the limit of L MB", or the system's message
    // ("Is a directory" for a folder).
    std::string message() const;

    bool operator==(const InputFileError&) const = default;
};

// An open descriptor, closed when dropped.
class InputFd {
public:
    explicit InputFd(int fd) noexcept : fd_(fd) {}
    InputFd(InputFd&& other) noexcept;
    InputFd& operator=(InputFd&& other) noexcept;
    InputFd(const InputFd&) = delete;
    InputFd& operator=(const InputFd&) = delete;
    ~InputFd();

    int get() const noexcept { return fd_; }
    // Hands the descriptor over; this value then owns nothing.
    int release() noexcept;

private:
    int fd_ = -1;
};

struct OpenedInput {
    InputFd fd;
    uint64_t size = 0; // at the time of opening
};

// Opens a regular file of at most `limit` bytes for reading.
std::expected<OpenedInput, InputFileError> open_input(const std::filesystem::path& path,
                                                      uint64_t limit);

// Reads a regular file of at most `limit` bytes whole. A file that grows past the limit
// while it is read is refused too; running out of memory is an ordinary failure (ENOMEM).
std::expected<std::vector<uint8_t>, InputFileError> read_input(const std::filesystem::path& path,
                                                               uint64_t limit);

} // namespace base_core::input_file
