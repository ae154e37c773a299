#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace score_core::model {
struct Score;
}
namespace score_core::timeline {
struct BarSpan;
}

// What the application hands the staff view each frame, and the playhead as the view sees it.
namespace kestro_core::staff {

// The system the view last scrolled to for the playhead, and the visible width (whole px)
// at that time. Owned by the caller, one per view.
struct FollowRecord {
    std::optional<uint64_t> system;
    std::optional<float> width;
    bool operator==(const FollowRecord&) const = default;
};

// The bars the engraver lays out.
struct BarView {
    const score_core::model::Score* score = nullptr;
    // One record per written bar, in score order: its position is its bar index.
    std::span<const score_core::timeline::BarSpan> written_bars;
    // The bars in playing order with repeats unrolled; none for the empty sheet.
    std::optional<std::span<const score_core::timeline::BarSpan>> played_bars;
    uint32_t ticks_per_quarter = 480;
};

// The staff view's input of one frame.
struct NotationModel {
    // The bar the playhead is in: an index into `played_bars` when present, else into
    // `written_bars`.
    std::optional<uint64_t> current_pass;
    // The stable note id drawn highlighted.
    std::optional<uint64_t> selected_note;
    // 1: the staff space is 8.5 px x `zoom`; 0: it is fitted to the view.
    uint32_t use_zoom = 1;
    float zoom = 1.0f;
    BarView bars;
    FollowRecord* follow = nullptr;
    // The part shown, by index into the score's parts.
    uint64_t part = 0;
    // The playback position in ticks.
    uint64_t position = 0;
};

// The written bar that holds the playhead and how far through it the playhead is (0..1).
struct PlayheadBar {
    uint64_t bar = 0;
    float progress = 0.0f;
    bool operator==(const PlayheadBar&) const = default;
};

} // namespace kestro_core::staff
