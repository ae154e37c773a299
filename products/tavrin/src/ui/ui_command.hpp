#pragma once

#include "tavrin_engine/domain/playback_voice.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The command record the screens queue while they draw: one user intention each, run by the
// frame after drawing, in the order pushed.
namespace tavrin::ui {

// Which command a record asks for. 21 to 25 are unused; `None` (69) means "no command" and
// is never queued: producers return `std::optional<UiCommand>` instead.
enum class UiTag : uint8_t {
    OpenScore = 0,
    OpenPages = 1,
    AddPages = 2,
    RetryPages = 3,
    OpenSample = 4,
    PutPagesAway = 5,
    SelectReferencePage = 6,
    SetPagesCompare = 7,
    RetryOpen = 8,
    SeekToBar = 9,
    PlayFromNote = 10,
    GoToBar = 11,
    LocateCheck = 12,
    RestoreWrittenTempo = 13,
    SetVoice = 14,
    Play = 15,
    Pause = 16,
    Stop = 17,
    ExportMidi = 18,
    ExportWav = 19,
    SaveMusicXml = 20,
    StopReading = 26,
    OpenNotices = 27,
    OpenPlaybackChecks = 28,
    ClosePlaybackChecks = 29,
    CloseNotices = 30,
    SelectNote = 31,
    ClearSelection = 32,
    // Edit requests, each sent as one edit job.
    ShiftSemitones = 33,
    MoveBySteps = 34,
    SetDuration = 35,
    SetAlter = 36,
    ShiftOctave = 37,
    SetNoteValue = 38,
    ToggleDot = 39,
    ToggleRest = 40,
    DeleteEvent = 41,
    AddChordTone = 42,
    InsertNote = 43,
    AddBar = 44,
    RemoveBar = 45,
    SetTempo = 46,
    ToggleTie = 47,
    SetNoteVoice = 48,
    SetNoteStaff = 49,
    SetMeter = 50,
    SetKey = 51,
    SetClef = 52,
    SetBarline = 53,
    FixBar = 54,
    SeparateVoices = 55,
    ClearUnpairedTie = 56,
    SetStudioPane = 57,
    ResolveCheck = 58,
    ReopenCheck = 59,
    ResolveAllChecks = 60,
    LocateFinding = 61,
    Undo = 62,
    Redo = 63,
    DismissNotice = 64,
    RequestClose = 65,
    KeepEditing = 66,
    SaveAndContinue = 67,
    DiscardAndContinue = 68,
    None = 69,
};

// The first and last edit request.
inline constexpr uint8_t FIRST_EDIT_TAG = 33;
inline constexpr uint8_t LAST_EDIT_TAG = 56;

// A 40-byte record with a fixed layout: the tag, a byte (b1), three 16-bit values (s2, s4,
// s6) and four 64-bit words (w1..w4). Bytes a tag does not use carry no meaning. Signed
// payloads are two's-complement bytes (-1 is 0xFF); some tags use bytes 2, 3 and 4 on their
// own. Build records with the builder of their tag and read them with the named readers of
// their tag's payload; the slots themselves are private.
struct UiCommand {
    UiTag tag = UiTag::None;

    bool operator==(const UiCommand&) const = default;

    // ---- Readers of a payload, named for what they carry; each names the tags it serves ----
    // The note: every note edit, SelectNote, ClearUnpairedTie (w1), PlayFromNote (w2).
    uint64_t note() const { return tag == UiTag::PlayFromNote ? w2 : w1; }
    // The part: the bar edits (InsertNote, AddBar, RemoveBar, SetTempo, SetMeter, SetKey,
    // SetClef, SetBarline, FixBar, SeparateVoices) and PlayFromNote (w1).
    uint64_t part() const { return w1; }
    // The bar (measure index) of a bar edit (w2).
    uint64_t measure() const { return w2; }
    // The played bar: SeekToBar, GoToBar, LocateCheck (w1), PlayFromNote (w3).
    uint64_t pass() const { return tag == UiTag::PlayFromNote ? w3 : w1; }
    // The part LocateCheck shows, when it names one (w2 set, w3 the part).
    std::optional<uint64_t> located_part() const {
        return w2 != 0 ? std::optional<uint64_t>(w3) : std::nullopt;
    }
    // The page of SelectReferencePage (w1).
    uint64_t page() const { return w1; }
    // The finding of ResolveCheck, ReopenCheck and LocateFinding (w1).
    uint64_t finding() const { return w1; }
    // Whether SetPagesCompare and SetStudioPane turn their view on (b1).
    bool on() const { return b1 != 0; }
    // Whether PlayFromNote and LocateFinding start playing (b1).
    bool plays() const { return b1 != 0; }
    // Whether SetDuration makes the note longer (b1).
    bool longer() const { return b1 != 0; }
    // The playback voice of SetVoice (b1); none when the byte names no voice.
    std::optional<tavrin_engine::domain::PlaybackVoice> voice() const {
        return tavrin_engine::domain::playback_voice_from_byte(b1);
    }
    // The signed amount of ShiftSemitones (semitones), MoveBySteps (staff steps) and
    // ShiftOctave (octaves) (b1).
    int8_t amount() const { return static_cast<int8_t>(b1); }
    // The alteration of SetAlter (b1) and InsertNote (byte 3).
    int8_t alter() const;
    // The dots of SetNoteValue (b1).
    uint8_t dots() const { return b1; }
    // The staff steps above of AddChordTone (b1).
    uint8_t steps_above() const { return b1; }
    // The staff of InsertNote, SetNoteStaff and SetClef (b1).
    uint8_t staff() const { return b1; }
    // The step of InsertNote: 0..6 (A..G) or 7 for a rest (byte 2).
    uint8_t step() const { return byte_at(2); }
    // The octave of InsertNote (byte 4).
    int8_t octave() const { return static_cast<int8_t>(byte_at(4)); }
    // The note voice of InsertNote (s6) and SetNoteVoice (s2).
    uint16_t note_voice() const { return tag == UiTag::InsertNote ? s6 : s2; }
    // The BPM of SetTempo; none clears the bar's tempo mark (s2 set, s4 the BPM).
    std::optional<uint16_t> bpm() const {
        return s2 != 0 ? std::optional<uint16_t>(s4) : std::nullopt;
    }
    // The meter of SetMeter: beats (b1) and beat type (byte 2).
    uint8_t beats() const { return b1; }
    uint8_t beat_type() const { return byte_at(2); }
    // The key of SetKey in fifths (b1).
    int8_t fifths() const { return static_cast<int8_t>(b1); }
    // The clef of SetClef: sign 0 G, 1 F, 2 C (byte 2), line (byte 3), octave change (byte 4).
    uint8_t clef_sign() const { return byte_at(2); }
    uint8_t clef_line() const { return byte_at(3); }
    int8_t octave_change() const { return static_cast<int8_t>(byte_at(4)); }
    // The barline of SetBarline: 0 normal, 1 start repeat, 2 end repeat, 3 both, 4 double,
    // 5 final (b1).
    uint8_t barline() const { return b1; }
    // The written value's type name of `SetNoteValue` (w2) and `InsertNote` (w3): an index
    // into the score's note value table; none for another tag or an index outside it.
    std::optional<std::string_view> note_value_type() const;
    bool is_edit() const {
        const auto t = static_cast<uint8_t>(tag);
        return t >= FIRST_EDIT_TAG && t <= LAST_EDIT_TAG;
    }

    // ---- Builders, one per tag ----
    static UiCommand open_score() { return of(UiTag::OpenScore); }
    static UiCommand open_pages() { return of(UiTag::OpenPages); }
    static UiCommand add_pages() { return of(UiTag::AddPages); }
    static UiCommand retry_pages() { return of(UiTag::RetryPages); }
    static UiCommand open_sample() { return of(UiTag::OpenSample); }
    static UiCommand put_pages_away() { return of(UiTag::PutPagesAway); }
    static UiCommand select_reference_page(uint64_t page) {
        return of(UiTag::SelectReferencePage, 0, page);
    }
    static UiCommand set_pages_compare(bool on) { return of(UiTag::SetPagesCompare, on ? 1 : 0); }
    static UiCommand retry_open() { return of(UiTag::RetryOpen); }
    static UiCommand seek_to_bar(uint64_t pass) { return of(UiTag::SeekToBar, 0, pass); }
    static UiCommand play_from_note(bool play, uint64_t part, uint64_t note, uint64_t pass);
    static UiCommand go_to_bar(uint64_t pass) { return of(UiTag::GoToBar, 0, pass); }
    static UiCommand locate_check(uint64_t pass, std::optional<uint64_t> part);
    static UiCommand restore_written_tempo() { return of(UiTag::RestoreWrittenTempo); }
    static UiCommand set_voice(uint8_t voice) { return of(UiTag::SetVoice, voice); }
    static UiCommand play() { return of(UiTag::Play); }
    static UiCommand pause() { return of(UiTag::Pause); }
    static UiCommand stop() { return of(UiTag::Stop); }
    static UiCommand export_midi() { return of(UiTag::ExportMidi); }
    static UiCommand export_wav() { return of(UiTag::ExportWav); }
    static UiCommand save_music_xml() { return of(UiTag::SaveMusicXml); }
    static UiCommand stop_reading() { return of(UiTag::StopReading); }
    static UiCommand open_notices() { return of(UiTag::OpenNotices); }
    static UiCommand open_playback_checks() { return of(UiTag::OpenPlaybackChecks); }
    static UiCommand close_playback_checks() { return of(UiTag::ClosePlaybackChecks); }
    static UiCommand close_notices() { return of(UiTag::CloseNotices); }
    static UiCommand select_note(uint64_t note) { return of(UiTag::SelectNote, 0, note); }
    static UiCommand clear_selection() { return of(UiTag::ClearSelection); }
    static UiCommand shift_semitones(int8_t semitones, uint64_t note) {
        return of(UiTag::ShiftSemitones, static_cast<uint8_t>(semitones), note);
    }
    static UiCommand move_by_steps(int8_t steps, uint64_t note) {
        return of(UiTag::MoveBySteps, static_cast<uint8_t>(steps), note);
    }
    static UiCommand set_duration(bool longer, uint64_t note) {
        return of(UiTag::SetDuration, longer ? 1 : 0, note);
    }
    static UiCommand set_alter(int8_t alter, uint64_t note) {
        return of(UiTag::SetAlter, static_cast<uint8_t>(alter), note);
    }
    static UiCommand shift_octave(int8_t octaves, uint64_t note) {
        return of(UiTag::ShiftOctave, static_cast<uint8_t>(octaves), note);
    }
    // `type` is an index into the score's note value table.
    static UiCommand set_note_value(uint8_t dots, uint64_t note, uint64_t type);
    static UiCommand toggle_dot(uint64_t note) { return of(UiTag::ToggleDot, 0, note); }
    static UiCommand toggle_rest(uint64_t note) { return of(UiTag::ToggleRest, 0, note); }
    static UiCommand delete_event(uint64_t note) { return of(UiTag::DeleteEvent, 0, note); }
    static UiCommand add_chord_tone(uint8_t steps_above, uint64_t note) {
        return of(UiTag::AddChordTone, steps_above, note);
    }
    // Step 0..6 (A..G) or 7 for a rest; `type` an index into the note value table.
    static UiCommand insert_note(uint64_t part, uint64_t measure, uint64_t type, uint8_t staff,
                                 uint8_t step, int8_t alter, int8_t octave, uint16_t voice);
    static UiCommand add_bar(uint64_t part, uint64_t measure) {
        return of(UiTag::AddBar, 0, part, measure);
    }
    static UiCommand remove_bar(uint64_t part, uint64_t measure) {
        return of(UiTag::RemoveBar, 0, part, measure);
    }
    // No BPM clears the bar's tempo mark.
    static UiCommand set_tempo(uint64_t part, uint64_t measure, std::optional<uint16_t> bpm);
    static UiCommand toggle_tie(uint64_t note) { return of(UiTag::ToggleTie, 0, note); }
    static UiCommand set_note_voice(uint64_t note, uint16_t voice);
    static UiCommand set_note_staff(uint64_t note, uint8_t staff) {
        return of(UiTag::SetNoteStaff, staff, note);
    }
    static UiCommand set_meter(uint64_t part, uint64_t measure, uint8_t beats, uint8_t beat_type);
    static UiCommand set_key(uint64_t part, uint64_t measure, int8_t fifths) {
        return of(UiTag::SetKey, static_cast<uint8_t>(fifths), part, measure);
    }
    // Sign 0 G, 1 F, 2 C.
    static UiCommand set_clef(uint64_t part, uint64_t measure, uint8_t staff, uint8_t sign,
                              uint8_t line, int8_t octave_change);
    // 0 normal, 1 start repeat, 2 end repeat, 3 both, 4 double, 5 final.
    static UiCommand set_barline(uint64_t part, uint64_t measure, uint8_t barline) {
        return of(UiTag::SetBarline, barline, part, measure);
    }
    static UiCommand fix_bar(uint64_t part, uint64_t measure) {
        return of(UiTag::FixBar, 0, part, measure);
    }
    static UiCommand separate_voices(uint64_t part, uint64_t measure) {
        return of(UiTag::SeparateVoices, 0, part, measure);
    }
    // `octave_byte` is carried along and never read.
    static UiCommand clear_unpaired_tie(uint64_t note, uint8_t octave_byte = 0) {
        return of(UiTag::ClearUnpairedTie, octave_byte, note);
    }
    static UiCommand set_studio_pane(bool on) { return of(UiTag::SetStudioPane, on ? 1 : 0); }
    static UiCommand resolve_check(uint64_t finding) { return of(UiTag::ResolveCheck, 0, finding); }
    static UiCommand reopen_check(uint64_t finding) { return of(UiTag::ReopenCheck, 0, finding); }
    static UiCommand resolve_all_checks() { return of(UiTag::ResolveAllChecks); }
    static UiCommand locate_finding(bool play, uint64_t finding) {
        return of(UiTag::LocateFinding, play ? 1 : 0, finding);
    }
    static UiCommand undo() { return of(UiTag::Undo); }
    static UiCommand redo() { return of(UiTag::Redo); }
    static UiCommand dismiss_notice() { return of(UiTag::DismissNotice); }
    static UiCommand request_close() { return of(UiTag::RequestClose); }
    static UiCommand keep_editing() { return of(UiTag::KeepEditing); }
    static UiCommand save_and_continue() { return of(UiTag::SaveAndContinue); }
    static UiCommand discard_and_continue() { return of(UiTag::DiscardAndContinue); }

private:
    uint8_t b1 = 0;
    uint16_t s2 = 0;
    uint16_t s4 = 0;
    uint16_t s6 = 0;
    uint64_t w1 = 0;
    uint64_t w2 = 0;
    uint64_t w3 = 0;
    uint64_t w4 = 0;

    static UiCommand of(UiTag tag, uint8_t b1 = 0, uint64_t w1 = 0, uint64_t w2 = 0) {
        UiCommand command;
        command.tag = tag;
        command.b1 = b1;
        command.w1 = w1;
        command.w2 = w2;
        return command;
    }
    void set_byte(std::size_t index, uint8_t value);
    uint8_t byte_at(std::size_t index) const;
    // Checks each slot's offset when the source file compiles.
    static void check_layout();
};

static_assert(sizeof(UiCommand) == 40);

} // namespace tavrin::ui
