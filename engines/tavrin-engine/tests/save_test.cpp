#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/sample_score.hpp"
#include "tavrin_engine/domain/save.hpp"

#include "score_core/edit/measure_edits.hpp"
#include "score_core/edit/pitch_length.hpp"
#include "score_core/musicxml/score_file.hpp"

#include "engine_test_files.hpp"

#include <sys/stat.h>

namespace save_test {

using namespace tavrin_engine::domain;
using engine_test::container_for;
namespace fs = std::filesystem;
namespace model = score_core::model;
namespace edit = score_core::edit;

namespace {

class SaveScore : public engine_test::FileTest {
protected:
    ReadScore opened(const fs::path& path) {
        auto read = read_score_file(path);
        EXPECT_TRUE(read) << read.error().text();
        return read ? std::move(*read) : ReadScore{};
    }

    fs::path sample_file() { return write("Canon in D.musicxml", std::string(SAMPLE_SCORE)); }

    fs::path sample_archive() {
        return write_archive("Canon.mxl", {{"META-INF/container.xml", container_for("score.xml")},
                                           {"mimetype", "application/vnd.recordare.musicxml"},
                                           {"score.xml", std::string(SAMPLE_SCORE)}});
    }

    // The id of the first note of the first bar.
    static uint64_t first_note(const model::Score& score) {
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
    EXPECT_EQ(saved.size(), SAMPLE_SCORE.size() + std::string("<alter>1</alter>").size());
    const ReadScore again = opened(target);
    EXPECT_EQ(again.score.parts[0].bars[0].events[0].note->pitch, (model::Pitch{3, 1, 5}));

    // Through a compressed target the root entry is rewritten and the rest kept.
    const ReadScore packed = opened(sample_archive());
    model::Score corrected = packed.score;
    ASSERT_TRUE(edit::correction::shift_semitones(corrected, first_note(corrected), 1));
    const fs::path rebuilt = folder / "corrected.mxl";
    ASSERT_EQ(save_corrected_score(corrected, packed.source, rebuilt).kind, SaveFailure::Written);
    const ReadScore unpacked = opened(rebuilt);
    EXPECT_EQ(unpacked.score.parts, again.score.parts);
}

TEST_F(SaveScore, RefusalsComeBeforeAnyWrite) {
    ReadScore file = opened(sample_file());
    // Two notes sounding at once in one voice of bar 7.
    model::Measure& bar = file.score.parts[0].bars[6];
    bar.events.push_back(bar.events[0]);
    bar.events.back().stable_note_id = 999;
    bar.events.back().start = 1;
    file.score.push_correction(model::Correction{});
    const fs::path target = folder / "overlap.musicxml";
    const SaveFailure overlap = save_corrected_score(file.score, file.source, target);
    EXPECT_EQ(overlap.kind, SaveFailure::VoiceOverlap);
    EXPECT_TRUE(overlap.text().starts_with("measure 7 has two notes sounding at once"));
    EXPECT_FALSE(fs::exists(target));

    const ReadScore plain = opened(sample_file());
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
    ASSERT_TRUE(edit::correction::shift_semitones(added.score, first_note(added.score), 1));
    ASSERT_TRUE(edit::measure::add_bar(added.score, 0, 7));
    const fs::path fresh = folder / "fresh.musicxml";
    ASSERT_EQ(save_corrected_score(added.score, added.source, fresh).kind, SaveFailure::Written);
    EXPECT_EQ(read(fresh).find("<!DOCTYPE"), std::string::npos);
    EXPECT_EQ(opened(fresh).score.parts[0].bars.size(), 9u);
}

TEST_F(SaveScore, FileSystemFailuresHaveTheirKinds) {
    const ReadScore file = opened(sample_file());
    const fs::path locked = write("locked.musicxml", "old");
    fs::permissions(locked, fs::perms::owner_read);
    fs::create_directory(folder / "taken.musicxml");
    struct Case {
        fs::path target;
        SaveFailure::Kind kind;
    };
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
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".output-"));
    }
}

TEST_F(SaveScore, MidiExportUsesTheVoicesProgram) {
    const auto document = open_sample_score(2, std::nullopt);
    ASSERT_TRUE(document);
    const fs::path target = folder / "guitar.mid";
    const SaveFailure written = export_midi_file(document->timeline, 2, target);
    ASSERT_EQ(written.kind, SaveFailure::Written);
    const std::string bytes = read(target);
    // Program changes (status 0xC0..0xCF) naming program 25, the steel guitar.
    size_t programs = 0;
    for (size_t at = 0; at + 1 < bytes.size(); ++at) {
        const auto status = static_cast<uint8_t>(bytes[at]);
        programs += (status & 0xF0) == 0xC0 && bytes[at + 1] == 25 ? 1 : 0;
    }
    EXPECT_EQ(programs, 2u); // one program change on each staff's track
    EXPECT_EQ(midi_program_of_voice(5), 88);
    EXPECT_EQ(midi_program_of_voice(7), 0);
    EXPECT_EQ(midi_program_of_voice(200), 0);
}

TEST(ShortMessage, OneLineOfAtMost180Characters) {
    std::string long_text;
    for (int i = 0; i < 50; ++i) {
        long_text += "word\n\t ";
    }
    const std::string shortened = short_message(long_text);
    EXPECT_EQ(shortened.size(), 180u);
    EXPECT_EQ(shortened.find('\n'), std::string::npos);
    EXPECT_TRUE(shortened.starts_with("word word "));
    EXPECT_EQ(short_message("  caf\xc3\xa9\xe2\x80\x83 ok  "), "caf\xc3\xa9 ok");
    EXPECT_EQ(short_message(std::string(200, 'x') + "\xc3\xa9").size(), 180u);
    std::string accents;
    for (int i = 0; i < 200; ++i) {
        accents += "\xc3\xa9";
    }
    EXPECT_EQ(short_message(accents).size(), 360u); // 180 characters of two bytes
}

} // namespace save_test
