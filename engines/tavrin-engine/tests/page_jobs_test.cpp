/*
 * Drives the page jobs from opening PDFs and photos, through recognition, to a finished score,
 * with a scripted reader in place of the real recognition models. FakeReader answers each page
 * through a replaceable function but hands score building to the real builders, so the tests cover
 * the job logic and the building together. The first tests call recognize_pages on page sets made
 * in memory; the PageFileJobs tests write files into a temporary folder and go through the
 * file-opening jobs. RecordedProgress ties the two sides together, as its hook lets a test act in
 * the middle of a job. Positions count from 0, while page numbers in failures count from 1.
 */
#include "tavrin_engine/domain/page_jobs.hpp"

#include "page_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace page_jobs_test {

namespace {

using namespace tavrin_engine::domain;
namespace fs = std::filesystem;
namespace lumerra = omr_core::lumerra;
using page_core::PageIssue;
using page_core::StopFlag;
using page_fixtures::PdfPage;
using page_fixtures::TempFolder;

// Records every progress report.
struct RecordedProgress final : ProgressSink {
    std::vector<ReadProgress> reports;
    // Optional hook, called inside the reporting call itself. A test can therefore raise a stop
    // flag at an exact step of the job without using threads or timing.
    std::function<void(const ReadProgress&)> on_report;
    void report(const ReadProgress& progress) override {
        // Stored before the hook runs, so the hook already finds the current report at the end of
        // the list.
        reports.push_back(progress);
        if (on_report) {
            on_report(progress);
        }
    }
};

using PageRead = std::expected<lumerra::PageReading, lumerra::LumerraError>;

// A scripted reader: `read` answers each page; the builders are the real ones.
struct FakeReader final : SheetReader {
    struct Models final : ReaderModels {
        // Plain pointer back to the reader that made this object. The FakeReader must outlive the
        // models it hands out, which holds here because each test keeps it on the stack for the
        // whole job.
        FakeReader* owner;
        explicit Models(FakeReader* reader) : owner(reader) {}
        PageRead read_page(const page_core::PageImage& page, uint64_t position,
                           const StopFlag& stop) override {
            // Noted before the script answers, so a page whose reading fails is listed as well.
            owner->positions.push_back(position);
            return owner->read(page, position, stop);
        }
    };

    // Tests swap this function to script failures, stops or rests. The default gives one quarter
    // note for whatever page it is asked about and ignores the picture.
    std::function<PageRead(const page_core::PageImage&, uint64_t, const StopFlag&)> read =
        [](const page_core::PageImage&, uint64_t position, const StopFlag&) -> PageRead {
        return note_reading(position);
    };
    bool unavailable = false;
    int loads = 0;
    std::vector<uint64_t> positions;
    // Shared by build_score and extend_score, in call order. A test that expects one entry thereby
    // also checks that just one of the two ran.
    std::vector<lumerra::read::ScoreBuildOptions> options;

    std::expected<std::unique_ptr<ReaderModels>, std::string> load(const fs::path&,
                                                                   const fs::path&) override {
        // Counts attempts, including those that fail below, so zero proves that the job ended
        // before it asked for the models.
        ++loads;
        if (unavailable) {
            return std::unexpected("no runtime");
        }
        return std::make_unique<Models>(this);
    }
    lumerra::read::BuiltScore build_score(std::vector<lumerra::PageReading> readings,
                                          const lumerra::read::ScoreBuildOptions& o) override {
        options.push_back(o);
        // The real builder does the work. The fake only keeps a copy of the options, so the
        // resulting score is a genuine one.
        return lumerra::read::build_score(std::move(readings), o);
    }
    lumerra::read::BuiltScore extend_score(const score_core::model::Score& score,
                                           std::vector<lumerra::PageReading> readings,
                                           const lumerra::read::ScoreBuildOptions& o) override {
        options.push_back(o);
        return lumerra::read::extend_score(score, std::move(readings), o);
    }

    // One measure holding a quarter note (or a quarter rest).
    static lumerra::PageReading note_reading(uint64_t position, bool rest = false) {
        lumerra::ReadEvent event;
        // Matches the 480 divisions that the jobs pass to the builder, which makes this event
        // exactly one quarter long.
        event.duration = 480;
        event.confidence = 1.0f;
        event.reason = 3;
        event.pitch = score_core::model::Pitch{2, 0, 4};
        // The pitch above is set in both cases; this marker alone turns the event into a rest.
        event.rest_marker = rest ? lumerra::REST_MARKER : 0;
        lumerra::ReadMeasure measure;
        measure.events.push_back(event);
        lumerra::PageReading reading;
        reading.measures.push_back(measure);
        // Carries the position within the page set, so the builder can tell which page a measure
        // came from.
        reading.page_index = position;
        reading.page_size = {1000, 1400};
        return reading;
    }
};

page_core::PageImage readable_page() {
    return page_fixtures::staff_page(900, 1200, 0.0);
}
// A uniformly white page with no staff lines. Failures on it can be blamed on the picture, whereas
// the same failures on readable_page are blamed on the notes or the staff.
page_core::PageImage blank_page() {
    return page_fixtures::plain_page(900, 1200, 255);
}

// Builds a set directly from pictures, skipping the file stage, so issues can be planted at
// positions that have no page behind them.
PageSet set_of(std::vector<page_core::PageImage> pages, std::vector<PageIssue> issues = {}) {
    page_core::PageBatch batch;
    batch.pages = std::move(pages);
    batch.issues = std::move(issues);
    return PageSet::build("scan", std::move(batch));
}

std::expected<std::vector<lumerra::PageReading>, ReadFailure>
recognize(const PageSet& set, FakeReader& reader, uint64_t first_page = 0,
          RecordedProgress* progress = nullptr, StopFlag stop = StopFlag::make()) {
    // recognize_pages takes its sink by reference, so a call without one still needs a real object
    // that lives through the call.
    RecordedProgress ignored;
    return recognize_pages(set, first_page, "models", "runtime", stop,
                           progress ? *progress : ignored, reader);
}

// A wide strip page, so that 50 pages stay far inside the pixel allowance.
std::string strip_pdf(size_t pages) {
    return page_fixtures::make_pdf(
        std::vector<PdfPage>(pages, PdfPage{2000, 60, "0 0 0 rg 20 20 1900 12 re f"}));
}

TEST(PageReading, EngineFailuresBecomeReadFailures) {
    using Error = lumerra::LumerraError;
    struct Case {
        const char* name;
        page_core::PageImage page;
        Error error;
        ReadFailure expected;
    };
    // The same engine error can lead to different failures depending on the page. Missing staves
    // or unreadable notes on a blank page become PageQuality, and the engine's detail "x" is
    // dropped. An unsupported layout keeps its own message even on a blank page, because staves
    // were evidently found. The single page sits at position 0 and is reported as page 1.
    const Case cases[] = {
        {"blank page without staff",
         blank_page(),
         {Error::NoStaff{}},
         {ReadFailure::PageQuality{1, 0}}},
        {"readable page without staff",
         readable_page(),
         {Error::NoStaff{}},
         {ReadFailure::NoReadableStaff{1, {}}}},
        {"page of systems of four staves",
         readable_page(),
         Error::layout(4),
         {ReadFailure::NoReadableStaff{
             1, "this page has systems of 4 staves; the reader takes one staff or a piano "
                "system of two"}}},
        {"blank-looking page of systems of three staves",
         blank_page(),
         Error::layout(3),
         {ReadFailure::NoReadableStaff{
             1, "this page has systems of 3 staves; the reader takes one staff or a piano "
                "system of two"}}},
        {"unreadable notes",
         readable_page(),
         Error::unreadable("beams cross"),
         {ReadFailure::NotesUnreadable{1, "beams cross"}}},
        {"unreadable notes on a blank page",
         blank_page(),
         Error::unreadable("x"),
         {ReadFailure::PageQuality{1, 0}}},
        {"engine failure",
         readable_page(),
         Error::failed("session"),
         {ReadFailure::ReaderUnavailable{"session"}}},
        {"stopped", readable_page(), {Error::Stopped{}}, {ReadFailure::Stopped{}}},
    };
    for (const Case& c : cases) {
        FakeReader reader;
        // The return type is spelled out because std::unexpected alone is not a PageRead; it has
        // to be converted into one.
        reader.read = [&](auto&, uint64_t, auto&) -> PageRead { return std::unexpected(c.error); };
        const auto result = recognize(set_of({c.page}), reader);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
}

TEST(PageReading, UnavailableReaderAndPageIssues) {
    FakeReader reader;
    reader.unavailable = true;
    EXPECT_EQ(recognize(set_of({readable_page()}), reader).error(),
              ReadFailure{ReadFailure::ReaderUnavailable{"no runtime"}});

    FakeReader fine;
    // The set holds one good page and an issue at position 40, which the failure reports as page
    // 41.
    const PageSet limited = set_of({readable_page()}, {PageIssue{40, PageIssue::PageLimit{40}}});
    EXPECT_EQ(recognize(limited, fine).error(),
              (ReadFailure{ReadFailure::PageIssue{41, PageIssue::PageLimit{40}}}));
    // A known issue ends the job before the reader is loaded, so the user does not wait for models
    // that would go unused.
    EXPECT_EQ(fine.loads, 0);

    // The program's own reader without its runtime library.
    const auto local = recognize_pages(set_of({readable_page()}), 0, "/nonexistent/models",
                                       "/nonexistent/libonnxruntime.so.1", StopFlag::make(),
                                       *std::make_unique<SilentProgress>(), local_sheet_reader());
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().text(), "Reinstall Tavrin to restore the local sheet reader.");
}

TEST(PageReading, StopDuringTheLastPageIsStopped) {
    FakeReader reader;
    // recognize takes the flag by value, so the test relies on copies sharing one state: the
    // request made through this object must be seen by the job.
    const StopFlag stop = StopFlag::make();
    reader.read = [&](auto&, uint64_t position, auto&) -> PageRead {
        // Position 2 is the last of three pages, and it still returns a good reading. The job has
        // to look at the flag again after the final page, or it would report success with three
        // readings.
        if (position == 2) {
            stop.request();
        }
        return FakeReader::note_reading(position);
    };
    const auto result = recognize(set_of({readable_page(), readable_page(), readable_page()}),
                                  reader, 0, nullptr, stop);
    EXPECT_EQ(result.error(), ReadFailure{ReadFailure::Stopped{}});
}

TEST(PageReading, BesideFromAPageCountsAndNamesLaterPages) {
    FakeReader reader;
    RecordedProgress progress;
    std::vector<page_core::PageImage> pages(5, readable_page());
    // Starting at position 3 of 5 leaves positions 3 and 4. Progress counts only those, running
    // from 0 of 2 to 2 of 2 rather than from 3 of 5.
    auto read = recognize(set_of(pages), reader, 3, &progress);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ(reader.positions, (std::vector<uint64_t>{3, 4}));
    // front() and back() on an empty vector are undefined, so this check has to end the test
    // first.
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.front(), ReadProgress::of(3, 0, 2));
    EXPECT_EQ(progress.reports.back(), ReadProgress::of(3, 2, 2));

    reader.read = [](auto&, uint64_t, auto&) -> PageRead {
        return std::unexpected(lumerra::LumerraError{lumerra::LumerraError::NoStaff{}});
    };
    // Numbered within the whole set and not within the part being read: position 3 gives page 4.
    EXPECT_EQ(recognize(set_of(pages), reader, 3).error(),
              (ReadFailure{ReadFailure::NoReadableStaff{4, {}}}));
}

class PageFileJobs : public testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        const std::string path = folder.path(name);
        page_fixtures::write_file(path, page_fixtures::bytes_of(bytes));
        return path;
    }
    fs::path photo(const std::string& name, const page_core::PageImage& page) {
        const std::string path = folder.path(name);
        page_fixtures::write_file(
            path, page_fixtures::encode_png(page.width, page.height, 0, 8, page.pixels));
        return path;
    }
    // Each test gets a new fixture object and with it its own folder, so file names may repeat
    // between tests.
    TempFolder folder;
};

TEST_F(PageFileJobs, LaterFilesShareTheSetsAllowance) {
    RecordedProgress progress;
    const auto first = write("first.pdf", strip_pdf(30));
    const auto twenty = write("second.pdf", strip_pdf(20));
    // The first file uses 30 of the 40 places and leaves 10, so only half of the second file's 20
    // pages come in.
    auto set = open_page_files({first, twenty}, VIEW_LONG_SIDE, VIEW_MIN_LONG_SIDE,
                               StopFlag::make(), progress);
    ASSERT_TRUE(set) << set.error().failure.text();
    EXPECT_EQ(set->batch.pages.size(), 40u);
    // The issue sits at position 40, right after the last page kept. Its limit of 10 is the room
    // that was left for the second file, not the total allowance.
    EXPECT_EQ(set->batch.issues, (std::vector<PageIssue>{{40, PageIssue::PageLimit{10}}}));
    EXPECT_EQ(set->title, "first (+1)");
    EXPECT_EQ(set->files_opened, 2u);
    EXPECT_EQ(set->files_total, 2u);
    // One source for each of the 40 pages and one more for the position of the issue, so a failure
    // there can also be traced to its file.
    EXPECT_EQ(set->position_sources.size(), 41u);
    // Positions 0 to 29 belong to the first file, so the boundary falls between 29 and 30.
    EXPECT_EQ(set->position_sources[29], first);
    EXPECT_EQ(set->position_sources[30], twenty);
    // Stage 2 counts files, not pages: two files give a total of 2.
    EXPECT_EQ(progress.reports.front(), ReadProgress::of(2, 0, 2));
    EXPECT_EQ(progress.reports.back(), ReadProgress::of(2, 2, 2));
    FakeReader reader;
    // Opening such a set succeeds, but reading it fails at the issue. The limit thus shows up as
    // page 41 instead of quietly producing a shortened score.
    EXPECT_EQ(recognize(*set, reader).error(),
              (ReadFailure{ReadFailure::PageIssue{41, PageIssue::PageLimit{10}}}));

    // A third file finds no room at all: one issue, the pages kept.
    const auto ten = write("third.pdf", strip_pdf(10));
    const auto more = write("more.pdf", strip_pdf(2));
    set = open_page_files({first, ten, more}, VIEW_LONG_SIDE, VIEW_MIN_LONG_SIDE, StopFlag::make(),
                          progress);
    ASSERT_TRUE(set) << set.error().failure.text();
    EXPECT_EQ(set->batch.pages.size(), 40u);
    // 30 and 10 pages fill the allowance exactly, so the third file gets no page. The limit then
    // names the full 40, as a remaining room of 0 would make no useful message.
    EXPECT_EQ(set->batch.issues, (std::vector<PageIssue>{{40, PageIssue::PageLimit{40}}}));
    EXPECT_EQ(
        set->issue_texts,
        std::vector<std::string>{
            "Page 41 and the rest were not read: this version reads up to 40 pages at once."});
    EXPECT_EQ(set->position_sources.back(), more);
    // The file without room still counts as opened; it was looked at and left an issue behind.
    EXPECT_EQ(set->files_opened, 3u);
}

TEST_F(PageFileJobs, PhotosAreAlwaysTaken) {
    std::vector<fs::path> paths;
    // 45 is above the 40 pages at which the PDFs were cut off, so a limit applied to photos would
    // show up as missing pages or an issue.
    for (int i = 0; i < 45; ++i) {
        paths.push_back(
            photo("p" + std::to_string(i) + ".png", page_fixtures::plain_page(24, 32, 200)));
    }
    RecordedProgress progress;
    const auto set =
        open_page_files(paths, VIEW_LONG_SIDE, VIEW_MIN_LONG_SIDE, StopFlag::make(), progress);
    ASSERT_TRUE(set) << set.error().failure.text();
    EXPECT_EQ(set->batch.pages.size(), 45u);
    EXPECT_TRUE(set->issue_texts.empty());
    // Entries carry numbers counted from 1, so the last of 45 has position 45 and not 44.
    EXPECT_EQ(set->entries.back().position, 45u);
}

TEST_F(PageFileJobs, FailuresNameTheirFile) {
    RecordedProgress progress;
    fs::create_directory(folder.path("scans.d"));
    const auto as_folder = open_page_files({folder.path("scans.d")}, VIEW_LONG_SIDE,
                                           VIEW_MIN_LONG_SIDE, StopFlag::make(), progress);
    // The name in the error drops the extension, so "scans.d" is reported as "scans". A folder is
    // told apart from an unreadable picture.
    EXPECT_EQ(as_folder.error(),
              (PageFilesError{"scans", {PageFileFailure::Io{FileErrorKind::IsDirectory}}}));

    const auto good = write("good.pdf", strip_pdf(2));
    const auto bad = write("notes.png", "not a picture");
    // One bad file fails the whole call, even though the two pages of the good one came first. The
    // error names the file at fault.
    const auto mixed = open_page_files({good, bad}, VIEW_LONG_SIDE, VIEW_MIN_LONG_SIDE,
                                       StopFlag::make(), progress);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().file_name, "notes");

    // An empty list is an error of its own, with an empty file name because there is no file to
    // blame.
    EXPECT_EQ(
        open_page_files({}, VIEW_LONG_SIDE, VIEW_MIN_LONG_SIDE, StopFlag::make(), progress).error(),
        (PageFilesError{"", {PageFileFailure::NoPages{}}}));
}

TEST_F(PageFileJobs, ReadingAStoppedOpenOnlyOpensThePages) {
    std::vector<fs::path> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(photo("s" + std::to_string(i) + ".png", readable_page()));
    }
    const StopFlag stop = StopFlag::make();
    RecordedProgress progress;
    progress.on_report = [&](const ReadProgress& p) {
        // Fires once two of the five files are done, while the job is still in the opening stage.
        if (p.stage == 2 && p.done == 2) {
            stop.request();
        }
    };
    FakeReader reader;
    EngineJobOutcome outcome = read_pages_into_score(paths, "models", "runtime",
                                                     PlaybackVoice::Piano, stop, progress, reader);
    // get_if gives null when the outcome holds another alternative, so the check below must come
    // before any use of the pointer.
    auto* opened = std::get_if<EngineJobOutcome::PagesOpened>(&outcome.value);
    ASSERT_NE(opened, nullptr);
    // A stop while opening keeps what is already there: two files opened out of five, with all
    // five still listed. The reader is never loaded, so the user gets the pages and no score.
    EXPECT_EQ(opened->pages->files_opened, 2u);
    EXPECT_EQ(opened->pages->files_total, 5u);
    EXPECT_EQ(opened->pages->files.size(), 5u);
    EXPECT_EQ(reader.loads, 0);
}

TEST_F(PageFileJobs, ReadingBuildsTheScoreOrSaysWhyNot) {
    const auto path = photo("Etude.png", readable_page());
    RecordedProgress progress;
    FakeReader reader;
    EngineJobOutcome outcome = read_pages_into_score(
        {path}, "models", "runtime", PlaybackVoice::Plucked, StopFlag::make(), progress, reader);
    auto* read = std::get_if<EngineJobOutcome::PagesRead>(&outcome.value);
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(read->result) << read->result.error().text();
    // The first star opens the expected, the second follows the pointer inside it. This reference
    // points into outcome and is valid only until outcome is assigned again.
    const ScoreDocument& document = **read->result;
    EXPECT_EQ(document.file_name, "Etude");
    EXPECT_EQ(document.score.title, "Etude");
    EXPECT_EQ(document.voice, PlaybackVoice::Plucked);
    EXPECT_EQ(document.note_count, 1u);
    ASSERT_EQ(reader.options.size(), 1u);
    EXPECT_EQ(reader.options[0].part_name, "Music");
    EXPECT_EQ(reader.options[0].divisions, 480);
    // Compared exactly, which works because both sides are the same float literal value and no
    // arithmetic comes between.
    EXPECT_EQ(reader.options[0].confidence_threshold, 0.6f);
    // Has to be a copy, since the next assignment to outcome destroys the document that the
    // reference above points to. The last part of the test needs this score again.
    const score_core::model::Score first_score = document.score;

    // Only rests: nothing to play on a readable page.
    reader.read = [](auto&, uint64_t position, auto&) -> PageRead {
        return FakeReader::note_reading(position, true);
    };
    outcome = read_pages_into_score({path}, "models", "runtime", PlaybackVoice::Piano,
                                    StopFlag::make(), progress, reader);
    // std::get throws if the outcome is of another kind, so a wrong alternative also fails the
    // test.
    EXPECT_EQ(std::get<EngineJobOutcome::PagesRead>(outcome.value).result.error(),
              ReadFailure{ReadFailure::NoPlayableNotes{}});

    // Beside the open score: the new page's note joins it.
    const auto second = photo("Etude-2.png", readable_page());
    reader.read = [](auto&, uint64_t position, auto&) -> PageRead {
        return FakeReader::note_reading(position);
    };
    // Both files are passed, but reading starts at position 1, so the first page is not read
    // again. Its note comes from first_score.
    outcome = read_pages_beside({path, second}, "models", "runtime", 100, first_score, 1,
                                PlaybackVoice::Piano, StopFlag::make(), progress, reader);
    auto* beside = std::get_if<EngineJobOutcome::PagesReadBeside>(&outcome.value);
    ASSERT_NE(beside, nullptr);
    ASSERT_TRUE(beside->result) << beside->result.error().text();
    // One note from the earlier score and one from the new page. A count of 1 would mean that the
    // score was replaced instead of extended.
    EXPECT_EQ((*beside->result)->note_count, 2u);
    EXPECT_EQ(reader.positions.back(), 1u);
}

TEST_F(PageFileJobs, PreviewsOfPagesThatCannotBeLoadedGiveNone) {
    const auto pdf = write("two.pdf", strip_pdf(2));
    // The index counts from 0, so 1 is the second and last page of this PDF and 2 is already past
    // the end.
    const auto preview = load_page_preview(pdf, 1);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->flag, 0);
    // The page is 2000 wide in the PDF, and the preview comes out scaled down to 1400.
    EXPECT_EQ(preview->width, 1400u);
    EXPECT_FALSE(load_page_preview(pdf, 2));
    const auto png = photo("one.png", page_fixtures::plain_page(30, 20, 90));
    EXPECT_TRUE(load_page_preview(png, 0));
    // A picture file has a single page, so only index 0 gives a preview.
    EXPECT_FALSE(load_page_preview(png, 1));
    EXPECT_FALSE(load_page_preview(write("x.png", "garbage"), 0));
    EXPECT_FALSE(load_page_preview(folder.path("missing.png"), 0));
}

} // namespace

} // namespace page_jobs_test
