/*
 * Saves opened and edited scores to real files in a test folder and checks the bytes written, the
 * failure kinds and the messages shown to the user. A score travels with the source it was read
 * from: an unchanged one is copied out as it was, a corrected note is patched into the source
 * text, and a bar-level edit makes the writer start afresh. The file-system tests set up links,
 * pipes, modes and owners first, then check that a refused save leaves the target as it was. MIDI
 * export, the acceptance report and the shortening of messages are checked as well. Cases that
 * need files owned by other users are skipped when the process may not change ownership.
 */
#include "tavrin_engine/domain/acceptance.hpp"
#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/sample_score.hpp"
#include "tavrin_engine/domain/save.hpp"

#include "score_core/edit/measure_edits.hpp"
#include "score_core/edit/pitch_length.hpp"
#include "score_core/musicxml/score_file.hpp"

#include "engine_test_files.hpp"

#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace save_test {

using namespace tavrin_engine::domain;
using engine_test::container_for;
namespace fs = std::filesystem;
namespace model = score_core::model;
namespace edit = score_core::edit;

namespace {

// Adds ways to produce and open the sample score to the file fixture, whose folder and read and
// write helpers the tests share.
class SaveScore : public engine_test::FileTest {
protected:
    // Records a failed read and returns an empty ReadScore, since a function with a result cannot
    // use ASSERT. The error text is only evaluated when the check fails.
    ReadScore opened(const fs::path& path) {
        auto read = read_score_file(path);
        EXPECT_TRUE(read) << read.error().text();
        return read ? std::move(*read) : ReadScore{};
    }

    fs::path sample_file() { return write("Canon in D.musicxml", std::string(SAMPLE_SCORE)); }

    // Builds a compressed score of three entries, in which the container file names score.xml as
    // the root. The extra mimetype entry gives a rebuilt archive something besides the root to
    // carry over.
    fs::path sample_archive() {
        return write_archive("Canon.mxl", {{"META-INF/container.xml", container_for("score.xml")},
                                           {"mimetype", "application/vnd.recordare.musicxml"},
                                           {"score.xml", std::string(SAMPLE_SCORE)}});
    }

    // The id of the first note of the first bar.
    static uint64_t first_note(const model::Score& score) {
        // Indexes without checks, so it needs a score with at least one part, bar and event; an
        // empty score from a failed open would not do.
        return score.parts[0].bars[0].events[0].stable_note_id;
    }
};

} // namespace

TEST_F(SaveScore, UnchangedScoresSaveByteForByte) {
    const ReadScore plain = opened(sample_file());
    const fs::path copy = folder / "copy.musicxml";
    EXPECT_EQ(save_corrected_score(plain.score, plain.source, copy).kind, SaveFailure::Written);
    EXPECT_EQ(read(copy), SAMPLE_SCORE);

    const fs::path archive = sample_archive();
    const ReadScore packed = opened(archive);
    // The upper-case extension must be recognised as a compressed score just like the lower-case
    // one of the archive that was opened.
    const fs::path copied = folder / "copy.MXL";
    EXPECT_EQ(save_corrected_score(packed.score, packed.source, copied).kind, SaveFailure::Written);
    EXPECT_EQ(read(copied), read(archive));
}

TEST_F(SaveScore, ACorrectedNoteIsPatchedIntoTheOpenedText) {
    ReadScore file = opened(sample_file());
    ASSERT_TRUE(edit::correction::shift_semitones(file.score, first_note(file.score), 1));
    const fs::path target = folder / "corrected.musicxml";
    ASSERT_EQ(save_corrected_score(file.score, file.source, target).kind, SaveFailure::Written);
    const std::string saved = read(target);
    EXPECT_NE(saved, SAMPLE_SCORE);
    // Raising the note by a semitone adds one alter element of 16 bytes and must leave the length
    // of everything else alone. A rewrite of the whole text would be unlikely to hit this exact
    // size.
    EXPECT_EQ(saved.size(), SAMPLE_SCORE.size() + std::string("<alter>1</alter>").size());
    const ReadScore again = opened(target);
    // The middle value is the alteration of 1 read back from the saved text.
    EXPECT_EQ(again.score.parts[0].bars[0].events[0].note->pitch, (model::Pitch{3, 1, 5}));

    // Through a compressed target the root entry is rewritten and the rest kept.
    const ReadScore packed = opened(sample_archive());
    // The opened file is const, so the edit is made on a copy of its score, while the untouched
    // source still supplies the archive to rebuild.
    model::Score corrected = packed.score;
    ASSERT_TRUE(edit::correction::shift_semitones(corrected, first_note(corrected), 1));
    const fs::path rebuilt = folder / "corrected.mxl";
    ASSERT_EQ(save_corrected_score(corrected, packed.source, rebuilt).kind, SaveFailure::Written);
    const ReadScore unpacked = opened(rebuilt);
    // Both routes applied the same edit to the same sample, so the parts must agree whether they
    // went through plain text or an archive.
    EXPECT_EQ(unpacked.score.parts, again.score.parts);
}

TEST_F(SaveScore, RefusalsComeBeforeAnyWrite) {
    ReadScore file = opened(sample_file());
    // Two notes sounding at once in one voice of bar 7.
    model::Measure& bar = file.score.parts[0].bars[6];
    // Copies the bar's first note within the same voice, then gives it an id of its own and a
    // start of 1, so that it begins while the original still sounds. The only fault left for the
    // save to find is the overlap.
    bar.events.push_back(bar.events[0]);
    bar.events.back().stable_note_id = 999;
    bar.events.back().start = 1;
    // The bar was changed directly and not through an edit function, so a blank correction is put
    // on the score by hand.
    file.score.push_correction(model::Correction{});
    const fs::path target = folder / "overlap.musicxml";
    const SaveFailure overlap = save_corrected_score(file.score, file.source, target);
    EXPECT_EQ(overlap.kind, SaveFailure::VoiceOverlap);
    EXPECT_TRUE(overlap.text().starts_with("measure 7 has two notes sounding at once"));
    EXPECT_FALSE(fs::exists(target));

    const ReadScore plain = opened(sample_file());
    // The compressed extension is refused in two different ways: with no source at all the failure
    // has its own kind, while a source that was plain text gives a general message. Neither case
    // has an archive to rebuild.
    EXPECT_EQ(save_corrected_score(plain.score, std::nullopt, folder / "new.mxl").kind,
              SaveFailure::NeedsMusicXmlName);
    const SaveFailure no_package =
        save_corrected_score(plain.score, plain.source, folder / "new.MXL");
    EXPECT_EQ(no_package.kind, SaveFailure::Message);
    EXPECT_EQ(no_package.text(),
              "That file could not be saved: Choose a MusicXML file name ending in "
              ".musicxml or .xml for this score.");
    EXPECT_FALSE(fs::exists(folder / "new.MXL"));

    // A bar-level correction switches the whole save to the fresh writer.
    ReadScore added = opened(sample_file());
    // The note edit alone could be patched into the source, as an earlier test shows. Together
    // with the added bar it must go through the fresh writer, recognised here by the missing
    // DOCTYPE.
    ASSERT_TRUE(edit::correction::shift_semitones(added.score, first_note(added.score), 1));
    ASSERT_TRUE(edit::measure::add_bar(added.score, 0, 7));
    const fs::path fresh = folder / "fresh.musicxml";
    ASSERT_EQ(save_corrected_score(added.score, added.source, fresh).kind, SaveFailure::Written);
    EXPECT_EQ(read(fresh).find("<!DOCTYPE"), std::string::npos);
    // The sample's eight bars and the added one.
    EXPECT_EQ(opened(fresh).score.parts[0].bars.size(), 9u);
}

TEST_F(SaveScore, FileSystemFailuresHaveTheirKinds) {
    const ReadScore file = opened(sample_file());
    const fs::path locked = write("locked.musicxml", "old");
    // The mode is changed after the contents are written, and the contents are read again at the
    // end to show that the refused save did not replace them.
    fs::permissions(locked, fs::perms::owner_read);
    fs::create_directory(folder / "taken.musicxml");
    struct Case {
        fs::path target;
        SaveFailure::Kind kind;
    };
    // Each target fails for one reason. The last name has 300 + 9 = 309 characters, beyond the 255
    // bytes that common file systems allow for a name.
    const Case cases[] = {
        {locked, SaveFailure::ReadOnlyFile},
        {folder / "gone" / "score.musicxml", SaveFailure::FolderMissing},
        {folder / "taken.musicxml", SaveFailure::NameIsFolder},
        {folder / (std::string(300, 'n') + ".musicxml"), SaveFailure::NameTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.filename().string().substr(0, 40));
        EXPECT_EQ(save_corrected_score(file.score, std::nullopt, c.target).kind, c.kind);
    }
    EXPECT_EQ(read(locked), "old");
    // These conditions are hard to bring about on a real disk, so the error codes are handed
    // straight to the translation.
    EXPECT_EQ(
        save_failure_from_io(std::make_error_code(std::errc::read_only_file_system), folder).kind,
        SaveFailure::ReadOnlyDrive);
    EXPECT_EQ(
        save_failure_from_io(std::make_error_code(std::errc::no_space_on_device), folder).kind,
        SaveFailure::DiskFull);
    EXPECT_EQ(save_failure_from_io(std::make_error_code(std::errc::invalid_argument), folder).kind,
              SaveFailure::NameRefused);
    EXPECT_EQ(save_failure_from_io(std::make_error_code(std::errc::io_error), folder).kind,
              SaveFailure::WriteFailed);
    // Neither the refused saves nor the translated errors may leave a file with the .output-
    // prefix in the folder.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".output-"));
    }
}

TEST_F(SaveScore, SharedFoldersLinksAndNodesSayWhatHappened) {
    const ReadScore file = opened(sample_file());
    // A shared sticky folder owned by one user, holding another user's file and link.
    constexpr uid_t FOLDER_OWNER = 2002;
    constexpr uid_t STRANGER = 3002;
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    // Set explicitly, because the mode of a newly created folder is narrowed by the umask. The
    // leading 1 is the sticky bit, under which files may be replaced or removed only by their
    // owner, the folder's owner or a privileged process.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path others = write("shared/theirs.musicxml", "their 23-byte content.\n");
    const fs::path victim = write("victim.txt", "kept");
    fs::create_symlink(victim, shared / "score.musicxml");
    // Ownership is changed only once the files are in place. The link needs lchown, as chown would
    // follow it and give away the victim file instead.
    if (::chown(shared.c_str(), FOLDER_OWNER, FOLDER_OWNER) != 0 ||
        ::chown(others.c_str(), STRANGER, STRANGER) != 0 ||
        ::lchown((shared / "score.musicxml").c_str(), STRANGER, STRANGER) != 0) {
        GTEST_SKIP() << "giving files to other users needs a privileged process";
    }
    const fs::path fifo = folder / "score.fifo.musicxml";
    // Opening a FIFO for writing normally blocks until a reader appears, so a save that did not
    // look at the file type first could hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // Each link names the other. The first is created before its target exists, which a symbolic
    // link allows.
    fs::create_symlink(folder / "loop-b.musicxml", folder / "loop-a.musicxml");
    fs::create_symlink(folder / "loop-a.musicxml", folder / "loop-b.musicxml");

    struct Case {
        fs::path target;
        SaveFailure::Kind kind;
        std::string text;
    };
    const std::string prefix = "That file could not be saved: ";
    const Case cases[] = {
        {shared / "score.musicxml", SaveFailure::ForeignLink,
         prefix + "that name is a link another user put in a shared folder, and it is not "
                  "followed. Choose another name."},
        {fifo, SaveFailure::NotAFile,
         prefix + "that name is a device, a pipe or a socket, not a file. Choose a file name."},
        {folder / "loop-a.musicxml", SaveFailure::LinkLoop,
         prefix + "that name is a link that leads back to itself. Choose another name, or mend "
                  "the link."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.filename().string());
        const SaveFailure failure = save_corrected_score(file.score, std::nullopt, c.target);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.text(), c.text);
        // MIDI export must refuse the same targets with the same kinds, which shows that the rules
        // belong to the target and not to the score format.
        EXPECT_EQ(export_midi_file(open_sample_score(PlaybackVoice::Piano, std::nullopt)->timeline,
                                   PlaybackVoice::Piano, c.target)
                      .kind,
                  c.kind);
    }
    // The refused saves must neither have written through the link nor put a regular file in place
    // of the FIFO; symlink_status looks at the name itself without following it.
    EXPECT_EQ(read(victim), "kept");
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);

    // The system refuses to replace another user's file in a sticky folder (here the process
    // is privileged and would not be refused, so the refusal is handed in): the folder is
    // writable, and the text says whose file it is.
    for (const int code : {EPERM, EACCES}) {
        // The path matters as much as the code: its file belongs to the stranger, so both
        // permission errors are reported as another user's file.
        const SaveFailure failure =
            save_failure_from_io(std::error_code(code, std::generic_category()), others);
        EXPECT_EQ(failure.kind, SaveFailure::OtherUsersFile);
        EXPECT_EQ(failure.text(),
                  prefix + "that file belongs to another user in a shared folder, and only they "
                           "may replace it. Choose another name.");
    }
    // The same refusal for a file of the user's own stays a folder that cannot be written.
    const fs::path mine = write("shared/mine.musicxml", "mine");
    EXPECT_EQ(save_failure_from_io(std::error_code(EACCES, std::generic_category()), mine).kind,
              SaveFailure::FolderNotWritable);
    // Searches recursively, unlike the check in the test before, because the targets here also lie
    // in the shared subfolder.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".output-")) << entry.path();
    }
}

// Runs the acceptance check three times on one folder, each time with something different under
// the report's name. The steps depend on their order, since each obstacle is removed before the
// next is put in its place.
TEST_F(SaveScore, TheAcceptanceReportIsWrittenLikeEverySave) {
    const fs::path out = folder / "out";
    fs::create_directory(out);
    ASSERT_EQ(::chmod(out.c_str(), 01777), 0);
    // A FIFO named like the report: refused at once, never waited on.
    ASSERT_EQ(::mkfifo((out / "report.json").c_str(), 0666), 0);
    const auto on_fifo = run_acceptance_smoke(out);
    // Only a failure carries an error text, so this has to stop the test before error() is read.
    ASSERT_FALSE(on_fifo);
    EXPECT_EQ(on_fifo.error(), "failed to write acceptance report: That file could not be saved: "
                               "that name is a device, a pipe or a socket, not a file. Choose a "
                               "file name.");
    EXPECT_EQ(fs::symlink_status(out / "report.json").type(), fs::file_type::fifo);
    fs::remove(out / "report.json");

    // Another user's link of that name in a shared folder: the file it points to is kept.
    const fs::path victim = write("victim.txt", "kept");
    fs::create_symlink(victim, out / "report.json");
    // The folder and the link get different owners, neither of them the process's user, which is
    // what makes the link a foreign one.
    if (::chown(out.c_str(), 2003, 2003) != 0 ||
        ::lchown((out / "report.json").c_str(), 3003, 3003) != 0) {
        GTEST_SKIP() << "giving files to other users needs a privileged process";
    }
    const auto through_link = run_acceptance_smoke(out);
    ASSERT_FALSE(through_link);
    EXPECT_TRUE(through_link.error().starts_with(
        "failed to write acceptance report: That file could not be saved: that name is a link"))
        << through_link.error();
    EXPECT_EQ(read(victim), "kept");

    // A plain folder gets the report, and nothing else is left beside the three files.
    fs::remove(out / "report.json");
    const auto written = run_acceptance_smoke(out);
    ASSERT_TRUE(written) << written.error();
    // The text returned to the caller and the text on disk must be the same report.
    EXPECT_EQ(read(out / "report.json"), *written);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) {
        names.insert(entry.path().filename().string());
    }
    // Comparing the whole set catches a missing file as well as a leftover one.
    EXPECT_EQ(names, (std::set<std::string>{"report.json", "score.mid", "score.musicxml"}));
}

TEST_F(SaveScore, MidiExportUsesTheVoicesProgram) {
    const auto document = open_sample_score(PlaybackVoice::Guitar, std::nullopt);
    ASSERT_TRUE(document);
    const fs::path target = folder / "guitar.mid";
    const SaveFailure written = export_midi_file(document->timeline, PlaybackVoice::Guitar, target);
    ASSERT_EQ(written.kind, SaveFailure::Written);
    const std::string bytes = read(target);
    // Program changes (status 0xC0..0xCF) naming program 25, the steel guitar.
    size_t programs = 0;
    // Looks at each pair of neighbouring bytes without parsing the tracks: 0xC1 followed by 25
    // counts, since 0xC1 & 0xF0 is 0xC0. Writing the bound as at + 1 keeps the second byte in
    // range and avoids the wrap that size() - 1 would give for an empty file.
    for (size_t at = 0; at + 1 < bytes.size(); ++at) {
        const auto status = static_cast<uint8_t>(bytes[at]);
        programs += (status & 0xF0) == 0xC0 && bytes[at + 1] == 25 ? 1 : 0;
    }
    EXPECT_EQ(programs, 2u); // one program change on each staff's track
    EXPECT_EQ(midi_program_of_voice(PlaybackVoice::Synth), 88);
    // Bytes 7 and 200 name no voice, so both become the piano and its program 0.
    EXPECT_EQ(midi_program_of_voice(playback_voice_or_piano(7)), 0);
    EXPECT_EQ(midi_program_of_voice(playback_voice_or_piano(200)), 0);
}

TEST(ShortMessage, OneLineOfAtMost180Characters) {
    std::string long_text;
    // Fifty repeats of seven bytes make 350. With each run of white space reduced to one space
    // about 250 remain, still enough to be cut at 180.
    for (int i = 0; i < 50; ++i) {
        long_text += "word\n\t ";
    }
    const std::string shortened = short_message(long_text);
    EXPECT_EQ(shortened.size(), 180u);
    EXPECT_EQ(shortened.find('\n'), std::string::npos);
    EXPECT_TRUE(shortened.starts_with("word word "));
    // The bytes e2 80 83 are an em space in UTF-8. It counts as white space, merging with the
    // plain space after it, while the two-byte letter before it is kept and both ends are trimmed.
    EXPECT_EQ(short_message("  caf\xc3\xa9\xe2\x80\x83 ok  "), "caf\xc3\xa9 ok");
    // The two-byte letter is character 201, beyond the cut, so only single-byte characters are
    // left and the byte count equals the limit.
    EXPECT_EQ(short_message(std::string(200, 'x') + "\xc3\xa9").size(), 180u);
    std::string accents;
    for (int i = 0; i < 200; ++i) {
        accents += "\xc3\xa9";
    }
    // The limit counts characters and not bytes: a cut at 180 bytes would have left only 90 of
    // these letters.
    EXPECT_EQ(short_message(accents).size(), 360u); // 180 characters of two bytes
}

} // namespace save_test
