/*
 * Turns a library path into a loaded ONNX Runtime in stages: resolve a candidate, pin its
 * identity, verify the file again, then load it and publish the result. One open descriptor
 * carries the checked file from the digest to the loader, so swapping the file at its path in
 * between does not redirect the load. The process-wide slot is filled under a lock, while readers
 * take the published pointer without one. Failures come back as values, with a file's own read
 * errors kept apart from refusals.
 */
#include "model_core/onnx/identity.hpp"

#include "ort_api.hpp"

#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"
#include "base_core/poisonable_mutex.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace model_core::onnx {
namespace ort {
namespace {
// Null until a bind succeeds, then points into the static binding slot, which is why readers need
// no lock.
std::atomic<const Runtime*> published{nullptr};
} // namespace

// The acquire load pairs with the release store in bind_exact_runtime, so a caller that sees the
// pointer also sees the filled Runtime behind it.
const Runtime* bound_runtime() noexcept {
    return published.load(std::memory_order_acquire);
}
} // namespace ort

namespace identity {
namespace {

namespace fs = std::filesystem;

constexpr size_t DIGEST_CHUNK = 65536;
// The name asked of the loader to find out whether a runtime is already in the process, whatever
// path it came from.
constexpr const char* RUNTIME_SONAME = "libonnxruntime.so.1";

ModelRuntimeError unavailable(std::string text) {
    return ModelRuntimeError{ModelRuntimeError::Unavailable{std::move(text)}};
}

ModelRuntimeError io_error(std::error_code error) {
    return ModelRuntimeError{ModelRuntimeError::Io{error}};
}

// Must be called right after the failing system call, since a later call may overwrite errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// A file descriptor closed on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // The moved-from object is left with -1, which the destructor skips, so the descriptor is
    // closed once.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Opens without waiting (a FIFO would block the open), and only a regular file of at most
// the runtime library's size limit.
std::expected<Descriptor, std::error_code> open_for_reading(const fs::path& path) {
    // The same size limit applies here as in above_size_limit, which words the refusal for files
    // whose size is read separately.
    auto opened =
        base_core::input_file::open_input(path, base_core::input_limits::RUNTIME_LIBRARY_BYTES);
    if (!opened) {
        const base_core::input_file::InputFileError& error = opened.error();
        // A directory keeps its own error code; another non-regular file, such as a FIFO, is
        // reported as invalid_argument.
        if (error.kind == base_core::input_file::InputFileError::NotRegular &&
            error.error != std::errc::is_a_directory) {
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        }
        return std::unexpected(error.error);
    }
    // Releasing hands ownership to the returned Descriptor, so the descriptor has a single closer.
    return Descriptor(opened->fd.release());
}

// A library above the size limit is refused with the limit, before it is read.
std::optional<ModelRuntimeError> above_size_limit(const fs::path& path, uint64_t size) {
    // The limit itself is still allowed; only a larger size is refused.
    if (size <= base_core::input_limits::RUNTIME_LIBRARY_BYTES) {
        return std::nullopt;
    }
    return unavailable("exact ONNX Runtime library " + path.string() + " is " +
                       std::to_string(size) + " bytes, above the limit of " +
                       std::to_string(base_core::input_limits::megabytes(
                           base_core::input_limits::RUNTIME_LIBRARY_BYTES)) +
                       " MB");
}

// A digest in lower-case hexadecimal.
std::string hex_of(const unsigned char* digest, unsigned int length) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, then the low half: byte 171 is 10 and 11, so it becomes "ab".
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0xF];
    }
    return text;
}

// The SHA-256 of everything from the descriptor's current position to the end.
std::expected<std::string, std::error_code> digest_of(int fd) {
    // The unique_ptr frees the context on the early error returns as well as at the end.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    std::vector<unsigned char> chunk(DIGEST_CHUNK);
    for (;;) {
        // A read may return fewer bytes than the chunk holds, so just the bytes received are
        // hashed and the loop runs until a read returns 0.
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            // A signal interrupted the read before any data arrived; trying again loses nothing.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(got));
    }
    // The buffer fits the largest digest OpenSSL has; SHA-256 sets length to 32, which gives 64
    // hex characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex_of(digest, length);
}

bool is_lowercase_sha256(const std::string& digest) {
    return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Opens the identity's file and checks size and digest on that one descriptor, which then
// stays open so that exactly these bytes can be loaded.
std::expected<Descriptor, ModelRuntimeError> open_verified(const ExactRuntime& runtime) {
    std::expected<Descriptor, std::error_code> file = open_for_reading(runtime.path());
    if (!file) {
        return std::unexpected(io_error(file.error()));
    }
    struct stat status {};
    // The size comes from the open descriptor rather than the path, so it describes the same file
    // that is hashed below.
    if (::fstat(file->get(), &status) != 0) {
        return std::unexpected(io_error(last_error()));
    }
    // Checked before hashing so that an oversized file is not read through first.
    if (auto refused = above_size_limit(runtime.path(), static_cast<uint64_t>(status.st_size))) {
        return std::unexpected(*refused);
    }
    const std::expected<std::string, std::error_code> digest = digest_of(file->get());
    if (!digest) {
        return std::unexpected(io_error(digest.error()));
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    // Both must match. The message gives the expected and actual pair, so a truncated file can be
    // told from one of equal size with other content.
    if (size != runtime.bytes() || *digest != runtime.sha256()) {
        return std::unexpected(unavailable(
            "exact ONNX Runtime integrity failed at " + runtime.path().string() + ": expected " +
            std::to_string(runtime.bytes()) + " bytes/" + runtime.sha256() + ", actual " +
            std::to_string(size) + " bytes/" + *digest));
    }
    // Hashing has left the file position at the end, so later users of this descriptor must give
    // explicit offsets or open it anew.
    return std::move(*file);
}

// The binding: one slot for the process, guarded by one lock, never emptied once filled.
struct Binding {
    // Held for the whole bind, loading included, so two threads cannot both find the slot empty
    // and load twice.
    base_core::PoisonableMutex mutex;
    std::optional<ExactRuntime> bound;
    ort::Runtime runtime;
};

// Built on first use, with initialization that C++ makes thread-safe. Its address stays fixed,
// which the published pointer relies on.
Binding& binding() {
    static Binding instance;
    return instance;
}

// Counts completed loads only; failed attempts and repeated binds leave it alone. It orders no
// other data, so relaxed access is enough.
std::atomic<uint64_t> loads{0};

// A runtime status turned into its message; the status is released.
std::string take_message(const ort::Api& api, ort::Status* status) {
    // The text belongs to the status, so it is copied before the status is released.
    std::string message = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    return message;
}

// Loads the library from the verified descriptor and creates the runtime environment.
// True when this call created it; false when a runtime was already in the process.
std::expected<bool, ModelRuntimeError>
load_exact_library(const fs::path& path, const Descriptor& file, ort::Runtime& runtime) {
    const std::string path_text = path.string();
    const auto failed = [&](const std::string& reason) {
        return std::unexpected(
            unavailable("ONNX Runtime failed to load exact library " + path_text + ": " + reason));
    };
    // No exception leaves this function: anything thrown while loading becomes an unavailable
    // error like the other failures.
    try {
        // RTLD_NOLOAD loads nothing and returns a handle only if the library is already resident.
        // That handle adds a reference, which the dlclose gives back.
        if (void* existing = ::dlopen(RUNTIME_SONAME, RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(existing);
            return false;
        }
        // Exactly the checked bytes are loaded, and only when they form a whole library.
        if (const auto problem = detail::shared_library_problem(file.get())) {
            return failed(*problem);
        }
        // This path leads to the file already open as the descriptor, not to whatever now stands
        // at the original path. With descriptor 7 it is "/proc/self/fd/7". The descriptor must
        // stay open until dlopen returns.
        const std::string through_descriptor = "/proc/self/fd/" + std::to_string(file.get());
        // RTLD_NOW resolves symbols here, so a missing one fails this call rather than a later
        // one. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
        void* library = ::dlopen(through_descriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = ::dlerror();
            return failed(reason != nullptr ? reason : "the library could not be opened");
        }
        // For failures after dlopen. The reason is already a string of our own when this runs, so
        // unloading the library cannot invalidate it.
        const auto give_up = [&](const std::string& reason) {
            ::dlclose(library);
            return failed(reason);
        };
        const auto get_api_base =
            reinterpret_cast<ort::GetApiBaseFn>(::dlsym(library, "OrtGetApiBase"));
        const auto append_cpu = reinterpret_cast<ort::AppendCpuProviderFn>(
            ::dlsym(library, "OrtSessionOptionsAppendExecutionProvider_CPU"));
        if (get_api_base == nullptr || append_cpu == nullptr) {
            return give_up("the library lacks the ONNX Runtime entry points");
        }
        const ort::ApiBase* base = get_api_base();
        // GetApi returns null when the library does not support the requested version, hence the
        // check before the table is used.
        const ort::Api* api = base != nullptr ? base->GetApi(ort::API_VERSION) : nullptr;
        if (api == nullptr) {
            return give_up("the library does not offer interface version 1");
        }
        ort::Env* env = nullptr;
        // A null status means success. A non-null one carries the error and has to be released,
        // which take_message does while the library is still loaded.
        if (ort::Status* status = api->CreateEnv(ort::LOGGING_LEVEL_WARNING, "tavrin", &env)) {
            return give_up(take_message(*api, status));
        }
        ort::MemoryInfo* cpu_memory = nullptr;
        if (ort::Status* status = api->CreateCpuMemoryInfo(ort::DEVICE_ALLOCATOR,
                                                           ort::MEM_TYPE_DEFAULT, &cpu_memory)) {
            return give_up(take_message(*api, status));
        }
        // Written only after every step has succeeded, so a failed load leaves the slot's runtime
        // untouched. The library handle is not closed on this path, which keeps these pointers
        // valid.
        runtime = ort::Runtime{api, base, append_cpu, env, cpu_memory};
        loads.fetch_add(1, std::memory_order_relaxed);
        return true;
    } catch (const std::exception& error) {
        return std::unexpected(unavailable("ONNX Runtime panicked while loading exact library " +
                                           path_text + ": " + error.what()));
    } catch (...) {
        return std::unexpected(unavailable("ONNX Runtime panicked while loading exact library " +
                                           path_text + ": non-string panic payload"));
    }
}

// The caller must already have verified the descriptor against this identity; nothing here
// compares digests again.
std::expected<void, ModelRuntimeError> bind_exact_runtime(const ExactRuntime& runtime,
                                                          const Descriptor& file) {
    Binding& state = binding();
    const base_core::PoisonableMutex::Guard guard = state.mutex.lock();
    if (guard.was_poisoned()) {
        return std::unexpected(unavailable("exact ONNX Runtime ownership lock was poisoned"));
    }
    if (state.bound) {
        // Equality covers path, size and digest, so a byte-for-byte copy under another canonical
        // path is refused too.
        if (*state.bound == runtime) {
            return {};
        }
        return std::unexpected(
            unavailable("ONNX Runtime is already bound to " + state.bound->path().string() +
                        "; refusing different exact library " + runtime.path().string()));
    }
    const std::expected<bool, ModelRuntimeError> created =
        load_exact_library(runtime.path(), file, state.runtime);
    if (!created) {
        return std::unexpected(created.error());
    }
    // A runtime loaded by other code has not been checked against the identity, so it is not
    // adopted; the slot stays empty.
    if (!*created) {
        return std::unexpected(
            unavailable("ONNX Runtime was initialized outside the exact runtime boundary before " +
                        runtime.path().string()));
    }
    // Recorded only now, so a failed load leaves the slot empty and a later bind may try again.
    state.bound = runtime;
    // Must come last: once the pointer is visible, other threads use the runtime without taking
    // the lock.
    ort::published.store(&state.runtime, std::memory_order_release);
    return {};
}

} // namespace

std::string ModelRuntimeError::message() const {
    return (std::holds_alternative<Unavailable>(value) ? "model runtime unavailable: "
                                                       : "model runtime io error: ") +
           detail();
}

std::string ModelRuntimeError::detail() const {
    if (const auto* unavailable = std::get_if<Unavailable>(&value)) {
        return unavailable->text;
    }
    // Only Unavailable and Io exist, so get cannot throw here after the check above.
    return std::get<Io>(value).error.message();
}

// Runs the same check as a bind, then closes the descriptor on return. It reserves nothing: the
// file may change afterwards, which is why verify_and_bind checks for itself.
std::expected<void, ModelRuntimeError> ExactRuntime::verify() const {
    std::expected<Descriptor, ModelRuntimeError> file = open_verified(*this);
    if (!file) {
        return std::unexpected(file.error());
    }
    return {};
}

std::expected<fs::path, std::string> resolve_runtime_library(const RuntimeLocation& location) {
    // is_regular_file returns false on error, so a path that cannot be examined counts as absent
    // and its error code is not reported.
    std::error_code ignored;
    // An explicit path is final: when it is not a file, the folders are not tried.
    if (location.explicit_path) {
        if (fs::is_regular_file(*location.explicit_path, ignored)) {
            return *location.explicit_path;
        }
        return std::unexpected("explicit ONNX Runtime library is not a file: " +
                               location.explicit_path->string());
    }
    std::string searched;
    for (const fs::path& folder : location.folders) {
        // With folders a and b the order is a/linux-x64/libonnxruntime.so.1,
        // a/libonnxruntime.so.1, then the same two under b. Both names in an earlier folder win
        // over a later folder.
        for (const char* candidate : RUNTIME_CANDIDATES) {
            const fs::path path = folder / candidate;
            if (fs::is_regular_file(path, ignored)) {
                return path;
            }
            searched += (searched.empty() ? "" : ", ") + path.string();
        }
    }
    return std::unexpected("ONNX Runtime binary was not found. Searched: " +
                           (searched.empty() ? "no supported platform candidates" : searched));
}

std::expected<ExactRuntime, ModelRuntimeError> identify_runtime_library(const fs::path& path) {
    std::error_code error;
    // Resolves symlinks and relative parts, so two spellings of one file give equal identities. It
    // fails when the path does not exist.
    const fs::path canonical = fs::canonical(path, error);
    if (error) {
        return std::unexpected(unavailable("exact ONNX Runtime library " + path.string() +
                                           " cannot be resolved: " + error.message()));
    }
    if (!fs::is_regular_file(canonical, error)) {
        return std::unexpected(
            unavailable("exact ONNX Runtime library is not a file: " + canonical.string()));
    }
    const uintmax_t size = fs::file_size(canonical, error);
    if (error) {
        return std::unexpected(io_error(error));
    }
    if (auto refused = above_size_limit(canonical, size)) {
        return std::unexpected(*refused);
    }
    const std::expected<std::string, std::error_code> digest = file_sha256(canonical);
    if (!digest) {
        return std::unexpected(io_error(digest.error()));
    }
    // Upholds what ExactRuntime promises its readers: a nonzero size and a 64-character lowercase
    // digest.
    if (size == 0 || !is_lowercase_sha256(*digest)) {
        return std::unexpected(unavailable(
            "exact ONNX Runtime expectation needs nonzero bytes and lowercase SHA-256"));
    }
    return ExactRuntime(canonical, *digest, size);
}

// The descriptor lives until the bind returns. A repeated bind of the same identity still rereads
// and hashes the file before it finds the slot filled, so it fails if the file has changed.
std::expected<void, ModelRuntimeError> verify_and_bind(const ExactRuntime& runtime) {
    std::expected<Descriptor, ModelRuntimeError> file = open_verified(runtime);
    if (!file) {
        return std::unexpected(file.error());
    }
    return bind_exact_runtime(runtime, *file);
}

std::optional<std::string> bound_version() {
    const ort::Runtime* runtime = ort::bound_runtime();
    if (runtime == nullptr) {
        return std::nullopt;
    }
    return std::string(runtime->base->GetVersionString());
}

std::expected<std::string, std::error_code> file_sha256(const fs::path& path) {
    std::expected<Descriptor, std::error_code> file = open_for_reading(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    return digest_of(file->get());
}

std::expected<std::string, std::error_code> bytes_sha256(std::span<const uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // OpenSSL returns 1 on success; any other result is reported as not_enough_memory, as
    // digest_of does for a failed setup.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    return hex_of(digest, length);
}

uint64_t detail::library_loads() noexcept {
    return loads.load(std::memory_order_relaxed);
}

} // namespace identity
} // namespace model_core::onnx
