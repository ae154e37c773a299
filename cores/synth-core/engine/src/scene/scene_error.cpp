/*
 * Reports a scene failure as a number and as text. The cause is a variant holding either an engine
 * preparation error or the scene's own code with its text. Both methods test for the preparation
 * error first and pass its answer through, and otherwise read the scene's own record.
 */
#include "synth_core/engine/scene/scene_error.hpp"

namespace synth_core::scene {

uint32_t SceneError::value() const noexcept {
    if (const auto* preparation = std::get_if<engine::EnginePreparationError>(&cause)) {
        return preparation->tag();
    }
    // Needs the cause to hold Own here: a failed std::get throws, which inside this noexcept
    // method ends the program.
    return static_cast<uint32_t>(std::get<Own>(cause).code);
}

std::string SceneError::message() const {
    if (const auto* preparation = std::get_if<engine::EnginePreparationError>(&cause)) {
        return preparation->message();
    }
    const Own& own = std::get<Own>(cause);
    switch (own.code) {
    case Code::SampleRate:
        return "scene sample rate must be 8..=384kHz";
    case Code::Limit:
        return "scene exceeds its bounded document/assets/notes limit";
    case Code::Noncanonical:
        return "invalid or noncanonical scene file";
    case Code::Contract:
        return "unsupported scene schema or engine/work-model contract";
    case Code::NeedsResolver:
        return "streamed scene asset requires an explicit resolver";
    case Code::AssetChanged:
        return "external scene asset content differs from its saved reference";
    case Code::NeedsPianoStreaming:
        return "scene source requires piano-streaming support";
    case Code::InvalidDescription:
        return "invalid scene description: " + own.text;
    case Code::Io:
        return own.text;
    }
    // Reached only by a code value outside the cases above, which gives an empty message.
    return {};
}

} // namespace synth_core::scene
