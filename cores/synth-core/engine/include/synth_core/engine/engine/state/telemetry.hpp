#pragma once

#include "dsp_core/memory/resources.hpp"
#include "synth_core/voices/engine/budget/graph_work.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The engine's published state: written by the thread that renders (relaxed stores, so a
// reader may see fields of two different blocks), read by the application.
namespace synth_core::engine {

// A graph work model or total as published: 19 counters and a present word.
struct PublishedWork {
    std::array<std::atomic<uint64_t>, budget::GRAPH_WORK_DIMENSIONS> counters{};
    std::atomic<uint64_t> present{0};

    void store(const std::optional<budget::GraphWork>& work) noexcept;
    std::optional<budget::GraphWork> load() const noexcept;
};

// The published state of one MPE input slot. Each field is a relaxed atomic: a reader may see
// fields of two different updates.
struct MpeMirrorEntry {
    std::atomic<uint64_t> present{0}; // 1 for the slot of a configured input
    std::atomic<uint64_t> dropped_note_ons{0};
    std::atomic<uint64_t> unmatched_note_offs{0};
    std::atomic<uint32_t> live_counts{0}; // lower in the low byte, upper in the next
    // From the low byte up: lower member, upper member, lower manager, upper manager.
    std::atomic<uint32_t> bend_ranges{0};
    std::atomic<uint32_t> routed_notes{0};
    // From the low byte up: configured lower count, configured upper count, input index,
    // lower-zone track.
    std::atomic<uint32_t> configuration{0};
    std::atomic<uint8_t> upper_track{0};
    std::atomic<uint8_t> identities_exhausted{0};
};

struct TelemetryBlock {
    // Per-track lists sized for `track_count` tracks, every other field 0.
    explicit TelemetryBlock(std::size_t track_count);

    // One entry per MPE input slot (none without inputs), and the storage that covers them.
    std::vector<MpeMirrorEntry> mpe_mirror;
    dsp_core::memory::Reservation mpe_mirror_reservation;

    // Per track: the instrument's answers to supports_independent_notes and
    // supports_global_expression, its work model and its generation.
    std::vector<std::atomic<uint8_t>> independent_notes;
    std::vector<std::atomic<uint8_t>> global_expression;
    std::vector<PublishedWork> track_work_models;
    std::vector<std::atomic<uint64_t>> generations;
    // The musical transport: the beat position now, the tempo and the running flag.
    std::atomic<double> beat_position{0.0};
    std::atomic<double> tempo{0.0};
    std::atomic<uint8_t> running_flag{0};
    // The plan latency of the track alignments, in frames.
    std::atomic<float> plan_latency{0.0f};
    // The engine's current graph work (present only under a work budget).
    PublishedWork work_totals;
    std::atomic<uint64_t> frames_played{0};
    std::atomic<uint64_t> blocks_rendered{0};
    std::atomic<uint64_t> fault_counter{0}; // atomic increments
    std::atomic<uint32_t> work_rejections{0};
    std::atomic<uint32_t> active_voices{0};
    std::atomic<uint32_t> dropped_notes{0};
    std::atomic<uint32_t> last_block_micros{0};
    std::atomic<uint32_t> last_block_budget_micros{0};
    std::atomic<uint32_t> overruns{0}; // atomic increments
    std::atomic<uint8_t> playing{0};

    // The application's view of the transport.
    uint64_t position_frames() const noexcept {
        return frames_played.load(std::memory_order_relaxed);
    }
    bool is_playing() const noexcept { return playing.load(std::memory_order_relaxed) != 0; }
};

// A single-writer relaxed store.
template <typename T, typename V> void publish(std::atomic<T>& field, V value) noexcept {
    field.store(static_cast<T>(value), std::memory_order_relaxed);
}

} // namespace synth_core::engine
