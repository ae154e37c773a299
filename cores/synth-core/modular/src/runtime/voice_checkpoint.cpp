/*
 * Overwrites one voice's running state with that of another voice built on the same program and
 * resources. Compatibility is tested first, and a mismatch returns Refused before anything is
 * written. Past that point node storage, signal lists, history, glide and the scalar fields are
 * copied in turn, and a difference in shape trips a check instead of a refusal. The destination
 * keeps its own carrier, glide and graph return objects; only their contents are replaced.
 */
#include "synth_core/modular/nodes/checkpoint/state_copy.hpp"
#include "synth_core/modular/runtime/modular_voice.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <vector>

// The checkpoint copy of one modular voice from its twin.
namespace synth_core::modular::runtime {

namespace {

using nodes::checkpoint::copy_list;

// Tests identity, not equal contents: two separately built but identical programs count as
// different. Two null handles match, and get() is reached only when both are non-null.
template <class T>
bool same_block(const dsp_core::memory::Shared<T>& a,
                const dsp_core::memory::Shared<T>& b) noexcept {
    return a.is_null() == b.is_null() && (a.is_null() || &a.get() == &b.get());
}

// The destination must already have the source's shape, with equal list lengths and a history in
// both or in neither. The ring's values, position and mask belong together: a write lands at
// position plus offset, so values copied without their position would be continued at the wrong
// place.
void copy_carrier(WideCarrier& destination, const WideCarrier& source) noexcept {
    constexpr const char* lengths = "checkpoint wide carrier lists must have equal lengths";
    copy_list(destination.signals, source.signals, lengths);
    copy_list(destination.input_scratch, source.input_scratch, lengths);
    copy_list(destination.binary32_inputs, source.binary32_inputs, lengths);
    copy_list(destination.binary32_outputs, source.binary32_outputs, lengths);
    base_core::check(destination.history.has_value() == source.history.has_value(),
                     "compiled signal domain binds transport");
    if (destination.history) {
        copy_list(destination.history->values, source.history->values, lengths);
        destination.history->position = source.history->position;
        destination.history->mask = source.history->mask;
    }
    destination.pitch.copy_checkpoint_from(source.pitch);
}

} // namespace

nodes::CheckpointCopy ModularVoice::copy_node_states_from(const ModularVoice& source) noexcept {
    // Rates are compared by their bits, so 0.0 and -0.0 count as different while two identical NaN
    // patterns match.
    if (!same_block(program, source.program) || !same_block(resources, source.resources) ||
        std::bit_cast<uint32_t>(output_rate) != std::bit_cast<uint32_t>(source.output_rate) ||
        std::bit_cast<uint32_t>(graph_rate) != std::bit_cast<uint32_t>(source.graph_rate)) {
        return nodes::CheckpointCopy::Refused;
    }
    const std::size_t count = std::min(nodes.size(), source.nodes.size());
    for (std::size_t i = 0; i < count; ++i) {
        nodes::checkpoint::copy_node_storage(nodes[i], source.nodes[i]);
    }
    constexpr const char* lengths = "checkpoint voice signal lists must have equal lengths";
    copy_list(signals, source.signals, lengths);
    copy_list(input_scratch, source.input_scratch, lengths);

    base_core::check((wide_carrier != nullptr) == (source.wide_carrier != nullptr),
                     "same program binds graph signal domain");
    if (wide_carrier != nullptr) {
        copy_carrier(*wide_carrier, *source.wide_carrier);
    }
    base_core::check(history.has_value() == source.history.has_value(),
                     "same program and resources bind transport shape");
    if (history) {
        copy_list(history->values, source.history->values, lengths);
        history->position = source.history->position;
        history->mask = source.history->mask;
    }
    base_core::check((glide != nullptr) == (source.glide != nullptr),
                     "same program binds play mode");
    // The assignment fills the glide object this voice already owns. The static_assert stops the
    // build if VoiceGlide ever gains a member that a plain byte copy could not duplicate.
    if (glide != nullptr) {
        static_assert(std::is_trivially_copyable_v<VoiceGlide>);
        *glide = *source.glide;
    }

    transport = source.transport;
    note_serial = source.note_serial;
    note_serial_valid = source.note_serial_valid;
    sounded = source.sounded;
    pitch_cache_key = source.pitch_cache_key;
    pitch_cache_frequency = source.pitch_cache_frequency;
    frequency_cache_reference = source.frequency_cache_reference;
    frequency_cache_semitones = source.frequency_cache_semitones;
    frequency_cache_value = source.frequency_cache_value;
    // The wide epoch steps this smoother only while the active flag is set, so smoother, offset
    // and flag have to travel together for both voices to produce the same next offset.
    pitch_offset_smoother = source.pitch_offset_smoother;
    pitch_offset = source.pitch_offset;
    pitch_offset_active = source.pitch_offset_active;
    key_frequency = source.key_frequency;
    bend = source.bend;
    base_core::check((graph_return != nullptr) == (source.graph_return != nullptr),
                     "checkpoint construction shape");
    // The pointer itself is not reassigned; the state goes into the object already held here.
    if (graph_return != nullptr) {
        graph_return->copy_state_from(*source.graph_return);
    }
    envelope.copy_state_from(source.envelope);
    envelope_settings = source.envelope_settings;
    level_setting = source.level_setting;
    velocity_sensitivity_setting = source.velocity_sensitivity_setting;
    level = source.level;
    velocity_sensitivity = source.velocity_sensitivity;
    static_assert(std::is_trivially_copyable_v<performance::PerformanceSignals>);
    performance = source.performance;
    gate = source.gate;
    fading = source.fading;
    pitch = source.pitch;
    velocity = source.velocity;
    fade_gain = source.fade_gain;
    fade_coefficient = source.fade_coefficient;
    // Decides whether the wide epoch advances the transport, so it has to agree with the transport
    // copied above.
    has_musical_clock = source.has_musical_clock;
    return nodes::CheckpointCopy::Copied;
}

} // namespace synth_core::modular::runtime
