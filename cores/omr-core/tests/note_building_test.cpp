#include "omr_core/engine/lumerra/context/readings.hpp"
#include "omr_core/engine/lumerra/notes/note_building.hpp"
#include "omr_core/engine/lumerra/order/orders.hpp"

#include "page_core/normalize/page_records.hpp"

#include "drawn_page.hpp"
#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace note_building_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using context::ContextReadings;
using context::TokenReading;
using notes::Pass;
using page_core::PageImage;

namespace {

constexpr float S = 10.0f;       // staff spacing
constexpr float MIDDLE = 200.0f; // y of the middle line
const Staff STAFF{MIDDLE, S, 50.0f, 950.0f};

const PageImage& white_page() {
    static const PageImage page =
        PageImage::make({}, std::vector<uint8_t>(size_t{1000} * 400, 255), 1000, 400);
    return page;
}

model::Attributes attributes(model::Clef clef = {}, int8_t fifths = 0, uint8_t beats = 4,
                             uint8_t beat_type = 4) {
    model::Attributes a = model::Attributes::defaults();
    a.divisions = 480;
    a.clefs = {clef};
    a.key.fifths = fifths;
    a.beats = beats;
    a.beat_type = beat_type;
    return a;
}

// Symbols of one staff's measure; they stay put while the list points at them.
class Measure {
public:
    // A symbol 8 wide and 8 high at x, centred `steps` staff steps above the middle line.
    Detection& add(std::string_view name, float x, float steps, float score = 0.9f) {
        Detection& d =
            owned_.emplace_back(centred(name, x, MIDDLE - steps * S / 2.0f, 8.0f, 8.0f, score));
        d.peak_rank = owned_.size() - 1;
        d.stem_dist = {0.0f, 1.0f, 0.0f};
        return d;
    }
    Detection& note(float x, float steps, float score = 0.9f) {
        return add("note_quarter", x, steps, score);
    }

    // The symbols left to right.
    std::vector<const Detection*> symbols() const {
        std::vector<const Detection*> list;
        for (const Detection& d : owned_) {
            list.push_back(&d);
        }
        order::sort_symbols_by_column(list);
        return list;
    }

    std::vector<ReadEvent> build(const model::Attributes& a = attributes(),
                                 const ContextReadings* context = nullptr, Pass mode = Pass::Plain,
                                 const beams::BeamDurationMap& beams = {}) {
        return build_on(white_page(), a, context, mode, beams);
    }
    std::vector<ReadEvent> build_on(const PageImage& page,
                                    const model::Attributes& a = attributes(),
                                    const ContextReadings* context = nullptr,
                                    Pass mode = Pass::Plain,
                                    const beams::BeamDurationMap& beams = {}) {
        const std::vector<const Detection*> list = symbols();
        return notes::build_staff_events(page, 3, 1, STAFF, a, list, beams, context, mode, notes);
    }

    std::vector<ReadEvent> read(const model::Attributes& a = attributes(),
                                const ContextReadings* context = nullptr,
                                const PageImage& page = white_page()) {
        const std::vector<const Detection*> list = symbols();
        return notes::read_staff_measure(page, 3, 1, STAFF, a, list, context, notes);
    }

    PageNotes notes;

private:
    std::deque<Detection> owned_;
};

TokenReading reading(uint16_t voice, uint32_t onset, float onset_confidence = 0.9f) {
    TokenReading r;
    r.category = 0;
    r.base_ticks = 480;
    r.class_confidence = 0.95f;
    r.voice = voice;
    r.voice_confidence = 0.9f;
    r.onset_ticks = onset;
    r.onset_confidence = onset_confidence;
    return r;
}

std::vector<uint32_t> starts_of(const std::vector<ReadEvent>& events) {
    std::vector<uint32_t> starts;
    for (const ReadEvent& e : events) {
        starts.push_back(e.start);
    }
    return starts;
}

std::vector<uint32_t> durations_of(const std::vector<ReadEvent>& events) {
    std::vector<uint32_t> durations;
    for (const ReadEvent& e : events) {
        durations.push_back(e.duration);
    }
    return durations;
}

std::vector<uint16_t> voices_of(const std::vector<ReadEvent>& events) {
    std::vector<uint16_t> voices;
    for (const ReadEvent& e : events) {
        voices.push_back(e.voice);
    }
    return voices;
}

const model::PageNote HEAD_NOTE = model::PageNote::fixed(model::PageNote::Kind::UnplacedNotehead);

} // namespace

TEST(NotePitch, FollowsTheClefThePositionAndItsEstimate) {
    const model::Clef treble{model::ClefSign::G, 2, 0};
    const model::Clef bass{model::ClefSign::F, 4, 0};
    const model::Clef alto{model::ClefSign::C, 3, 0};
    struct Case {
        const char* what;
        model::Clef clef;
        float steps; // where the head is drawn
        std::optional<StaffPosition> estimate;
        float score;
        std::optional<model::Pitch> pitch; // none: left out with page note 1
        float confidence;
        uint8_t reason;
    };
    const Case cases[] = {
        {"treble middle line", treble, 0, {}, 0.9f, pitch('B', 4), 0.72f, 3},
        {"one spacing up", treble, 2, {}, 0.9f, pitch('D', 5), 0.72f, 3},
        {"bass middle line", bass, 0, {}, 0.9f, pitch('D', 3), 0.72f, 3},
        {"C3 middle line", alto, 0, {}, 0.9f, pitch('C', 4), 0.72f, 3},
        {"half a step above rounds up", treble, 0.5f, {}, 0.9f, pitch('C', 5), 0.72f, 3},
        {"half a step below rounds down", treble, -0.5f, {}, 0.9f, pitch('A', 4), 0.72f, 3},
        {"19 steps up is kept", treble, 19, {}, 0.9f, pitch('G', 7), 0.72f, 3},
        {"19.5 steps up is left out", treble, 19.5f, {}, 0.9f, std::nullopt, 0, 0},
        {"19.5 steps down is left out", treble, -19.5f, {}, 0.9f, std::nullopt, 0, 0},
        {"above MIDI", model::Clef{model::ClefSign::G, 1, 2}, 19, {}, 0.9f, std::nullopt, 0, 0},
        {"below MIDI", model::Clef{model::ClefSign::F, 5, -2}, -19, {}, 0.9f, std::nullopt, 0, 0},
        {"an estimate a step off at 0.56 wins with 0.6", treble, 2, StaffPosition{3, 0.56f}, 0.9f,
         pitch('E', 5), 0.6f, 3},
        {"an estimate at 0.8 wins with 0.8", treble, 2, StaffPosition{1, 0.8f}, 0.9f, pitch('C', 5),
         0.8f, 3},
        {"an estimate a step off at 0.54 loses", treble, 2, StaffPosition{1, 0.54f}, 0.9f,
         pitch('D', 5), 0.72f, 3},
        {"an estimate far off makes the position uncertain", treble, 2, StaffPosition{5, 0.99f},
         0.9f, pitch('D', 5), 0.55f, 0},
        {"... unless far from the middle with a good score", treble, 9, StaffPosition{0, 0.99f},
         0.9f, pitch('D', 6), 0.7f, 3},
        {"... with a poor score it is uncertain", treble, 9, StaffPosition{0, 0.99f}, 0.5f,
         pitch('D', 6), 0.5f, 0},
        {"a faint note", treble, 0, {}, 0.5f, pitch('B', 4), 0.5f, 1},
    };
    // The first ledger lines above and below the staff at x 100, where a head beyond them
    // shows them.
    DrawnPage ledgered(1000, 400);
    ledgered.fill(93, 170, 108, 171).fill(93, 230, 108, 231);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Measure m;
        m.note(100, c.steps, c.score).staff_position = c.estimate;
        const std::vector<ReadEvent> events = m.build_on(ledgered.image(), attributes(c.clef));
        if (!c.pitch) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(m.notes, PageNotes{HEAD_NOTE});
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].pitch, *c.pitch);
        EXPECT_FLOAT_EQ(events[0].confidence, c.confidence);
        EXPECT_EQ(events[0].reason, c.reason);
        EXPECT_TRUE(m.notes.empty());
    }
}

TEST(NotePitch, InvertsTheDiatonicIndexWithFloorDivision) {
    EXPECT_EQ(notes::pitch_of_index(34), pitch('B', 4));
    EXPECT_EQ(notes::pitch_of_index(22), pitch('D', 3));
    EXPECT_EQ(notes::pitch_of_index(28), pitch('C', 4));
    EXPECT_EQ(notes::pitch_of_index(0), pitch('C', 0));
    EXPECT_EQ(notes::pitch_of_index(-1), pitch('B', -1));
    EXPECT_EQ(notes::pitch_of_index(-7), pitch('C', -1));
    EXPECT_EQ(notes::pitch_of_index(-8), pitch('B', -2));
    for (int32_t index = -40; index < 80; ++index) {
        EXPECT_EQ(notes::pitch_of_index(index).diatonic_index(), index);
    }
    EXPECT_EQ(notes::middle_line_index({model::ClefSign::G, 2, 0}), 34);
    EXPECT_EQ(notes::middle_line_index({model::ClefSign::F, 4, 0}), 22);
    EXPECT_EQ(notes::middle_line_index({model::ClefSign::C, 3, 0}), 28);
    EXPECT_EQ(notes::middle_line_index({model::ClefSign::G, 2, -1}), 27);
}

TEST(NoteStarts, FollowOneAnotherOrShareAChord) {
    {
        // Two quarters half a spacing apart with the same stems: one chord.
        Measure m;
        m.note(100, 0);
        m.note(105, 4);
        EXPECT_EQ(starts_of(m.build()), (std::vector<uint32_t>{0, 0}));
    }
    {
        // The same with clearly opposite stems, the upper head's going up: one after the other.
        Measure m;
        m.note(100, 0).stem_dist = {1.0f, 0.0f, 0.0f};
        m.note(105, 4);
        EXPECT_EQ(starts_of(m.build()), (std::vector<uint32_t>{0, 480}));
    }
    {
        // The lower head's stem read going up and the upper's going down: a chord's stem runs
        // through its outer head, so the two are still one chord.
        Measure m;
        m.note(100, 0);
        m.note(105, 4).stem_dist = {1.0f, 0.0f, 0.0f};
        EXPECT_EQ(starts_of(m.build()), (std::vector<uint32_t>{0, 0}));
    }
    {
        // Two spacings apart: a chord only when confident readings agree on it.
        Measure m;
        m.note(100, 0);
        m.note(120, 4);
        EXPECT_EQ(starts_of(m.build()), (std::vector<uint32_t>{0, 480}));
        ContextReadings context;
        context.tokens[0] = reading(1, 0);
        context.tokens[1] = reading(1, 0);
        context.tokens[1].chord_probability = 0.85f;
        EXPECT_EQ(starts_of(m.build(attributes(), &context)), (std::vector<uint32_t>{0, 0}));
        context.tokens[1].chord_probability = 0.84f;
        EXPECT_EQ(starts_of(m.build(attributes(), &context)), (std::vector<uint32_t>{0, 480}));
        context.tokens[1].chord_probability = 0.9f;
        context.tokens[0].onset_confidence = 0.84f;
        EXPECT_EQ(starts_of(m.build(attributes(), &context)), (std::vector<uint32_t>{0, 480}));
    }
    {
        // A note detected twice, 0.2 spacings apart: one event, from the higher score.
        Measure m;
        m.note(100, 0, 0.7f);
        m.note(102, 0, 0.8f);
        const std::vector<ReadEvent> events = m.build();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_FLOAT_EQ(events[0].confidence, 0.72f);
        ASSERT_TRUE(events[0].region);
        EXPECT_NEAR(events[0].region->x, 98.0f / 1000.0f, 1e-6f);
    }
}

// Heads a step apart and a head's width apart: a chord's second when the two share the stem
// between them, notes one after the other when one has its own stem on its far side.
TEST(NoteStarts, ReadHeadsBesideOneStemAsAChordsSecond) {
    struct Head {
        float x;
        float steps;
        int stem; // +1 up from its right edge, -1 down from its left edge, 0 none
    };
    struct Case {
        const char* what;
        std::vector<Head> heads;
        std::vector<uint32_t> starts;
        bool drawn = true;
    };
    const std::vector<Case> cases = {
        {"stem up, the upper head right of it", {{100, 0, 1}, {111, 1, 0}}, {0, 0}},
        {"stem down, the lower head left of it", {{100, 0, 0}, {111, 1, -1}}, {0, 0}},
        {"a third head over the stem", {{100, 0, 1}, {111, 1, 0}, {100, 4, 0}}, {0, 0, 0}},
        {"stem down, a head far below on the stem's right",
         {{100, 0, 0}, {111, 1, -1}, {111, -5, 0}},
         {0, 0, 0}},
        {"stem down, a head over the second's upper one read before it",
         {{100, 0, 0}, {110.5f, 3, 0}, {111, 1, -1}},
         {0, 0, 0}},
        {"a note after a chord whose upper head stands right of the stem",
         {{100, 0, 1}, {111, 1, 0}, {126, 2, 1}},
         {0, 0, 480}},
        {"the right head lower: one after the other", {{100, 1, 1}, {111, 0, 1}}, {0, 480}},
        {"two stems up, closely set", {{100, 0, 1}, {111, 1, 1}}, {0, 480}},
        {"two stems down, closely set", {{100, 0, -1}, {111, 1, -1}}, {0, 480}},
        {"a note before a stem-down second",
         {{89, -1, 1}, {100, 0, 0}, {111, 1, -1}},
         {0, 480, 480}},
        {"no pixels: the places decide", {{100, 0, 0}, {111, 1, 0}}, {0, 0}, false},
        {"too far apart for a second", {{100, 0, 0}, {116, 1, 0}}, {0, 480}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawnPage page(1000, 400);
        page.staff(static_cast<uint32_t>(MIDDLE - 2.0f * S), static_cast<uint32_t>(S), 50, 950);
        Measure m;
        for (const Head& h : c.heads) {
            Detection& d = m.note(h.x, h.steps);
            d.stem_dist = h.stem < 0 ? std::array<float, 3>{1.0f, 0.0f, 0.0f}
                                     : std::array<float, 3>{0.0f, 1.0f, 0.0f};
            const auto y = static_cast<uint32_t>(centre_y(d));
            page.fill(static_cast<uint32_t>(d.x1), y - 3, static_cast<uint32_t>(d.x2), y + 4);
            if (h.stem > 0) {
                page.fill(static_cast<uint32_t>(d.x2) - 1, y - 32, static_cast<uint32_t>(d.x2) + 1,
                          y);
            } else if (h.stem < 0) {
                page.fill(static_cast<uint32_t>(d.x1) - 1, y, static_cast<uint32_t>(d.x1) + 1,
                          y + 32);
            }
        }
        const std::vector<ReadEvent> events = c.drawn ? m.build_on(page.image()) : m.build();
        EXPECT_EQ(starts_of(events), c.starts);
    }
}

TEST(NoteStarts, TakeTheOnsetHintOnlyWhenFollowingVoicesAndWhenTheNoteFits) {
    Measure m;
    m.note(100, 0);
    m.add("note_half", 200, 2);
    ContextReadings context;
    context.tokens[0] = reading(1, 0, 0.8f);
    context.tokens[1] = reading(1, 960, 0.8f); // below alignment's 0.9
    EXPECT_EQ(starts_of(m.build(attributes(), &context, Pass::VoiceFollowing)),
              (std::vector<uint32_t>{0, 960}));
    EXPECT_EQ(starts_of(m.build(attributes(), &context, Pass::Plain)),
              (std::vector<uint32_t>{0, 480}));
    // 1200 + 960 does not fit 1920.
    context.tokens[1].onset_ticks = 1200;
    EXPECT_EQ(starts_of(m.build(attributes(), &context, Pass::VoiceFollowing)),
              (std::vector<uint32_t>{0, 480}));
    // A hint below 0.74 is no hint.
    context.tokens[1].onset_ticks = 960;
    context.tokens[1].onset_confidence = 0.73f;
    EXPECT_EQ(starts_of(m.build(attributes(), &context, Pass::VoiceFollowing)),
              (std::vector<uint32_t>{0, 480}));
}

// A key printed after the measure's first note holds for the notes after it, but a single
// sharp read as a key just before a note at its height is that note's accidental.
TEST(NoteAlter, TakesAKeyInsideTheMeasureUnlessItStandsAsAnAccidental) {
    struct Case {
        const char* what;
        std::string_view sign;
        float next_x;    // the note after the sign, at the sign's height (F5)
        int8_t later_f4; // the alter of an F4 at the measure's end
    };
    const Case cases[] = {
        {"one sharp just before a note", "keySig_1s", 195, 0},
        {"one sharp a chord's accidental column away", "keySig_1s", 205, 0},
        {"one sharp standing apart", "keySig_1s", 260, 1},
        {"two sharps just before a note", "keySig_2s", 195, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Measure m;
        m.note(100, 0);
        m.add(c.sign, 180, 4);
        m.note(c.next_x, 4);
        m.note(300, -3);
        const std::vector<ReadEvent> events = m.build();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[2].pitch, pitch('F', 4, c.later_f4));
    }
}

TEST(NoteAlter, ComesFromTheNotesAccidentalTheMeasureOrTheKey) {
    {
        // A sharp carries on to the same step and octave, not to the octave above.
        Measure m;
        m.add("accid_sharp", 85, -3);
        m.note(100, -3); // F4
        m.note(130, -3); // F4 again
        m.note(160, 4);  // F5
        const std::vector<ReadEvent> events = m.build();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].pitch, pitch('F', 4, 1));
        EXPECT_EQ(events[1].pitch, pitch('F', 4, 1));
        EXPECT_EQ(events[2].pitch, pitch('F', 5));
    }
    struct Case {
        const char* what;
        float left;  // how far left of the note, in spacings
        float steps; // the accidental's height, in steps
        int8_t alter;
    };
    const Case cases[] = {
        {"3.1 spacings left", 3.1f, 0, 1},   {"3.2 spacings left", 3.2f, 0, 0},
        {"0.35 spacings left", 0.35f, 0, 1}, {"0.3 spacings left", 0.3f, 0, 0},
        {"1.2 steps higher", 1.0f, 1.2f, 1}, {"1.4 steps higher", 1.0f, 1.4f, 0},
    };
    for (const Case& c : cases) {
        Measure m;
        m.add("accid_sharp", 500 - c.left * S, c.steps);
        m.note(500, 0);
        const std::vector<ReadEvent> events = m.build();
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].pitch.alter, c.alter) << c.what;
    }
    {
        // The lowest 2|dy| + dx wins and is used once: the flat, its middle half a space above
        // the head as a flat's is (0 + 0.5 spacings), beats the sharp (0 + 2.0). The next
        // note, a step higher, has the used flat in its window too; it takes the key's C sharp.
        Measure m;
        m.add("accid_sharp", 480, 0);
        m.add("accid_flat", 495, 1.0f);
        m.note(500, 0); // B4
        m.note(520, 1); // C5 in D major: C sharp
        const std::vector<ReadEvent> events = m.build(attributes({}, 2));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].pitch, pitch('B', 4, -1));
        EXPECT_EQ(events[1].pitch, pitch('C', 5, 1));
    }
    {
        // A flat's middle lies half a space above its head: in a chord of a third, the flat
        // before B4 lies as near the middle of D5 above it, read first, but is B4's.
        Measure m;
        m.add("accid_flat", 90, 1.0f);
        m.note(99, 2);  // D5
        m.note(100, 0); // B4
        const std::vector<ReadEvent> events = m.build();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].pitch, pitch('D', 5));
        EXPECT_EQ(events[1].pitch, pitch('B', 4, -1));
    }
    {
        // Without an accidental the key gives the alter: F sharp in D major.
        Measure m;
        m.note(100, -3);
        EXPECT_EQ(m.build(attributes({}, 2))[0].pitch, pitch('F', 4, 1));
    }
}

TEST(NoteLengths, FollowTheValueTheReadingBeamsTupletsAndDots) {
    {
        // The reading's value only under a score below 0.85 and a class confidence of 0.9.
        struct Case {
            float score;
            float class_confidence;
            uint32_t category;
            uint32_t duration;
        };
        const Case cases[] = {{0.8f, 0.9f, 0, 960},
                              {0.85f, 0.9f, 0, 480},
                              {0.8f, 0.89f, 0, 480},
                              {0.8f, 0.95f, 1, 480}};
        for (const Case& c : cases) {
            Measure m;
            m.note(100, 0, c.score).dots = 1;
            ContextReadings context;
            context.tokens[0] = reading(1, 0, 0.0f);
            context.tokens[0].base_ticks = 960;
            context.tokens[0].category = c.category;
            context.tokens[0].class_confidence = c.class_confidence;
            // The detection's dot is kept: 960 dotted is 1440.
            const uint32_t expected = c.duration == 960 ? 1440 : 720;
            EXPECT_EQ(m.build(attributes(), &context)[0].duration, expected)
                << c.score << " " << c.class_confidence << " " << c.category;
        }
    }
    {
        // A beam's duration replaces the class value, but not a tuplet member's.
        Measure m;
        m.add("note_eighth", 100, 0);
        m.add("note_eighth", 130, 0);
        m.add("note_eighth", 160, 0);
        m.add("note_eighth", 300, 0);
        m.add("tupletNum", 130, 6);
        ContextReadings context;
        for (uint64_t rank = 0; rank < 4; ++rank) {
            context.tokens[rank] = reading(1, 160 * static_cast<uint32_t>(rank));
            context.tokens[rank].base_ticks = 240;
        }
        context.tokens[3].onset_ticks = 480;
        const beams::BeamDurationMap beams{{0, 120}, {3, 120}};
        // Three eighths under "tupletNum" with onsets 0, 160, 320 last 160 each.
        EXPECT_EQ(durations_of(m.build(attributes(), &context, Pass::Plain, beams)),
                  (std::vector<uint32_t>{160, 160, 160, 120}));
        // Without a context there is no triplet: the beam rules.
        EXPECT_EQ(durations_of(m.build(attributes(), nullptr, Pass::Plain, beams)),
                  (std::vector<uint32_t>{120, 240, 240, 120}));
        // Onsets that do not step by 160 make no triplet either.
        context.tokens[2].onset_ticks = 330;
        EXPECT_EQ(durations_of(m.build(attributes(), &context, Pass::Plain, beams)),
                  (std::vector<uint32_t>{120, 240, 240, 120}));
    }
    {
        // On a staff of two voices the other voice's notes stand between a triplet's three:
        // the three the context reads in one voice are a run all the same.
        Measure m;
        m.add("note_eighth", 100, 0);
        m.add("note_quarter", 120, -4);
        m.add("note_eighth", 140, 0);
        m.add("note_eighth", 180, 0);
        m.add("tupletNum", 140, 6);
        ContextReadings context;
        for (uint64_t rank : {0, 2, 3}) {
            context.tokens[rank] =
                reading(1, rank == 0 ? 0 : 160 * (static_cast<uint32_t>(rank) - 1));
            context.tokens[rank].base_ticks = 240;
        }
        context.tokens[1] = reading(2, 0);
        std::vector<std::pair<uint16_t, uint32_t>> voiced;
        for (const ReadEvent& e : m.build(attributes(), &context)) {
            voiced.emplace_back(e.voice, e.duration);
        }
        std::ranges::sort(voiced);
        EXPECT_EQ(voiced, (std::vector<std::pair<uint16_t, uint32_t>>{
                              {1, 160}, {1, 160}, {1, 160}, {2, 480}}));
    }
    {
        // A "tuplet_3" over the three makes the triplet without onsets.
        Measure m;
        m.add("note_eighth", 100, 0);
        m.add("note_eighth", 130, 0);
        m.add("note_eighth", 160, 0);
        m.add("tupletNum", 130, 6);
        Detection& bracket = m.add("tuplet_3", 130, 6);
        bracket.x1 = 98.0f;
        bracket.x2 = 162.0f;
        ContextReadings context;
        for (uint64_t rank = 0; rank < 3; ++rank) {
            context.tokens[rank] = reading(1, 0, 0.0f);
        }
        EXPECT_EQ(durations_of(m.build(attributes(), &context)),
                  (std::vector<uint32_t>{160, 160, 160}));
    }
    {
        // A "tuplet_2" duplet lasts 3/2 of its value.
        Measure m;
        m.add("note_eighth", 100, 0);
        m.add("note_eighth", 130, 0);
        Detection& bracket = m.add("tuplet_2", 115, 6, 0.45f);
        bracket.x1 = 98.0f;
        bracket.x2 = 132.0f;
        EXPECT_EQ(durations_of(m.build(attributes({}, 0, 6, 8))),
                  (std::vector<uint32_t>{360, 360}));
        // ... and a "tupletNum" does the same in compound time only.
        Measure n;
        n.add("note_eighth", 100, 0);
        n.add("note_eighth", 130, 0);
        n.add("tupletNum", 115, 6);
        EXPECT_EQ(durations_of(n.build(attributes({}, 0, 6, 8))),
                  (std::vector<uint32_t>{360, 360}));
        EXPECT_EQ(durations_of(n.build(attributes({}, 0, 3, 4))),
                  (std::vector<uint32_t>{240, 240}));
    }
    {
        // A whole-measure rest in 3/4 lasts 1440.
        Measure m;
        m.add("mRest_measure", 300, 2);
        const std::vector<ReadEvent> events = m.build(attributes({}, 0, 3, 4));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].duration, 1440u);
        EXPECT_EQ(events[0].rest_marker, REST_MARKER);
    }
    {
        // Extra dots the reading sees, confirmed by a chord partner.
        Measure m;
        m.note(100, 0);
        m.note(101, 4);
        ContextReadings context;
        for (uint64_t rank = 0; rank < 2; ++rank) {
            context.tokens[rank] = reading(1, 0);
            context.tokens[rank].dots = 1;
            context.tokens[rank].dots_confidence = 0.96f;
            context.tokens[rank].chord_probability = 0.85f;
        }
        EXPECT_EQ(durations_of(m.build(attributes(), &context)), (std::vector<uint32_t>{720, 720}));
        context.tokens[1].dots_confidence = 0.95f; // the partner is not sure
        EXPECT_EQ(durations_of(m.build(attributes(), &context)), (std::vector<uint32_t>{480, 480}));
    }
}

TEST(NotePasses, ChooseThePassWhoseVoicesFillTheMeasure) {
    {
        // Without a context: voice slots at 0.72 or more, else voice 1.
        Measure m;
        m.note(100, 0).voice_slot = VoiceSlot{2, 0.72f};
        m.note(200, 0).voice_slot = VoiceSlot{3, 0.71f};
        m.note(300, 0);
        EXPECT_EQ(voices_of(m.read()), (std::vector<uint16_t>{2, 1, 1}));
    }
    // Eight quarters, read as two voices of four.
    const auto eight = [](Measure& m, ContextReadings& context, float voice_confidence) {
        for (int k = 0; k < 8; ++k) {
            m.note(100.0f + 40.0f * static_cast<float>(k), static_cast<float>(k % 2) * 4.0f);
            context.tokens[static_cast<uint64_t>(k)] =
                reading(static_cast<uint16_t>(1 + k % 2), 0, 0.0f);
            context.tokens[static_cast<uint64_t>(k)].voice_confidence = voice_confidence;
        }
    };
    {
        Measure m;
        ContextReadings context;
        eight(m, context, 0.86f);
        const std::vector<ReadEvent> events = m.read(attributes(), &context);
        EXPECT_EQ(voices_of(events), (std::vector<uint16_t>{1, 2, 1, 2, 1, 2, 1, 2}));
        EXPECT_EQ(starts_of(events), (std::vector<uint32_t>{0, 0, 480, 480, 960, 960, 1440, 1440}));
    }
    {
        // Voices read at 0.85 are not confident: only the plain pass.
        Measure m;
        ContextReadings context;
        eight(m, context, 0.85f);
        EXPECT_EQ(voices_of(m.read(attributes(), &context)), std::vector<uint16_t>(8, 1));
    }
    {
        // Four quarters fill the measure in one voice: the plain pass costs less.
        Measure m;
        ContextReadings context;
        for (int k = 0; k < 4; ++k) {
            m.note(100.0f + 40.0f * static_cast<float>(k), 0);
            context.tokens[static_cast<uint64_t>(k)] = reading(k < 2 ? 1 : 2, 0, 0.0f);
        }
        EXPECT_EQ(voices_of(m.read(attributes(), &context)), std::vector<uint16_t>(4, 1));
    }
}

TEST(NotePasses, GiveTheOneNoteWhoseOtherValueFillsTheMeasureThatValue) {
    // Quarters and eighths in 4/4; the context reads `as_quarter` eighths as quarters, but the
    // detector is sure enough of them that their class's value is taken first.
    const auto read = [](std::vector<std::string_view> classes, size_t as_quarter,
                         bool with_context) {
        Measure m;
        ContextReadings context;
        size_t eighths = 0;
        for (size_t k = 0; k < classes.size(); ++k) {
            m.add(classes[k], 100.0f + 60.0f * static_cast<float>(k), 0);
            context.tokens[k] = reading(1, 0, 0.0f);
            if (classes[k] == "note_eighth" && eighths++ >= as_quarter) {
                context.tokens[k].base_ticks = 240;
            }
        }
        return durations_of(m.read(attributes(), with_context ? &context : nullptr));
    };
    using Values = std::vector<uint32_t>;
    // One eighth whose other value fills the measure takes it.
    EXPECT_EQ(read({"note_quarter", "note_quarter", "note_quarter", "note_eighth"}, 1, true),
              (Values{480, 480, 480, 480}));
    // Two that could: neither is chosen.
    EXPECT_EQ(read({"note_quarter", "note_quarter", "note_eighth", "note_eighth", "note_eighth"}, 2,
                   true),
              (Values{480, 480, 240, 240, 240}));
    // Without a context (and no beams on the page) a note takes one flag more or less than
    // its class, last of all: the eighth a quarter; a sixteenth a flag off fills nothing.
    EXPECT_EQ(read({"note_quarter", "note_quarter", "note_quarter", "note_eighth"}, 1, false),
              (Values{480, 480, 480, 480}));
    EXPECT_EQ(read({"note_quarter", "note_quarter", "note_quarter", "note_16th"}, 1, false),
              (Values{480, 480, 480, 120}));
    // A measure the notes fill is left as read.
    EXPECT_EQ(read({"note_quarter", "note_quarter", "note_quarter", "note_eighth", "note_eighth"},
                   1, true),
              (Values{480, 480, 480, 240, 240}));
}

TEST(NotePasses, TakeTheContextsValueWhereSeveralNotesCouldFillTheMeasure) {
    // Two quarters, two sixteenths joined by one beam (read as eighths: a beam more would make
    // them quarters) and a lone eighth, in 4/4: a quarter short. Each eighth made a quarter
    // fills the measure; the context reads only the lone one as a quarter, or none.
    const auto read = [](bool context_reads_a_quarter) {
        Measure m;
        ContextReadings context;
        m.note(100, 0);
        m.note(200, 0);
        m.add("note_16th", 300, 0, 0.8f);
        m.add("note_16th", 325, 0, 0.8f);
        m.add("note_eighth", 450, 0);
        for (uint64_t k = 0; k < 5; ++k) {
            context.tokens[k] = reading(1, 0, 0.0f);
            context.tokens[k].base_ticks = k < 2 ? 480 : 240;
        }
        if (context_reads_a_quarter) {
            context.tokens[4].base_ticks = 480;
        }
        DrawnPage page(1000, 400);
        page.fill(296, 150, 350, 155);
        return durations_of(m.read(attributes(), &context, page.image()));
    };
    using Values = std::vector<uint32_t>;
    EXPECT_EQ(read(true), (Values{480, 480, 240, 240, 480}));
    EXPECT_EQ(read(false), (Values{480, 480, 240, 240, 240}));
}

TEST(NotePasses, GiveAChordsNotesTheValueTheirVoiceGoesOnFrom) {
    // A chord at x 100 (a third), then notes from x 200; each chord head's class is its own.
    const auto read = [](std::string_view lower, std::string_view upper,
                         std::vector<std::string_view> after, uint8_t beats = 4) {
        Measure m;
        m.add(lower, 100, 0);
        m.add(upper, 102, 2);
        for (size_t k = 0; k < after.size(); ++k) {
            m.add(after[k], 200.0f + 100.0f * static_cast<float>(k), 0);
        }
        return durations_of(m.read(attributes({}, 0, beats, 4)));
    };
    using Values = std::vector<uint32_t>;
    // The upper head read an eighth: the next note starts a quarter on, so both are quarters.
    EXPECT_EQ(read("note_quarter", "note_eighth", {"note_quarter", "note_half"}),
              (Values{480, 480, 480, 960}));
    // A chord that ends its voice takes the value that reaches the measure's end...
    EXPECT_EQ(read("note_half", "note_quarter", {}, 2), (Values{960, 960}));
    // ...and stays as read where neither head's value does.
    EXPECT_EQ(read("note_half", "note_quarter", {}, 4), (Values{960, 480}));
}

TEST(NotePasses, ReadThreeNotesUnderATupletNumberAsATripletWhenThatFillsTheMeasure) {
    // Two quarters, three eighths, a quarter in 4/4: a bar and an eighth unless the eighths are
    // a triplet.
    // `bracket`: a triplet's bracket drawn from its first x to its second.
    const auto read = [](bool number, float last_x,
                         std::optional<std::pair<float, float>> bracket = std::nullopt) {
        Measure m;
        m.add("note_quarter", 100, 0);
        m.add("note_quarter", 160, 0);
        for (const float x : {220.0f, 260.0f, 300.0f}) {
            m.add("note_eighth", x, 0);
        }
        if (number) {
            m.add("tupletNum", 260, 6);
        }
        if (last_x > 0) {
            m.add("note_quarter", last_x, 0);
        }
        if (bracket) {
            Detection& sign = m.add("tuplet_3", (bracket->first + bracket->second) / 2.0f, 7);
            sign.x1 = bracket->first;
            sign.x2 = bracket->second;
        }
        return durations_of(m.read());
    };
    using Values = std::vector<uint32_t>;
    EXPECT_EQ(read(true, 360), (Values{480, 480, 160, 160, 160, 480}));
    // No number over them (the detector missed it): a triplet all the same, on its beat.
    EXPECT_EQ(read(false, 360), (Values{480, 480, 160, 160, 160, 480}));
    // As a triplet they would not fill the bar either.
    EXPECT_EQ(read(true, 0), (Values{480, 480, 240, 240, 240}));
    // With no number, a bracket drawn over other notes marks the missed triplet there: the
    // eighths stay as read. A bracket over them leaves them a triplet.
    EXPECT_EQ(read(false, 360, {{214.0f, 306.0f}}), (Values{480, 480, 160, 160, 160, 480}));

    // A dotted quarter, three eighths, a dotted quarter: as a triplet the eighths would fill
    // the bar, but would start off the beat. With no number they are left as read (no flag
    // more or less on an eighth fills it either); under a number the detector gives 0.15 or
    // more, they are a triplet all the same.
    const auto off_beat = [](std::optional<float> number_score) {
        Measure m;
        m.add("note_quarter", 100, 0).dots = 1;
        for (const float x : {160.0f, 200.0f, 240.0f}) {
            m.add("note_eighth", x, 0);
        }
        if (number_score) {
            m.add("tupletNum", 200, 6, *number_score);
        }
        m.add("note_quarter", 300, 0).dots = 1;
        return durations_of(m.read());
    };
    EXPECT_EQ(off_beat(std::nullopt), (Values{720, 240, 240, 240, 720}));
    EXPECT_EQ(off_beat(0.14f), (Values{720, 240, 240, 240, 720}));
    EXPECT_EQ(off_beat(0.15f), (Values{720, 160, 160, 160, 720}));

    // Two triplets under numbers and a half: as a triplet, either alone leaves the bar an
    // eighth over; the two together fill it.
    const auto two_triplets = [](bool second_number) {
        Measure m;
        for (const float x : {100.0f, 130.0f, 160.0f, 190.0f, 220.0f, 250.0f}) {
            m.add("note_eighth", x, 0);
        }
        m.add("tupletNum", 130, 6);
        if (second_number) {
            m.add("tupletNum", 220, 6);
        }
        m.add("note_half", 300, 0);
        return durations_of(m.read());
    };
    EXPECT_EQ(two_triplets(true), (Values{160, 160, 160, 160, 160, 160, 960}));
    // With one number the second three are no triplet, and neither is the first alone.
    EXPECT_EQ(two_triplets(false), (Values{240, 240, 240, 240, 240, 240, 960}));
}

TEST(NotePasses, PartTwoVoicesByTheirStemsAndRestsWhenThatFillsTheMeasure) {
    // The upper voice a quarter rest set high and a quarter stem up, the lower voice two
    // quarters stem down, with no voice read for them: in one voice they take four quarters.
    const auto read = [](uint8_t beats) {
        Measure m;
        m.add("rest_quarter", 100, 4);
        m.note(105, -4).stem_dist = {1.0f, 0.0f, 0.0f};
        m.note(200, 3);
        m.note(205, -4).stem_dist = {1.0f, 0.0f, 0.0f};
        std::vector<std::pair<uint16_t, uint32_t>> placed;
        for (const ReadEvent& e : m.read(attributes({}, 0, beats, 4))) {
            placed.emplace_back(e.voice, e.start);
        }
        return placed;
    };
    using Placed = std::vector<std::pair<uint16_t, uint32_t>>;
    // In 2/4 the two voices fill the bar.
    EXPECT_EQ(read(2), (Placed{{1, 0}, {2, 0}, {1, 480}, {2, 480}}));
    // In 4/4 one voice does, and stays as read.
    EXPECT_EQ(read(4), (Placed{{1, 0}, {1, 480}, {1, 960}, {1, 1440}}));
}

TEST(NotePasses, ShareTwoStemNotesInTheVoiceFollowingPassAndRaiseCompleteVoicesLast) {
    // Voice 2 holds a quarter; a half note of voice 1 with stems both ways is copied into
    // voice 2 from its start to the bar line, which completes voice 2; only then do the
    // faint notes (score 0.5) gain confidence.
    Measure m;
    m.note(50, 0, 0.5f);                                             // voice 2: 0..480
    m.note(100, 2, 0.5f);                                            // voice 1: 0..480
    m.add("note_half", 150, 4, 0.5f).stem_dist = {0.1f, 0.1f, 0.8f}; // voice 1: 480..1440
    m.note(200, 2, 0.5f);                                            // voice 1: 1440..1920
    ContextReadings context;
    for (uint64_t rank = 0; rank < 4; ++rank) {
        context.tokens[rank] = reading(rank == 0 ? 2 : 1, 0, 0.0f);
    }
    context.tokens[2].base_ticks = 960;
    const std::vector<ReadEvent> following = m.build(attributes(), &context, Pass::VoiceFollowing);
    ASSERT_EQ(following.size(), 5u);
    const ReadEvent& copy = following.back();
    EXPECT_EQ(copy.voice, 2);
    EXPECT_EQ(copy.start, 480u);
    EXPECT_EQ(copy.duration, 1440u);
    for (const ReadEvent& e : following) {
        EXPECT_FLOAT_EQ(e.confidence, 0.65f);
        EXPECT_EQ(e.reason, 3);
    }
    // The plain pass copies nothing, and its one voice overruns the bar: nothing is raised.
    const std::vector<ReadEvent> plain = m.build(attributes(), &context, Pass::Plain);
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_FLOAT_EQ(plain[0].confidence, 0.5f);
    // read_staff_measure takes the voice-following pass here.
    EXPECT_EQ(m.read(attributes(), &context), following);
}

TEST(NoteEvents, CarryTheirRegionStaffAndKindAndLeaveGraceNotesOut) {
    Measure m;
    m.note(100, 0);
    m.add("rest_quarter", 150, 0, 0.59f);
    m.add("note_eighth", 180, 0).grace = true;
    const std::vector<ReadEvent> events = m.build();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(m.notes, PageNotes{model::PageNote::fixed(model::PageNote::Kind::GraceNotes)});
    const ReadEvent& note_event = events[0];
    ASSERT_TRUE(note_event.region);
    EXPECT_EQ(note_event.region->page, 3u);
    EXPECT_NEAR(note_event.region->x, 0.096f, 1e-6f);
    EXPECT_NEAR(note_event.region->y, 0.49f, 1e-6f);
    EXPECT_NEAR(note_event.region->width, 0.008f, 1e-6f);
    EXPECT_NEAR(note_event.region->height, 0.02f, 1e-6f);
    EXPECT_EQ(note_event.staff_number, 1);
    EXPECT_EQ(note_event.rest_marker, 0);
    EXPECT_EQ(note_event.tie_stop, 0);
    const ReadEvent& rest_event = events[1];
    EXPECT_EQ(rest_event.rest_marker, REST_MARKER);
    EXPECT_EQ(rest_event.start, 480u);
    EXPECT_FLOAT_EQ(rest_event.confidence, 0.59f);
    EXPECT_EQ(rest_event.reason, 2);
}

TEST(NoteEvents, MapTheirBoxesThroughThePageTransform) {
    // The page is the source picture cropped at (100, 50) and halved.
    PageImage page = white_page();
    page.transform.source_width = 4000;
    page.transform.source_height = 1000;
    page.transform.frame_width = 4000;
    page.transform.frame_height = 1000;
    page.transform.crop_x = 100.0f;
    page.transform.crop_y = 50.0f;
    page.transform.scale = 0.5f;
    const Detection d = centred("note_quarter", 100, 200, 8, 8);
    const auto region = notes::source_region(page, d, 7);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->page, 7u);
    EXPECT_FLOAT_EQ(region->x, (96.0f * 2 + 100) / 4000);
    EXPECT_FLOAT_EQ(region->y, (196.0f * 2 + 50) / 1000);
    EXPECT_FLOAT_EQ(region->width, 16.0f / 4000);
    EXPECT_FLOAT_EQ(region->height, 16.0f / 1000);
    // A box that maps off the page is clamped; one with no size there is no region.
    EXPECT_FALSE(notes::source_region(page, centred("note_quarter", 3000, 200, 8, 8), 7));
    page.transform.source_width = 0;
    EXPECT_FALSE(notes::source_region(page, d, 7));
}

} // namespace note_building_test
