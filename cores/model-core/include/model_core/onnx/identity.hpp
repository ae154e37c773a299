#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace model_core::onnx {
class SessionOptions;
}

// Finding, pinning and binding the ONNX Runtime library: the file is identified by its
// canonical path, size and SHA-256, re-checked before it is loaded, and bound once per process.
namespace model_core::onnx::identity {

// Where to look for the library: folders searched in order, or one explicit file.
struct RuntimeLocation {
    std::vector<std::filesystem::path> folders;
    std::optional<std::filesystem::path> explicit_path;
};

// The candidate names inside each folder, in order.
inline constexpr const char* RUNTIME_CANDIDATES[] = {"linux-x64/libonnxruntime.so.1",
                                                     "libonnxruntime.so.1"};

struct ModelRuntimeError {
    struct Unavailable {
        std::string text;
        bool operator==(const Unavailable&) const = default;
    };
    struct Io {
        std::error_code error;
        bool operator==(const Io&) const = default;
    };
    std::variant<Unavailable, Io> value;

    // "model runtime unavailable: ..." or "model runtime io error: ...".
    std::string message() const;
    // The text inside the message.
    std::string detail() const;

    bool operator==(const ModelRuntimeError&) const = default;
};

// The pinned identity of one library file. Only `identify_runtime_library` makes one.
class ExactRuntime {
public:
    const std::filesystem::path& path() const noexcept { return path_; } // canonical
    const std::string& sha256() const noexcept { return sha256_; }       // 64 lowercase hex
    uint64_t bytes() const noexcept { return bytes_; }                   // never 0

    // Re-reads the file: its size and digest must still be the identity's.
    std::expected<void, ModelRuntimeError> verify() const;

    bool operator==(const ExactRuntime&) const = default;

private:
    friend std::expected<ExactRuntime, ModelRuntimeError>
    identify_runtime_library(const std::filesystem::path& path);
    ExactRuntime(std::filesystem::path path, std::string sha256, uint64_t bytes)
        : path_(std::move(path)), sha256_(std::move(sha256)), bytes_(bytes) {}

    std::filesystem::path path_;
    std::string sha256_;
    uint64_t bytes_ = 0;
};

// The explicit file, or the first candidate that is a file; else the not-found text.
std::expected<std::filesystem::path, std::string>
resolve_runtime_library(const RuntimeLocation& location);

// Pins the file's canonical path, size and SHA-256.
std::expected<ExactRuntime, ModelRuntimeError>
identify_runtime_library(const std::filesystem::path& path);

// Checks the file against the identity and binds it for the process, loading exactly the
// bytes that were checked. Later binds of the same identity succeed without loading again;
// any other file is refused.
std::expected<void, ModelRuntimeError> verify_and_bind(const ExactRuntime& runtime);

// A session builder with the engine's shared settings: no memory pattern, the CPU provider
// without its arena, `intra_threads` threads within operators (0 counts as 1), one across.
std::expected<SessionOptions, std::string> session_options(uint32_t intra_threads);

// The bound runtime's version text ("1.30.0"); none before a bind.
std::optional<std::string> bound_version();

// The lowercase SHA-256 of a file, read in 64 KiB chunks.
std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);
// The lowercase SHA-256 of bytes in memory.
std::expected<std::string, std::error_code> bytes_sha256(std::span<const uint8_t> bytes);

namespace detail {
// How many times this process loaded the library (a test seam: binds of one identity load once).
uint64_t library_loads() noexcept;

// Why the open file cannot be a loadable shared library for this machine, or none: it must
// be a 64-bit ELF shared library for this machine whose program headers, section headers,
// segments and sections all lie within the file. A library cut short (a partial copy) is
// caught here, before the loader maps it: touching a mapping beyond the end of the file
// would kill the process with SIGBUS.
std::optional<std::string> shared_library_problem(int fd);
} // namespace detail

} // namespace model_core::onnx::identity
