// libFuzzer target for opening score files: any bytes, plain MusicXML or .mxl archives.
// Besides the sanitizers, it checks what must hold for every input that opens, and that a
// score written fresh reads back with the same notes.
#include "score_core/musicxml/reader.hpp"
#include "score_core/musicxml/score_file.hpp"
#include "score_core/musicxml/utf8.hpp"
#include "score_core/musicxml/writer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

size_t event_count(const score_core::model::Score& score) {
    size_t count = 0;
    for (const auto& part : score.parts) {
        for (const auto& bar : part.bars) {
            count += bar.events.size();
        }
    }
    return count;
}

// The events of every bar as they are heard and spelled, without what a reading renumbers.
using HeardEvent = std::tuple<uint8_t, uint32_t, uint32_t, bool, uint8_t, int8_t, int8_t, bool,
                              bool>; // staff, start, duration, note, step, alter, octave, ties

std::vector<std::vector<HeardEvent>> heard_bars(const score_core::model::Score& score) {
    std::vector<std::vector<HeardEvent>> bars;
    for (const auto& part : score.parts) {
        for (const auto& bar : part.bars) {
            std::vector<HeardEvent> events;
            for (const auto& e : bar.events) {
                const bool note = e.note.has_value();
                events.emplace_back(e.staff, e.start, e.duration, note,
                                    note ? e.note->pitch.step : 0, note ? e.note->pitch.alter : 0,
                                    note ? e.note->pitch.octave : 0, note && e.note->tie_start,
                                    note && e.note->tie_stop);
            }
            std::sort(events.begin(), events.end());
            bars.push_back(std::move(events));
        }
    }
    return bars;
}

// Notes that overlap within one voice cannot be written back (the program refuses to save
// them), so the round trip is asked only of scores without them.
bool writable(const score_core::model::Score& score) {
    for (const auto& part : score.parts) {
        for (const auto& bar : part.bars) {
            if (bar.count_voice_overlaps() != 0) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace score_core::musicxml;
    const std::span<const uint8_t> bytes(data, size);
    const auto opened = read_score(bytes);
    if (!opened) {
        // Every failure renders its texts.
        require(!opened.error().message().empty());
        require(!opened.error().to_score_error().user_message().empty());
        return 0;
    }
    const auto& score = opened->score;
    require(opened->text != nullptr);
    require(!score.parts.empty());
    // Events are numbered 1, 2, 3 ... in document order.
    require(score.next_stable_note_id == event_count(score) + 1);
    require(is_utf8(*opened->text));

    // The reading with sources gives the same score and one range per event, each exactly
    // one note element of the text.
    const std::string_view text = *opened->text;
    const auto with_sources = read_partwise_with_sources(text);
    require(with_sources.has_value());
    require(with_sources->score == score);
    require(with_sources->sources.size() == event_count(score));
    uint64_t previous_end = 0;
    for (const NoteSource& source : with_sources->sources) {
        require(source.start >= previous_end && source.start < source.end &&
                source.end <= text.size());
        require(text[source.start] == '<' && text[source.end - 1] == '>');
        previous_end = source.end;
    }

    // Written fresh and read back, the score holds the same notes.
    if (writable(score)) {
        const std::string fresh = write_partwise(score);
        const auto reread = read_partwise(fresh);
        require(reread.has_value());
        require(heard_bars(*reread) == heard_bars(score));
    }
    return 0;
}
