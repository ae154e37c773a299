/*
 * Starts notes on a voice and returns a voice to rest. start_note first finds out whether the
 * voice still sounds: a silent voice has its smoothers snapped to their targets, while a sounding
 * one lets them go on. Pitch, velocity and gate are then set and each node gets its own note start
 * from restored base values. reset snaps and clears regardless of what is sounding, including the
 * histories, the glides and the graph return.
 */
#include "synth_core/modular/runtime/modular_voice.hpp"

#include "synth_core/modular/storage/program.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::modular::runtime {

namespace {

using nodes::CompiledNodeKind;
using nodes::NodeStorage;

// The modulation bases put back over the node's parameter values before its note-start
// treatment.
void restore_modulation_bases(NodeStorage& node, const nodes::ModulationPlan& plan) noexcept {
    if (!node.overlay) {
        return;
    }
    nodes::SmootherStorage& controls = node.controls;
    if (controls.has_binary64_values) {
        node.overlay->restore_bases_binary64(controls.values64, plan);
        // The binary32 values are narrowed from the restored binary64 ones, so a node sees the
        // same bases in both lists.
        const std::size_t n = std::min(controls.values.size(), controls.values64.size());
        for (std::size_t i = 0; i < n; ++i) {
            controls.values[i] = static_cast<float>(controls.values64[i]);
        }
    } else {
        node.overlay->restore_bases_binary32(controls.values, plan);
    }
}

std::span<const double> binary64_values(const NodeStorage& node) noexcept {
    if (!node.controls.has_binary64_values) {
        return {};
    }
    return node.controls.values64;
}

// The unison's oscillators restart from its smoothers' targets (slot 6 on, or `always`).
void restart_unison(NodeStorage& node, bool always) noexcept {
    auto* unison = std::get_if<std::unique_ptr<nodes::UnisonNode>>(&node.state.payload);
    if (unison == nullptr || *unison == nullptr) {
        return;
    }
    // The negated comparison also returns for a NaN target. A value of 0.5 already counts as on.
    if (!always && !(node.controls.target_binary32(6) >= 0.5f)) {
        return;
    }
    node.controls.unison_restart_phases((*unison)->voices, (*unison)->count);
}

void snap(FrameSmoother& smoother, float desired) noexcept {
    // A value that is not finite leaves the smoother as it was.
    if (std::isfinite(desired)) {
        smoother.current = desired;
        smoother.target = desired;
    }
}

// The tuning offset smoother rests on the desired offset, and whether the offset applies.
void snap_pitch_offset(ModularVoice& voice) noexcept {
    if (std::isfinite(voice.pitch_offset)) {
        voice.pitch_offset_smoother.current = voice.pitch_offset;
        voice.pitch_offset_smoother.target = voice.pitch_offset;
    }
    // The comparisons are negated so that a NaN offset counts as active. The smoother's current
    // value is tested as well, because it can still be away from zero when the offset could not be
    // taken.
    voice.pitch_offset_active = !(voice.pitch_offset == 0.0) ||
                                !(voice.pitch_offset_smoother.current == 0.0) ||
                                voice.program->pitch_mode == storage::PitchMode::KeyTable;
}

} // namespace

void ModularVoice::start_note(uint8_t key, float bend_cents, float velocity_in,
                              const std::optional<std::array<float, 4>>& snapshot) noexcept {
    const storage::ModularProgram& compiled = *program;
    // Keys above 127 are treated as 127, which keeps the table lookup within the MIDI key range.
    const uint8_t k = std::min<uint8_t>(key, 127);
    const double frequency = compiled.key_frequencies[k];
    // A key the program does not map (a mono return to a held key after a new key table)
    // leaves the voice as it is.
    if (!(frequency > 0.0)) {
        return;
    }

    sounded = false;
    ++note_serial;
    // Once the counter wraps round to zero the flag turns false, and later notes cannot make it
    // true again because it is combined with its old value.
    note_serial_valid = note_serial_valid && note_serial != 0;
    // This has to be read before gate_on below, which starts the envelope and would make a silent
    // voice look busy. A tail in the graph return counts as sounding even when the envelope is
    // idle.
    const bool still_sounding = envelope.stage() != envelope::AdsrStage::Idle ||
                                (graph_return != nullptr && graph_return->has_tail());
    performance.start_note(still_sounding, snapshot);
    if (!still_sounding) {
        snap_pitch_offset(*this);
        for (NodeStorage& node : nodes) {
            node.controls.snap_to_targets();
        }
        snap(level, level_setting);
        snap(velocity_sensitivity, velocity_sensitivity_setting);
    }

    const float cents =
        std::isfinite(bend_cents) ? std::clamp(bend_cents, -9600.0f, 9600.0f) : 0.0f;
    // Key 60 with a bend of 50 cents gives a pitch of 60.5 and a bend of 0.5, while key_frequency
    // stays that of the unbent key.
    pitch = static_cast<float>(k) + cents / 100.0f;
    bend = static_cast<double>(cents) / 100.0;
    key_frequency = frequency;
    velocity = std::isfinite(velocity_in) ? std::clamp(velocity_in, 0.0f, 1.0f) : 0.0f;
    gate = true;
    fading = false;
    fade_gain = 1.0f;
    envelope.gate_on();

    const std::size_t count = std::min(nodes.size(), compiled.nodes.size());
    for (std::size_t i = 0; i < count; ++i) {
        NodeStorage& node = nodes[i];
        // The bases go back first because the node's start_note reads these values; otherwise it
        // would begin from modulated ones.
        restore_modulation_bases(node, compiled.nodes[i].compiled.modulation);
        node.state.start_note(compiled.nodes[i].compiled, node.controls.values,
                              binary64_values(node));
        restart_unison(node, false);
    }
}

void ModularVoice::reset() noexcept {
    sounded = false;
    for (NodeStorage& node : nodes) {
        // The controls are snapped first, so the node resets with settled values. The unison then
        // restarts whatever its slot 6 says.
        node.controls.snap_to_targets();
        node.state.reset(node.controls.values, binary64_values(node));
        restart_unison(node, true);
    }

    std::fill(signals.begin(), signals.end(), 0.0f);
    if (history) {
        std::fill(history->values.begin(), history->values.end(), 0.0f);
        // Clearing the values keeps the ring's size, and the position returns to the beginning
        // with them.
        history->position = 0;
    }
    if (wide_carrier != nullptr) {
        WideCarrier& carrier = *wide_carrier;
        std::fill(carrier.signals.begin(), carrier.signals.end(), 0.0);
        std::fill(carrier.binary32_inputs.begin(), carrier.binary32_inputs.end(), 0.0f);
        std::fill(carrier.binary32_outputs.begin(), carrier.binary32_outputs.end(), 0.0f);
        if (carrier.history) {
            std::fill(carrier.history->values.begin(), carrier.history->values.end(), 0.0);
            carrier.history->position = 0;
        }
        WidePitch& delivery = carrier.pitch;
        // The frequency and pitch agree with each other: 440 Hz is MIDI key 69.
        delivery.frequency_hz = 440.0;
        delivery.bend = 0.0;
        delivery.pitch = 69.0;
        delivery.cache = WideFrequencyCache{};
        if (delivery.glide != nullptr) {
            WideGlide& wide = *delivery.glide;
            wide.base = 440.0;
            wide.position = 0.0;
            wide.distance = 0.0;
            // The slew returns to its own reset value, and the compensation is cleared with it so
            // that no correction from the earlier glide carries over.
            wide.slew.value = wide.slew.reset_value;
            wide.slew.compensation = 0.0;
            wide.slew.restart_seen = false;
            wide.request = 0;
            wide.initialised = 0;
            // A distance of zero means there is nothing left to travel, so the glide is marked as
            // having arrived.
            wide.at_target = 1;
        }
    }

    if (graph_return != nullptr) {
        graph_return->reset();
    }
    envelope.reset();
    if (glide != nullptr) {
        glide->slew.value = glide->slew.reset_value;
        glide->slew.compensation = 0.0;
        glide->slew.restart_seen = false;
        glide->target = 0.0;
        glide->initialised = 0;
        glide->overlap = 0;
    }
    gate = false;
    fading = false;
    fade_gain = 1.0f;

    snap(level, level_setting);
    snap(velocity_sensitivity, velocity_sensitivity_setting);
    snap_pitch_offset(*this);
    // Passing false puts the controllers back on their finite base targets instead of keeping them
    // where they stand.
    performance.reset(false);
}

} // namespace synth_core::modular::runtime
