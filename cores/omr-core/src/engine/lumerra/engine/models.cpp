/*
 * Loads the pinned model files from a folder, builds the detector's sessions and the context model
 * from them, and keeps the result in one movable object. load_models reads the context file and
 * hands its bytes to build_models, which reads the detector's files, binds the runtime, makes the
 * sessions and prepares the context model last. A failure at any step ends the load, so no partly
 * loaded LumerraModels is returned. Afterwards the detector and the context model are lent out as
 * a Lease, each under its own mutex, while the metadata is const and read without a lock.
 */
#include "omr_core/engine/lumerra/engine/models.hpp"

#include "omr_core/engine/lumerra/inference.hpp"

#include "model_core/onnx/identity.hpp"

#include <string_view>

namespace omr_core::lumerra::engine {
namespace {

constexpr uint32_t SESSION_THREADS = 2;

template <typename T>
std::expected<Lease<T>, LumerraError> lease(base_core::PoisonableMutex& mutex, T& value) {
    auto guard = std::make_unique<base_core::PoisonableMutex::Guard>(mutex);
    // A task that failed while holding the lock may have left the value half changed, so it is not
    // lent out again.
    if (guard->was_poisoned()) {
        return std::unexpected(LumerraError::failed("poisoned lock: another task failed inside"));
    }
    // The guard sits behind a unique_ptr, so this moves a pointer and the mutex stays locked.
    return Lease<T>(std::move(guard), value);
}

} // namespace

// Held through a pointer so that moving LumerraModels leaves the mutexes and the models at the
// same address.
struct LumerraModels::Parts {
    base_core::PoisonableMutex context_lock;
    context::ContextModel context;
    const metadata::Metadata metadata;
    base_core::PoisonableMutex detector_lock;
    detect::DetectorSessions detector;

    Parts(context::ContextModel context_model, metadata::Metadata parsed,
          detect::DetectorSessions sessions)
        : context(std::move(context_model)), metadata(std::move(parsed)),
          detector(std::move(sessions)) {}
};

LumerraModels::LumerraModels(context::ContextModel context, metadata::Metadata metadata,
                             detect::DetectorSessions detector)
    : parts_(
          std::make_unique<Parts>(std::move(context), std::move(metadata), std::move(detector))) {}
// Defaulted here, where Parts is complete, as the unique_ptr needs to destroy it.
LumerraModels::LumerraModels(LumerraModels&&) noexcept = default;
LumerraModels& LumerraModels::operator=(LumerraModels&&) noexcept = default;
LumerraModels::~LumerraModels() = default;

// A moved-from object has a null parts_, so neither this nor the lock methods may be called on it.
const metadata::Metadata& LumerraModels::metadata() const noexcept {
    return parts_->metadata;
}

std::expected<Lease<detect::DetectorSessions>, LumerraError> LumerraModels::lock_detector() {
    return lease(parts_->detector_lock, parts_->detector);
}

// read_page takes this lock while it holds the detector's lease. Code holding this lease must not
// ask for the detector's, or two threads could wait on each other.
std::expected<Lease<context::ContextModel>, LumerraError> LumerraModels::lock_context() {
    return lease(parts_->context_lock, parts_->context);
}

std::expected<DetectorFiles, LumerraError> load_detector_files(const std::filesystem::path& folder,
                                                               const ModelPins& pins) {
    DetectorFiles files;
    {
        const auto bytes = read_model_file(folder, pins.metadata);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        auto parsed = metadata::Metadata::from_json(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!parsed) {
            return std::unexpected(LumerraError::failed(parsed.error().message()));
        }
        files.metadata = std::move(*parsed);
    }
    // Only the failure matters here; the length itself is dropped. Checking now rejects unusable
    // metadata before the trunk and verifier are read.
    if (auto checked = detect::attribute_row_length(files.metadata); !checked) {
        return std::unexpected(LumerraError::failed(std::move(checked.error())));
    }
    auto trunk = read_model_file(folder, pins.trunk);
    if (!trunk) {
        return std::unexpected(std::move(trunk.error()));
    }
    files.trunk = std::move(*trunk);
    auto verifier = read_model_file(folder, pins.verifier);
    if (!verifier) {
        return std::unexpected(std::move(verifier.error()));
    }
    files.verifier = std::move(*verifier);
    return files;
}

std::expected<detect::DetectorSessions, LumerraError>
detector_sessions(std::span<const uint8_t> trunk, std::span<const uint8_t> verifier) {
    auto trunk_session = session_from_bytes(trunk, SESSION_THREADS);
    if (!trunk_session) {
        return std::unexpected(LumerraError::failed(std::move(trunk_session.error())));
    }
    auto verifier_session = session_from_bytes(verifier, SESSION_THREADS);
    if (!verifier_session) {
        return std::unexpected(LumerraError::failed(std::move(verifier_session.error())));
    }
    return detect::DetectorSessions(std::move(*trunk_session), std::move(*verifier_session));
}

// The caller must have matched context_bytes to pins.context, as load_models does; here pins
// serves the detector's files.
std::expected<LumerraModels, LumerraError>
build_models(const model_core::onnx::identity::ExactRuntime& runtime,
             const std::filesystem::path& folder, std::span<const uint8_t> context_bytes,
             const ModelPins& pins) {
    auto files = load_detector_files(folder, pins);
    if (!files) {
        return std::unexpected(std::move(files.error()));
    }
    // Runs after the detector's files have passed their checks and before the first session is
    // made.
    if (auto bound = model_core::onnx::identity::verify_and_bind(runtime); !bound) {
        return std::unexpected(LumerraError::failed(bound.error().message()));
    }
    auto sessions = detector_sessions(files->trunk, files->verifier);
    // The sessions no longer need the files' bytes.
    files->trunk = {};
    files->verifier = {};
    if (!sessions) {
        return std::unexpected(std::move(sessions.error()));
    }
    // Needs the metadata still in place, so it comes before the move into LumerraModels below.
    auto context = context::ContextModel::prepare(context_bytes, files->metadata);
    if (!context) {
        return std::unexpected(std::move(context.error()));
    }
    return LumerraModels(std::move(*context), std::move(files->metadata), std::move(*sessions));
}

std::expected<LumerraModels, LumerraError>
load_models(const model_core::onnx::identity::ExactRuntime& runtime,
            const std::filesystem::path& folder, const ModelPins& pins) {
    const auto context_bytes = read_model_file(folder, pins.context);
    if (!context_bytes) {
        return std::unexpected(context_bytes.error());
    }
    return build_models(runtime, folder, *context_bytes, pins);
}

} // namespace omr_core::lumerra::engine
