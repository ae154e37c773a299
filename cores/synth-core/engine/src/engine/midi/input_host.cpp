/*
 * Validates MPE input configurations, installs a receiver for each configured input, and passes
 * messages and resets on to those receivers. The receivers sit in a table indexed by input number,
 * with empty slots for the gaps, and a telemetry mirror of the same length reports their status.
 * Installation checks, plans and reserves storage, builds both lists in locals and moves them into
 * the engine at the end. Afterwards an event looks up its receiver by input number, runs it
 * against an adapter over the engine's tracks, and then refreshes the mirror entry.
 */
#include "synth_core/engine/engine/midi/input_host.hpp"

#include "synth_core/engine/engine/tracks/tracks.hpp"

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"

#include <array>
#include <string>
#include <utility>

namespace synth_core::engine::midi {

namespace {

using dsp_core::memory::StorageLayoutError;
using dsp_core::memory::StorageSize;

std::unexpected<MpeConfigError> fail(auto cause) {
    return std::unexpected(MpeConfigError{std::move(cause)});
}

// The checks shared by every form, in their order: the index range, a repeated index, then
// per zone track `usable` (none where a form leaves it out) and a track serving two zones.
template <typename Usable>
std::expected<void, MpeConfigError> check_inputs(std::span<const MpeInputConfig> configs,
                                                 Usable&& usable) {
    // Both tables cover every index used on them: inputs are range-checked before the lookup, and
    // 256 entries hold any uint8_t track, so the track lookup needs no check of its own.
    std::array<bool, MAX_MPE_INPUT + 1> inputs{};
    std::array<bool, 256> tracks{};
    for (const MpeInputConfig& config : configs) {
        if (config.input > MAX_MPE_INPUT) {
            return fail(MpeConfigError::InputOutOfRange{config.input});
        }
        if (inputs[config.input]) {
            return fail(MpeConfigError::RepeatedInput{config.input});
        }
        inputs[config.input] = true;
        // The lower track is marked before the upper one is tested, so one input with track 3 in
        // both zones fails with SharedTrack{3}, just as two inputs sharing track 3 would.
        for (const uint8_t track : {config.lower_track, config.upper_track}) {
            if (!usable(track)) {
                return fail(MpeConfigError::UnsupportedTrack{config.input, track});
            }
            if (tracks[track]) {
                return fail(MpeConfigError::SharedTrack{track});
            }
            tracks[track] = true;
        }
    }
    return {};
}

std::unexpected<MpeConfigError> overflow() {
    return fail(instrument::AdmissionError{
        instrument::AdmissionError::Layout{StorageLayoutError::CapacityOverflow}});
}

// Copies a receiver's status into its mirror entry, field by field; the present flag and the
// configuration bytes stay as installation wrote them.
void refresh(MpeMirrorEntry& entry, const mpe::MpeReceiver& receiver) noexcept {
    // Each field is a separate relaxed store, so a concurrent reader can see some new and some old
    // values; an entry is not one consistent snapshot.
    constexpr auto relaxed = std::memory_order_relaxed;
    const mpe::MpeInputStatus status = receiver.status();
    entry.dropped_note_ons.store(status.dropped_note_ons, relaxed);
    entry.unmatched_note_offs.store(status.unmatched_note_offs, relaxed);
    // Lower zone in the low byte, upper zone in the next: counts of 3 and 2 are stored as 3 + 2 *
    // 256 = 515.
    entry.live_counts.store(uint32_t{status.live.lower} | uint32_t{status.live.upper} << 8,
                            relaxed);
    // One byte per range, lowest first: lower member, upper member, lower manager, upper manager.
    // Member ranges of 48 and manager ranges of 2 give 0x02023030.
    entry.bend_ranges.store(
        uint32_t{status.lower_member_range} | uint32_t{status.upper_member_range} << 8 |
            uint32_t{status.lower_manager_range} << 16 | uint32_t{status.upper_manager_range} << 24,
        relaxed);
    entry.routed_notes.store(status.routed_notes, relaxed);
    entry.identities_exhausted.store(status.identities_exhausted, relaxed);
}

// The receiver of input `input`, or none; the mirror entry refreshed after `apply`.
template <typename Apply>
void apply_to_input(EngineState& engine, uint8_t input, Apply&& apply) noexcept {
    // A message for an input beyond the table, or for an empty slot, is dropped without effect.
    if (input >= engine.mpe_inputs.size() || !engine.mpe_inputs[input].present()) {
        return;
    }
    mpe::MpeReceiver& receiver = *engine.mpe_inputs[input].receiver;
    input_host::EngineTracks tracks(engine);
    apply(receiver, tracks);
    if (engine.telemetry == nullptr) {
        return;
    }
    // The receiver has already acted by now, so missing telemetry or an entry not marked present
    // costs only the status update.
    auto& mirror_entries = engine.telemetry->mpe_mirror;
    if (input < mirror_entries.size() &&
        (mirror_entries[input].present.load(std::memory_order_relaxed) & 0xFF) != 0) {
        refresh(mirror_entries[input], receiver);
    }
}

// Writes a receiver's status and its slot's configuration bytes into its mirror entry.
void mirror(MpeMirrorEntry& entry, const mpe::MpeReceiver& receiver) noexcept {
    constexpr auto relaxed = std::memory_order_relaxed;
    const MpeInputConfig& config = receiver.config();
    entry.present.store(1, relaxed);
    refresh(entry, receiver);
    // Member counts of 7 and 7, input 0 and lower track 1 pack to 0x01000707. That fills all four
    // bytes, which is why the upper track has a field of its own.
    entry.configuration.store(uint32_t{config.members.lower} | uint32_t{config.members.upper} << 8 |
                                  uint32_t{config.input} << 16 | uint32_t{config.lower_track} << 24,
                              relaxed);
    entry.upper_track.store(config.upper_track, relaxed);
}

} // namespace

// An admission error passes on its own tag. Other causes use their position in the variant plus 4,
// so index 2 gives 6, and reordering the alternatives would change the tags.
uint8_t MpeConfigError::tag() const noexcept {
    if (const auto* admission = std::get_if<instrument::AdmissionError>(&cause)) {
        return admission->tag();
    }
    return static_cast<uint8_t>(cause.index() + 4);
}

std::string MpeConfigError::message() const {
    auto number = [](uint8_t value) { return std::to_string(unsigned{value}); };
    return std::visit(
        base_core::Overloaded{
            [](const instrument::AdmissionError& error) { return std::string(error.message()); },
            [&](const InputOutOfRange& e) {
                // The range in this text is a literal, separate from the MAX_MPE_INPUT that
                // check_inputs tests, so the two have to change together.
                return "MPE input " + number(e.input) + " is outside 0..16";
            },
            [&](const RepeatedInput& e) {
                return "MPE input " + number(e.input) + " is configured more than once";
            },
            [&](const SharedTrack& e) {
                return "MPE track " + number(e.track) + " is shared by multiple zones or inputs";
            },
            [&](const UnsupportedTrack& e) {
                return "MPE input " + number(e.input) + " track " + number(e.track) +
                       " does not support independent notes and global expression";
            },
            [&](const MemberCounts& e) {
                return "invalid MPE member counts: lower " + number(e.lower) + ", upper " +
                       number(e.upper);
            },
        },
        cause);
}

// Judges tracks from the setup, before an engine exists: the index must be within the list and the
// instrument modular. The size test comes first because it guards the lookup.
std::expected<void, MpeConfigError> validate_setup(std::span<const MpeInputConfig> configs,
                                                   std::span<const TrackSetup> tracks) {
    return check_inputs(configs, [&](uint8_t track) {
        return track < tracks.size() && tracks[track].instrument.is_modular();
    });
}

std::expected<MpeStoragePlan, MpeConfigError>
input_host::storage_plan(std::span<const MpeInputConfig> configs) {
    // No tracks are available here, so each one counts as usable; the input range, repeats and
    // shared tracks are still checked.
    if (auto checked = check_inputs(configs, [](uint8_t) { return true; }); !checked) {
        return std::unexpected(checked.error());
    }
    // The table is indexed by input number, so its length follows the highest input, not the
    // number of configurations: inputs 0 and 5 need 6 slots but only 2 receivers.
    uint64_t slots = 0;
    for (const MpeInputConfig& config : configs) {
        slots = std::max<uint64_t>(slots, uint64_t{config.input} + 1);
    }
    const uint64_t n = configs.size();
    uint64_t inputs = 0;
    uint64_t table = 0;
    uint64_t mirror_bytes = 0;
    uint64_t bytes = 0;
    uint64_t allocations = 0;
    // Receivers are charged per configuration, table and mirror per slot. If there are slots, two
    // more allocations cover the table and the mirror list. Any step that overflows abandons the
    // plan.
    if (__builtin_mul_overflow(n, MPE_INPUT_BYTES, &inputs) ||
        __builtin_mul_overflow(slots, MPE_TABLE_SLOT_BYTES, &table) ||
        __builtin_mul_overflow(slots, MPE_MIRROR_ENTRY_BYTES, &mirror_bytes) ||
        __builtin_add_overflow(inputs, table, &bytes) ||
        __builtin_add_overflow(bytes, mirror_bytes, &bytes) ||
        __builtin_mul_overflow(n, MPE_INPUT_ALLOCATIONS, &allocations) ||
        __builtin_add_overflow(allocations, slots > 0 ? 2 : 0, &allocations)) {
        return overflow();
    }
    // The mirror's size is already part of the total, not an addition to it; install splits it off
    // again.
    return MpeStoragePlan{slots, StorageSize{bytes, allocations},
                          StorageSize{mirror_bytes, mirror_bytes != 0 ? uint64_t{1} : 0}};
}

std::expected<void, MpeConfigError> input_host::install(EngineState& engine,
                                                        std::span<const MpeInputConfig> configs) {
    // The engine must already have telemetry here, unlike in apply_to_input, which accepts a null
    // one.
    const TelemetryBlock& published = *engine.telemetry;
    // Here a track qualifies through its published telemetry flags: it needs both independent
    // notes and global expression.
    const auto capable = [&](uint8_t track) {
        return track < published.independent_notes.size() &&
               track < published.global_expression.size() &&
               published.independent_notes[track].load(std::memory_order_relaxed) != 0 &&
               published.global_expression[track].load(std::memory_order_relaxed) != 0;
    };
    if (auto checked = check_inputs(configs, capable); !checked) {
        return std::unexpected(checked.error());
    }
    const auto plan = storage_plan(configs);
    if (!plan.has_value()) {
        return std::unexpected(plan.error());
    }
    dsp_core::memory::Reservation inputs;
    dsp_core::memory::Reservation mirror;
    if (!engine.pool.is_null() && (plan->total.bytes != 0 || plan->total.allocations != 0)) {
        auto reserved = engine.pool.reserve(plan->total);
        if (!reserved.has_value()) {
            return fail(instrument::AdmissionError::from(reserved.error()));
        }
        // The mirror's share is separated so that each reservation can be stored beside the memory
        // it accounts for: one in the engine, one in the telemetry block.
        auto split = reserved->split(plan->mirror);
        if (!split.has_value()) {
            return fail(instrument::AdmissionError::from(split.error()));
        }
        inputs = std::move(*reserved);
        mirror = std::move(*split);
    }
    std::vector<mpe::MpeInputState> table(plan->slots);
    std::vector<MpeMirrorEntry> entries(plan->slots);
    for (const MpeInputConfig& config : configs) {
        table[config.input] = mpe::MpeInputState::new_boxed(config);
        // The midi:: qualifier is needed because the local reservation named mirror hides the
        // function.
        midi::mirror(entries[config.input], *table[config.input].receiver);
    }
    engine.mpe_inputs = std::move(table);
    engine.mpe_reservation = std::move(inputs);
    // Being the sole owner means no one else holds this telemetry block while its mirror list is
    // replaced.
    base_core::check(engine.telemetry.use_count() == 1,
                     "constructor telemetry has not been published");
    engine.telemetry->mpe_mirror = std::move(entries);
    engine.telemetry->mpe_mirror_reservation = std::move(mirror);
    return {};
}

// The result of handle is discarded; what telemetry shows comes from the receiver's status, read
// after the call.
void input_host::apply_event(EngineState& engine, uint8_t input, uint32_t message) noexcept {
    apply_to_input(engine, input, [&](mpe::MpeReceiver& receiver, EngineTracks& tracks) {
        (void)receiver.handle(message, tracks);
    });
}

void input_host::apply_reset(EngineState& engine, uint8_t input) noexcept {
    apply_to_input(engine, input, [](mpe::MpeReceiver& receiver, EngineTracks& tracks) {
        receiver.reset(tracks);
    });
}

uint64_t input_host::EngineTracks::track_count() const noexcept {
    return engine_.tracks.size();
}

bool input_host::EngineTracks::route(uint8_t track, const instrument::VoiceEvent& event) noexcept {
    return route_voice_event(engine_, track, event);
}

// An out-of-range track simply has no active note; the size test must stay first because it guards
// the lookup.
bool input_host::EngineTracks::is_note_active(uint8_t track,
                                              instrument::NoteIdentity identity) const noexcept {
    return track < engine_.tracks.size() &&
           engine_.tracks[track].instrument->is_note_active(identity);
}

bool input_host::EngineTracks::set_global_expression(
    uint8_t track, const instrument::Expression& values) noexcept {
    if (track >= engine_.tracks.size()) {
        return false;
    }
    EngineTrack& target = engine_.tracks[track];
    // The values are retained only after the instrument accepts them, so a refusal leaves the
    // previous retained expression in place.
    if (!target.instrument->set_global_expression(values)) {
        return false;
    }
    target.retained_expression = values;
    return true;
}

// Writes the lower count, then the upper. If the second put fails, the first has already
// succeeded, so Failed does not mean the sink is unchanged.
EncodeOutcome encode(mpe::MpeMemberCounts counts, ByteSink& sink) noexcept {
    if (!sink.put(counts.lower) || !sink.put(counts.upper)) {
        return EncodeOutcome::Failed;
    }
    return EncodeOutcome::Written;
}

} // namespace synth_core::engine::midi
