/*
 * Brings the state a node keeps in its payload variant to where a new note begins, or back to its
 * initial condition. Both public methods first offer the payload to `start_source`, and go on to
 * their own chain of type tests only when it answers false. `start_note` lets switches in the
 * node's value slots and the node's connected inputs decide what restarts, while `reset` forces
 * restarts and closes gates. The slot numbers differ from kind to kind, so a slot index has
 * meaning only inside its own branch. Helpers hold the steps that both paths share.
 */
#include "synth_core/modular/nodes/storage/node_state.hpp"

#include "base_core/check.hpp"

#include <array>
#include <type_traits>

namespace synth_core::modular::nodes {

namespace {

// A slot counts as on from 0.5 upwards: 0.5 is on, 0.49 is off, and a NaN is off because the
// comparison fails. The slot must exist, so asking for slot 6 needs at least seven values.
bool switch_on(std::span<const float> values, std::size_t slot) noexcept {
    base_core::check(slot < values.size(), "note-start switch slot beyond the node's values");
    return values[slot] >= 0.5f;
}

// The node holds one phase itself and another in its clock, and both go back together so that
// neither carries on from the old note.
void restart_lfo(LfoNode& lfo) noexcept {
    lfo.phase = 0.0f;
    lfo.clock.phase = {};
}

void clear_lanes(TriggerDelayLanes& lanes) noexcept {
    // The lanes' own clear comes first, then each lane's trigger and the remembered reset level
    // are put back to their defaults here.
    lanes.clear();
    for (TriggerDelayLanes::Lane& lane : lanes.lanes) {
        lane.trigger = {};
    }
    lanes.reset_high = false;
}

// The slew at its reset value with the given rise and fall.
void restart_slew(Slew& slew, float rise, float fall, float reset_value) noexcept {
    // The parameters must go in first, because the next line reads the reset value back from the
    // slew instead of using the argument.
    slew.set_parameters({rise, fall, reset_value});
    slew.value = slew.reset_value;
    slew.compensation = 0.0;
    slew.restart_seen = false;
}

// Opens the envelope's gate for a note that has no gate input. Settings are brought up to date
// from the slots before the gate opens, and slot 9 is passed to the gate call as a switch with the
// usual 0.5 threshold.
void open_contour(ContourEnvelopeNode& node, std::span<const float> values) noexcept {
    base_core::check(values.size() >= 10, "contour envelope needs its ten slots");
    envelope::ContourSettings raw{};
    bool differs = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        raw[i] = values[i];
        // Written as a negated equality so that a NaN slot, which equals nothing, counts as a
        // difference. One differing slot is enough to apply the whole set, and an identical set is
        // not applied again.
        differs = differs || !(raw[i] == node.envelope.settings[i]);
    }
    if (differs) {
        node.envelope.apply_settings(raw);
    }
    node.envelope.gate(true, values[9] >= 0.5f);
    // The gate is recorded as already high, matching the envelope that was just opened.
    node.previous_gate = true;
}

// What a note start or reset does to the partial envelopes of the additive kinds.
enum class PartialEnvelopes : uint8_t { Start, Keep, Idle };

// The node's note start phase (slot 5), from its binary64 values when it has them.
double start_phase(std::span<const float> values, std::span<const double> values64) noexcept {
    // The binary32 slot is required even when the phase then comes from the binary64 values.
    base_core::check(values.size() > 5, "note start phase slot beyond the node's values");
    // Six or more binary64 values supply slot 5 directly. With fewer, or none, the binary32 value
    // is widened, so 0.25f gives exactly 0.25.
    return values64.size() > 5 ? values64[5] : static_cast<double>(values[5]);
}

// The sources' note start: phases restart at slot 5 where Retrigger (slot 6) asks for it
// (`retrigger` forces it), and the partials' envelopes start, stay or go idle. The unison's
// restart phases are read from its smoothers by the voice
// (`SmootherStorage::unison_restart_phases`). True when the payload is one of these kinds.
template <class Payload>
bool start_source(Payload& payload, std::span<const float> values, std::span<const double> values64,
                  bool retrigger, PartialEnvelopes envelopes) noexcept {
    // Evaluated only where a branch calls it. When `retrigger` is true, slot 6 is not read at all.
    const auto restart_wanted = [&] { return retrigger || switch_on(values, 6); };
    const auto restart_partials = [&](PartialBank& bank, std::span<const float> groups) {
        if (envelopes == PartialEnvelopes::Keep) {
            return;
        }
        if (envelopes == PartialEnvelopes::Start) {
            AdditivePartials::start_envelopes(bank, groups);
            return;
        }
        for (PartialState& partial : bank.partials) {
            // The envelope is rebuilt from its own sample rate and settings, so those survive
            // while its progress through the contour is lost.
            partial.envelope = envelope::ContourEnvelope::create(partial.envelope.sample_rate,
                                                                 partial.envelope.settings);
            partial.gate = false;
        }
    };
    if (auto* fm = std::get_if<FmOperatorNode>(&payload)) {
        if (restart_wanted()) {
            fm->restart(values[5]);
        }
    } else if (auto* native = std::get_if<std::unique_ptr<FmOperatorNode>>(&payload)) {
        // A null pointer skips the restart, yet the function still returns true, since the payload
        // is one of its kinds.
        if (*native != nullptr && restart_wanted()) {
            (*native)->restart(start_phase(values, values64));
        }
    } else if (auto* table = std::get_if<WavetableNode>(&payload)) {
        if (restart_wanted()) {
            table->phase = start_phase_of(values[5]);
        }
    } else if (auto* moment = std::get_if<MomentWavetableState>(&payload)) {
        if (moment->source != nullptr && restart_wanted()) {
            moment->source->restart(start_phase(values, values64));
        }
    } else if (auto* additive = std::get_if<AdditiveNode>(&payload)) {
        base_core::check(values.size() >= ADDITIVE_NODE_SLOTS, "additive needs its node slots");
        // The slots after the node's own belong to the partial groups. The check above keeps the
        // offset inside the span.
        const auto groups = values.subspan(ADDITIVE_NODE_SLOTS);
        if (restart_wanted()) {
            set_partial_start_phases(additive->bank, groups, values[5]);
        }
        // Envelopes do not depend on Retrigger: with slot 6 off, the phases run on while the
        // envelopes still follow the requested mode.
        restart_partials(additive->bank, groups);
    } else if (auto* spectral = std::get_if<std::unique_ptr<SpectralMorphNode>>(&payload)) {
        if (*spectral == nullptr) {
            // Answering true here keeps the caller from trying its own cases on a payload that has
            // already been recognised.
            return true;
        }
        base_core::check(values.size() >= SPECTRAL_NODE_SLOTS, "spectral morph needs its slots");
        // The restart is only noted in the node, as a flag with its phase, whereas the additive
        // bank above receives its start phases at once.
        if (restart_wanted()) {
            (*spectral)->restart_pending = true;
            (*spectral)->start_phase = values[5];
        }
        restart_partials((*spectral)->bank, values.subspan(SPECTRAL_NODE_SLOTS));
    } else {
        return false;
    }
    return true;
}

// A shaped noise generator reseeded from the note-start seed (slot 5), its trigger edge
// cleared.
void reseed_noise(ShapedNoise& noise, std::span<const float> values) noexcept {
    base_core::check(values.size() > 5, "shaped noise needs its note-start seed");
    // The new seed word combines the seed held in the noise state with slot 5, so both take part
    // in choosing the sequence.
    noise.generator.reseed(NoiseNode::seed_word(noise.seed, values[5]));
    noise.trigger_high = false;
}

bool connected(const CompiledNode& node, std::size_t input) noexcept {
    // The index is tested first, so a node with fewer inputs than asked for simply counts as
    // unconnected.
    return input < node.inputs.size() && !node.inputs[input].empty();
}

// The filter kinds' states cleared; other payloads (the utility, the unit delay) have
// nothing to reset here.
template <class Payload> void reset_filter(Payload& payload) noexcept {
    std::visit(
        [](auto& state) {
            using State = std::decay_t<decltype(state)>;
            // The visitor receives a reference, so the type is decayed before it is compared. The
            // compile-time branches are needed because the other payload types need not have a
            // `reset` member.
            if constexpr (std::is_same_v<State, FilterNode> ||
                          std::is_same_v<State, LadderFilterNode> ||
                          std::is_same_v<State, PreciseLadderNode>) {
                state.reset();
            } else if constexpr (std::is_same_v<State, std::unique_ptr<StateVariableFilterNode>> ||
                                 std::is_same_v<State,
                                                std::unique_ptr<PreciseStateVariableFilterNode>> ||
                                 std::is_same_v<State, std::unique_ptr<FilterBankNode>>) {
                // These kinds are held by pointer, and an empty one is left as it is.
                if (state != nullptr) {
                    state->reset();
                }
            }
        },
        payload);
}

} // namespace

// Applies a note start to whichever kind the payload holds. Most branches ask a switch slot or a
// missing connection first, but the step sequencer is replaced with a fresh state unconditionally.
// Kinds without a branch, such as the filters, the unit delay and the white noise, carry their
// state over into the new note.
void NodeState::start_note(const CompiledNode& node, std::span<const float> values,
                           std::span<const double> values64) noexcept {
    const bool gate_connected = connected(node, 0);
    const bool additive_kind =
        kind == CompiledNodeKind::Additive || kind == CompiledNodeKind::SpectralMorph;
    // For the two additive kinds, a connection at input 4 leaves the partials' envelopes
    // untouched; otherwise the note starts them.
    const PartialEnvelopes envelopes =
        additive_kind && connected(node, 4) ? PartialEnvelopes::Keep : PartialEnvelopes::Start;
    if (start_source(payload, values, values64, false, envelopes)) {
        return;
    }
    if (auto* oscillator = std::get_if<OscillatorNode>(&payload)) {
        if (switch_on(values, 6)) {
            oscillator->restart(start_phase(values, values64));
        }
    } else if (auto* lfo = std::get_if<LfoNode>(&payload)) {
        if (switch_on(values, 3)) {
            restart_lfo(*lfo);
        }
    } else if (auto* folder = std::get_if<WavefolderNode>(&payload)) {
        if (switch_on(values, 6)) {
            folder->x_prev = 0.0;
            folder->t_prev = 0.0;
        }
    } else if (auto* comb = std::get_if<std::unique_ptr<CombNode>>(&payload)) {
        if (switch_on(values, 8)) {
            (*comb)->clear();
        }
    } else if (auto* bank = std::get_if<SampleHoldBankNode>(&payload)) {
        if (switch_on(values, 0)) {
            bank->bank.clear();
        }
    } else if (auto* slew = std::get_if<SlewNode>(&payload)) {
        if (switch_on(values, 3)) {
            // Rise and fall are handed back unchanged, so only the reset value is taken from the
            // slots. `reset` takes all three from them.
            restart_slew(slew->slew, slew->slew.rise, slew->slew.fall, values[2]);
        }
    } else if (auto* sequencer = std::get_if<StepSequencerNode>(&payload)) {
        *sequencer = StepSequencerNode{};
    } else if (auto* step_switch = std::get_if<SequentialSwitchNode>(&payload)) {
        if (switch_on(values, 5)) {
            step_switch->law.restart(step_settings_from_values(values));
        }
    } else if (auto* control = std::get_if<std::unique_ptr<ControlSequencerNode>>(&payload)) {
        if (switch_on(values, 6)) {
            (*control)->restart(values);
        }
    } else if (auto* delay = std::get_if<TriggerDelayNode>(&payload)) {
        if (switch_on(values, 1)) {
            clear_lanes(delay->lanes);
        }
    } else if (auto* adsr = std::get_if<EnvelopeNode>(&payload)) {
        // With input 0 connected, the envelope is left alone here; otherwise the note itself opens
        // the gate.
        if (!gate_connected) {
            adsr->envelope.gate_on();
            adsr->previous_gate = true;
        }
    } else if (auto* contour = std::get_if<std::unique_ptr<ContourEnvelopeNode>>(&payload)) {
        if (!gate_connected && *contour != nullptr) {
            open_contour(**contour, values);
        }
    } else if (auto* function = std::get_if<std::unique_ptr<FunctionGeneratorNode>>(&payload)) {
        // Either of the first two inputs being connected is enough to keep the note from starting
        // this generator.
        if (!gate_connected && !connected(node, 1)) {
            (*function)->start_note(values, values64);
        }
    } else if (auto* noise = std::get_if<std::unique_ptr<ShapedNoise>>(&payload)) {
        if (switch_on(values, 6)) {
            reseed_noise(**noise, values);
        }
    } else if (auto* player = std::get_if<std::unique_ptr<SamplePlayerNode>>(&payload)) {
        // The note start is requested only when input 5 is unconnected. The granular branch below
        // applies the same rule to input 7.
        if (!connected(node, 5)) {
            (*player)->player.request_note_start();
        }
    } else if (auto* granular = std::get_if<std::unique_ptr<GranularNode>>(&payload)) {
        if (!connected(node, 7)) {
            (*granular)->cloud.request_note_start();
        }
    } else if (auto* sync_node = std::get_if<std::unique_ptr<SyncOscillatorNode>>(&payload)) {
        if (switch_on(values, 6)) {
            (*sync_node)->start_note(values);
        }
    } else if (auto* multi = std::get_if<std::unique_ptr<MultiWaveOscillatorNode>>(&payload)) {
        if (switch_on(values, 6)) {
            (*multi)->start_note(values);
        }
    } else if (auto* wide = std::get_if<WideValueNode>(&payload)) {
        wide->start_note(values, values64);
    }
}

// Returns the node to its initial condition without consulting Retrigger or the other switches.
// Partial envelopes end up idle instead of started, and gates are recorded as low.
void NodeState::reset(std::span<const float> values, std::span<const double> values64) noexcept {
    if (start_source(payload, values, values64, true, PartialEnvelopes::Idle)) {
        return;
    }
    if (auto* oscillator = std::get_if<OscillatorNode>(&payload)) {
        oscillator->restart(start_phase(values, values64));
    } else if (auto* unit_delay = std::get_if<UnitDelayState>(&payload)) {
        *unit_delay = UnitDelayState{};
    } else if (auto* lfo = std::get_if<LfoNode>(&payload)) {
        restart_lfo(*lfo);
    } else if (auto* folder = std::get_if<WavefolderNode>(&payload)) {
        folder->x_prev = 0.0;
        folder->t_prev = 0.0;
    } else if (auto* comb = std::get_if<std::unique_ptr<CombNode>>(&payload)) {
        (*comb)->clear();
    } else if (auto* bank = std::get_if<SampleHoldBankNode>(&payload)) {
        bank->bank.clear();
    } else if (auto* slew = std::get_if<SlewNode>(&payload)) {
        base_core::check(values.size() >= 3, "slew needs its slots");
        // Here rise, fall and reset value come from slots 0 to 2, replacing whatever the slew was
        // using.
        restart_slew(slew->slew, values[0], values[1], values[2]);
    } else if (auto* sequencer = std::get_if<StepSequencerNode>(&payload)) {
        *sequencer = StepSequencerNode{};
    } else if (auto* step_switch = std::get_if<SequentialSwitchNode>(&payload)) {
        step_switch->law.restart(step_settings_from_values(values));
    } else if (auto* control = std::get_if<std::unique_ptr<ControlSequencerNode>>(&payload)) {
        (*control)->restart(values);
    } else if (auto* delay = std::get_if<TriggerDelayNode>(&payload)) {
        clear_lanes(delay->lanes);
    } else if (auto* adsr = std::get_if<EnvelopeNode>(&payload)) {
        adsr->envelope.reset();
        adsr->previous_gate = false;
    } else if (auto* contour = std::get_if<std::unique_ptr<ContourEnvelopeNode>>(&payload)) {
        if (*contour != nullptr) {
            ContourEnvelopeNode& c = **contour;
            // Rebuilt from the settings the envelope already holds; the slots are not read here,
            // and `open_contour` compares them when it next runs.
            c.envelope =
                envelope::ContourEnvelope::create(c.envelope.sample_rate, c.envelope.settings);
            c.previous_gate = false;
        }
    } else if (auto* function = std::get_if<std::unique_ptr<FunctionGeneratorNode>>(&payload)) {
        (*function)->reset(values, values64);
    } else if (auto* noise = std::get_if<std::unique_ptr<ShapedNoise>>(&payload)) {
        // Six zeros take the place of input values, so the shelves are retuned from the slots
        // alone. A note start only reseeds and leaves the shelves as they are.
        constexpr std::array<float, 6> unconnected{};
        (*noise)->generator.shelves.retune(NoiseShaping::from(values, unconnected).shelf());
        reseed_noise(**noise, values);
    } else if (auto* white = std::get_if<WhiteNoiseState>(&payload)) {
        // Putting the seed back into the state makes the generator repeat its sequence from the
        // beginning.
        white->state = white->seed;
    } else if (auto* hold = std::get_if<SampleHoldState>(&payload)) {
        *hold = SampleHoldState{};
    } else if (auto* player = std::get_if<std::unique_ptr<SamplePlayerNode>>(&payload)) {
        (*player)->reset();
    } else if (auto* granular = std::get_if<std::unique_ptr<GranularNode>>(&payload)) {
        (*granular)->reset();
    } else if (auto* sync_node = std::get_if<std::unique_ptr<SyncOscillatorNode>>(&payload)) {
        (*sync_node)->start_note(values);
    } else if (auto* multi = std::get_if<std::unique_ptr<MultiWaveOscillatorNode>>(&payload)) {
        (*multi)->start_note(values);
    } else if (auto* clock = std::get_if<MusicalClockNode>(&payload)) {
        // Only the validity flag is dropped; the clock's other fields keep their contents.
        clock->clock.valid = false;
    } else if (auto* wide = std::get_if<WideValueNode>(&payload)) {
        // The binary64 values are used whenever there are some, and the binary32 ones only when
        // that span is empty.
        if (values64.empty()) {
            wide->reset_from_binary32(values);
        } else {
            wide->reset_from_binary64(values64);
        }
    } else {
        // Whatever matched no case above ends here, where the filter kinds are cleared and the
        // rest stay unchanged.
        reset_filter(payload);
    }
}

} // namespace synth_core::modular::nodes
