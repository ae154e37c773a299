/*
 * Maps MIDI channels to roles in the lower and upper MPE zones and sets up a receiver from that
 * mapping. The constructor empties the note routing and gives each channel starting controls that
 * depend on its role; status then copies the receiver's counters and ranges into one snapshot.
 */
#include "synth_core/synth/mpe/receiver/controls.hpp"

#include <utility>

namespace synth_core::mpe {

namespace {

constexpr uint8_t LOWER_MANAGER = 0;
constexpr uint8_t UPPER_MANAGER = 15;
constexpr uint8_t MEMBER_TIMBRE = 64;

} // namespace

ChannelRole channel_role(MpeMemberCounts members, uint8_t channel) noexcept {
    // The lower zone is tested first, so it wins a channel that both zones would cover.
    if (members.lower > 0 && channel <= members.lower) {
        return channel == LOWER_MANAGER ? ChannelRole::LowerManager : ChannelRole::LowerMember;
    }
    // With 3 upper members, channels 12 to 14 are members and 15 the manager: 12 + 3 reaches 15,
    // 11 + 3 does not.
    if (members.upper > 0 && channel + members.upper >= UPPER_MANAGER) {
        return channel == UPPER_MANAGER ? ChannelRole::UpperManager : ChannelRole::UpperMember;
    }
    return ChannelRole::Outside;
}

MpeReceiver::MpeReceiver(MpeInputConfig config, MpeNoteRouting routing) noexcept
    : routing_(std::move(routing)), members_(config.members), config_(config) {
    routing_.clear();
    for (uint8_t channel = 0; channel < MPE_CHANNELS; ++channel) {
        const ChannelRole role = channel_role(members_, channel);
        const bool member = role == ChannelRole::LowerMember || role == ChannelRole::UpperMember;
        controls_[channel] =
            MpeChannelControls{PITCH_BEND_CENTRE, 0, 0, member ? MEMBER_TIMBRE : uint8_t{0}};
    }
}

MpeInputStatus MpeReceiver::status() const noexcept {
    MpeInputStatus status;
    status.dropped_note_ons = dropped_note_ons_;
    status.unmatched_note_offs = unmatched_note_offs_;
    status.live = members_;
    // The order of bend_ranges_ is fixed: lower manager, lower member, upper manager, upper
    // member.
    status.lower_manager_range = bend_ranges_[0];
    status.lower_member_range = bend_ranges_[1];
    status.upper_manager_range = bend_ranges_[2];
    status.upper_member_range = bend_ranges_[3];
    status.routed_notes = static_cast<uint16_t>(routing_.active_count());
    status.identities_exhausted = identities_exhausted_;
    return status;
}

MpeInputState MpeInputState::new_boxed(const MpeInputConfig& config) {
    MpeNoteRouting routing = MpeNoteRouting::create(MPE_HISTORY_LENGTH);
    return MpeInputState{std::make_unique<MpeReceiver>(config, std::move(routing))};
}

} // namespace synth_core::mpe
