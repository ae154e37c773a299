#pragma once

#include "synth_core/engine/scene/assets.hpp"
#include "synth_core/modular/patch/patch_document.hpp"

#include <cstdint>
#include <string>

// Small pieces the scene tests and the scene probe share.
namespace scene_test {

// A saw oscillator (node 1) into the output (node 2) under `schema`.
inline synth_core::modular::patch::PatchDocument patch_document(uint32_t schema) {
    namespace patch = synth_core::modular::patch;
    patch::PatchDocument d;
    d.schema_version = schema;
    patch::PatchNode osc;
    osc.id = patch::NodeId{1};
    osc.kind = patch::NodeKind::oscillator(patch::Waveform::Saw);
    patch::PatchNode out;
    out.id = patch::NodeId{2};
    out.kind = patch::NodeKind::output();
    d.nodes = {osc, out};
    d.output = patch::NodeId{2};
    d.cables.push_back({{patch::NodeId{1}, 0}, {patch::NodeId{2}, 0}, {}, {}});
    return d;
}

// Lower-case hexadecimal.
inline std::string hex(const synth_core::scene::Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t byte : digest) {
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 15];
    }
    return out;
}

} // namespace scene_test
