/*
 * Applies control changes to a voice that already exists: single parameter targets, whole
 * modulation mappings and readings of one output. A parameter goes to the smoother of the node's
 * own precision and may also reconfigure an envelope node. For a mapping, targets_differ compares
 * the overlays with the program rows, and install_mapping swaps prepared overlays and the program
 * into the voice. The swaps leave the previous overlays and program in the mapping element.
 */
#include "synth_core/modular/runtime/control_targets.hpp"

#include "synth_core/modular/nodes/modulation/overlay.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>
#include <variant>

namespace synth_core::modular::runtime {

namespace {

using nodes::SmootherPrecision;

constexpr std::size_t ENVELOPE_SETTINGS = 4; // attack, decay, sustain, release

// An envelope node takes its first four targets when they differ from the applied ones.
void follow_envelope_targets(nodes::NodeStorage& storage) noexcept {
    auto* node = std::get_if<nodes::EnvelopeNode>(&storage.state.payload);
    if (node == nullptr || storage.controls.smoother_count() < ENVELOPE_SETTINGS) {
        return;
    }
    std::array<float, ENVELOPE_SETTINGS> targets{};
    std::array<uint32_t, ENVELOPE_SETTINGS> bits{};
    for (std::size_t i = 0; i < ENVELOPE_SETTINGS; ++i) {
        targets[i] = storage.controls.target_binary32(i);
        bits[i] = std::bit_cast<uint32_t>(targets[i]);
    }
    // Comparing bit patterns lets a NaN match itself, so an unchanged set never reconfigures the
    // envelope again; 0.0 and -0.0 do count as different.
    if (bits == node->applied_bits) {
        return;
    }
    node->envelope.reconfigure({targets[0], targets[1], targets[2], targets[3]});
    node->applied_bits = bits;
}

// An overlay that does not fit a row: missing where the row has routes, present where it has
// none, or of another shape.
bool overlay_differs(const nodes::EffectiveOverlay* overlay,
                     const storage::ProgramNode& row) noexcept {
    const nodes::ModulationPlan& plan = row.compiled.modulation;
    if (overlay == nullptr) {
        return plan.has_targets();
    }
    // With an overlay present, the row must have routes and the shapes must agree; a missing
    // overlay fits only a row without routes.
    return !plan.has_targets() || !overlay->same_shape(plan);
}

} // namespace

void apply_effective_parameter(ModularVoice& voice, std::size_t node, std::size_t slot,
                               const patch::ParameterValue& value) noexcept {
    base_core::check(node < voice.nodes.size(), "control target beyond the voice's nodes");
    nodes::NodeStorage& storage = voice.nodes[node];
    nodes::SmootherStorage& controls = storage.controls;
    base_core::check(slot < controls.smoother_count(), "control target beyond the node's slots");
    // In each precision a value that is not finite is dropped and the earlier target stays, though
    // the slot is still activated below. Binary32 controls insist on a float, while the other two
    // widen whatever the value holds.
    switch (controls.precision) {
    case SmootherPrecision::Binary32: {
        const float* narrow = std::get_if<float>(&value.value);
        base_core::check(narrow != nullptr, "binary32 controls take binary32 values");
        if (std::isfinite(*narrow)) {
            controls.binary32[slot].target = *narrow;
        }
        break;
    }
    case SmootherPrecision::Binary64: {
        const double wide = value.as_binary64();
        if (std::isfinite(wide)) {
            controls.binary64[slot].target = wide;
        }
        break;
    }
    case SmootherPrecision::Wide: {
        const double wide = value.as_binary64();
        // The limit itself is still accepted; a larger magnitude leaves the earlier target in
        // place.
        if (std::isfinite(wide) && std::abs(wide) <= nodes::WIDE_VALUE_LIMIT) {
            controls.wide[slot].target = wide;
        }
        break;
    }
    }
    controls.activate(slot);
    // Only slots 0 to 3 can change an envelope's settings, so a change to a later slot skips the
    // comparison.
    if (slot < ENVELOPE_SETTINGS) {
        follow_envelope_targets(storage);
    }
}

void install_mapping(ModularVoice& voice, VoiceMappingElement& element,
                     std::span<const uint64_t> targets) noexcept {
    const storage::ModularProgram& current = *voice.program;
    const std::size_t count = std::min(element.overlays.size(), targets.size());
    for (std::size_t i = 0; i < count; ++i) {
        const uint64_t n = targets[i];
        base_core::check(n < voice.nodes.size() && n < current.nodes.size(),
                         "mapping target beyond the voice's nodes");
        nodes::NodeStorage& storage = voice.nodes[n];
        // The outgoing overlay has to hand back the base values while its own plan is still at
        // hand. After the swap the node holds another overlay, which was not the one applied to
        // these values.
        if (storage.overlay) {
            const nodes::ModulationPlan& plan = current.nodes[n].compiled.modulation;
            nodes::SmootherStorage& controls = storage.controls;
            if (controls.has_binary64_values) {
                storage.overlay->restore_bases_binary64(controls.values64, plan);
                // The binary64 list is the one restored, so the binary32 copy is narrowed from it
                // again; the shorter length bounds the copy.
                const std::size_t shorter =
                    std::min(controls.values64.size(), controls.values.size());
                for (std::size_t k = 0; k < shorter; ++k) {
                    controls.values[k] = static_cast<float>(controls.values64[k]);
                }
            } else {
                storage.overlay->restore_bases_binary32(controls.values, plan);
            }
        }
        std::swap(storage.overlay, element.overlays[i]);
    }
    // The program changes last, because the loop above needs the plans of the outgoing one.
    // Afterwards the element holds the outgoing program, just as it holds the outgoing overlays.
    voice.program.swap(element.program);
    voice.sounded = false;
}

bool targets_differ(const ModularVoice& voice, const storage::ModularProgram& current,
                    const storage::ModularProgram& next, std::span<const uint64_t> targets,
                    std::span<const std::unique_ptr<nodes::EffectiveOverlay>> prepared,
                    TargetCursor& cursor) noexcept {
    while (cursor.position < targets.size()) {
        // The cursor moves on before the target is tested, so a further call with the same cursor
        // resumes after the target that returned true.
        const std::size_t i = cursor.position++;
        const uint64_t t = targets[i];
        // An index beyond any of the three node lists counts as a difference and is not used for a
        // lookup.
        if (t >= voice.nodes.size() || t >= current.nodes.size() || t >= next.nodes.size()) {
            return true;
        }
        // A target without a prepared entry is treated as having no overlay, which fits only if
        // the next program's row has no routes.
        const nodes::EffectiveOverlay* replacement =
            i < prepared.size() ? prepared[i].get() : nullptr;
        if (overlay_differs(voice.nodes[t].overlay.get(), current.nodes[t]) ||
            overlay_differs(replacement, next.nodes[t])) {
            return true;
        }
    }
    return false;
}

OutputProbe probe_output(const ModularVoice& voice, std::size_t node, std::size_t output) noexcept {
    const storage::ModularProgram& program = *voice.program;
    base_core::check(node < program.nodes.size() && node < voice.nodes.size(),
                     "probed node beyond the voice's nodes");
    // Outputs of all nodes share one flat signal list: with an offset of 10, output 2 is signal
    // 12.
    const std::size_t index = program.nodes[node].compiled.output_offset + output;
    OutputProbe probe;
    const auto* clock = std::get_if<nodes::MusicalClockNode>(&voice.nodes[node].state.payload);
    if (clock != nullptr && !clock->quadrature && (output == 2 || output == 3)) {
        // The clock's render leaves these two alone; a turn of its present phase.
        const double angle = 2.0 * std::numbers::pi * clock->phase;
        probe.value = static_cast<float>(output == 2 ? std::sin(angle) : std::cos(angle));
        return probe;
    }
    // A voice with a wide carrier is read from the carrier's signal list, and the probe is marked
    // Wide so that the reader knows which kind of value it got.
    if (voice.wide_carrier) {
        base_core::check(index < voice.wide_carrier->signals.size(), "probed output signal");
        probe.value = voice.wide_carrier->signals[index];
        probe.precise = SignalVector::Wide;
    } else {
        base_core::check(index < voice.signals.size(), "probed output signal");
        probe.value = voice.signals[index];
    }
    return probe;
}

} // namespace synth_core::modular::runtime
