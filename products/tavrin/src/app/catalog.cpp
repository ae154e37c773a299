/*
 * Holds the program's own interface texts as compile-time tables and hands out views of them.
 * English is the full table and fixes the keys; nine further tables translate a small part of it,
 * the two unsaved-changes prompts and the six voice names. Both levels are joined once into the
 * input for the character scan, whose result the start-up code passes to the fonts, and again into
 * a `Catalog` for the active language when texts are looked up. The tables are constant with
 * static storage, so the views stay valid for the whole run and there is no order of calls among
 * them.
 */
#include "app/catalog.hpp"

#include "kestro_core/i18n/catalog_characters.hpp"
#include "kestro_core/i18n/language.hpp"

#include <array>

namespace tavrin::app {

namespace {

using kestro_core::i18n::catalog_characters;
using kestro_core::i18n::CatalogEntry;
using kestro_core::i18n::CatalogTables;
using kestro_core::i18n::CatalogTranslation;
using kestro_core::i18n::Language;

// The keys stand in groups by screen and are sorted within a group at most, so the table as a
// whole is not in alphabetical order: "picker.uncompressed" is followed by "edit.close_score".
// Names in braces are places for values and must keep their spelling, as the code that fills them
// goes by the name. Pairs ending in `.one` and `.other` give the singular and the plural; texts
// without a pair put the number after a colon, as in "Pages added: {count}.", so that one wording
// fits 1 and 5. Where a text is split over two literals, the joining space belongs to one of them.
constexpr std::array ENGLISH = {
    // The file dialogs' titles and filter labels.
    CatalogEntry{"file.midi", "Export MIDI…"},
    CatalogEntry{"file.save", "Save MusicXML…"},
    CatalogEntry{"file.wav", "Export audio (WAV)…"},
    CatalogEntry{"open.title", "Open a score"},
    CatalogEntry{"picker.compressed", "Compressed MusicXML"},
    CatalogEntry{"picker.pages", "Select score images or PDFs in page order"},
    CatalogEntry{"picker.uncompressed", "Uncompressed MusicXML"},
    CatalogEntry{"edit.close_score", "Close Tavrin? Your unsaved corrections will be lost."},
    CatalogEntry{"edit.open_score", "Open another score? Your unsaved corrections will be lost."},
    CatalogEntry{"voice.flute", "Flute"},
    CatalogEntry{"voice.guitar", "Guitar"},
    CatalogEntry{"voice.piano", "Piano"},
    CatalogEntry{"voice.plucked", "Plucked string"},
    CatalogEntry{"voice.soft", "Soft piano"},
    CatalogEntry{"voice.synth", "Synth"},
    // The main window, its status bar and the transport bar.
    CatalogEntry{"bar.current", "Bar {bar}"},
    CatalogEntry{"bar.go", "Go to bar…"},
    CatalogEntry{"edit.dismiss", "Click to dismiss"},
    CatalogEntry{"transport.pause", "Pause"},
    CatalogEntry{"transport.play", "Play"},
    CatalogEntry{"transport.replay", "Play again"},
    CatalogEntry{"transport.stop", "Stop"},
    // The tempo field, the voice button and the voice dialog.
    CatalogEntry{"note.faster", "Faster"},
    CatalogEntry{"note.slower", "Slower"},
    CatalogEntry{"note.tempo_hint",
                 "Click to type a tempo, or drag to adjust. Right-click to restore the written "
                 "tempo."},
    CatalogEntry{"voice.flute_hint", "Airy orchestral woodwind sustain"},
    CatalogEntry{"voice.guitar_hint", "Warm nylon acoustic pluck"},
    CatalogEntry{"voice.help", "What the score is played with. The take you hear, the audio you "
                               "save and the MIDI instrument all use it."},
    CatalogEntry{"voice.piano_hint", "Balanced concert grand timbre for solo parts"},
    CatalogEntry{"voice.plucked_hint", "Crisp pizzicato strings for chamber lines"},
    CatalogEntry{"voice.soft_hint", "Warm felt timbre for quiet lyrical writing"},
    CatalogEntry{"voice.synth_hint", "Clear sustained brassy tone for checking harmony"},
    CatalogEntry{"voice.title", "Sound"},
    // Notices and their reasons, the footer, score findings and import notes, page warnings
    // and page-set counts.
    CatalogEntry{"check.one", "{count} place may need a look"},
    CatalogEntry{"check.other", "{count} places may need a look"},
    CatalogEntry{"count.bar.one", "{count} bar"},
    CatalogEntry{"count.bar.other", "{count} bars"},
    CatalogEntry{"count.file.one", "{count} file"},
    CatalogEntry{"count.file.other", "{count} files"},
    CatalogEntry{"count.note.one", "{count} note"},
    CatalogEntry{"count.note.other", "{count} notes"},
    CatalogEntry{"count.page.one", "{count} page"},
    CatalogEntry{"count.page.other", "{count} pages"},
    CatalogEntry{"edit.beyond_bar", "This duration is longer than the bar. Choose a shorter note."},
    CatalogEntry{"edit.missing_note", "This note is no longer in the score. Select a note again."},
    CatalogEntry{"edit.pitch_range",
                 "This pitch is outside the MIDI range. Move the note in the other direction."},
    CatalogEntry{"edit.rest", "This is a rest. Select a note to edit."},
    CatalogEntry{"edit.same_duration", "The note already has this duration."},
    CatalogEntry{"edit.same_pitch", "The note already has this pitch."},
    CatalogEntry{"edit.unsaved", "Unsaved corrections"},
    CatalogEntry{"edit.zero_duration", "The duration must be greater than zero."},
    CatalogEntry{"finding.duration", "An item in bar {bar} has no duration."},
    CatalogEntry{"finding.empty", "Bar {bar} is empty."},
    CatalogEntry{"finding.endings",
                 "The score has alternate endings. Playback goes straight through them."},
    CatalogEntry{"finding.long", "The notes in bar {bar} extend beyond its {meter} meter."},
    CatalogEntry{"finding.nested", "A new repeat starts in bar {bar} before the previous one ends. "
                                   "Playback skips the earlier repeat mark."},
    CatalogEntry{"finding.octave_spike",
                 "{pitch} in bar {bar} jumps sharply from surrounding notes."},
    CatalogEntry{"finding.omitted",
                 "A symbol in bar {bar} had no readable duration and was left out."},
    CatalogEntry{
        "finding.overlap",
        "Two notes overlap in the same voice in bar {bar}. Shorten one before saving MusicXML."},
    CatalogEntry{"finding.page", "Page {page} \u00b7 {detail}"},
    CatalogEntry{"finding.pickup",
                 "Bar {bar} is shorter than its {meter} meter. It plays as a pickup."},
    CatalogEntry{"finding.pitch", "The pitch {pitch} in bar {bar} is outside the MIDI range."},
    CatalogEntry{"finding.repeat_limit",
                 "Playback reached the repeat limit. Check the score for a loop."},
    CatalogEntry{"finding.shared", "MIDI plays these extra staves with the last instrument\u2019s "
                                   "sound. Number of affected staves: {staves}."},
    CatalogEntry{"finding.short", "The notes in bar {bar} fall short of its {meter} meter."},
    CatalogEntry{"finding.tempo", "The score has no metronome mark. Playback uses {bpm} BPM."},
    CatalogEntry{"finding.uncertain",
                 "Bar {bar} has low recognition confidence; verify against the original."},
    CatalogEntry{"finding.uncertain_pitch", "Bar {bar}, {pitch}: notehead position is ambiguous; "
                                            "check whether it is a step higher or lower."},
    CatalogEntry{"finding.uncertain_rest",
                 "Bar {bar}: rest is faint; verify its length or check for a missed note."},
    CatalogEntry{"finding.uncertain_rhythm",
                 "Bar {bar}, {pitch}: beam or flag is faint; verify its beat value."},
    CatalogEntry{"finding.unclosed",
                 "The repeat starting in bar {bar} has no end mark. The section plays once."},
    CatalogEntry{"finding.unpaired_tie",
                 "Tie on {pitch} in bar {bar} has no matching following note."},
    CatalogEntry{"finding.unread_bar", "No notes or rests could be read in bar {bar}."},
    CatalogEntry{"finding.voice_gap", "Voice {voice} in bar {bar} ends early."},
    CatalogEntry{"footer.no_device", "No audio output found"},
    CatalogEntry{"footer.no_take", "This score has nothing to play."},
    CatalogEntry{"footer.opening_audio", "Starting audio output\u2026"},
    CatalogEntry{"footer.write_audio", "Writing the audio file\u2026"},
    CatalogEntry{"footer.write_midi", "Writing the MIDI file\u2026"},
    CatalogEntry{"footer.write_xml", "Writing the editable copy\u2026"},
    CatalogEntry{"input.denied", "Read access was denied. Choose a copy you can open."},
    CatalogEntry{"input.encoding", "Export the score as UTF-8 MusicXML and open the new copy."},
    CatalogEntry{"input.folder", "Choose the score file inside this folder."},
    CatalogEntry{"input.format", "Choose a PDF or an image of the printed score."},
    CatalogEntry{"input.image",
                 "The image is damaged. Try the original photo or export a fresh copy."},
    CatalogEntry{"input.large",
                 "This image is {w} \u00d7 {h} pixels. Resize it to {limit} megapixels or less."},
    CatalogEntry{
        "input.locked",
        "This PDF needs a password. Open it in your PDF reader and save an unlocked copy."},
    CatalogEntry{"input.missing",
                 "This file could not be found. Choose it from its current location."},
    CatalogEntry{"input.mxl", "The compressed score could not be opened. Export an uncompressed "
                              "MusicXML copy from your notation software."},
    CatalogEntry{"input.pdf",
                 "This PDF could not be opened. Export a fresh copy from the original document."},
    CatalogEntry{"input.pdf_page",
                 "A page in this PDF could not be drawn. Export that page again or use a photo."},
    CatalogEntry{"input.skipped", "Save the page separately as a PDF or image and try again."},
    CatalogEntry{"input.small", "This page is {w} \u00d7 {h} pixels. Use a scan at least {min} "
                                "pixels on its longest side."},
    CatalogEntry{
        "input.timewise",
        "This score uses score-timewise MusicXML. Export a score-partwise copy and open it here."},
    CatalogEntry{"input.xml_damaged",
                 "This file is damaged, so it could not be read to the end. Save it again from the "
                 "program that made it, or try another copy."},
    CatalogEntry{"mark.ornament", "trill or turn"},
    CatalogEntry{"mark.pedal", "pedal"},
    CatalogEntry{"mark.rolled", "arpeggiated chord"},
    CatalogEntry{"mark.slide", "slide"},
    CatalogEntry{"mark.slur", "slur"},
    CatalogEntry{"mark.touch", "articulation"},
    CatalogEntry{"midi.length", "The score exceeded the MIDI writer\u2019s length limit. Only the "
                                "portion before that limit was saved."},
    CatalogEntry{"midi.meter",
                 "MIDI cannot store the {meter} meter in bar {bar}. Note timing is preserved."},
    CatalogEntry{
        "midi.omitted",
        "MIDI note {pitch} had no playable duration in the exported range and was omitted."},
    CatalogEntry{"notice.audio_long", "Audio export is limited to one hour per file. No audio was "
                                      "written. You can still save MIDI or MusicXML."},
    CatalogEntry{"notice.busy", "Another step is still finishing. Try that again in a moment."},
    CatalogEntry{"notice.change_failed",
                 "That change could not be applied. The score is as it was."},
    CatalogEntry{"notice.chooser", "The file chooser could not be opened. Try again."},
    CatalogEntry{"notice.corrected", "Changed. Play it again to hear the difference."},
    CatalogEntry{"notice.corrected_play", "Changed. Playing from the bar you fixed."},
    CatalogEntry{"notice.device",
                 "No audio output is available. Connect headphones or speakers, then try again."},
    CatalogEntry{"notice.empty_score",
                 "This score has no notes to play. Check that it is the one you meant."},
    CatalogEntry{"notice.extra", "Only the first file was opened. Remaining files: {count}."},
    CatalogEntry{"notice.interrupted",
                 "That did not finish. Nothing you already opened was lost \u2014 try it again."},
    CatalogEntry{"notice.longest", "That is already the longest note this bar holds."},
    CatalogEntry{"notice.no_pages", "This file has no readable page. Try a photo of the score."},
    CatalogEntry{"notice.no_pages_read", "Reading was stopped before any page was finished."},
    CatalogEntry{"notice.open", "Could not open {name}."},
    CatalogEntry{"notice.page_detail", "That page could not be read: {detail}"},
    CatalogEntry{"notice.page_error", "That page could not be read. Try another copy of it."},
    CatalogEntry{"notice.pages_added", "Pages added: {count}."},
    CatalogEntry{"notice.pages_beside", "Pages added alongside the open score: {count}."},
    CatalogEntry{"notice.pages_stopped",
                 "Reading stopped after {pages}. You can open the file again."},
    CatalogEntry{"notice.preferences",
                 "The appearance changed, but it could not be saved for the next launch."},
    CatalogEntry{"notice.preview",
                 "That sound or speed could not be prepared. The score itself is unchanged."},
    CatalogEntry{"notice.read_detail", "This score could not be read: {detail}"},
    CatalogEntry{"notice.refused", "That change does not fit this score."},
    CatalogEntry{"notice.rest", "That bar holds only rests, so there is nothing there to play."},
    CatalogEntry{"notice.save_detail", "That file could not be saved: {detail}"},
    CatalogEntry{"notice.save_failed", "That file could not be saved. Choose another folder."},
    CatalogEntry{"notice.saved", "Saved {name}."},
    CatalogEntry{
        "notice.set_stopped",
        "Read {pages}. Unopened files: {left} of {total}. Restart reading to open the rest."},
    CatalogEntry{"notice.shortest", "That is already the shortest note this score can write."},
    CatalogEntry{"notice.skipped", "Unreadable pages: {count}. The other pages are available."},
    CatalogEntry{"notice.start_failed", "That could not be started. Try it again."},
    CatalogEntry{"notice.stopping", "Stopping after the page it is reading\u2026"},
    CatalogEntry{"notice.target_source", "That is the file you opened. Choose another name, so "
                                         "your score is left exactly as it was."},
    CatalogEntry{"notice.unreadable", "That file could not be opened. Try another copy of it."},
    CatalogEntry{"notice.unsupported", "This file is not a score this version can read."},
    CatalogEntry{"pages.files", "{pages} from {read} of {files}"},
    CatalogEntry{"pages.partial", "{read} of {total} pages read"},
    CatalogEntry{"quality.blank", "Page {page} looks blank. Check the page order."},
    CatalogEntry{"quality.blur", "Page {page} is blurry. Hold the camera still and try again."},
    CatalogEntry{"quality.dark", "Page {page} is too dark. Photograph the sheet in better light."},
    CatalogEntry{"quality.dim", "Page {page} has low contrast. Photograph it in even light."},
    CatalogEntry{"quality.faint",
                 "Page {page} has very little ink. Check that the music is in the frame."},
    CatalogEntry{"quality.limit",
                 "Reading stopped before page {page}. Open up to {limit} pages at a time."},
    CatalogEntry{"quality.pixels",
                 "Page {page} exceeds the {limit} MP limit for this set. Try a smaller set."},
    CatalogEntry{"quality.read", "Page {page} could not be read. Try another copy."},
    CatalogEntry{"quality.stop", "Reading stopped before page {page}."},
    CatalogEntry{"read.file", "Reading {name}"},
    CatalogEntry{"reading.accidentals", "Check the accidentals."},
    CatalogEntry{"reading.alignment", "Check the staff alignment against the original."},
    CatalogEntry{"reading.assumed",
                 "Only pitches and staves were read. All note lengths are estimates."},
    CatalogEntry{"reading.blank", "No music could be read on this page."},
    CatalogEntry{"reading.grace", "Check the grace notes against the original."},
    CatalogEntry{"reading.head", "A notehead could not be placed on its staff."},
    CatalogEntry{"reading.key", "Check the key signature at the start of the page."},
    CatalogEntry{"reading.keys", "The staves appear to use different key signatures."},
    CatalogEntry{"reading.meter", "Check the time signature at the start of the page."},
    CatalogEntry{"reading.meters", "The staves appear to use different time signatures."},
    CatalogEntry{"reading.octaves", "Check the octave signs."},
    CatalogEntry{"reading.opening_sign",
                 "Check the pitch symbol at the start of the staff against the original."},
    CatalogEntry{"reading.repeats", "Check the repeat endings and jump signs."},
    CatalogEntry{"reading.rhythm", "Some rhythm symbols could not be read."},
    CatalogEntry{"reading.ties", "Check which notes are tied and which are slurred."},
    CatalogEntry{"reading.tuplet", "Check the timing of the tuplets."},
    CatalogEntry{"reading.unbalanced",
                 "Check the lengths of notes and rests. Bars to review: {bars}."},
    CatalogEntry{"save.content",
                 "The score could not be encoded in this format. Your edits are still open."},
    CatalogEntry{"save.directory", "This name belongs to a folder. Choose a file name."},
    CatalogEntry{"save.drive", "This drive is read-only. Choose another drive."},
    CatalogEntry{"save.file_readonly", "This file is read-only. Choose a new name."},
    CatalogEntry{"save.folder_readonly", "You cannot write to this folder. Choose another folder."},
    CatalogEntry{"save.full", "The drive is full. Free some space or choose another drive."},
    CatalogEntry{"save.invalid_name", "The drive cannot use this file name. Choose another name."},
    CatalogEntry{"save.long_name", "The file name is too long. Shorten it and try again."},
    CatalogEntry{"save.missing", "The destination folder is missing. Choose an existing folder."},
    CatalogEntry{"save.overlap", "Two notes overlap in one voice in bar {bar}. Shorten one or undo "
                                 "the edit. MIDI and audio exports are still available."},
    CatalogEntry{"save.xml_name", "Save this score with a .musicxml or .xml extension."},
    CatalogEntry{"scan.failed",
                 "The notes on page {page} could not be read. Try a clearer copy of this page."},
    CatalogEntry{"scan.missing",
                 "Some pages could not be opened. Check the page files and try again."},
    CatalogEntry{"scan.no_notes", "No playable notes were found on these pages."},
    CatalogEntry{"scan.reader", "Reinstall Tavrin to restore the local sheet reader."},
    CatalogEntry{"scan.staff", "No readable staff on page {page}. Try a clearer scan or photo."},
    CatalogEntry{"scan.stopped", "Score reading stopped."},
    CatalogEntry{"xml.carried", "An accidental applies to later notes in the same bar even though "
                                "the file does not repeat it."},
    CatalogEntry{"xml.cue", "Small cue notes belonging to another part are omitted."},
    CatalogEntry{"xml.dynamics",
                 "Crescendos and diminuendos change volume in steps at the printed dynamic marks."},
    CatalogEntry{"xml.empty_part",
                 "The part \u201c{name}\u201d contains no bars and was left out."},
    CatalogEntry{"xml.fermata", "A note with a fermata plays for its written length."},
    CatalogEntry{"xml.free", "A passage without a time signature uses the previous meter."},
    CatalogEntry{"xml.grace", "Grace notes with no written duration are omitted."},
    CatalogEntry{"xml.jumps", "Playback goes straight through these jump signs: {marks}."},
    CatalogEntry{"xml.line", "The barline marked \u201c{style}\u201d is shown as a single line."},
    CatalogEntry{"xml.marks",
                 "Playback keeps the written note lengths. These markings are not heard: {marks}."},
    CatalogEntry{"xml.octave",
                 "Octave shifts are omitted. The notes sound at their written pitches."},
    CatalogEntry{
        "xml.part_lengths",
        "The parts have different bar counts ({counts}). Only the first {last} bars play."},
    CatalogEntry{"xml.pitch", "A note has no readable pitch. Its time is kept as a rest."},
    CatalogEntry{"xml.position", "In bar {bar}, a voice starts before the barline. The following "
                                 "notes are placed from the start of the bar."},
    CatalogEntry{"xml.repeat", "Bar {bar} calls for {count} repetitions. Playback uses {played}."},
    CatalogEntry{"xml.rests", "Misplaced rests in these bars were left out: {bars}."},
    CatalogEntry{"xml.sign_line",
                 "A staff sign was on an impossible line. Its usual line is used."},
    CatalogEntry{"xml.treble", "A staff sign was unreadable. Pitches use the treble staff."},
    CatalogEntry{"xml.unit", "The file sets the time unit to zero. The rhythm was read using one "
                             "division per quarter note."},
    CatalogEntry{"xml.unnamed", "An unnamed part contains no bars and was left out."},
    // Before a score is open: the start-up dialog, the open card, reading and failure
    // screens, and the drop target.
    CatalogEntry{"drop.first", "Let go to open only the first file"},
    CatalogEntry{"drop.pages", "Let go to open {count} files as pages of one score"},
    CatalogEntry{"drop.release", "Let go to open it"},
    CatalogEntry{"drop.unknown", "Let go to import the files"},
    CatalogEntry{"open.drop", "Drop a score, photo, or PDF anywhere"},
    CatalogEntry{"open.formats", "MusicXML \u00b7 PDF / PNG / JPG / JPEG"},
    CatalogEntry{"open.hint", "Open MusicXML to play immediately. Select one or more images or "
                              "PDFs to read with the local score reader."},
    CatalogEntry{"open.order", "Open MusicXML, or select score images and PDFs in page order."},
    CatalogEntry{"open.sample", "Try Canon in D"},
    CatalogEntry{"read.another", "Try another file"},
    CatalogEntry{"read.failed", "That score could not be read."},
    CatalogEntry{"read.files", "{done} of {total} files"},
    CatalogEntry{"read.notes_page", "Reading notes on page {page} of {total}"},
    CatalogEntry{"read.pages", "Page {page} of {total}"},
    CatalogEntry{"read.playback", "Preparing the score for playback"},
    CatalogEntry{"read.preparing", "Reading and preparing"},
    CatalogEntry{"read.retry", "Try {name} again"},
    CatalogEntry{"read.stop", "Stop reading"},
};

// The position in this array is the voice number, so the order carries meaning and differs from
// the alphabetical order of the same keys in the text tables: number 2 is "voice.guitar", while in
// the tables "voice.flute" comes first. Moving an entry gives existing numbers another name. A new
// voice needs the size raised, a key at the end, and entries with that key in the text tables.
// Raising the size without adding a key still compiles and leaves an empty view in the last place.
// Each key here also has an English description under the same key with `_hint` added.
constexpr std::array<std::string_view, 6> VOICE_KEYS = {
    "voice.piano", "voice.soft", "voice.guitar", "voice.plucked", "voice.flute", "voice.synth"};

// The translations, in `Language` order 1 to 9, each with the English keys in the English
// order (the same form and style as the kit's tables).
constexpr std::array CHINESE_SIMPLIFIED = {
    CatalogEntry{"edit.close_score", "要关闭 Tavrin 吗？未保存的修正将会丢失。"},
    CatalogEntry{"edit.open_score", "要打开另一份乐谱吗？未保存的修正将会丢失。"},
    CatalogEntry{"voice.flute", "长笛"},
    CatalogEntry{"voice.guitar", "吉他"},
    CatalogEntry{"voice.piano", "钢琴"},
    CatalogEntry{"voice.plucked", "拨弦乐器"},
    CatalogEntry{"voice.soft", "柔和钢琴"},
    CatalogEntry{"voice.synth", "合成器"},
};
// A table of its own and not a conversion of the simplified one, since the wording differs as well
// as the characters: saving is 儲存 here and 保存 there, opening is 開啟 here and 打开 there. Some texts
// do come out the same, such as 合成器 for the synth, and are still written in both tables so that
// each one stands complete.
constexpr std::array CHINESE_TRADITIONAL = {
    CatalogEntry{"edit.close_score", "要關閉 Tavrin 嗎？尚未儲存的修正將會遺失。"},
    CatalogEntry{"edit.open_score", "要開啟另一份樂譜嗎？尚未儲存的修正將會遺失。"},
    CatalogEntry{"voice.flute", "長笛"},
    CatalogEntry{"voice.guitar", "吉他"},
    CatalogEntry{"voice.piano", "鋼琴"},
    CatalogEntry{"voice.plucked", "撥弦樂器"},
    CatalogEntry{"voice.soft", "柔和鋼琴"},
    CatalogEntry{"voice.synth", "合成器"},
};
// The program's name stays in Latin letters inside the Japanese sentence, as it does in the
// closing prompt of each of the other tables, so this text needs both scripts in one line. Most
// voice names are loan words in katakana; the plucked string is the exception, written 撥弦楽器 in
// kanji.
constexpr std::array JAPANESE = {
    CatalogEntry{"edit.close_score", "Tavrin を終了しますか？保存していない修正は失われます。"},
    CatalogEntry{"edit.open_score", "別の楽譜を開きますか？保存していない修正は失われます。"},
    CatalogEntry{"voice.flute", "フルート"},
    CatalogEntry{"voice.guitar", "ギター"},
    CatalogEntry{"voice.piano", "ピアノ"},
    CatalogEntry{"voice.plucked", "撥弦楽器"},
    CatalogEntry{"voice.soft", "ソフトピアノ"},
    CatalogEntry{"voice.synth", "シンセ"},
};
// The particle after the program's name, 을, depends on the final sound of the name, so a change of
// name means checking the grammar here and not just replacing the word. The order of the eight
// keys is that of the English table, where they stand side by side from "edit.close_score" to
// "voice.synth".
constexpr std::array KOREAN = {
    CatalogEntry{"edit.close_score",
                 "Tavrin을 닫으시겠습니까? 저장하지 않은 수정 내용이 사라집니다."},
    CatalogEntry{"edit.open_score",
                 "다른 악보를 여시겠습니까? 저장하지 않은 수정 내용이 사라집니다."},
    CatalogEntry{"voice.flute", "플루트"},
    CatalogEntry{"voice.guitar", "기타"},
    CatalogEntry{"voice.piano", "피아노"},
    CatalogEntry{"voice.plucked", "발현 악기"},
    CatalogEntry{"voice.soft", "소프트 피아노"},
    CatalogEntry{"voice.synth", "신스"},
};
// The prompts use the formal address, "Ihre", and a new German text should keep to it. They are
// also longer than the English ones, "Ihre nicht gespeicherten Korrekturen gehen verloren" against
// "Your unsaved corrections will be lost", which matters wherever a prompt is given a fixed width.
constexpr std::array GERMAN = {
    CatalogEntry{"edit.close_score",
                 "Tavrin schließen? Ihre nicht gespeicherten Korrekturen gehen verloren."},
    CatalogEntry{
        "edit.open_score",
        "Eine andere Partitur öffnen? Ihre nicht gespeicherten Korrekturen gehen verloren."},
    CatalogEntry{"voice.flute", "Flöte"},
    CatalogEntry{"voice.guitar", "Gitarre"},
    CatalogEntry{"voice.piano", "Klavier"},
    CatalogEntry{"voice.plucked", "Gezupfte Saite"},
    CatalogEntry{"voice.soft", "Sanftes Klavier"},
    CatalogEntry{"voice.synth", "Synthesizer"},
};
constexpr std::array FRENCH = {
    CatalogEntry{"edit.close_score",
                 "Fermer Tavrin\u00a0? Vos corrections non enregistrées seront perdues."},
    CatalogEntry{
        "edit.open_score",
        "Ouvrir une autre partition\u00a0? Vos corrections non enregistrées seront perdues."},
    CatalogEntry{"voice.flute", "Flûte"},
    CatalogEntry{"voice.guitar", "Guitare"},
    CatalogEntry{"voice.piano", "Piano"},
    CatalogEntry{"voice.plucked", "Corde pincée"},
    CatalogEntry{"voice.soft", "Piano doux"},
    CatalogEntry{"voice.synth", "Synthé"},
};
// Questions open with the inverted mark as well as closing with the usual one, so both prompts
// begin with a character outside ASCII. Unlike the German and French prompts, these address the
// user informally, with "tus"; new texts should follow that so the tone does not change between
// one prompt and the next.
constexpr std::array SPANISH = {
    CatalogEntry{"edit.close_score", "¿Cerrar Tavrin? Se perderán tus correcciones sin guardar."},
    CatalogEntry{"edit.open_score",
                 "¿Abrir otra partitura? Se perderán tus correcciones sin guardar."},
    CatalogEntry{"voice.flute", "Flauta"},
    CatalogEntry{"voice.guitar", "Guitarra"},
    CatalogEntry{"voice.piano", "Piano"},
    CatalogEntry{"voice.plucked", "Cuerda pulsada"},
    CatalogEntry{"voice.soft", "Piano suave"},
    CatalogEntry{"voice.synth", "Sintetizador"},
};
// The guitar is "Violão", the acoustic instrument in Brazilian usage, which agrees with the
// English description of this voice as a warm nylon acoustic pluck; "Guitarra" would suggest an
// electric one there. Several other names match the Spanish table letter for letter, "Piano suave"
// and "Sintetizador" among them, but the prompts do not, so the two tables cannot be shared.
constexpr std::array PORTUGUESE = {
    CatalogEntry{"edit.close_score", "Fechar o Tavrin? Suas correções não salvas serão perdidas."},
    CatalogEntry{"edit.open_score",
                 "Abrir outra partitura? Suas correções não salvas serão perdidas."},
    CatalogEntry{"voice.flute", "Flauta"},
    CatalogEntry{"voice.guitar", "Violão"},
    CatalogEntry{"voice.piano", "Piano"},
    CatalogEntry{"voice.plucked", "Corda dedilhada"},
    CatalogEntry{"voice.soft", "Piano suave"},
    CatalogEntry{"voice.synth", "Sintetizador"},
};
// The plucked voice is a plural adjective, "Щипковые", which stands for the whole family of
// plucked instruments, where the English names a single string. The prompts write ё in full, as in
// "Несохранённые"; a text that uses е in its place would look inconsistent beside them.
constexpr std::array RUSSIAN = {
    CatalogEntry{"edit.close_score", "Закрыть Tavrin? Несохранённые исправления будут потеряны."},
    CatalogEntry{"edit.open_score",
                 "Открыть другую партитуру? Несохранённые исправления будут потеряны."},
    CatalogEntry{"voice.flute", "Флейта"},
    CatalogEntry{"voice.guitar", "Гитара"},
    CatalogEntry{"voice.piano", "Фортепиано"},
    CatalogEntry{"voice.plucked", "Щипковые"},
    CatalogEntry{"voice.soft", "Мягкое фортепиано"},
    CatalogEntry{"voice.synth", "Синтезатор"},
};

// Ties each table to its language. The pairing is by hand: the tables have the same type and size,
// so two of them swapped would still compile and show the wrong language. English has no row,
// because it is passed beside this array as the base. A new language needs its row here to count
// at all, as both the character scan and the lookup reach the tables through this array; a table
// that is merely defined above has no effect.
constexpr std::array TRANSLATIONS = {
    CatalogTranslation{CHINESE_SIMPLIFIED, Language::ChineseSimplified},
    CatalogTranslation{CHINESE_TRADITIONAL, Language::ChineseTraditional},
    CatalogTranslation{JAPANESE, Language::Japanese},
    CatalogTranslation{KOREAN, Language::Korean},
    CatalogTranslation{GERMAN, Language::German},
    CatalogTranslation{FRENCH, Language::French},
    CatalogTranslation{SPANISH, Language::Spanish},
    CatalogTranslation{PORTUGUESE, Language::Portuguese},
    CatalogTranslation{RUSSIAN, Language::Russian},
};

// The tables are wrapped in a function object because the scan below takes them as a template
// argument. A value that points into string literals is not allowed there, while a lambda without
// captures is. It needs no capture, since the arrays it names have static storage. Calling it
// yields the same English and translated tables that `app_catalog` uses, so the characters scanned
// and the texts shown come from one source.
constexpr auto APP_TABLES = [] { return CatalogTables{ENGLISH, TRANSLATIONS}; };
// Computed by the compiler, so start-up pays nothing for the scan, and any text edited above is
// taken into account by the next build with no list of characters to keep by hand. The price is
// that the tables must stay usable in constant expressions: a text put together at run time cannot
// be added to them.
constexpr auto CHARACTERS = catalog_characters<APP_TABLES>();

} // namespace

// Gives the base table with its entries in source order. The translations are a separate view, so
// code that wants to compare the two has to ask for both.
std::span<const CatalogEntry> app_english_entries() {
    return ENGLISH;
}

std::span<const CatalogTranslation> app_translations() {
    // The array converts to a view without copying; the entries stay in the constant tables, so a
    // caller may keep the view but cannot change a text through it.
    return TRANSLATIONS;
}

// `App::create` passes this view to the font installation before it builds the record. It can do
// so that early because the result is a constant and depends on neither the context nor the active
// language: the characters of all the tables are covered, whichever language is then shown. The
// elements are 16 bits wide, so a single element can stand for a character up to U+FFFF and not
// beyond.
std::span<const char16_t> app_catalog_characters() {
    return CHARACTERS;
}

// Reads the active language from the context at the time of the call, so a call made after the
// language has changed builds its catalogue for the new one. The language has to be set up first;
// `App::create` does that as its first step, before any window is drawn.
kestro_core::i18n::Catalog app_catalog(const kestro_core::toolkit::Context& ctx) {
    // Both tables go in with the language: English for the full set of keys, and the translations
    // for the eight keys they hold. A key such as "transport.play" has its text in the English
    // table alone.
    return kestro_core::i18n::Catalog{ENGLISH, TRANSLATIONS,
                                      kestro_core::i18n::active_language(ctx)};
}

// Returns a key and not a text, so the caller still looks it up in a catalogue and gets the name
// in that catalogue's language. Voice 0 gives "voice.piano" and voice 5 gives "voice.synth"; 6 and
// above give an empty view, which a caller must be ready for. The view refers to a string literal
// and stays valid after the call.
std::string_view voice_label_key(uint64_t voice) {
    // The bound is taken from the array itself, so it follows when a voice is added. The number is
    // unsigned, so one comparison covers the whole range, and it is made before the array is
    // indexed.
    return voice < VOICE_KEYS.size() ? VOICE_KEYS[voice] : std::string_view{};
}

} // namespace tavrin::app
