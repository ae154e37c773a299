#include "synth_core/modular/patch/patch_node.hpp"

namespace synth_core::modular::patch {
namespace {

bool is_partial_envelope_key(ParameterId key) noexcept {
    const auto tag = static_cast<uint8_t>(key.tag);
    return tag >= static_cast<uint8_t>(ParameterTag::PartialEnvelopeAmount) &&
           tag <= static_cast<uint8_t>(ParameterTag::PartialEnvelopeRetrigger);
}

template <typename Pairs> bool holds_partial_envelope_key(const Pairs& pairs) noexcept {
    for (const auto& [key, value] : pairs) {
        if (is_partial_envelope_key(key)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool uses_contour_features(std::span<const PatchNode> nodes) noexcept {
    for (const PatchNode& node : nodes) {
        if (node.kind.tag() == NodeKindTag::ContourEnvelope ||
            std::visit([](const auto& pairs) { return holds_partial_envelope_key(pairs); },
                       node.parameters)) {
            return true;
        }
    }
    return false;
}

} // namespace synth_core::modular::patch
