// Files made to hurt the program, one row each: every one is refused with a text that says
// what happened, or kept whole, and none crashes, hangs or takes the machine's memory. Each
// fixture is generated here and small.
#include "base_core/testing/sanitizers.hpp"
#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/page_jobs.hpp"
#include "tavrin_engine/domain/save.hpp"

#include "engine_test_files.hpp"
#include "page_fixtures.hpp"

#include "model_core/onnx/identity.hpp"
#include "page_core/normalize/pdf_pages.hpp"
#include "score_core/musicxml/reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace hostile_files_test {

using namespace tavrin_engine::domain;
namespace fs = std::filesystem;
namespace identity = model_core::onnx::identity;
using page_core::StopFlag;

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;

// Leaves score-partwise open; one_bar adds the part and the closing tag.
const std::string HEAD = "<score-partwise version=\"3.1\"><part-list><score-part id=\"P1\">"
                         "<part-name>Piano</part-name></score-part></part-list>";

// An empty alter writes no element at all, while "0" writes an explicit zero. Both mean a natural,
// and the tests need the two spellings.
std::string note(const char* step, const char* alter, const std::string& voice = "1") {
    std::string text = "<note><pitch><step>" + std::string(step) + "</step>";
    if (*alter != '\0') {
        text += "<alter>" + std::string(alter) + "</alter>";
    }
    return text + "<octave>4</octave></pitch><duration>1</duration><voice>" + voice +
           "</voice><type>quarter</type></note>";
}

// The notes are pasted in unchecked, so a caller can close the measure and open other elements as
// long as the closing tags here still match. With one division to a quarter, a duration of 1 is
// one quarter.
std::string one_bar(const std::string& notes) {
    return HEAD +
           "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions>"
           "<key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type>"
           "</time></attributes>" +
           notes + "</measure></part></score-partwise>";
}

// The notes of the first bar as "F#4 F4 ...", in the order they were read.
std::string pitches(const score_core::model::Score& score) {
    std::string out;
    for (const auto& event : score.parts.at(0).bars.at(0).events) {
        if (event.note) {
            out += (out.empty() ? "" : " ") + event.note->pitch.spelled_name();
        }
    }
    return out;
}

// The library is looked up beside the scripts folder. The macro must not end in a slash, or
// parent_path would strip just the slash and stay inside that folder.
fs::path runtime_library() {
    return fs::path(TAVRIN_SCRIPTS_DIR).parent_path() / "third-party" / "onnxruntime" /
           "linux-x64" / "libonnxruntime.so.1";
}

// The empty string means the part was found, so a case can return this result as its own.
std::string contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos ? std::string{}
                                                : "\"" + part + "\" not in \"" + text + "\"";
}

// Each case returns what did not hold, or nothing when the behaviour held.
class HostileFiles : public engine_test::FileTest {
public:
    std::string natural_after_sharp_survives_fresh_save() {
        // A score without an opened text (as one read from pages) is written fresh.
        const auto read = score_core::musicxml::read_partwise(
            one_bar(note("F", "1") + note("F", "0") + note("F", "") + note("C", "")));
        // The reading is checked before the save, so that a fault in the fixture is not taken for
        // one in the writer.
        if (!read || pitches(*read) != "F#4 F4 F4 C4") {
            return "fixture";
        }
        const fs::path path = folder / "fresh.musicxml";
        // With no source text there is nothing to patch and the writer has to spell every
        // accidental itself. If it left out the natural on the second F, a reader that carries the
        // sharp through the bar would get F#4 again.
        const SaveFailure saved = save_corrected_score(*read, std::nullopt, path);
        if (saved.kind != SaveFailure::Written) {
            return "save: " + saved.text();
        }
        const auto reread = read_score_file(path);
        if (!reread) {
            return "reread: " + reread.error().text();
        }
        const std::string heard = pitches(reread->score);
        return heard == "F#4 F4 F4 C4" ? std::string{} : "read back " + heard;
    }

    std::string stroke_heavy_pdf_page_ends_at_time_budget() {
        // Four levels of forms with a hundred uses each make 100 to the fourth power, or
        // 100,000,000 strokes, from a small file.
        const auto document =
            page_core::open_pdf(page_fixtures::bytes_of(page_fixtures::nested_forms_pdf(4, 100)));
        // The first limit is the time in seconds and the second the memory in bytes. One second
        // against 1024 MB lets the time run out first.
        const auto page =
            page_core::render_pdf_page(*document, 0, 2400, {1, 1024 * MIB, 60}, nullptr);
        return page ? "drawn" : contains(page.error().text(), "longer than 1 seconds");
    }

    std::string unmatched_saves_pdf_page_ends_at_memory_budget() {
        const auto document = page_core::open_pdf(
            page_fixtures::bytes_of(page_fixtures::unmatched_saves_pdf(200'000)));
        // Here the limits are turned round: 60 seconds against 256 MB, so that the saves, which
        // are never matched by a restore, use up the memory before the time.
        const auto page =
            page_core::render_pdf_page(*document, 0, 2400, {60, 256 * MIB, 120}, nullptr);
        return page ? "drawn" : contains(page.error().text(), "more than 256 MB of memory");
    }

    std::string fifo_device_and_huge_file_are_refused_unread() {
        const fs::path fifo = folder / "score.musicxml";
        if (::mkfifo(fifo.c_str(), 0600) != 0) {
            return "mkfifo";
        }
        // Opening a FIFO for reading normally waits for a writer, and none will come here. The
        // kind of file has to be settled without such a wait, or the test would hang.
        const auto from_fifo = read_score_file(fifo);
        if (from_fifo || from_fifo.error().file_error != FileErrorKind::NotRegularFile) {
            return "the FIFO was not refused as no regular file";
        }
        // This device yields zeros without end, so a reader that waits for the end of the file
        // would fill the memory.
        const auto from_device = read_score_file("/dev/zero");
        if (from_device || from_device.error().file_error != FileErrorKind::NotRegularFile) {
            return "/dev/zero was not refused as no regular file";
        }
        const fs::path huge = folder / "huge.pdf";
        // Setting the length without writing data leaves a sparse file: 6 GB by its size, next to
        // nothing on the disk. The shift is done in off_t because 6 << 30 does not fit a 32-bit
        // int.
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, off_t{6} << 30) == 0;
        ::close(fd);
        if (!sized) {
            return "sparse file";
        }
        SilentProgress progress;
        const auto pages = open_page_file(huge, 1400, 1, StopFlag::make(), progress);
        if (pages) {
            return "the 6 GB file was read";
        }
        // 6 GB are 6 times 1024, or 6144 MB. The message gives the file's size and the limit, both
        // known without reading the content.
        return contains(pages.error().text(), "That file is 6144 MB, over the 256 MB this "
                                              "version reads.");
    }

    std::string wide_tag_and_many_voices_open() {
        std::string tag = "<note";
        // The attribute names are numbered because XML forbids the same name twice in one tag; the
        // file has to be well formed to be opened at all.
        for (int i = 0; i < 200'000; ++i) {
            tag += " a" + std::to_string(i) + "=\"1\"";
        }
        std::string notes = tag + "><pitch><step>C</step><octave>4</octave></pitch>"
                                  "<duration>1</duration><voice>1</voice></note>";
        // Each backup goes back by the one quarter just written, so all voices start together at
        // the beginning of the bar. Voices 2 to 20,000 add 19,999 notes to the first one, which
        // gives the 20,000 counted below.
        for (int voice = 2; voice <= 20'000; ++voice) {
            notes +=
                "<backup><duration>1</duration></backup>" + note("E", "", std::to_string(voice));
        }
        const fs::path path = write("wide.musicxml", one_bar(notes));
        const auto document = open_score_file(path, std::nullopt, PlaybackVoice::Piano);
        if (!document) {
            return "refused: " + document.error().text();
        }
        return document->note_count == 20'000 ? std::string{}
                                              : "notes: " + std::to_string(document->note_count);
    }

    std::string cut_runtime_library_fails_to_load() {
        const std::string whole = read(runtime_library());
        // Reading a missing file gives an empty string, so this check also catches a library that
        // is not there.
        if (whole.size() < MIB) {
            return "no runtime library at " + runtime_library().string();
        }
        // The copy keeps the library's usual file name and its intact first half, so the missing
        // end is what has to be noticed.
        const fs::path cut = write("libonnxruntime.so.1", whole.substr(0, whole.size() / 2));
        // In a child process of its own, where no runtime is bound yet, so that the
        // load is really attempted; a SIGBUS would end the child, not this test.
        const pid_t child = ::fork();
        // The child leaves through _exit so that it runs neither the test framework's remaining
        // work nor the fixture's cleanup, which would delete the folder the parent still uses. Its
        // exit code is the answer: 0 for held, 1 for not refused as cut short, 2 for a wrong
        // cause.
        if (child == 0) {
            // If identifying the library already fails, bound is filled with a success value that
            // nothing reads as a refusal, and the child ends with 1.
            const auto pinned = identity::identify_runtime_library(cut);
            const auto bound = pinned ? identity::verify_and_bind(*pinned)
                                      : std::expected<void, identity::ModelRuntimeError>{};
            const bool refused =
                pinned && !bound &&
                bound.error().message().find("it was cut short") != std::string::npos;
            // Through the reader, the cause names the library, not the models.
            PageSet pages = PageSet::build("p", {});
            pages.batch.pages.push_back(
                page_core::PageImage::make({}, std::vector<uint8_t>(64 * 64, 255), 64, 64));
            SilentProgress progress;
            const auto read = recognize_pages(pages, 0, folder / "models", cut, StopFlag::make(),
                                              progress, local_sheet_reader());
            // The models folder was not created either, so this also shows that the cut library is
            // reported ahead of the missing models.
            const bool named =
                !read && read.error().detail().find("cut short") != std::string::npos &&
                read.error().detail().find("recognition models") == std::string::npos;
            ::_exit(!refused ? 1 : !named ? 2 : 0);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) {
            return "fork";
        }
        // The exit status has a meaning just for a child that ended normally, so an end by signal
        // is sorted out first.
        if (WIFSIGNALED(status)) {
            return "the load killed the process with signal " + std::to_string(WTERMSIG(status));
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
            return "the reader's cause did not name the library alone";
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0
                   ? std::string{}
                   : "the cut library was not refused as cut short";
    }

    std::string part_inside_part_is_refused() {
        // The inserted text closes measure 1, puts a whole part P2 inside P1 and opens measure 3,
        // which the closing tags of one_bar then end. The XML stays well formed, so the nesting is
        // the one thing left to refuse.
        const fs::path path =
            write("nested.musicxml",
                  one_bar(note("C", "") + "</measure><part id=\"P2\"><measure number=\"2\">" +
                          note("D", "") + "</measure></part><measure number=\"3\">"));
        const auto opened = open_score_file(path, std::nullopt, PlaybackVoice::Piano);
        if (opened) {
            return "opened";
        }
        return contains(opened.error().text(),
                        "Where it stopped: a <part> lies inside another <part> near byte ");
    }

    std::string nul_in_part_name_is_refused() {
        std::string text = one_bar(note("C", ""));
        // The length 5 is given because a string made from the bare literal would stop at the NUL
        // after "Pi". Five bytes replace five, and the position expected below is searched for in
        // the changed text.
        text.replace(text.find("Piano"), 5, std::string("Pi\0no", 5));
        const auto opened =
            open_score_file(write("nul.musicxml", text), std::nullopt, PlaybackVoice::Piano);
        if (opened) {
            return "opened";
        }
        return contains(opened.error().text(), "Where it stopped: the character U+0000 near byte " +
                                                   std::to_string(text.find('\0')) +
                                                   " is not allowed in XML.");
    }

    std::string png_with_pdf_metadata_opens_as_photo() {
        // A tEXt chunk holds a keyword, a zero byte and the text, here "Comment" and "%PDF". A
        // check that searches the first bytes for the PDF mark, instead of testing for the PNG
        // signature first, would take this picture for a PDF.
        page_fixtures::Bytes text{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, '%', 'P', 'D', 'F'};
        const page_fixtures::Bytes png = page_fixtures::insert_png_chunk(
            page_fixtures::encode_png(
                600, 800, 0, 8,
                page_core::PageImage::make({}, std::vector<uint8_t>(600 * 800, 230), 600, 800)
                    .pixels),
            page_fixtures::png_chunk("tEXt", text));
        const fs::path path = write("scan.png", std::string(png.begin(), png.end()));
        SilentProgress progress;
        const auto set = open_page_file(path, 1400, 1, StopFlag::make(), progress);
        if (!set) {
            return "refused: " + set.error().text();
        }
        // Opening is not enough: the origin has to say photo, since a PDF page would be carried
        // through the same batch.
        return std::holds_alternative<page_core::PageOrigin::Photo>(
                   set->batch.pages.at(0).origin.value)
                   ? std::string{}
                   : "read as a PDF page";
    }

    std::string missing_models_told_apart_from_missing_library() {
        PageSet pages = PageSet::build("p", {});
        pages.batch.pages.push_back(
            page_core::PageImage::make({}, std::vector<uint8_t>(64 * 64, 255), 64, 64));
        SilentProgress progress;
        // This call has the real library and a folder name with one r missing; the next one has a
        // library path that does not exist. Both paths end in a failure before any sheet is read.
        const auto typo = recognize_pages(pages, 0, "/opt/tavrin/lumera-2m", runtime_library(),
                                          StopFlag::make(), progress, local_sheet_reader());
        const auto no_library =
            recognize_pages(pages, 0, "/opt/tavrin/lumerra-2m", "/nowhere/libonnxruntime.so.1",
                            StopFlag::make(), progress, local_sheet_reader());
        if (typo || no_library) {
            return "read";
        }
        for (const ReadFailure* failure : {&typo.error(), &no_library.error()}) {
            // The sentence is the same for both failures, so the detail is the one place where
            // they can be told apart.
            if (failure->text() != "Reinstall Tavrin to restore the local sheet reader.") {
                return "sentence: " + failure->text();
            }
        }
        // The path must appear as it was given, because the misspelt folder name is what leads to
        // the cause.
        if (auto wrong = contains(typo.error().detail(), "/opt/tavrin/lumera-2m"); !wrong.empty()) {
            return wrong;
        }
        return contains(no_library.error().detail(), "/nowhere/libonnxruntime.so.1");
    }

    std::string save_onto_link_writes_its_target() {
        const fs::path real = write("private.musicxml", "old");
        // The mode is set outright, since the one the file was created with depends on the umask
        // of the process.
        fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        const fs::path link = folder / "link.musicxml";
        fs::create_symlink(real, link);
        const auto score = score_core::musicxml::read_partwise(one_bar(note("C", "")));
        // A save that moves a finished new file onto the given path would replace the link itself.
        // It has to follow the link first and then give the result the old mode.
        const SaveFailure saved = save_corrected_score(*score, std::nullopt, link);
        if (saved.kind != SaveFailure::Written) {
            return "save: " + saved.text();
        }
        // Both halves are needed: the path must still be a link, and it must still point to the
        // same file.
        if (!fs::is_symlink(link) || fs::read_symlink(link) != real) {
            return "the link was replaced";
        }
        if (read(real).find("<step>C</step>") == std::string::npos) {
            return "the file it points to was not written";
        }
        return fs::status(real).permissions() == (fs::perms::owner_read | fs::perms::owner_write)
                   ? std::string{}
                   : "the mode changed";
    }

    std::string each_wording_says_what_happened() {
        SilentProgress progress;
        const auto no_pages = open_page_file(write("empty.pdf", page_fixtures::make_pdf({})), 1400,
                                             1, StopFlag::make(), progress);
        const auto empty_score = open_score_file(write("empty.musicxml", "<score-partwise/>"),
                                                 std::nullopt, PlaybackVoice::Piano);
        const fs::path file = write("plain-file", "x");
        const auto score = score_core::musicxml::read_partwise(one_bar(note("C", "")));
        // The path goes through a regular file as if it were a folder, so the save must fail on
        // the path itself, before it comes to a file to write.
        const SaveFailure through_file =
            save_corrected_score(*score, std::nullopt, file / "score.musicxml");
        fs::create_directory(folder / "scans");
        const auto folder_as_pages =
            open_page_file(folder / "scans", 1400, 1, StopFlag::make(), progress);
        if (no_pages || empty_score || folder_as_pages) {
            return "something opened";
        }
        const std::vector<std::pair<std::string, std::string>> said{
            {no_pages.error().text(), "this PDF has no pages in it"},
            {empty_score.error().text(), "This score is empty: it has no part that holds a "
                                         "bar."},
            {through_file.text(), "That file could not be saved: part of that path is a "
                                  "file, not a folder. Choose an existing folder."},
            {folder_as_pages.error().text(), "That is a folder, not a page file. Choose the "
                                             "PDF or photos of the pages inside it."},
        };
        // The whole sentence is compared, not a part of it, so a change of wording in the engine
        // has to be made here as well.
        for (const auto& [text, wanted] : said) {
            if (text != wanted) {
                return "\"" + text + "\" instead of \"" + wanted + "\"";
            }
        }
        return {};
    }
};

} // namespace

TEST_F(HostileFiles, EachIsRefusedWithWhatHappenedOrKeptWhole) {
    struct Case {
        int item;
        const char* name;
        // The cases are methods of the fixture, so they reach its folder and helpers, but all of
        // them run in a single test and share that one folder. A new case needs file names that
        // the others do not use.
        std::string (HostileFiles::*run)(); // empty when the behaviour holds, else what did not
    };
    const std::vector<Case> cases{
        {1, "a natural after a sharp of the same step survives a fresh save",
         &HostileFiles::natural_after_sharp_survives_fresh_save},
        {2, "a PDF page of a hundred million strokes is ended at its time budget",
         &HostileFiles::stroke_heavy_pdf_page_ends_at_time_budget},
        {3, "a PDF page of 200,000 unmatched saves is ended at its memory budget",
         &HostileFiles::unmatched_saves_pdf_page_ends_at_memory_budget},
        {4, "a FIFO, a device and a 6 GB file are refused before they are read",
         &HostileFiles::fifo_device_and_huge_file_are_refused_unread},
        {5, "a tag of 200,000 attributes and 20,000 voices in one bar open",
         &HostileFiles::wide_tag_and_many_voices_open},
        {6, "an ONNX Runtime library cut short fails to load, the process lives on",
         &HostileFiles::cut_runtime_library_fails_to_load},
        {7, "a part inside a part is refused and says so",
         &HostileFiles::part_inside_part_is_refused},
        {8, "a NUL in a part name is refused and says where",
         &HostileFiles::nul_in_part_name_is_refused},
        {9, "a PNG whose metadata holds %PDF opens as a photo",
         &HostileFiles::png_with_pdf_metadata_opens_as_photo},
        {10, "a models folder that does not exist is told apart from a missing library",
         &HostileFiles::missing_models_told_apart_from_missing_library},
        {11, "saving onto a link writes the file it points to and keeps its mode 600",
         &HostileFiles::save_onto_link_writes_its_target},
        {12, "each wording says what happened", &HostileFiles::each_wording_says_what_happened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << ": " << c.name);
        // Item 3 is the case that has to end at its memory limit. Where the address space limit is
        // skipped, that end cannot be expected, so this case alone is passed over; the text given
        // names it.
        if (c.item == 3 && base_core::testing::skips_address_space_limit(
                               "HostileFiles.EachIsRefusedWithWhatHappenedOrKeptWhole (item 3)")) {
            continue;
        }
        // An empty string means the case held; otherwise the failure prints what did not. The
        // check does not end the test, so the later cases still run.
        EXPECT_EQ((this->*c.run)(), "");
    }
}

} // namespace hostile_files_test
