#include "omr_core/engine/lumerra/engine/model_files.hpp"

#include "model_core/onnx/identity.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace omr_core::lumerra::engine {
namespace {

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// An open file, closed on every path.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(fd_); }
    int fd() const noexcept { return fd_; }

private:
    int fd_;
};

// Reads until `out` is full or the file ends: the count read, or the error number.
std::expected<size_t, int> read_up_to(int fd, std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    return filled;
}

} // namespace

const ModelPins& built_in_pins() {
    // Written when the build is configured: {file name, size, digest} per file, in order.
    static const ModelPins pins{
#include "lumerra_model_pins.inc"
    };
    return pins;
}

std::expected<std::vector<uint8_t>, LumerraError>
read_model_file(const std::filesystem::path& folder, const ModelFileSpec& spec) {
    const std::filesystem::path path = folder / spec.file_name;
    const std::string shown = path.string();
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return std::unexpected(LumerraError::failed(shown + ": " + system_text(errno)));
    }
    const auto not_a_model = [&shown] {
        return std::unexpected(LumerraError::failed(shown + " is not a model file"));
    };
    // Anything but a regular file is refused before it is opened: a FIFO would block the open.
    if (!S_ISREG(entry.st_mode)) {
        return not_a_model();
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(LumerraError::failed(shown + ": " + system_text(errno)));
    }
    const OpenFile file(fd);
    // The entry may have been replaced since it was looked up.
    if (::fstat(fd, &entry) != 0 || !S_ISREG(entry.st_mode)) {
        return not_a_model();
    }

    std::vector<uint8_t> bytes(spec.bytes);
    const auto filled = read_up_to(fd, bytes);
    if (!filled) {
        return std::unexpected(LumerraError::failed(system_text(filled.error())));
    }
    const auto mismatch = [&spec] {
        return std::unexpected(
            LumerraError::failed(spec.file_name + " does not match the pinned Lumerra export"));
    };
    if (*filled != bytes.size()) {
        return mismatch();
    }
    uint8_t beyond = 0;
    const auto extra = read_up_to(fd, std::span<uint8_t>(&beyond, 1));
    if (!extra) {
        return std::unexpected(LumerraError::failed(system_text(extra.error())));
    }
    if (*extra != 0) {
        return mismatch();
    }
    const auto digest = model_core::onnx::identity::bytes_sha256(bytes);
    if (!digest) {
        return std::unexpected(LumerraError::failed(digest.error().message()));
    }
    if (*digest != spec.sha256) {
        return mismatch();
    }
    return bytes;
}

} // namespace omr_core::lumerra::engine
