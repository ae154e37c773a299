/*
 * Packs a node id and a parameter id into one 64-bit address and back, reads function generator
 * segments out of a parameter column, and writes identifiers as debug text.
 */
#include "synth_core/modular/patch/parameter_key.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::patch {
namespace {

std::string identifier_text(const char* type, uint32_t value) {
    return std::string(type) + '(' + std::to_string(value) + ')';
}

} // namespace

std::string NodeId::debug_text() const {
    return identifier_text("NodeId", value);
}
std::string SampleId::debug_text() const {
    return identifier_text("SampleId", value);
}
std::string WavetableId::debug_text() const {
    return identifier_text("WavetableId", value);
}
std::string SpectrumId::debug_text() const {
    return identifier_text("SpectrumId", value);
}

// Bits 0 to 31 hold the node, 32 to 39 the tag and 40 to 47 the index. Node 5, tag 171 and index 3
// give 0x000003AB00000005.
uint64_t ParameterKey::pack() const noexcept {
    return static_cast<uint64_t>(node.value) |
           (static_cast<uint64_t>(static_cast<uint8_t>(parameter.tag)) << 32) |
           (static_cast<uint64_t>(parameter.index) << 40);
}

SegmentValues ParameterValue::segment(std::span<const ParameterValue> storage,
                                      std::size_t index) noexcept {
    const std::size_t first = 10 + 3 * index;
    // The first test stops a huge index whose 3 * index wraps to a small number. Segment 2 uses
    // slots 16 to 18, so it needs 19 values.
    base_core::check(index < storage.size() && first + 2 < storage.size(),
                     "function generator segment slot beyond its values");
    return {storage[first].as_binary64(), storage[first + 1].as_binary64(),
            storage[first + 2].as_binary64()};
}

// Rejects unknown tags and set bits above 47, but doesn't test the index against its family's
// bound.
std::optional<ParameterKey> ParameterKey::unpack(uint64_t address) noexcept {
    const auto tag = static_cast<uint8_t>(address >> 32);
    if (tag >= PARAMETER_TAG_COUNT || (address >> 48) != 0) {
        return std::nullopt;
    }
    return ParameterKey{
        NodeId{static_cast<uint32_t>(address)},
        ParameterId{static_cast<ParameterTag>(tag), static_cast<uint8_t>(address >> 40)}};
}

std::string ParameterKey::debug_text() const {
    return "ParameterKey { node: " + node.debug_text() + ", parameter: " + parameter.debug_text() +
           " }";
}

} // namespace synth_core::modular::patch
