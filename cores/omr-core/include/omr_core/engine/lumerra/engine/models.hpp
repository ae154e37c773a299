#pragma once

#include "omr_core/engine/lumerra/context/context_model.hpp"
#include "omr_core/engine/lumerra/detect/symbol_detection.hpp"
#include "omr_core/engine/lumerra/engine/model_files.hpp"
#include "omr_core/engine/lumerra/metadata/metadata.hpp"
#include "omr_core/engine/lumerra/records.hpp"

#include "base_core/poisonable_mutex.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace model_core::onnx::identity {
class ExactRuntime;
}

// Loading the recognition models for one read: the four files read and checked, the metadata
// parsed, the runtime bound and the sessions made.
namespace omr_core::lumerra::engine {

// A value held under its lock; the lock is released when the lease ends.
template <typename T> class Lease {
public:
    Lease(std::unique_ptr<base_core::PoisonableMutex::Guard> guard, T& value)
        : guard_(std::move(guard)), value_(&value) {}

    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

private:
    std::unique_ptr<base_core::PoisonableMutex::Guard> guard_;
    T* value_;
};

// The loaded models of one read: the context model behind its lock, the metadata (read-only,
// outside the locks) and the detector's sessions behind a second lock. Everything stays in
// place for the models' life, so detections may view the metadata's class names. A page
// takes the detector lock first and the context lock inside it.
class LumerraModels {
public:
    LumerraModels(context::ContextModel context, metadata::Metadata metadata,
                  detect::DetectorSessions detector);
    LumerraModels(LumerraModels&&) noexcept;
    LumerraModels& operator=(LumerraModels&&) noexcept;
    ~LumerraModels();

    const metadata::Metadata& metadata() const noexcept;

    // The sessions under their lock; a lock whose earlier holder was left by an exception is
    // Failed "poisoned lock: another task failed inside".
    std::expected<Lease<detect::DetectorSessions>, LumerraError> lock_detector();
    std::expected<Lease<context::ContextModel>, LumerraError> lock_context();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The detector's files, read and checked: the metadata (parsed), the trunk's and the
// verifier's bytes.
struct DetectorFiles {
    std::vector<uint8_t> trunk;
    std::vector<uint8_t> verifier;
    metadata::Metadata metadata;
};

// Reads the metadata (and parses it: the reader's text on failure; an attribute vocabulary
// shorter than its size is refused), then the trunk, then the verifier. The first failure ends it.
std::expected<DetectorFiles, LumerraError> load_detector_files(const std::filesystem::path& folder,
                                                               const ModelPins& pins);

// The trunk's and the verifier's sessions (two threads within operators each), made from the
// files' bytes; the runtime's text on failure.
std::expected<detect::DetectorSessions, LumerraError>
detector_sessions(std::span<const uint8_t> trunk, std::span<const uint8_t> verifier);

// With the context model's bytes already read: the detector's files, the runtime bound, the
// detector's sessions, then the context model.
std::expected<LumerraModels, LumerraError>
build_models(const model_core::onnx::identity::ExactRuntime& runtime,
             const std::filesystem::path& folder, std::span<const uint8_t> context_bytes,
             const ModelPins& pins);

// The models of one read, from the four files in `folder`, read in the order context model,
// metadata, trunk, verifier, each checked against its pin. Every failure is Failed with a text.
std::expected<LumerraModels, LumerraError>
load_models(const model_core::onnx::identity::ExactRuntime& runtime,
            const std::filesystem::path& folder, const ModelPins& pins = built_in_pins());

} // namespace omr_core::lumerra::engine
