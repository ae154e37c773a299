#pragma once

#include "synth_core/engine/engine/preparation.hpp"

#include <cstdint>
#include <string>
#include <variant>

// Why a scene could not be prepared, encoded or built: an engine-preparation refusal (values
// 0 to 25, shown with its own text) or one of the scene's own failures.
namespace synth_core::scene {

struct SceneError {
    enum class Code : uint8_t {
        SampleRate = 26,          // "scene sample rate must be 8..=384kHz"
        Limit = 27,               // "scene exceeds its bounded document/assets/notes limit"
        Noncanonical = 28,        // "invalid or noncanonical scene file"
        Contract = 29,            // "unsupported scene schema or engine/work-model contract"
        NeedsResolver = 30,       // "streamed scene asset requires an explicit resolver"
        AssetChanged = 31,        // "external scene asset content differs from its saved reference"
        NeedsPianoStreaming = 32, // "scene source requires piano-streaming support"
        InvalidDescription = 33,  // "invalid scene description: {text}"
        Io = 35,                  // the operating system's text
    };
    struct Own {
        Code code = Code::Noncanonical;
        std::string text; // codes 33 and 35
        bool operator==(const Own&) const = default;
    };

    std::variant<engine::EnginePreparationError, Own> cause;

    static SceneError of(Code code, std::string text = {}) { return {Own{code, std::move(text)}}; }

    // The engine-preparation error's tag, or the code.
    uint32_t value() const noexcept;
    std::string message() const;
    bool operator==(const SceneError&) const = default;
};

} // namespace synth_core::scene
