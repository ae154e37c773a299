/*
 * Turns page readings into a score, either new or extending an existing one. Both entry points
 * prepare a part and the attributes in force, then hand them to append_pages, which adds the bars
 * and notices page by page and reports unreadable pages and a review count. Attributes are carried
 * from bar to bar, so pages must come in reading order. Doubts about events go through a PageCards
 * object per page, which merges repeated ones before they reach the score as notices.
 */
#include "omr_core/engine/lumerra/read/score_assembly.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace omr_core::lumerra::read {
namespace {

using NoticeKind = model::ScoreNoticeKind;

constexpr uint8_t SEVERITY_WARNING = 1;
constexpr uint8_t SEVERITY_ERROR = 2;
constexpr uint8_t CATEGORY_GENERAL = 0;
constexpr uint8_t CATEGORY_PAGE = 1;
constexpr uint8_t CATEGORY_LENGTH = 5;
constexpr uint8_t CATEGORY_REVIEW = 8;
// Voice and staff numbers above these limits are lowered to the limit when events are built, so
// they are kept rather than dropped.
constexpr uint16_t MAX_VOICE = 16;
constexpr uint8_t MAX_STAFF = 8;
// Codes compared with an event's reason in review_kind. A code outside these four ends there as a
// low confidence notice.
constexpr uint8_t REASON_POSITION = 0;
constexpr uint8_t REASON_FAINT_NOTE = 1;
constexpr uint8_t REASON_FAINT_REST = 2;
constexpr uint8_t REASON_CONFIDENT = 3;

// Ties a notice to a bar by its zero-based index and, when an id is given, to one event in it.
model::ScoreNotice located(model::ScoreNotice notice, uint64_t measure,
                           std::optional<uint64_t> id = std::nullopt) {
    notice.measure = measure;
    notice.note = id;
    return notice;
}

// Page indexes count from zero and the notice counts from one, so index 0 is reported as page 1.
// The addition saturates, so the largest index does not wrap to page 0.
model::ScoreNotice page_notice(uint8_t category, uint64_t page_index, model::PageNote note) {
    return model::ScoreNotice::make(
        SEVERITY_WARNING, category,
        NoticeKind{
            NoticeKind::Page{base_core::saturating_add(page_index, uint64_t{1}), std::move(note)}});
}

// The review notice of a doubtful event of bar `bar`.
NoticeKind review_kind(const ReadEvent& event, const std::string& bar) {
    // Tested before the rest and note cases, so a confident reason gives the plain low confidence
    // notice for both.
    if (event.reason == REASON_CONFIDENT) {
        return NoticeKind{NoticeKind::LowConfidence{bar}};
    }
    if (event.is_rest()) {
        return event.reason == REASON_FAINT_REST ? NoticeKind{NoticeKind::FaintRest{bar}}
                                                 : NoticeKind{NoticeKind::LowConfidence{bar}};
    }
    if (event.reason == REASON_POSITION) {
        return NoticeKind{NoticeKind::UncertainSymbol{bar, event.pitch, false}};
    }
    // The last argument, beam_or_flag, is true here and false for a doubt of position. Both it and
    // the pitch decide whether two such doubts count as the same one.
    if (event.reason == REASON_FAINT_NOTE || event.reason == REASON_FAINT_REST) {
        return NoticeKind{NoticeKind::UncertainSymbol{bar, event.pitch, true}};
    }
    return NoticeKind{NoticeKind::LowConfidence{bar}};
}

// The highest staff number used in the bar, kept within 1 to MAX_STAFF. A bar without events, or
// with only staff 0, yields 1; a highest staff of 12 yields 8.
uint8_t staves_of(const ReadMeasure& measure) {
    uint8_t largest = 0;
    for (const ReadEvent& event : measure.events) {
        largest = std::max(largest, event.staff_number);
    }
    return std::clamp<uint8_t>(largest, 1, MAX_STAFF);
}

// Builds the score event under the given id. Zero for voice or staff means the first one, so voice
// 0 becomes 1, while voice 20 is lowered to 16.
model::Event event_of(const ReadEvent& read, uint64_t id) {
    const uint16_t voice = read.voice == 0 ? 1 : std::min(read.voice, MAX_VOICE);
    const uint8_t staff = read.staff_number == 0 ? 1 : std::min(read.staff_number, MAX_STAFF);
    model::Event event =
        read.is_rest()
            ? model::Event::make_rest(id, read.start, read.duration, voice, staff)
            : model::Event::make_note(id, read.start, read.duration, voice, staff, read.pitch);
    event.source_region = read.region;
    // Ties and velocity live in the note part of the event, so they are set only where there is
    // one. For a note, a nonzero rest_marker marks the start of a tie.
    if (event.note) {
        event.note->tie_start = read.rest_marker != 0;
        event.note->tie_stop = read.tie_stop != 0;
        event.note->velocity = 80;
    }
    return event;
}

// The check cards of one page's bars, before they become notices: one card per doubt. A
// card that says what a card of the same bar already says is that card; one that says of a
// bar what a card says of the bar before (a bar's low confidence, faint rest or emptiness) is
// that card too, then naming the run of bars. The doubts about one bar's notes and rests are
// gathered first (`doubt`), then raised by `close_bar`: a bar with one doubt gets its card,
// a bar with several (heads of other pitches, a faint beam beside a faint rest) one card
// naming the bar, as the user checks such a bar as a whole.
class PageCards {
public:
    // Notes a doubt about an event of the bar being read.
    void doubt(NoticeKind kind, std::optional<uint64_t> id) {
        // The first doubt of its sort is kept along with its id, so a later card points at the
        // earliest event concerned.
        for (const Doubt& held : doubts_) {
            if (same_doubt(held.kind, kind)) {
                return;
            }
        }
        doubts_.push_back(Doubt{std::move(kind), id});
    }

    // Raises the card, or cards, of the bar's doubts; the number of cards raised.
    uint64_t close_bar(uint8_t category, uint64_t measure, const std::string& number) {
        // Takes the doubts out and clears the member, so the next bar starts with none whatever
        // state the move left behind. Must be called once per bar, after its last event.
        std::vector<Doubt> doubts = std::move(doubts_);
        doubts_.clear();
        if (doubts.empty()) {
            return 0;
        }
        if (doubts.size() == 1) {
            return add(category, std::move(doubts.front().kind), measure, number, doubts.front().id)
                       ? 1
                       : 0;
        }
        // Several different doubts collapse into one low confidence card that points at the first
        // doubted event. It can then also join a run from the bar before.
        return add(category, NoticeKind{NoticeKind::LowConfidence{number}}, measure, number,
                   doubts.front().id)
                   ? 1
                   : 0;
    }

    // Adds a card for bar index `measure`, numbered `number`; false when an earlier card
    // already says it.
    bool add(uint8_t category, NoticeKind kind, uint64_t measure, const std::string& number,
             std::optional<uint64_t> id) {
        // Bars must be added in ascending order for runs to form. With low confidence in indexes
        // 2, 3 and 4, the first call creates a card, and the next two move its last to 3 and then
        // 4 and return false, leaving one card.
        for (Card& card : cards_) {
            if (card.category != category || !same_doubt(card.kind, kind)) {
                continue;
            }
            if (card.last == measure) {
                return false;
            }
            // Only kinds that say nothing beyond the bar may stretch over several bars. A doubt
            // about a pitch, or an event without length, gets a new card in the next bar.
            if (card.last + 1 == measure && is_of_bars(kind)) {
                card.last = measure;
                card.last_number = number;
                return false;
            }
        }
        cards_.push_back(Card{category, std::move(kind), measure, measure, number, number, id});
        return true;
    }

    // The cards as notices, in the order they were first raised.
    void push_to(model::Score& score) {
        // Empties the cards into the score. A run is located at its first bar and keeps that bar's
        // event id, while its text names the whole range, such as 3–5.
        for (Card& card : cards_) {
            if (card.last != card.first) {
                name_bars(card.kind, card.first_number + "\u2013" + card.last_number);
            }
            score.push_notice(located(
                model::ScoreNotice::make(SEVERITY_WARNING, card.category, std::move(card.kind)),
                card.first, card.id));
        }
        cards_.clear();
    }

private:
    struct Doubt {
        NoticeKind kind;
        std::optional<uint64_t> id;
    };

    // A card covers the bar indexes first to last inclusive. Both are equal until a run extends
    // it, and the printed numbers are stored apart because they may differ from the indexes.
    struct Card {
        uint8_t category = 0;
        NoticeKind kind;
        uint64_t first = 0;
        uint64_t last = 0;
        std::string first_number;
        std::string last_number;
        std::optional<uint64_t> id;
    };

    // A card that names only its bar.
    static bool is_of_bars(const NoticeKind& kind) {
        return std::holds_alternative<NoticeKind::LowConfidence>(kind.value) ||
               std::holds_alternative<NoticeKind::FaintRest>(kind.value) ||
               std::holds_alternative<NoticeKind::EmptyBar>(kind.value);
    }

    // The same doubt, whatever bar it names: the same kind, and for a note the same pitch.
    static bool same_doubt(const NoticeKind& a, const NoticeKind& b) {
        if (a.value.index() != b.value.index()) {
            return false;
        }
        const auto* x = std::get_if<NoticeKind::UncertainSymbol>(&a.value);
        const auto* y = std::get_if<NoticeKind::UncertainSymbol>(&b.value);
        // The kinds have equal indexes by now, so y is set whenever x is. Kinds other than an
        // uncertain symbol match on kind alone.
        return x == nullptr || (x->pitch == y->pitch && x->beam_or_flag == y->beam_or_flag);
    }

    // Handles the same three kinds as is_of_bars, which are the ones a run can extend. A kind
    // added there needs a branch here, or its card would name only the first bar.
    static void name_bars(NoticeKind& kind, const std::string& bars) {
        if (auto* low = std::get_if<NoticeKind::LowConfidence>(&kind.value)) {
            low->bar = bars;
        } else if (auto* faint = std::get_if<NoticeKind::FaintRest>(&kind.value)) {
            faint->bar = bars;
        } else if (auto* empty = std::get_if<NoticeKind::EmptyBar>(&kind.value)) {
            empty->bar = bars;
        }
    }

    std::vector<Card> cards_;
    std::vector<Doubt> doubts_;
};

} // namespace

// Attributes for a part that has no bars yet. Zero divisions is replaced by 1.
model::Attributes first_attributes(uint16_t divisions) {
    model::Attributes attributes = model::Attributes::defaults();
    attributes.divisions = divisions == 0 ? 1 : divisions;
    return attributes;
}

// Appends to part and updates attributes in place, so on return attributes holds what is in force
// after the last bar. The caller still has to put the part into the score; only page records,
// notices and the id counter are written to score here.
AppendedPages append_pages(model::Score& score, model::Part& part, model::Attributes& attributes,
                           std::span<const PageReading> pages, float threshold) {
    AppendedPages appended;
    // Index of the next bar in the whole part, not in the page. It starts after the existing bars,
    // so notices and default numbers continue when a score is extended.
    uint64_t c = part.bars.size();
    for (const PageReading& page : pages) {
        score.pages.push_back(
            model::PageRecord{page.page_index, page.page_size.width, page.page_size.height});
        // A page without bars still gets its page record, but its notes are not passed on; the one
        // notice stands for the page.
        if (page.measures.empty()) {
            appended.empty_pages.push_back(page.page_index);
            score.push_notice(
                page_notice(CATEGORY_REVIEW, page.page_index,
                            model::PageNote::fixed(model::PageNote::Kind::NothingReadable)));
            continue;
        }
        // New for each page, so a run of doubtful bars ends at the page break and continues on a
        // second card.
        PageCards cards;
        for (size_t r = 0; r < page.measures.size(); ++r) {
            const ReadMeasure& read = page.measures[r];
            // Applied before the measure is made, so a change already holds in the bar that
            // carries it, and stays in force for later bars.
            if (read.change) {
                model::Attributes::apply_change(*read.change, attributes);
            }
            const uint8_t staves = staves_of(read);
            // Gives each staff of the bar a clef. Clefs already present are kept; with one clef
            // and two staves, a single F clef is added. The list never shrinks, so later bars with
            // fewer staves keep the added clefs.
            while (attributes.clefs.size() < staves) {
                attributes.clefs.push_back(staves >= 2 ? model::Clef{model::ClefSign::F, 4, 0}
                                                       : model::Clef{});
            }
            // The number read from the page wins. Otherwise the position in the part is used, so
            // index 0 becomes "1".
            const std::string number = read.number_text.value_or(std::to_string(c + 1));
            model::Measure measure = model::Measure::make(number, attributes);
            measure.source_page = page.page_index;
            measure.texts = read.texts;
            if (read.repeat_end) {
                measure.backward_repeat = read.repeat_times;
            }
            measure.forward_repeat = read.repeat_start;
            measure.left_bar_style = read.left_style;
            measure.right_bar_style =
                model::bar_style_from_byte(read.right_style).value_or(model::BarStyle::Regular);
            measure.tempo_mark = read.tempo;
            // The first bar of a page starts a new page, except for the very first bar of the
            // part.
            if (r == 0 && c > 0) {
                measure.new_page = true;
            }
            for (const ReadEvent& event : read.events) {
                std::optional<uint64_t> id;
                // An event without length is not put into the bar and uses up no id. Several in
                // one bar share one card and are counted once.
                if (event.duration == 0) {
                    if (cards.add(CATEGORY_LENGTH, NoticeKind{NoticeKind::LengthlessObject{number}},
                                  c, number, std::nullopt)) {
                        ++appended.review_count;
                    }
                } else {
                    id = score.next_stable_note_id;
                    // At the largest value the counter stays put instead of wrapping to 0.
                    if (score.next_stable_note_id != std::numeric_limits<uint64_t>::max()) {
                        ++score.next_stable_note_id;
                    }
                    measure.events.push_back(event_of(event, *id));
                }
                // Written as a negated comparison so that a NaN confidence also counts as
                // doubtful.
                if (!(event.confidence >= threshold)) {
                    cards.doubt(review_kind(event, number), id);
                }
            }
            // Counts new cards rather than doubtful bars: a bar that joins the run before it adds
            // 0.
            appended.review_count += cards.close_bar(CATEGORY_REVIEW, c, number);
            // Tests the events kept, so a bar holding only events without length also counts as
            // empty.
            if (measure.events.empty()) {
                cards.add(CATEGORY_REVIEW, NoticeKind{NoticeKind::EmptyBar{number}}, c, number,
                          std::nullopt);
            }
            part.bars.push_back(std::move(measure));
            ++c;
        }
        // Done after the last bar, since a run may still grow until then. The page's own notes
        // follow the cards.
        cards.push_to(score);
        for (const model::PageNote& note : page.notes) {
            if (note.kind == model::PageNote::Kind::Text) {
                score.push_notice(
                    model::ScoreNotice::free_text(SEVERITY_WARNING, CATEGORY_PAGE, note.text));
            } else {
                score.push_notice(page_notice(CATEGORY_PAGE, page.page_index, note));
            }
        }
    }
    return appended;
}

// Starts a new score with a single part and ids from 1. When no page yields a bar, the score still
// has its empty part, plus an error notice.
BuiltScore build_score(std::vector<PageReading> pages, const ScoreBuildOptions& options) {
    BuiltScore built;
    built.score.next_stable_note_id = 1;
    built.score.recognised = true;
    model::Part part = model::Part::make("P1", options.part_name);
    model::Attributes attributes = first_attributes(options.divisions);
    AppendedPages appended =
        append_pages(built.score, part, attributes, pages, options.confidence_threshold);
    if (part.bars.empty()) {
        built.score.push_notice(model::ScoreNotice::make(
            SEVERITY_ERROR, CATEGORY_GENERAL, NoticeKind{NoticeKind::NothingRecognised{}}));
    }
    built.score.parts.push_back(std::move(part));
    built.empty_pages = std::move(appended.empty_pages);
    built.review_count = appended.review_count;
    return built;
}

// Works on a copy, so the given score stays unchanged. New bars go to the end of the first part;
// the review count and empty pages cover only the new pages.
BuiltScore extend_score(const model::Score& score, std::vector<PageReading> pages,
                        const ScoreBuildOptions& options) {
    BuiltScore built;
    built.score = score;
    model::Score& copy = built.score;
    const uint64_t largest = model::fold_max_event_id(0, score);
    // Keeps new ids clear of those in use. With a largest id of 40 and a counter at 12, the
    // counter becomes 41; a counter already above the largest id is left alone.
    if (largest >= copy.next_stable_note_id) {
        copy.next_stable_note_id = base_core::saturating_add(largest, uint64_t{1});
    }
    model::Part part;
    std::vector<model::Part> others;
    if (copy.parts.empty()) {
        part = model::Part::make("P1", options.part_name);
    } else {
        part = std::move(copy.parts.front());
        // The other parts are set aside and put back behind the first in their old order.
        others.assign(std::make_move_iterator(copy.parts.begin() + 1),
                      std::make_move_iterator(copy.parts.end()));
    }
    copy.parts.clear();
    // Continues with the attributes of the last bar, so clefs and divisions carry over. The
    // divisions option counts only when there are no bars yet.
    model::Attributes attributes =
        part.bars.empty() ? first_attributes(options.divisions) : part.bars.back().attributes;
    AppendedPages appended =
        append_pages(copy, part, attributes, pages, options.confidence_threshold);
    copy.parts.push_back(std::move(part));
    for (model::Part& other : others) {
        copy.parts.push_back(std::move(other));
    }
    built.empty_pages = std::move(appended.empty_pages);
    built.review_count = appended.review_count;
    return built;
}

} // namespace omr_core::lumerra::read
