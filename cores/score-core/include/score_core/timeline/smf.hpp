#pragma once

#include "score_core/model/notice.hpp"
#include "score_core/score_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace score_core::timeline {
struct Timeline;
}

// The mapping of a compiled timeline to a Standard MIDI File: one track per staff that has
// notes to play, the tempo map and the time signatures, cut to the 32-bit tick range of the
// format, with notices for what the file cannot hold.
namespace score_core::smf {

// The largest tick a Standard MIDI File can reach.
inline constexpr uint64_t TICK_LIMIT = 4'294'967'295;
// The velocity of a note whose velocity was not given.
inline constexpr uint8_t DEFAULT_VELOCITY = 80;
// Track names keep at most this many Unicode scalar values.
inline constexpr size_t MAX_TRACK_NAME_SCALARS = 120;

struct MidiExport {
    std::vector<uint8_t> bytes;
    std::vector<model::ScoreNotice> notices; // raised by this export only
    uint64_t end_tick = 0;                   // where every track ends
    uint64_t track_count = 0;                // "MTrk" chunks in the bytes, tempo track included
    uint16_t ticks_per_quarter = 0;

    bool operator==(const MidiExport&) const = default;
};

// Exports the timeline. With a `program` every track uses it; without one each track uses
// its own part's program.
std::expected<MidiExport, ScoreError> export_score(const timeline::Timeline& timeline,
                                                   std::optional<uint8_t> program);

// The mapping behind `export_score`.
std::expected<MidiExport, ScoreError> build_file(const timeline::Timeline& timeline,
                                                 std::optional<uint8_t> program);

// The number of "MTrk" chunks, walking the chunks from the start until fewer than 8 bytes
// remain or a chunk would run past the end.
uint64_t count_track_chunks(std::span<const uint8_t> bytes);

// The first `limit` Unicode scalar values of a UTF-8 text.
std::string_view first_scalars(std::string_view text, size_t limit);

} // namespace score_core::smf
