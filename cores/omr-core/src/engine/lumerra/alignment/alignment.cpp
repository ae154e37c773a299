/*
 * Replaces the start and voice of a measure's events with the onsets and voices read by the
 * context model, or leaves the measure untouched. Stage 1 checks the read onsets against
 * confidence, measure length and left-to-right order; stage 2 then fits the events into 16 voice
 * slots using those onsets. Event k is paired with candidate k throughout. Nothing is written
 * until both stages have succeeded, so a refusal at any point keeps the old rhythm whole.
 */
#include "omr_core/engine/lumerra/alignment/alignment.hpp"

#include "omr_core/engine/lumerra/order/orders.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>

namespace omr_core::lumerra::alignment {
namespace {

constexpr float SURE_ONSET = 0.9f;
constexpr uint16_t VOICES = 16;

// The last event placed in one voice.
struct VoiceSlot {
    uint32_t start = 0;
    // The default end of 0 makes an unused voice free for any onset.
    uint32_t end = 0;
    float x = 0.0f;
    bool is_note = false;
};

// Voices count from 1, and assign_voices indexes its slots with voice - 1, so a 0 or a 17 would
// reach outside the array.
bool voice_in_table(uint16_t voice) {
    return voice >= 1 && voice <= VOICES;
}

// The onsets of stage 1, or none when the measure stays as it is.
std::optional<std::vector<uint32_t>> checked_onsets(const std::vector<ReadEvent>& events,
                                                    std::span<const OnsetCandidate> candidates,
                                                    uint32_t measure_ticks, float tolerance) {
    std::vector<uint32_t> onsets;
    onsets.reserve(events.size());
    // Largest onset among the events that lie more than `tolerance` to the left of the current
    // one; the current onset may not fall below it.
    uint32_t bound = 0;
    size_t j = 0;
    uint32_t old_end = 0;
    uint32_t new_end = 0;
    bool changed = false;
    for (size_t g = 0; g < events.size(); ++g) {
        const ReadEvent& event = events[g];
        const context::TokenReading& reading = candidates[g].reading;
        // One missing or unsure onset rejects the whole measure. The negated comparison makes a
        // NaN confidence fail as well.
        if (!reading.exists() || !(reading.onset_confidence >= SURE_ONSET)) {
            return std::nullopt;
        }
        const uint32_t onset = reading.onset_ticks;
        // Saturating, so a huge duration fails the length check below instead of wrapping to a
        // small end.
        const uint32_t new_stop = base_core::saturating_add(onset, event.duration);
        if (new_stop > measure_ticks) {
            return std::nullopt;
        }
        // The cursor j never moves back, so each onset enters the bound once. Events within the
        // tolerance of each other count as one column and may have onsets in either order.
        while (j < g && candidates[g].x > candidates[j].x + tolerance) {
            bound = std::max(bound, onsets[j]);
            ++j;
        }
        if (onset < bound) {
            return std::nullopt;
        }
        onsets.push_back(onset);
        old_end = std::max(old_end, event.end());
        new_end = std::max(new_end, new_stop);
        changed = changed || onset != event.start;
    }
    if (!changed || events.size() < 2 ||
        std::ranges::all_of(onsets, [&](uint32_t onset) { return onset == onsets.front(); })) {
        return std::nullopt;
    }
    // Accepts a measure that is now exactly full, or one that was not full before and does not
    // reach further than it did. With 1920 ticks, an end going from 1680 to 1920 passes, 2160 to
    // 1800 passes, but 1920 to 1680 and 1440 to 1680 are refused.
    if (new_end == measure_ticks || (old_end != measure_ticks && new_end <= old_end)) {
        return onsets;
    }
    return std::nullopt;
}

// Stage 2: a voice for each event, or none when more than 16 would sound at once.
std::optional<std::vector<uint16_t>> assign_voices(const std::vector<ReadEvent>& events,
                                                   std::span<const OnsetCandidate> candidates,
                                                   const std::vector<uint32_t>& onsets,
                                                   float tolerance) {
    std::vector<size_t> order(events.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // A slot remembers just the last event taken into its voice, so events have to be visited by
    // onset for the free test to hold.
    order::sort_onset_indices(order, std::span<const uint32_t>(onsets),
                              [](uint32_t onset) { return onset; });
    std::array<VoiceSlot, VOICES> slots{};
    std::vector<uint16_t> voices(events.size(), 0);
    for (const size_t i : order) {
        const uint32_t g = onsets[i];
        const uint32_t m = base_core::saturating_add(g, events[i].duration);
        const float x = candidates[i].x;
        const bool note = !events[i].is_rest();
        const auto is_free = [&](uint16_t voice) { return slots[voice - 1].end <= g; };
        // A chord note shares a sounding voice: both are notes with equal start and end, and their
        // x positions agree within the tolerance.
        const auto may_join = [&](uint16_t voice) {
            const VoiceSlot& slot = slots[voice - 1];
            return std::fabs(slot.x - x) <= tolerance && slot.end == m && slot.is_note && note &&
                   slot.start == g;
        };
        const auto take = [&](uint16_t voice) {
            slots[voice - 1] = VoiceSlot{g, m, x, note};
            voices[i] = voice;
        };
        const uint16_t present = events[i].voice;
        const uint16_t read = candidates[i].reading.voice;
        // The present voice is preferred over the read one, and the lowest free voice comes last.
        // If voice 1 sounds until 960 and voice 2 until 480, an event at 480 that is in voice 1
        // and read as voice 2 goes to voice 2, unless it joins a chord in voice 1.
        if (is_free(present)) {
            take(present);
        } else if (may_join(present)) {
            voices[i] = present;
        } else if (is_free(read)) {
            take(read);
        } else if (may_join(read)) {
            voices[i] = read;
        } else {
            uint16_t voice = 1;
            while (voice <= VOICES && !is_free(voice)) {
                ++voice;
            }
            if (voice > VOICES) {
                return std::nullopt;
            }
            take(voice);
        }
    }
    return voices;
}

} // namespace

void align_onsets(std::vector<ReadEvent>& events, std::span<const OnsetCandidate> candidates,
                  uint32_t measure_ticks, float tolerance) {
    if (candidates.size() < events.size()) {
        return;
    }
    // Both voices are checked up front because stage 2 uses either as an index without testing it
    // again.
    for (size_t i = 0; i < events.size(); ++i) {
        if (!voice_in_table(events[i].voice) || !voice_in_table(candidates[i].reading.voice)) {
            return;
        }
    }
    const std::optional<std::vector<uint32_t>> onsets =
        checked_onsets(events, candidates, measure_ticks, tolerance);
    if (!onsets) {
        return;
    }
    const std::optional<std::vector<uint16_t>> voices =
        assign_voices(events, candidates, *onsets, tolerance);
    if (!voices) {
        return;
    }
    for (size_t i = 0; i < events.size(); ++i) {
        events[i].start = (*onsets)[i];
        events[i].voice = (*voices)[i];
    }
}

} // namespace omr_core::lumerra::alignment
