#include "ui/ui_command.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <utility>

namespace ui_command_test {

namespace {

using tavrin::ui::UiCommand;
using tavrin::ui::UiTag;

std::array<uint8_t, 40> bytes_of(const UiCommand& command) {
    return std::bit_cast<std::array<uint8_t, 40>>(command);
}

TEST(UiCommand, EveryTagKeepsItsNumber) {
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
    EXPECT_TRUE(UiCommand::toggle_tie(1).is_edit());
    EXPECT_FALSE(UiCommand::set_studio_pane(true).is_edit());
    EXPECT_FALSE(UiCommand::clear_selection().is_edit());
}

TEST(UiCommand, InsertNotePutsItsPayloadInPlace) {
    const UiCommand c = UiCommand::insert_note(2, 7, 2, 1, 4, -1, 5, 3);
    const auto bytes = bytes_of(c);
    EXPECT_EQ(bytes[0], 43);
    EXPECT_EQ(bytes[1], 1);    // staff
    EXPECT_EQ(bytes[2], 4);    // step E
    EXPECT_EQ(bytes[3], 0xFF); // flat
    EXPECT_EQ(bytes[4], 5);    // octave
    EXPECT_EQ(c.s6, 3);        // voice
    EXPECT_EQ(c.w1, 2u);
    EXPECT_EQ(c.w2, 7u);
    EXPECT_EQ(c.byte2(), 4);
    EXPECT_EQ(c.signed_byte3(), -1);
    EXPECT_EQ(c.signed_byte4(), 5);
    EXPECT_EQ(c.note_value_type(), "quarter");
    // A rest is step 7; an index past the table reads as no value.
    const UiCommand rest = UiCommand::insert_note(0, 0, 7, 1, 7, 0, 4, 1);
    EXPECT_EQ(rest.byte2(), 7);
    EXPECT_EQ(rest.note_value_type(), std::nullopt);
    EXPECT_EQ(UiCommand::set_note_value(1, 5, 6).note_value_type(), "64th");
    EXPECT_EQ(UiCommand::set_note_value(1, 5, 7).note_value_type(), std::nullopt);
    EXPECT_EQ(UiCommand::toggle_dot(5).note_value_type(), std::nullopt);
}

TEST(UiCommand, BarAndNoteCommandsRoundTrip) {
    const UiCommand clef = UiCommand::set_clef(1, 3, 2, 1, 4, -1);
    EXPECT_EQ(clef.tag, UiTag::SetClef);
    EXPECT_EQ(clef.b1, 2);
    EXPECT_EQ(clef.byte2(), 1);
    EXPECT_EQ(clef.byte3(), 4);
    EXPECT_EQ(clef.byte4(), 0xFF);
    EXPECT_EQ(clef.signed_byte4(), -1);
    EXPECT_EQ(clef.w1, 1u);
    EXPECT_EQ(clef.w2, 3u);

    const UiCommand meter = UiCommand::set_meter(0, 4, 6, 8);
    EXPECT_EQ(meter.b1, 6);
    EXPECT_EQ(meter.byte2(), 8);
    EXPECT_EQ(meter.w2, 4u);

    const UiCommand tempo = UiCommand::set_tempo(0, 2, 96);
    EXPECT_EQ(tempo.s2, 1);
    EXPECT_EQ(tempo.s4, 96);
    const UiCommand cleared = UiCommand::set_tempo(0, 2, std::nullopt);
    EXPECT_EQ(cleared.s2, 0);

    const UiCommand from_note = UiCommand::play_from_note(true, 1, 42, 9);
    EXPECT_EQ(from_note.b1, 1);
    EXPECT_EQ(from_note.w1, 1u);
    EXPECT_EQ(from_note.w2, 42u);
    EXPECT_EQ(from_note.w3, 9u);

    const UiCommand located = UiCommand::locate_check(5, 2);
    EXPECT_EQ(located.w1, 5u);
    EXPECT_EQ(located.w2, 1u);
    EXPECT_EQ(located.w3, 2u);
    EXPECT_EQ(UiCommand::locate_check(5, std::nullopt).w2, 0u);

    EXPECT_EQ(UiCommand::shift_semitones(-1, 8).b1, 0xFF);
    EXPECT_EQ(UiCommand::shift_semitones(-1, 8).signed_b1(), -1);
    EXPECT_EQ(UiCommand::set_key(0, 0, -3).signed_b1(), -3);
    EXPECT_EQ(UiCommand::go_to_bar(12).w1, 12u);
}

} // namespace

} // namespace ui_command_test
