/*
 * Pins the 40-byte layout of UiCommand and the numbers behind UiTag. The tests build a command
 * through one of its static builders, copy it out as raw bytes, compare bytes at fixed offsets,
 * and then read the same values back through the accessors. Checking both sides matters because a
 * builder and an accessor that moved a field together would still agree with one another while the
 * record itself had changed.
 */
#include "ui/ui_command.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <utility>

namespace ui_command_test {

namespace {

using tavrin::ui::UiCommand;
using tavrin::ui::UiTag;

// The bit_cast compiles only while UiCommand is trivially copyable and exactly 40 bytes long, so
// adding a field that changes the size breaks the build here before a test runs.
std::array<uint8_t, 40> bytes_of(const UiCommand& command) {
    return std::bit_cast<std::array<uint8_t, 40>>(command);
}

// The little-endian value of the record's bytes [offset, offset + width).
uint64_t slot(const UiCommand& command, std::size_t offset, std::size_t width) {
    // The caller keeps offset + width within 40 and width within 8, since nothing here checks
    // either one.
    const auto bytes = bytes_of(command);
    uint64_t value = 0;
    // Walks from the highest byte down, so the byte at `offset` ends up lowest. A tempo of 96 is
    // stored as the bytes 96, 0: the loop takes 0 first, then 96, giving (0 << 8) | 96 = 96.
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

TEST(UiCommand, EveryTagKeepsItsNumber) {
    // The numbers are written out instead of being derived from the order, so inserting a tag in
    // the middle of the enum fails here. They are not contiguous: SaveMusicXml is 20 and
    // StopReading is 26, and that gap has to survive a renumbering.
    const std::pair<UiTag, int> table[] = {
        {UiTag::OpenScore, 0},
        {UiTag::OpenPages, 1},
        {UiTag::AddPages, 2},
        {UiTag::RetryPages, 3},
        {UiTag::OpenSample, 4},
        {UiTag::PutPagesAway, 5},
        {UiTag::SelectReferencePage, 6},
        {UiTag::SetPagesCompare, 7},
        {UiTag::RetryOpen, 8},
        {UiTag::SeekToBar, 9},
        {UiTag::PlayFromNote, 10},
        {UiTag::GoToBar, 11},
        {UiTag::LocateCheck, 12},
        {UiTag::RestoreWrittenTempo, 13},
        {UiTag::SetVoice, 14},
        {UiTag::Play, 15},
        {UiTag::Pause, 16},
        {UiTag::Stop, 17},
        {UiTag::ExportMidi, 18},
        {UiTag::ExportWav, 19},
        {UiTag::SaveMusicXml, 20},
        {UiTag::StopReading, 26},
        {UiTag::OpenNotices, 27},
        {UiTag::OpenPlaybackChecks, 28},
        {UiTag::ClosePlaybackChecks, 29},
        {UiTag::CloseNotices, 30},
        {UiTag::SelectNote, 31},
        {UiTag::ClearSelection, 32},
        {UiTag::ShiftSemitones, 33},
        {UiTag::MoveBySteps, 34},
        {UiTag::SetDuration, 35},
        {UiTag::SetAlter, 36},
        {UiTag::ShiftOctave, 37},
        {UiTag::SetNoteValue, 38},
        {UiTag::ToggleDot, 39},
        {UiTag::ToggleRest, 40},
        {UiTag::DeleteEvent, 41},
        {UiTag::AddChordTone, 42},
        {UiTag::InsertNote, 43},
        {UiTag::AddBar, 44},
        {UiTag::RemoveBar, 45},
        {UiTag::SetTempo, 46},
        {UiTag::ToggleTie, 47},
        {UiTag::SetNoteVoice, 48},
        {UiTag::SetNoteStaff, 49},
        {UiTag::SetMeter, 50},
        {UiTag::SetKey, 51},
        {UiTag::SetClef, 52},
        {UiTag::SetBarline, 53},
        {UiTag::FixBar, 54},
        {UiTag::SeparateVoices, 55},
        {UiTag::ClearUnpairedTie, 56},
        {UiTag::SetStudioPane, 57},
        {UiTag::ResolveCheck, 58},
        {UiTag::ReopenCheck, 59},
        {UiTag::ResolveAllChecks, 60},
        {UiTag::LocateFinding, 61},
        {UiTag::Undo, 62},
        {UiTag::Redo, 63},
        {UiTag::DismissNotice, 64},
        {UiTag::RequestClose, 65},
        {UiTag::KeepEditing, 66},
        {UiTag::SaveAndContinue, 67},
        {UiTag::DiscardAndContinue, 68},
        {UiTag::None, 69},
    };
    for (const auto& [tag, number] : table) {
        EXPECT_EQ(static_cast<int>(tag), number);
    }
    // The builders put their tag in byte 0.
    EXPECT_EQ(bytes_of(UiCommand::play())[0], 15);
    EXPECT_EQ(bytes_of(UiCommand::redo())[0], 63);
    EXPECT_EQ(bytes_of(UiCommand::clear_unpaired_tie(9, 3))[0], 56);
    // An edit is told by its tag: toggling a tie counts as one, while changing the pane or
    // clearing the selection does not.
    EXPECT_TRUE(UiCommand::toggle_tie(1).is_edit());
    EXPECT_FALSE(UiCommand::set_studio_pane(true).is_edit());
    EXPECT_FALSE(UiCommand::clear_selection().is_edit());
}

TEST(UiCommand, InsertNotePutsItsPayloadInPlace) {
    // The arguments are part, bar, value type, staff, step, alter, octave and voice, which is not
    // the order in the record: the small fields come first there and the 8-byte ones start at
    // offset 8.
    const UiCommand c = UiCommand::insert_note(2, 7, 2, 1, 4, -1, 5, 3);
    const auto bytes = bytes_of(c);
    EXPECT_EQ(bytes[0], 43);
    EXPECT_EQ(bytes[1], 1);        // staff
    EXPECT_EQ(bytes[2], 4);        // step E
    EXPECT_EQ(bytes[3], 0xFF);     // flat
    EXPECT_EQ(bytes[4], 5);        // octave
    EXPECT_EQ(slot(c, 6, 2), 3u);  // voice
    EXPECT_EQ(slot(c, 8, 8), 2u);  // part
    EXPECT_EQ(slot(c, 16, 8), 7u); // bar
    EXPECT_EQ(slot(c, 24, 8), 2u); // value type
    EXPECT_EQ(c.staff(), 1);
    EXPECT_EQ(c.step(), 4);
    // The byte 0xFF has to be read back as signed, or a flat would come out as 255.
    EXPECT_EQ(c.alter(), -1);
    EXPECT_EQ(c.octave(), 5);
    EXPECT_EQ(c.note_voice(), 3);
    EXPECT_EQ(c.part(), 2u);
    EXPECT_EQ(c.measure(), 7u);
    // The record stores an index into a table of names, and index 2 gives "quarter".
    EXPECT_EQ(c.note_value_type(), "quarter");
    // A rest is step 7; an index past the table reads as no value.
    const UiCommand rest = UiCommand::insert_note(0, 0, 7, 1, 7, 0, 4, 1);
    EXPECT_EQ(rest.step(), 7);
    EXPECT_EQ(rest.note_value_type(), std::nullopt);
    // These two calls mark the end of the table: index 6 still has a name and index 7 is the first
    // without one.
    EXPECT_EQ(UiCommand::set_note_value(1, 5, 6).note_value_type(), "64th");
    EXPECT_EQ(UiCommand::set_note_value(1, 5, 7).note_value_type(), std::nullopt);
    // A command that carries no note value also answers nullopt, so the accessor does not read
    // whatever its payload holds as an index.
    EXPECT_EQ(UiCommand::toggle_dot(5).note_value_type(), std::nullopt);
}

TEST(UiCommand, BarAndNoteCommandsRoundTrip) {
    const UiCommand clef = UiCommand::set_clef(1, 3, 2, 1, 4, -1);
    EXPECT_EQ(clef.tag, UiTag::SetClef);
    const auto clef_bytes = bytes_of(clef);
    EXPECT_EQ(clef_bytes[1], 2);
    EXPECT_EQ(clef_bytes[2], 1);
    EXPECT_EQ(clef_bytes[3], 4);
    EXPECT_EQ(clef_bytes[4], 0xFF);
    EXPECT_EQ(slot(clef, 8, 8), 1u);
    EXPECT_EQ(slot(clef, 16, 8), 3u);
    EXPECT_EQ(clef.staff(), 2);
    EXPECT_EQ(clef.clef_sign(), 1);
    EXPECT_EQ(clef.clef_line(), 4);
    EXPECT_EQ(clef.octave_change(), -1);
    EXPECT_EQ(clef.part(), 1u);
    EXPECT_EQ(clef.measure(), 3u);

    // Byte 1 holds the beats here, though it holds the staff in a clef or an inserted note. The
    // meaning of the small bytes depends on the tag.
    const UiCommand meter = UiCommand::set_meter(0, 4, 6, 8);
    EXPECT_EQ(bytes_of(meter)[1], 6);
    EXPECT_EQ(bytes_of(meter)[2], 8);
    EXPECT_EQ(slot(meter, 16, 8), 4u);
    EXPECT_EQ(meter.beats(), 6);
    EXPECT_EQ(meter.beat_type(), 8);
    EXPECT_EQ(meter.measure(), 4u);

    // An optional tempo takes two fields: bytes 2 and 3 say whether there is a value, and bytes 4
    // and 5 hold it.
    const UiCommand tempo = UiCommand::set_tempo(0, 2, 96);
    EXPECT_EQ(slot(tempo, 2, 2), 1u);
    EXPECT_EQ(slot(tempo, 4, 2), 96u);
    EXPECT_EQ(tempo.bpm(), 96);
    // Without a tempo the presence field is 0, and bpm() answers nullopt instead of a number.
    const UiCommand cleared = UiCommand::set_tempo(0, 2, std::nullopt);
    EXPECT_EQ(slot(cleared, 2, 2), 0u);
    EXPECT_EQ(cleared.bpm(), std::nullopt);

    const UiCommand from_note = UiCommand::play_from_note(true, 1, 42, 9);
    EXPECT_EQ(bytes_of(from_note)[1], 1);
    EXPECT_EQ(slot(from_note, 8, 8), 1u);
    EXPECT_EQ(slot(from_note, 16, 8), 42u);
    EXPECT_EQ(slot(from_note, 24, 8), 9u);
    EXPECT_TRUE(from_note.plays());
    EXPECT_EQ(from_note.part(), 1u);
    EXPECT_EQ(from_note.note(), 42u);
    EXPECT_EQ(from_note.pass(), 9u);

    // The optional part uses the same scheme in 8-byte fields, with presence at offset 16 and the
    // part at 24. The flag keeps "part 0" distinct from "no part".
    const UiCommand located = UiCommand::locate_check(5, 2);
    EXPECT_EQ(slot(located, 8, 8), 5u);
    EXPECT_EQ(slot(located, 16, 8), 1u);
    EXPECT_EQ(slot(located, 24, 8), 2u);
    EXPECT_EQ(located.pass(), 5u);
    EXPECT_EQ(located.located_part(), 2u);
    EXPECT_EQ(slot(UiCommand::locate_check(5, std::nullopt), 16, 8), 0u);
    EXPECT_EQ(UiCommand::locate_check(5, std::nullopt).located_part(), std::nullopt);

    // A negative amount is stored as one two's complement byte, so -1 becomes 0xFF and amount()
    // must extend the sign.
    EXPECT_EQ(bytes_of(UiCommand::shift_semitones(-1, 8))[1], 0xFF);
    EXPECT_EQ(UiCommand::shift_semitones(-1, 8).amount(), -1);
    EXPECT_EQ(UiCommand::shift_semitones(-1, 8).note(), 8u);
    EXPECT_EQ(UiCommand::set_key(0, 0, -3).fifths(), -3);
    EXPECT_EQ(UiCommand::set_alter(-2, 4).alter(), -2);
    // The bar number lies at offset 8 and is read through pass(), the same accessor that gives the
    // first argument of locate_check.
    EXPECT_EQ(slot(UiCommand::go_to_bar(12), 8, 8), 12u);
    EXPECT_EQ(UiCommand::go_to_bar(12).pass(), 12u);
    EXPECT_EQ(UiCommand::set_note_voice(6, 2).note_voice(), 2);
    // The voice is at offset 2 here but at offset 6 in insert_note, whose bytes 2 and 3 hold step
    // and alter. note_voice() therefore has to choose the offset by the tag.
    EXPECT_EQ(slot(UiCommand::set_note_voice(6, 2), 2, 2), 2u);
}

} // namespace

} // namespace ui_command_test
