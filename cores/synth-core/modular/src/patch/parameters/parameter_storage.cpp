/*
 * Finds where an addressed parameter lives in a program, copies authored parameter columns for a
 * planned layout, and builds segment tables with their values forced into range. The 32-bit and
 * 64-bit readers share the same limits and slot layout.
 */
#include "synth_core/modular/patch/parameters/parameter_storage.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::modular::patch {

namespace {

template <class T> T sanitised(T value, T fallback, T limit_low, T limit_high) noexcept {
    // NaN and infinities take the fallback, since std::clamp would let NaN through. A time of
    // 70000 becomes 60000, but an infinite one becomes 100.
    return std::isfinite(value) ? std::clamp(value, limit_low, limit_high) : fallback;
}

template <class T> T segment_time(T v) noexcept {
    // T is given explicitly because the integer literals would otherwise conflict with the type
    // deduced from v.
    return sanitised<T>(v, 100, 0, 60000);
}
template <class T> T segment_value(T v) noexcept {
    return sanitised<T>(v, 0, -1000000, 1000000);
}
template <class T> T segment_curve(T v) noexcept {
    return sanitised<T>(v, 0, -8, 8);
}

} // namespace

ParameterValue ParameterValue::phase_slot(std::span<const ParameterValue> column) noexcept {
    base_core::check(column.size() >= 6, "a start phase needs six parameter values");
    return column[5];
}

ParameterLocation ParameterKey::locate(const storage::ModularProgram& program,
                                       uint64_t address) noexcept {
    const auto key = unpack(address);
    if (!key) {
        return {};
    }
    const auto& nodes = program.nodes;
    // The binary search needs the nodes sorted by ascending id.
    const auto node =
        std::lower_bound(nodes.begin(), nodes.end(), key->node.value,
                         [](const storage::ProgramNode& n, uint32_t id) { return n.id < id; });
    // A missing id lands on the next larger one: among ids 2, 5 and 9, a search for 6 stops at 9.
    if (node == nodes.end() || node->id != key->node.value) {
        return {};
    }
    const auto slot = nodes::parameter_index(node->compiled.kind, key->parameter);
    if (!slot) {
        return {};
    }
    return {true, static_cast<uint64_t>(node - nodes.begin()), *slot};
}

ParameterStorage ParameterStorage::clone_for_layout(const PlannedParameterLayout& layout,
                                                    const ParameterStorage& authored) {
    const auto domain =
        layout.binary64 ? ParameterPrecision::Binary64 : ParameterPrecision::Binary32;
    // Entries are copied without conversion, so a differing precision can't be accepted here.
    base_core::check(authored.domain == domain,
                     "authored parameter domain must match planned layout");
    base_core::check(authored.entries.size() == layout.count,
                     "authored parameter layout must match its source");
    ParameterStorage copy;
    copy.domain = domain;
    copy.entries.reserve(layout.count);
    for (const ParameterValue& entry : authored.entries) {
        copy.entries.push_back(entry);
    }
    return copy;
}

SegmentEntry32 SegmentTable::sanitise(const SegmentEntry32& raw) noexcept {
    return {segment_time(raw.time), segment_value(raw.value), segment_curve(raw.curve)};
}

SegmentValues SegmentTable::sanitise(const SegmentValues& raw) noexcept {
    return {segment_time(raw.time), segment_value(raw.value), segment_curve(raw.curve)};
}

std::vector<SegmentEntry32> SegmentTable::read_binary32(std::size_t segments,
                                                        std::span<const float> values) {
    // One test covers the whole loop: 3 segments need 19 values, and the last read is slot 18.
    // Even zero segments need the 10 leading values.
    base_core::check(values.size() >= 10 + 3 * segments,
                     "function generator segment slot beyond its values");
    std::vector<SegmentEntry32> table;
    table.reserve(segments);
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t first = 10 + 3 * i;
        table.push_back(
            sanitise(SegmentEntry32{values[first], values[first + 1], values[first + 2]}));
    }
    return table;
}

std::vector<SegmentValues> SegmentTable::read_binary64(std::size_t segments,
                                                       std::span<const ParameterValue> values) {
    std::vector<SegmentValues> table;
    table.reserve(segments);
    for (std::size_t i = 0; i < segments; ++i) {
        // ParameterValue::segment checks the bounds for each segment, so zero segments accept an
        // empty column.
        table.push_back(sanitise(ParameterValue::segment(values, i)));
    }
    return table;
}

} // namespace synth_core::modular::patch
