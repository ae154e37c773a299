#pragma once

#include "score_core/model/correction.hpp"
#include "score_core/model/measure.hpp"
#include "score_core/model/notice.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace score_core::model {

// One page that sheet reading read into the score.
struct PageRecord {
    uint64_t page_index = 0;
    uint32_t source_width = 0;
    uint32_t source_height = 0;

    bool operator==(const PageRecord&) const = default;
};

struct Part {
    std::string id;
    std::string name;
    std::vector<Measure> bars;
    uint8_t program = 0; // MIDI program counted from 0

    static Part make(std::string id, std::string name);

    bool operator==(const Part&) const = default;
};

// Where an event lies: its part, its bar and its place in the bar's event list.
struct EventPosition {
    size_t part = 0;
    size_t measure = 0;
    size_t event = 0;

    bool operator==(const EventPosition&) const = default;
};

struct Score {
    std::vector<PageRecord> pages;
    std::vector<Part> parts;
    std::vector<ScoreNotice> notices;
    std::vector<Correction> applied_corrections; // only grows
    std::optional<std::string> title;
    std::optional<std::string> composer;
    uint64_t next_stable_note_id = 1; // never lowered
    bool recognised = false;

    // Lookups by stable note id scan parts, bars and events in order; the first match wins.
    const Event* find_note(uint64_t id) const; // notes only, never rests
    const Measure* find_measure_of_note(uint64_t id) const;
    std::optional<size_t> measure_index_of_note(uint64_t id) const;
    std::optional<EventPosition> find_event_position(uint64_t id) const;
    size_t note_count() const;

    void push_correction(Correction correction);
    void push_notice(ScoreNotice notice);

    bool operator==(const Score&) const = default;
};

// The largest of `seed` and the stable note ids of the events.
uint64_t fold_max_event_id(uint64_t seed, std::span<const Event> events);
// The same over every event of the score, part by part and bar by bar.
uint64_t fold_max_event_id(uint64_t seed, const Score& score);
// The largest stable note id of the score, none when it has no events.
std::optional<uint64_t> largest_event_id(const Score& score);

} // namespace score_core::model
