/*
 * Checks that scores written from the model alone come back from the reader with the same notes,
 * on hand-made bars, fixture files, corrected fixtures and generated scores. The tests build or
 * read a Score and pass it to expect_fresh_round_trip, which writes it, reads the text again and
 * compares two views: the spelled events of each bar, and the ticks and keys of the compiled
 * timeline. The table test at the start also looks at the written text of one note. Two counters
 * make sure that the generated scores really contain the difficult cases, so the seeded runs
 * cannot pass without meeting them.
 */
#include "score_core/edit/pitch_length.hpp"
#include "score_core/model/score.hpp"
#include "score_core/musicxml/reader.hpp"
#include "score_core/musicxml/writer.hpp"
#include "score_core/timeline/compile.hpp"

#include "generated_scores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace musicxml_fresh_round_trip_test {

// A score written fresh and read back holds the notes it was written from: same pitches,
// same times, same sounding keys.
namespace {

using namespace score_core::model;
using score_core::musicxml::read_partwise;
using score_core::musicxml::write_partwise;
namespace correction = score_core::edit::correction;
namespace timeline = score_core::timeline;

// Step values as Pitch stores them: letters in alphabetical order with B at 1, so C is 2 and not
// 0. Pitch{F, 1, 4} is thus F sharp in octave 4.
constexpr uint8_t B = 1, C = 2, E = 4, F = 5;

// One event as it is heard and spelled, without what the reader renumbers (ids, voices).
using HeardEvent = std::tuple<uint8_t, uint32_t, uint32_t, bool, uint8_t, int8_t, int8_t, bool,
                              bool>; // staff, start, duration, note, step, alter, octave, ties

// Bars of successive parts follow one another in one flat list, one entry per bar even when the
// bar is empty, so a bar lost on the way shows as a difference.
std::vector<std::vector<HeardEvent>> heard_bars(const Score& score) {
    std::vector<std::vector<HeardEvent>> bars;
    for (const Part& part : score.parts) {
        for (const Measure& bar : part.bars) {
            std::vector<HeardEvent> events;
            for (const Event& e : bar.events) {
                // A rest has no pitch, so it gets zeros here. The has_value() flag in the tuple
                // keeps it apart from a note that really has step 0 and octave 0.
                const Pitch pitch = e.note ? e.note->pitch : Pitch{0, 0, 0};
                events.emplace_back(e.staff, e.start, e.duration, e.note.has_value(), pitch.step,
                                    pitch.alter, pitch.octave, e.note && e.note->tie_start,
                                    e.note && e.note->tie_stop);
            }
            // The order of chord notes and voices inside a bar may differ after reading, so it is
            // taken out of the comparison. Equal tuples both stay in the list, so losing one of
            // two identical notes still fails.
            std::sort(events.begin(), events.end());
            bars.push_back(std::move(events));
        }
    }
    return bars;
}

// The compiled notes per part and staff: start and end tick and sounding key.
std::vector<std::vector<std::tuple<uint64_t, uint64_t, uint8_t>>> sounding(const Score& score) {
    // Both sides of the comparison are compiled with the same second argument; with different ones
    // the ticks could not be compared directly.
    const timeline::Timeline compiled = timeline::compile(score, 480);
    std::vector<std::vector<std::tuple<uint64_t, uint64_t, uint8_t>>> lanes;
    for (const timeline::TimelineTrack& track : compiled.tracks) {
        for (const timeline::TimelineVoice& lane : track.lanes) {
            std::vector<std::tuple<uint64_t, uint64_t, uint8_t>> notes;
            for (const timeline::TimedNote& note : lane.notes) {
                notes.emplace_back(note.start_tick, note.end_tick, note.key);
            }
            std::sort(notes.begin(), notes.end());
            // Lanes without notes are kept as empty lists, so the number and order of lanes are
            // compared as well as their notes.
            lanes.push_back(std::move(notes));
        }
    }
    return lanes;
}

// Writes the score fresh, reads it back and compares what is heard; the written text is
// returned for the caller's own checks.
std::string expect_fresh_round_trip(const Score& score, const std::string& what) {
    // The text is returned even when reading it back fails, so a caller can still examine what was
    // written.
    const std::string text = write_partwise(score);
    const auto reread = read_partwise(text);
    // The streamed message is evaluated only when the expectation fails, so error() is not asked
    // of a successful result.
    EXPECT_TRUE(reread.has_value()) << what << ": " << reread.error().message();
    // EXPECT_TRUE does not leave the function; without this return the comparisons below would
    // dereference a result that holds no score.
    if (!reread) {
        return text;
    }
    EXPECT_EQ(heard_bars(*reread), heard_bars(score)) << what << "\n" << text;
    EXPECT_EQ(sounding(*reread), sounding(score)) << what;
    return text;
}

// Uses EXPECT because the ASSERT macros need a function that returns void. After a failed read the
// caller gets an empty Score, which would compare equal to another empty one, so several tests
// assert afterwards that parts or notes exist.
Score read_text(const std::string& text, const std::string& what) {
    auto score = read_partwise(text);
    EXPECT_TRUE(score.has_value()) << what << ": " << (score ? "" : score.error().message());
    return score ? std::move(*score) : Score{};
}

// Binary mode keeps line ends as they are in the file. A file that cannot be opened yields an
// empty string, which then shows up as a read failure in the caller.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Every MusicXML fixture of the repository: the score core's and the program's own.
std::vector<std::filesystem::path> fixture_files() {
    const std::filesystem::path data(TAVRIN_TEST_DATA_DIR);
    // Four steps up from the data directory: R/cores/score-core/tests/data loses data, tests,
    // score-core and cores and leaves R. The path must not end in a slash, because the first
    // parent_path() would then remove just the slash.
    const std::filesystem::path repository =
        data.parent_path().parent_path().parent_path().parent_path();
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& root :
         {data / "musicxml", repository / "products" / "tavrin" / "tests" / "end_to_end"}) {
        // Both directories have to exist: the iterator's constructor throws for a missing one,
        // which fails the test instead of quietly testing fewer files.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file() && entry.path().extension() == ".musicxml") {
                files.push_back(entry.path());
            }
        }
    }
    // Directory order is unspecified. Sorting gives the files a fixed order, which the test with
    // random corrections needs, since its one generator runs on from file to file.
    std::sort(files.begin(), files.end());
    return files;
}

// Gives the note the duration 1, so notes at the starts 0, 1 and 2 follow one another without a
// gap, and notes with equal starts sound together.
Event note_at(uint64_t id, uint32_t start, Pitch pitch, uint16_t voice = 1, uint8_t staff = 1) {
    Event event = Event::make_note(id, start, 1, voice, staff, pitch);
    event.note->velocity = 80;
    return event;
}

Score one_bar(std::vector<Event> events, int8_t fifths, uint8_t staves = 1) {
    Attributes attributes = Attributes::defaults();
    attributes.key.fifths = fifths;
    // Fills up to one clef per staff by copying the first, which the case with a note on staff 2
    // relies on. Passing the vector's own element to push_back is allowed even when the vector
    // grows.
    while (attributes.clefs.size() < staves) {
        attributes.clefs.push_back(attributes.clefs.front());
    }
    Measure bar = Measure::make("1", attributes);
    bar.events = std::move(events);
    Part part = Part::make("P1", "Piano");
    part.bars.push_back(std::move(bar));
    Score score;
    score.parts.push_back(std::move(part));
    // Lies above the ids the cases use, 1 to 3, so an id handed out later would not collide with
    // theirs.
    score.next_stable_note_id = 100;
    return score;
}

// The note element of the event with this start, staff and voice, as written.
std::string note_line_at(const std::string& text, size_t index) {
    // Finds a note by its place in the text, counted from 0: index 1 gives the second note element
    // that begins with a dynamics attribute at this indentation. Each further search starts one
    // character after the last hit; without that step find would return the same note again. An
    // empty string means that there are too few notes.
    size_t at = 0;
    for (size_t i = 0; i <= index; ++i) {
        at = text.find("      <note dynamics=", at);
        if (at == std::string::npos) {
            return {};
        }
        if (i < index) {
            ++at;
        }
    }
    // Relies on the writer putting a whole note element on one line. When no line end follows, the
    // length becomes huge and substr stops at the end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

TEST(FreshMusicXmlRoundTrip, AlterationsThatAReaderWouldCarryAreWrittenOut) {
    // One bar and what the written note at one position must look like. The expectations are
    // compared as text, so an empty string demands that the element is absent, not that its value
    // is ignored.
    struct Case {
        const char* name;
        int8_t fifths;
        uint8_t staves;
        std::vector<Event> events;
        size_t line;            // the written note (in writing order) to look at
        const char* alter;      // what its pitch must hold, or "" for no alter element
        const char* accidental; // its accidental element, or "" for none
    };
    // Built outside the table because the tie flag has to be set after construction. It stands at
    // start 2, behind an F sharp at 0 and an E at 1, so the written pitch has to cancel the sharp
    // while the tie suppresses the printed sign.
    Event tied_natural = note_at(3, 2, Pitch{F, 0, 4});
    tied_natural.note->tie_stop = true;
    // An alteration lasts to the end of the bar for the same staff, step and octave, whatever the
    // voice. With F sharp 4 at 0 and F natural 4 at 1, leaving out the alter element would let the
    // second note read back as F sharp. F natural 5, or F natural 4 on the other staff, inherits
    // nothing and needs no element. The alter element and the visible accidental are separate
    // decisions: a repeated sharp keeps the first and omits the second.
    const std::vector<Case> cases{
        {"a natural after a sharp of the same step and octave",
         0,
         1,
         {note_at(1, 0, Pitch{F, 1, 4}), note_at(2, 1, Pitch{F, 0, 4})},
         1,
         "<alter>0</alter>",
         "<accidental>natural</accidental>"},
        {"a sharp after a natural of the same step and octave",
         0,
         1,
         {note_at(1, 0, Pitch{F, 0, 4}), note_at(2, 1, Pitch{F, 1, 4})},
         1,
         "<alter>1</alter>",
         "<accidental>sharp</accidental>"},
        {"a natural after a flat in a key of one flat",
         -1,
         1,
         {note_at(1, 0, Pitch{B, -1, 4}), note_at(2, 1, Pitch{B, 0, 4})},
         1,
         "<alter>0</alter>",
         "<accidental>natural</accidental>"},
        {"a flat after a natural in a key of one flat",
         -1,
         1,
         {note_at(1, 0, Pitch{B, 0, 4}), note_at(2, 1, Pitch{B, -1, 4})},
         1,
         "<alter>-1</alter>",
         "<accidental>flat</accidental>"},
        {"a sharp after a double sharp",
         0,
         1,
         {note_at(1, 0, Pitch{C, 2, 5}), note_at(2, 1, Pitch{C, 1, 5})},
         1,
         "<alter>1</alter>",
         "<accidental>sharp</accidental>"},
        {"the same sharp again shows no accidental",
         0,
         1,
         {note_at(1, 0, Pitch{F, 1, 4}), note_at(2, 1, Pitch{F, 1, 4})},
         1,
         "<alter>1</alter>",
         ""},
        {"a natural in another octave carries nothing",
         0,
         1,
         {note_at(1, 0, Pitch{F, 1, 4}), note_at(2, 1, Pitch{F, 0, 5})},
         1,
         "",
         ""},
        {"a natural on the other staff carries nothing",
         0,
         2,
         {note_at(1, 0, Pitch{F, 1, 4}, 1, 1), note_at(2, 1, Pitch{F, 0, 4}, 2, 2)},
         1,
         "",
         ""},
        {"a natural in a second voice of the same staff",
         0,
         1,
         {note_at(1, 0, Pitch{F, 1, 4}, 1), note_at(2, 0, Pitch{F, 0, 4}, 2)},
         1,
         "<alter>0</alter>",
         "<accidental>natural</accidental>"},
        {"a chord of a sharp and a natural of one step",
         0,
         1,
         {note_at(1, 0, Pitch{F, 0, 4}), note_at(2, 0, Pitch{F, 1, 4})},
         1,
         "<alter>1</alter>",
         "<accidental>sharp</accidental>"},
        {"a natural after a natural written against the key",
         2,
         1,
         {note_at(1, 0, Pitch{F, 0, 4}), note_at(2, 1, Pitch{F, 0, 4})},
         1,
         "<alter>0</alter>",
         ""},
        {"a natural against the key shows its accidental",
         2,
         1,
         {note_at(1, 0, Pitch{C, 0, 5})},
         0,
         "<alter>0</alter>",
         "<accidental>natural</accidental>"},
        {"a natural tied over keeps its alter and shows no accidental",
         0,
         1,
         {note_at(1, 0, Pitch{F, 1, 4}), note_at(2, 1, Pitch{E, 0, 4}), tied_natural},
         2,
         "<alter>0</alter>",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Score score = one_bar(c.events, c.fifths, c.staves);
        const std::string text = expect_fresh_round_trip(score, c.name);
        // Position 1 is the second note in most cases; the single note against the key uses 0, and
        // the tied natural uses 2.
        const std::string line = note_line_at(text, c.line);
        ASSERT_FALSE(line.empty()) << text;
        const size_t octave = line.find("<octave>");
        // The 7 is the length of the closing step tag, so step_end points just behind it. What
        // lies between there and the octave must be exactly the expected alter element, or nothing
        // at all.
        const size_t step_end = line.find("</step>") + 7;
        EXPECT_EQ(line.substr(step_end, octave - step_end), c.alter) << line;
        if (*c.accidental == '\0') {
            EXPECT_EQ(line.find("<accidental>"), std::string::npos) << line;
        } else {
            // The staff element is part of the search text, so the accidental must also stand
            // directly in front of it.
            EXPECT_NE(line.find(std::string(c.accidental) + "<staff>"), std::string::npos) << line;
        }
    }
}

TEST(FreshMusicXmlRoundTrip, EveryFixtureReadsBackWithTheSameNotes) {
    const auto files = fixture_files();
    // A loop over no files would pass without testing anything; the minimum turns a wrong
    // directory or lost fixtures into a failure.
    ASSERT_GE(files.size(), 7u);
    for (const auto& path : files) {
        const Score score = read_text(read_file(path), path.filename().string());
        expect_fresh_round_trip(score, path.filename().string());
    }
}

TEST(FreshMusicXmlRoundTrip, CorrectedFixturesReadBackWithTheCorrectedNotes) {
    // Corrections change one note's alteration or letter and leave the rest of its bar:
    // exactly what makes a natural follow a sharp of the same step.
    std::mt19937 random(1283);
    for (const auto& path : fixture_files()) {
        const Score opened = read_text(read_file(path), path.filename().string());
        std::vector<uint64_t> notes;
        for (const Part& part : opened.parts) {
            for (const Measure& bar : part.bars) {
                for (const Event& event : bar.events) {
                    if (event.is_note()) {
                        notes.push_back(event.stable_note_id);
                    }
                }
            }
        }
        // Must stop the test here, because the choice below takes a remainder by notes.size(),
        // which is undefined for zero.
        ASSERT_FALSE(notes.empty()) << path;
        for (int round = 0; round < 30; ++round) {
            // Each round starts from the opened score again, so at most six corrections add up and
            // the ids gathered above still fit.
            Score corrected = opened;
            for (int edit = 0; edit < 6; ++edit) {
                const uint64_t id = notes[random() % notes.size()];
                // Gives -2 to 2: a remainder of 0 becomes -2 and 4 becomes 2. The inner cast comes
                // before the subtraction because an unsigned 0 minus 2 would wrap round to a huge
                // number.
                const auto change = static_cast<int8_t>(static_cast<int>(random() % 5) - 2);
                // Refused corrections are ignored on purpose: whatever the score holds after the
                // six attempts has to survive the round trip.
                if (random() % 2 == 0) {
                    (void)correction::set_alter(corrected, id, change);
                } else {
                    (void)correction::move_by_steps(corrected, id, change);
                }
            }
            expect_fresh_round_trip(corrected,
                                    path.filename().string() + " round " + std::to_string(round));
        }
    }
}

TEST(FreshMusicXmlRoundTrip, GeneratedScoresReadBackWithTheSameNotes) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        const std::string what = "generated score " + std::to_string(seed);
        // The generated text goes through the reader first, so the score compared is one the
        // reader can produce, and a difference comes from the writing or the second reading.
        const Score score = read_text(generated_scores::partwise(seed), what);
        ASSERT_FALSE(score.parts.empty()) << what;
        expect_fresh_round_trip(score, what);
    }
}

TEST(FreshMusicXmlRoundTrip, NotesAfterRoundedTupletsKeepTheirOnsets) {
    // Tuplet members written with rounded durations overshoot or fall short of the span; the
    // backup or forward that follows puts the next note back on its beat, and the fresh
    // writer must write one too.
    struct Case {
        const char* name;
        int divisions;
        std::string voice; // one voice of a 4/4 bar
    };
    // Builds a note in octave 4 of voice 1 without type or tuplet elements, so the reader has
    // nothing but the durations to place it by.
    const auto note = [](const char* step, int duration, bool chord = false) {
        return std::string("<note>") + (chord ? "<chord/>" : "") + "<pitch><step>" + step +
               "</step><octave>4</octave></pitch><duration>" + std::to_string(duration) +
               "</duration><voice>1</voice></note>\n";
    };
    // Only the first of the three notes moves the time on; the two marked as chord notes share its
    // start. A chord of 107 therefore advances the bar by 107, not 321.
    const auto chord = [&](int duration) {
        return note("C", duration) + note("E", duration, true) + note("G", duration, true);
    };
    const auto move = [](const char* element, int duration) {
        return std::string("<") + element + "><duration>" + std::to_string(duration) +
               "</duration></" + element + ">\n";
    };
    // In the first case three chords of 107 end at 321, and the backup of 1 puts D at 320, two
    // quarters of 160. In the second, 32 + 32 + 32 + 32 + 31 + 32 is 191, and the forward of 1
    // puts B at 192. In the third, 5 + 2 + 2 + 2 is 11 and goes back to 10; three more fives reach
    // 25 and go back to 24, where the last chord fills the bar to 48.
    const std::vector<Case> cases{
        {"three triplet chords of 107 and a backup of one", 160,
         chord(107) + chord(107) + chord(107) + move("backup", 1) + note("D", 160) + note("E", 80) +
             note("F", 80) + note("G", 160) + note("A", 80) + note("B", 80)},
        {"a quintuplet rounded down and a forward", 160,
         note("C", 32) + note("D", 32) + note("E", 32) + note("F", 32) + note("G", 31) +
             note("A", 32) + move("forward", 1) + note("B", 160) + note("C", 160) + note("D", 159) +
             move("forward", 1)},
        {"a triplet nested in a quintuplet, a backup after each", 12,
         note("C", 5) + note("D", 2) + note("E", 2) + note("F", 2) + move("backup", 1) +
             note("G", 5) + note("A", 5) + note("B", 5) + move("backup", 1) + chord(24)},
    };
    for (const Case& c : cases) {
        const std::string text =
            "<score-partwise version=\"3.1\"><part-list><score-part id=\"P1\"><part-name>P"
            "</part-name></score-part></part-list><part id=\"P1\"><measure number=\"1\">"
            "<attributes><divisions>" +
            std::to_string(c.divisions) +
            "</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>\n" +
            c.voice + "</measure></part></score-partwise>\n";
        const Score score = read_text(text, c.name);
        ASSERT_FALSE(score.parts.empty()) << c.name;
        expect_fresh_round_trip(score, c.name);
    }
}

TEST(FreshMusicXmlRoundTrip, GeneratedNestedTupletScoresReadBackWithTheSameNotes) {
    int corrections_back = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        const std::string what = "generated tuplet score " + std::to_string(seed);
        generated_scores::TupletScoreText generator(seed);
        const Score score = read_text(generator.partwise(), what);
        // Asked after partwise() has run, on the same generator object; this is why the generator
        // is kept in a variable here.
        corrections_back += generator.corrections_back();
        ASSERT_FALSE(score.parts.empty()) << what;
        expect_fresh_round_trip(score, what);
    }
    // The scores must hold the case that matters: a backup inside a voice after a tuplet.
    EXPECT_GT(corrections_back, 100);
}

TEST(FreshMusicXmlRoundTrip, GeneratedScoresHoldNaturalsAfterAlteredNotes) {
    // The generated scores must hold the case that matters: a natural note after an altered
    // note of the same staff, step and octave in one bar.
    size_t carried_against = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        const Score score = read_text(generated_scores::partwise(seed), "seed");
        for (const Part& part : score.parts) {
            for (const Measure& bar : part.bars) {
                // The order of the events in the bar decides what counts as earlier, and the voice
                // is not looked at, because an alteration also reaches other voices of its staff.
                for (size_t i = 0; i < bar.events.size(); ++i) {
                    const Event& later = bar.events[i];
                    if (!later.note || later.note->pitch.alter != 0) {
                        continue;
                    }
                    for (size_t j = 0; j < i; ++j) {
                        const Event& earlier = bar.events[j];
                        if (earlier.note && earlier.staff == later.staff &&
                            earlier.note->pitch.step == later.note->pitch.step &&
                            earlier.note->pitch.octave == later.note->pitch.octave &&
                            earlier.note->pitch.alter != 0) {
                            ++carried_against;
                            // Counts a natural once however many altered notes precede it. F
                            // sharp, F natural, F natural counts two, since the sharp stands
                            // before both.
                            break;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(carried_against, 100u);
}

} // namespace musicxml_fresh_round_trip_test
