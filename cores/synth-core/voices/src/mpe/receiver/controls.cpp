/*
 * Decodes packed MIDI messages into voice events and expression updates on an MpeTrackSet.
 * MpeReceiver::handle checks ranges, deals with parameter selection and data entry, then uses the
 * channel's current role to pick the zone and dispatch. The latest controls are held per channel
 * and the bend ranges per zone, and expression() combines them when a value is sent, so state has
 * to be stored before it is published. Manager channels drive a track's global expression, while
 * member channels update the notes they started. Note bookkeeping sits in routing_, whose swallow
 * counts keep note-offs paired with note-ons that were dropped.
 */
#include "synth_core/voices/mpe/receiver/controls.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace synth_core::mpe {

namespace {

constexpr uint8_t LOWER_MANAGER = 0;
constexpr uint8_t UPPER_MANAGER = 15;
constexpr uint8_t MEMBER_TIMBRE = 64;
// One past the two real zone indices, so it has to be filtered out before a zone is used to index
// bend_ranges_.
constexpr uint8_t NO_ZONE = 2;
// The counter fills the low 56 bits of a note identity; the top byte carries the input number, so
// the counter must stop before reaching it.
constexpr uint64_t NEXT_IDENTITY_LIMIT = uint64_t{1} << 56;

namespace kind {
constexpr uint8_t NOTE_OFF = 0;
constexpr uint8_t NOTE_ON = 1;
constexpr uint8_t CONTROL = 3;
constexpr uint8_t PROGRAM = 4;
constexpr uint8_t PRESSURE = 5;
constexpr uint8_t BEND = 6;
} // namespace kind

bool is_member(ChannelRole role) noexcept {
    return role == ChannelRole::LowerMember || role == ChannelRole::UpperMember;
}

// 0 lower, 1 upper, NO_ZONE outside both.
uint8_t zone_of(ChannelRole role) noexcept {
    switch (role) {
    case ChannelRole::LowerManager:
    case ChannelRole::LowerMember:
        return 0;
    case ChannelRole::UpperManager:
    case ChannelRole::UpperMember:
        return 1;
    case ChannelRole::Outside:
        break;
    }
    return NO_ZONE;
}

// Members rest at the timbre midpoint of 64. Managers and outside channels rest at 0, which makes
// a reset manager's expression all zeros.
MpeChannelControls reset_controls(ChannelRole role) noexcept {
    return MpeChannelControls{PITCH_BEND_CENTRE, 0, 0,
                              is_member(role) ? MEMBER_TIMBRE : uint8_t{0}};
}

uint8_t zone_count(MpeMemberCounts counts, uint8_t zone) noexcept {
    return zone == 0 ? counts.lower : counts.upper;
}

// Stops at the maximum, so a full counter does not wrap round to zero.
void saturating_increment(uint64_t& counter) noexcept {
    if (counter != std::numeric_limits<uint64_t>::max()) {
        ++counter;
    }
}

constexpr instrument::Expression ZEROS{};

} // namespace

// Gives the counts after one zone asks for a new size, or nothing above 15. The addressed zone
// gets what it asks for and the other shrinks to fit: with 7 and 7, a lower request of 10 leaves
// the upper min(7, 14 - 10) = 4. A request of 0 leaves the other zone alone.
std::optional<MpeMemberCounts> MpeMemberCounts::reconfigured(uint8_t zone,
                                                             uint8_t requested) const noexcept {
    if (requested > 15) {
        return std::nullopt;
    }
    MpeMemberCounts next = *this;
    uint8_t& addressed = zone == 0 ? next.lower : next.upper;
    uint8_t& other = zone == 0 ? next.upper : next.lower;
    addressed = requested;
    if (requested > 0 && other > 0) {
        // For 15 the subtraction gives -1, which becomes 255 as uint8_t and would leave the other
        // zone unshrunk, hence the separate case.
        other = requested > 14 ? uint8_t{0} : std::min<uint8_t>(other, 14 - requested);
    }
    return next;
}

// The lower zone covers channels 0 to its count, the upper zone 15 minus its count to 15; an upper
// count of 3 covers 12 to 15. The lower test runs first, so the lower zone wins any overlap, and
// with 15 lower members channel 15 is a lower member.
ChannelRole channel_role(MpeMemberCounts members, uint8_t channel) noexcept {
    if (members.lower > 0 && channel <= members.lower) {
        return channel == LOWER_MANAGER ? ChannelRole::LowerManager : ChannelRole::LowerMember;
    }
    if (members.upper > 0 && channel + members.upper >= UPPER_MANAGER) {
        return channel == UPPER_MANAGER ? ChannelRole::UpperManager : ChannelRole::UpperMember;
    }
    return ChannelRole::Outside;
}

MpeReceiver::MpeReceiver(MpeInputConfig config, MpeNoteRouting routing) noexcept
    : routing_(std::move(routing)), members_(config.members), config_(config) {
    reset_state();
}

// Returns to the configured layout. members_ must be set first because the reset controls depend
// on each channel's role. next_identity_ is left alone, so identities are not reused after a
// reset.
void MpeReceiver::reset_state() noexcept {
    members_ = config_.members;
    routing_.clear();
    rpn_.fill(RpnState{});
    bend_ranges_ = RESET_BEND_RANGES;
    for (uint8_t channel = 0; channel < MPE_CHANNELS; ++channel) {
        controls_[channel] = reset_controls(channel_role(members_, channel));
    }
}

// Scales the stored controls, with range as the bend at full deflection. The 14-bit bend has 8192
// steps below centre but 8191 above, so each side has its own divisor: with range 48, 16383 gives
// exactly +48 and 0 gives exactly -48.
instrument::Expression MpeReceiver::expression(uint8_t channel, uint8_t range) const noexcept {
    const MpeChannelControls& c = controls_[channel];
    const double offset = static_cast<double>(c.pitch_bend) - PITCH_BEND_CENTRE;
    const double bend = offset / (c.pitch_bend >= PITCH_BEND_CENTRE ? 8191.0 : 8192.0) * range;
    return {static_cast<float>(bend), c.pressure / 127.0f, c.modulation / 127.0f,
            c.timbre / 127.0f};
}

// Even entries of bend_ranges_ hold the manager range of a zone and odd entries its member range.
void MpeReceiver::global_expression(uint8_t zone, MpeTrackSet& tracks) noexcept {
    const uint8_t manager = zone == 0 ? LOWER_MANAGER : UPPER_MANAGER;
    (void)tracks.set_global_expression(zone_track(zone),
                                       expression(manager, bend_ranges_[zone * 2]));
}

// Sent bends are already scaled, so a new member range reaches sounding notes only if every member
// channel of the zone is sent again.
void MpeReceiver::resend_members(uint8_t zone, MpeTrackSet& tracks) noexcept {
    for (uint8_t channel = 0; channel < MPE_CHANNELS; ++channel) {
        const ChannelRole role = channel_role(members_, channel);
        if (is_member(role) && zone_of(role) == zone) {
            routing_.send_channel_expression(
                channel, expression(channel, bend_ranges_[zone * 2 + 1]), tracks);
        }
    }
}

void MpeReceiver::send_controls(uint8_t channel, uint8_t zone, bool global,
                                MpeTrackSet& tracks) noexcept {
    if (global) {
        global_expression(zone, tracks);
    } else {
        routing_.send_channel_expression(channel, expression(channel, bend_ranges_[zone * 2 + 1]),
                                         tracks);
    }
}

// Takes kind, channel and two data bytes from the lowest byte up: 0x643C0201 is kind 1, channel 2,
// note 60, velocity 100. A bend uses the upper 16 bits as one value. Returns false for messages
// that are malformed or not acted on.
bool MpeReceiver::handle(uint32_t message, MpeTrackSet& tracks) noexcept {
    const auto kind = static_cast<uint8_t>(message & 0xFF);
    const auto channel = static_cast<uint8_t>(message >> 8 & 0xFF);
    const auto first = static_cast<uint8_t>(message >> 16 & 0xFF);
    const auto second = static_cast<uint8_t>(message >> 24);
    const uint32_t value14 = message >> 16;
    // These limits also keep later indexing in range, since the channel indexes controls_ and
    // rpn_, and the note indexes a 128-wide history row.
    if (kind > kind::BEND || channel >= MPE_CHANNELS ||
        (kind <= kind::CONTROL && (first > 127 || second > 127)) ||
        ((kind == kind::PROGRAM || kind == kind::PRESSURE) && first > 127) ||
        (kind == kind::BEND && value14 > 16383)) {
        return false;
    }
    // Parameter messages come before the zone check so that a configuration message can create a
    // zone on a manager channel that has none yet.
    if (kind == kind::CONTROL) {
        RpnState& rpn = rpn_[channel];
        switch (first) {
        case 98:
        case 99:
            // Selecting a non-registered parameter deselects the registered one, so the data entry
            // that follows is not taken for a bend range or a configuration.
            rpn.selected = 0;
            return true;
        case 100:
            rpn.lsb = second;
            rpn.selected = 1;
            return true;
        case 101:
            rpn.msb = second;
            rpn.selected = 1;
            return true;
        // Fine data entry is accepted without effect; only the coarse value is used.
        case 38:
            return true;
        case 6:
            if (rpn.selected == 1 && rpn.msb == 0 && rpn.lsb == 0) {
                return bend_sensitivity(channel, second, tracks);
            }
            if (rpn.selected == 1 && rpn.msb == 0 && rpn.lsb == 6) {
                return configuration(channel, second, tracks);
            }
            // Data entry for another parameter, or with none selected, counts as handled but
            // changes nothing.
            return true;
        default:
            break;
        }
    }
    const uint8_t zone = zone_of(channel_role(members_, channel));
    if (zone == NO_ZONE) {
        return false;
    }
    const bool manager = channel == (zone == 0 ? LOWER_MANAGER : UPPER_MANAGER);
    switch (kind) {
    case kind::NOTE_OFF:
        note_off(channel, first, zone, tracks);
        return true;
    case kind::NOTE_ON:
        // MIDI treats a note-on with velocity 0 as a note-off.
        if (second == 0) {
            note_off(channel, first, zone, tracks);
        } else {
            note_on(channel, first, second, zone, tracks);
        }
        return true;
    case kind::CONTROL:
        return controller(channel, zone, first, second, tracks);
    case kind::PRESSURE:
        controls_[channel].pressure = first;
        send_controls(channel, zone, manager, tracks);
        return true;
    case kind::BEND:
        controls_[channel].pitch_bend = static_cast<uint16_t>(value14);
        send_controls(channel, zone, manager, tracks);
        return true;
    default:
        return false; // polyphonic pressure and program change
    }
}

// Starts the voice first and records it second. Each path that drops the note also notes its
// coming note-off, except when that count is already saturated, so the off does not end another
// note of the same channel and pitch.
void MpeReceiver::note_on(uint8_t channel, uint8_t note, uint8_t velocity, uint8_t zone,
                          MpeTrackSet& tracks) noexcept {
    // Once the counter runs out the flag stays set, and neither reset_state nor reset clears it,
    // so later note-ons are dropped too.
    if (next_identity_ >= NEXT_IDENTITY_LIMIT || identities_exhausted_ != 0) {
        identities_exhausted_ = 1;
        saturating_increment(dropped_note_ons_);
        routing_.note_dropped(channel, note);
        return;
    }
    if (routing_.history_saturated(channel, note)) {
        saturating_increment(dropped_note_ons_);
        return;
    }
    // The shift binds tighter than the OR, so the input number with bit 7 flipped lands in the top
    // byte: input 1 and counter 5 give 0x8100000000000005.
    const instrument::NoteIdentity identity =
        next_identity_ | uint64_t{static_cast<uint8_t>(config_.input ^ 0x80)} << 56;
    // Advances before the route attempt, so an identity is spent even when the start is refused.
    ++next_identity_;
    const bool manager = channel == (zone == 0 ? LOWER_MANAGER : UPPER_MANAGER);
    const uint8_t track = zone_track(zone);
    instrument::NoteStart start;
    // Manager controls reach the track through its global expression, so a note on the manager
    // channel starts with none of its own.
    start.expression = manager ? ZEROS : expression(channel, bend_ranges_[zone * 2 + 1]);
    start.identity = identity;
    start.velocity = velocity / 127.0f;
    start.key = note;
    if (!tracks.route(track, instrument::voice_event::Start{start})) {
        saturating_increment(dropped_note_ons_);
        routing_.note_dropped(channel, note);
        return;
    }
    // Voices may have finished without a note-off. Sweeping before the insert frees their slots
    // and settles their counts in the history, which insert then moves into the new note.
    routing_.sweep_ended(tracks);
    if (routing_.insert(identity, track, channel, note, zone)) {
        return;
    }
    // Every slot holds a sounding note: stop both zones and start again from the
    // configured state, swallowing this note's off.
    (void)tracks.route(config_.lower_track, instrument::voice_event::StopAll{});
    (void)tracks.route(config_.upper_track, instrument::voice_event::StopAll{});
    reset_state();
    unmatched_note_offs_ = 0;
    dropped_note_ons_ = 1;
    // Must follow reset_state, which zeroes the history and would wipe this count.
    routing_.note_dropped(channel, note);
}

// A swallowed note-off needs no action here: end_note has already settled its count, and it is not
// reported as unmatched.
void MpeReceiver::note_off(uint8_t channel, uint8_t note, uint8_t zone,
                           MpeTrackSet& tracks) noexcept {
    const NoteOffResult result = routing_.end_note(channel, note);
    if (const auto* ended = std::get_if<NoteEnded>(&result)) {
        (void)tracks.route(zone_track(zone), instrument::voice_event::End{ended->identity});
    } else if (std::holds_alternative<NoteOffUnmatched>(result)) {
        saturating_increment(unmatched_note_offs_);
    }
}

// Timbre and all-notes-off work on any channel of a zone; modulation, sustain and controller reset
// are accepted from the manager only.
bool MpeReceiver::controller(uint8_t channel, uint8_t zone, uint8_t number, uint8_t value,
                             MpeTrackSet& tracks) noexcept {
    const bool manager = channel == (zone == 0 ? LOWER_MANAGER : UPPER_MANAGER);
    switch (number) {
    case 74:
        controls_[channel].timbre = value;
        send_controls(channel, zone, manager, tracks);
        return true;
    case 1:
        if (!manager) {
            return false;
        }
        controls_[channel].modulation = value;
        send_controls(channel, zone, true, tracks);
        return true;
    case 64:
        if (!manager) {
            return false;
        }
        (void)tracks.route(zone_track(zone), instrument::voice_event::Sustain{
                                                 static_cast<uint8_t>(value >= 64 ? 1 : 0)});
        return true;
    case 121:
        if (!manager) {
            return false;
        }
        reset_controllers(zone, tracks);
        return true;
    case 123:
        if (!manager) {
            routing_.end_channel(channel, tracks);
            return true;
        }
        routing_.end_zone(zone, tracks);
        // end_zone leaves the history alone, so the rows of the zone's channels, manager included,
        // are cleared here. Otherwise stale counts would swallow later note-offs.
        for (uint8_t c = 0; c < MPE_CHANNELS; ++c) {
            if (zone_of(channel_role(members_, c)) == zone) {
                routing_.clear_history_row(c);
            }
        }
        return true;
    default:
        return false;
    }
}

// A value sent on one member channel sets the range for all members of its zone; on the manager it
// sets the manager range. Values above 96 are refused.
bool MpeReceiver::bend_sensitivity(uint8_t channel, uint8_t value, MpeTrackSet& tracks) noexcept {
    const ChannelRole role = channel_role(members_, channel);
    const uint8_t zone = zone_of(role);
    if (value > 96 || zone == NO_ZONE) {
        return false;
    }
    if (!is_member(role)) {
        bend_ranges_[zone * 2] = value;
        global_expression(zone, tracks);
    } else {
        bend_ranges_[zone * 2 + 1] = value;
        resend_members(zone, tracks);
    }
    return true;
}

// Resizes a zone, accepted only on channel 0 or 15. Affected zones are stopped and their slots,
// history and bend ranges cleared; then roles are switched, controls reset where the role changed,
// and the global expression sent last so it reflects the final state.
bool MpeReceiver::configuration(uint8_t channel, uint8_t value, MpeTrackSet& tracks) noexcept {
    if (channel != LOWER_MANAGER && channel != UPPER_MANAGER) {
        return false;
    }
    const uint8_t addressed = channel == LOWER_MANAGER ? 0 : 1;
    const std::optional<MpeMemberCounts> next = members_.reconfigured(addressed, value);
    if (!next) {
        return false;
    }
    const MpeMemberCounts old = members_;
    std::array<bool, 2> changed{};
    for (uint8_t zone = 0; zone < 2; ++zone) {
        // The addressed zone counts as changed even if its size stays the same, so repeating a
        // configuration still stops its notes. The other zone restarts only if it had to shrink.
        changed[zone] = zone == addressed || zone_count(old, zone) != zone_count(*next, zone);
        if (!changed[zone]) {
            continue;
        }
        (void)tracks.route(zone_track(zone), instrument::voice_event::StopAll{});
        routing_.free_zone(zone);
        bend_ranges_[zone * 2] = RESET_BEND_RANGES[0];
        bend_ranges_[zone * 2 + 1] = RESET_BEND_RANGES[1];
        for (uint8_t c = 0; c < MPE_CHANNELS; ++c) {
            // Both layouts are tested, to cover channels leaving the zone as well as those
            // joining. Shrinking from 10 members to 3 also clears channels 4 to 10.
            if (zone_of(channel_role(old, c)) == zone || zone_of(channel_role(*next, c)) == zone) {
                routing_.clear_history_row(c);
            }
        }
    }
    members_ = *next;
    for (uint8_t c = 0; c < MPE_CHANNELS; ++c) {
        const ChannelRole role = channel_role(members_, c);
        // A channel that keeps its role keeps its controls, so a manager's held bend is sent again
        // below under the reset range.
        if (role != channel_role(old, c)) {
            controls_[c] = reset_controls(role);
        }
    }
    for (uint8_t zone = 0; zone < 2; ++zone) {
        if (!changed[zone]) {
            continue;
        }
        if (zone_count(members_, zone) > 0) {
            global_expression(zone, tracks);
        } else {
            (void)tracks.set_global_expression(zone_track(zone), ZEROS);
        }
    }
    return true;
}

// Releases sustain, then resets parameter selection and controls on the zone's channels. Bend
// ranges, sounding notes and history are kept.
void MpeReceiver::reset_controllers(uint8_t zone, MpeTrackSet& tracks) noexcept {
    const uint8_t track = zone_track(zone);
    (void)tracks.route(track, instrument::voice_event::Sustain{0});
    const auto reset_member = [&](uint8_t c) {
        rpn_[c] = RpnState{};
        // The lower roles serve both zones here, because reset_controls only distinguishes members
        // from the rest.
        controls_[c] = reset_controls(ChannelRole::LowerMember);
        routing_.send_channel_expression(c, expression(c, bend_ranges_[zone * 2 + 1]), tracks);
    };
    const auto reset_manager = [&](uint8_t c) {
        rpn_[c] = RpnState{};
        controls_[c] = reset_controls(ChannelRole::LowerManager);
        (void)tracks.set_global_expression(track, ZEROS);
    };
    // Counts above 15 act as 15: every loop stays inside the 16 channels.
    const int lower = members_.lower;
    const int upper = members_.upper;
    if (zone == 0) {
        if (lower > 0) {
            reset_manager(LOWER_MANAGER);
        }
        for (int c = 1; c <= std::min(lower, 15); ++c) {
            reset_member(static_cast<uint8_t>(c));
        }
        return;
    }
    for (int c = std::max(0, 15 - upper); c <= 14; ++c) {
        // With overlapping counts some of these channels belong to the lower zone, and resetting
        // them here would disturb it.
        if (channel_role(members_, static_cast<uint8_t>(c)) == ChannelRole::UpperMember) {
            reset_member(static_cast<uint8_t>(c));
        }
    }
    // Fifteen lower members take channel 15, which leaves the upper zone without a manager.
    if (lower <= 14 && upper >= 1) {
        reset_manager(UPPER_MANAGER);
    }
}

// Silences both tracks and restores the configured state. Unlike the restart in note_on, it also
// zeroes the global expressions and the dropped count.
void MpeReceiver::reset(MpeTrackSet& tracks) noexcept {
    for (const uint8_t track : {config_.lower_track, config_.upper_track}) {
        (void)tracks.route(track, instrument::voice_event::StopAll{});
        if (track < tracks.track_count()) {
            (void)tracks.set_global_expression(track, ZEROS);
        }
    }
    reset_state();
    dropped_note_ons_ = 0;
    unmatched_note_offs_ = 0;
}

MpeInputStatus MpeReceiver::status() const noexcept {
    MpeInputStatus status;
    status.dropped_note_ons = dropped_note_ons_;
    status.unmatched_note_offs = unmatched_note_offs_;
    status.live = members_;
    status.lower_manager_range = bend_ranges_[0];
    status.lower_member_range = bend_ranges_[1];
    status.upper_manager_range = bend_ranges_[2];
    status.upper_member_range = bend_ranges_[3];
    status.routed_notes = static_cast<uint16_t>(routing_.active_count());
    status.identities_exhausted = identities_exhausted_;
    return status;
}

// The history storage is allocated here, up front, and moved into the heap-allocated receiver.
MpeInputState MpeInputState::new_boxed(const MpeInputConfig& config) {
    MpeNoteRouting routing = MpeNoteRouting::create(MPE_HISTORY_LENGTH);
    return MpeInputState{std::make_unique<MpeReceiver>(config, std::move(routing))};
}

} // namespace synth_core::mpe
