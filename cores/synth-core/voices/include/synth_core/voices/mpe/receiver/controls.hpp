#pragma once

#include "synth_core/voices/mpe/routing/notes.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// The receiver of one MPE input: its channels' registered-parameter state and controls, its
// zones, its note identities and its note routing. Built by the MIDI input host.
namespace synth_core::mpe {

inline constexpr uint8_t MPE_CHANNELS = 16;
inline constexpr uint16_t PITCH_BEND_CENTRE = 8192;

// Member channels per zone; 0 turns the zone off.
struct MpeMemberCounts {
    uint8_t lower = 0;
    uint8_t upper = 0;

    // The counts after an MPE Configuration Message giving `requested` members to `zone`
    // (0 lower, 1 upper); none when more than 15 are requested.
    std::optional<MpeMemberCounts> reconfigured(uint8_t zone, uint8_t requested) const noexcept;

    bool operator==(const MpeMemberCounts&) const = default;
};

// One configured input: the index the MIDI commands carry and one track per zone.
struct MpeInputConfig {
    uint8_t input = 0; // 0..=15
    uint8_t lower_track = 0;
    uint8_t upper_track = 0;
    MpeMemberCounts members;

    bool operator==(const MpeInputConfig&) const = default;
};

struct RpnState {
    uint8_t selected = 1;
    uint8_t msb = 127;
    uint8_t lsb = 127;

    bool operator==(const RpnState&) const = default;
};

struct MpeChannelControls {
    uint16_t pitch_bend = PITCH_BEND_CENTRE;
    uint8_t pressure = 0;
    uint8_t modulation = 0;
    uint8_t timbre = 0; // 64 on a member channel after a reset

    bool operator==(const MpeChannelControls&) const = default;
};

enum class ChannelRole : uint8_t { Outside, LowerManager, LowerMember, UpperManager, UpperMember };

// The role of channel `channel` under live counts `members`; the lower zone is tested first.
ChannelRole channel_role(MpeMemberCounts members, uint8_t channel) noexcept;

// The summary the input host mirrors after each command.
struct MpeInputStatus {
    uint64_t dropped_note_ons = 0;
    uint64_t unmatched_note_offs = 0;
    MpeMemberCounts live;
    uint8_t lower_member_range = 0;
    uint8_t upper_member_range = 0;
    uint8_t lower_manager_range = 0;
    uint8_t upper_manager_range = 0;
    uint16_t routed_notes = 0;
    uint8_t identities_exhausted = 0;

    bool operator==(const MpeInputStatus&) const = default;
};

class MpeReceiver {
public:
    // Bend ranges in the order lower manager, lower member, upper manager, upper member.
    static constexpr std::array<uint8_t, 4> RESET_BEND_RANGES{2, 48, 2, 48};

    // Registered parameters at their reset value, the routing taken over and cleared, the
    // controls reset for the configured counts, identities from 1, live counts as configured.
    MpeReceiver(MpeInputConfig config, MpeNoteRouting routing) noexcept;

    // One packed channel message: true when taken, false when dropped.
    bool handle(uint32_t message, MpeTrackSet& tracks) noexcept;
    // Stops both zone tracks and returns to the configured state; identities continue.
    void reset(MpeTrackSet& tracks) noexcept;
    // Controller 121 on the manager of `zone`.
    void reset_controllers(uint8_t zone, MpeTrackSet& tracks) noexcept;
    // Sends channel `channel`'s controls on: as the zone's global expression from its manager,
    // else as per-note expression to the channel's notes.
    void send_controls(uint8_t channel, uint8_t zone, bool global, MpeTrackSet& tracks) noexcept;

    MpeInputStatus status() const noexcept;
    const MpeInputConfig& config() const noexcept { return config_; }
    const MpeNoteRouting& routing() const noexcept { return routing_; }
    const std::array<MpeChannelControls, MPE_CHANNELS>& controls() const noexcept {
        return controls_;
    }
    const std::array<RpnState, MPE_CHANNELS>& rpn() const noexcept { return rpn_; }
    uint64_t next_identity() const noexcept { return next_identity_; }

private:
    uint8_t zone_track(uint8_t zone) const noexcept {
        return zone == 0 ? config_.lower_track : config_.upper_track;
    }
    instrument::Expression expression(uint8_t channel, uint8_t range) const noexcept;
    void global_expression(uint8_t zone, MpeTrackSet& tracks) noexcept;
    void resend_members(uint8_t zone, MpeTrackSet& tracks) noexcept;
    void note_on(uint8_t channel, uint8_t note, uint8_t velocity, uint8_t zone,
                 MpeTrackSet& tracks) noexcept;
    void note_off(uint8_t channel, uint8_t note, uint8_t zone, MpeTrackSet& tracks) noexcept;
    bool controller(uint8_t channel, uint8_t zone, uint8_t number, uint8_t value,
                    MpeTrackSet& tracks) noexcept;
    bool bend_sensitivity(uint8_t channel, uint8_t value, MpeTrackSet& tracks) noexcept;
    bool configuration(uint8_t channel, uint8_t value, MpeTrackSet& tracks) noexcept;
    void reset_state() noexcept;

    std::array<RpnState, MPE_CHANNELS> rpn_{};
    MpeNoteRouting routing_;
    std::array<MpeChannelControls, MPE_CHANNELS> controls_{};
    uint64_t next_identity_ = 1;
    uint64_t dropped_note_ons_ = 0;
    uint64_t unmatched_note_offs_ = 0;
    std::array<uint8_t, 4> bend_ranges_ = RESET_BEND_RANGES;
    MpeMemberCounts members_;
    uint8_t identities_exhausted_ = 0;
    MpeInputConfig config_;
};

// One input slot of the engine: empty, or the heap-held receiver of a configured input.
struct MpeInputState {
    std::unique_ptr<MpeReceiver> receiver;

    // Two allocations: the routing's history, then the receiver's own block.
    static MpeInputState new_boxed(const MpeInputConfig& config);
    bool present() const noexcept { return receiver != nullptr; }
};

} // namespace synth_core::mpe
