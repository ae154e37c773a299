/*
 * Opens page files within a common allowance of pages and pixels, has a recognition engine read
 * the pages one after another, and builds a new score from the readings or extends an existing
 * one. The two jobs, `read_pages_into_score` and `read_pages_beside`, run these steps in order and
 * check the stop flag between them. The opened set travels with the reading's result, so the
 * caller has the pages even when reading them failed. The engine is reached through `SheetReader`,
 * and its errors are translated into a `ReadFailure`, where pages count from 1 although they are
 * indexed from 0 here.
 */
#include "tavrin_engine/domain/page_jobs.hpp"

#include "tavrin_engine/domain/open.hpp"

#include "model_core/onnx/identity.hpp"
#include "omr_core/engine/lumerra/engine/models.hpp"
#include "omr_core/engine/lumerra/engine/read_page.hpp"
#include "page_core/normalize/intake.hpp"
#include "page_core/normalize/quality.hpp"

#include "base_core/input_limits.hpp"
#include "base_core/overloaded.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace tavrin_engine::domain {

namespace fs = std::filesystem;
namespace lumerra = omr_core::lumerra;
namespace quality = page_core::normalize::quality;
namespace identity = model_core::onnx::identity;
using page_core::PageBatch;
using page_core::PageError;
using page_core::PageIssue;

namespace {

// Owns the loaded models, which live as long as the caller keeps the `ReaderModels` that `load`
// returned.
class LocalModels final : public ReaderModels {
public:
    explicit LocalModels(lumerra::engine::LumerraModels models) : models_(std::move(models)) {}

    std::expected<lumerra::PageReading, lumerra::LumerraError>
    read_page(const page_core::PageImage& page, uint64_t position,
              const page_core::StopFlag& stop) override {
        return lumerra::engine::read_page(models_, page, position, stop);
    }

private:
    lumerra::engine::LumerraModels models_;
};

// Holds no state: what `load` makes belongs to the object it returns, so each call loads the
// models again.
class LocalSheetReader final : public SheetReader {
public:
    std::expected<std::unique_ptr<ReaderModels>, std::string>
    load(const fs::path& runtime_library, const fs::path& models_dir) override {
        fs::path library = runtime_library;
        std::error_code error;
        // The caller may name a folder or the library itself. With the `error_code` overload a
        // path that cannot be examined counts as "not a folder" instead of throwing, and the
        // identification below then has to deal with it.
        if (fs::is_directory(library, error)) {
            auto found =
                identity::resolve_runtime_library(identity::RuntimeLocation{{library}, {}});
            if (!found) {
                return std::unexpected(found.error());
            }
            library = *found;
        }
        auto runtime = identity::identify_runtime_library(library);
        if (!runtime) {
            return std::unexpected(runtime.error().message());
        }
        // The library is bound before the models are read, so that a library that cannot be
        // loaded is named as such and not taken for a fault of the models.
        if (auto bound = identity::verify_and_bind(*runtime); !bound) {
            return std::unexpected(bound.error().message());
        }
        auto models = lumerra::engine::load_models(*runtime, models_dir);
        if (!models) {
            return std::unexpected("the recognition models in " + models_dir.string() +
                                   " could not be loaded: " + models.error().message());
        }
        return std::make_unique<LocalModels>(std::move(*models));
    }

    lumerra::read::BuiltScore
    build_score(std::vector<lumerra::PageReading> readings,
                const lumerra::read::ScoreBuildOptions& options) override {
        return lumerra::read::build_score(std::move(readings), options);
    }

    lumerra::read::BuiltScore
    extend_score(const score_core::model::Score& score, std::vector<lumerra::PageReading> readings,
                 const lumerra::read::ScoreBuildOptions& options) override {
        return lumerra::read::extend_score(score, std::move(readings), options);
    }
};

// The user's words for a page whose quality verdict is not `Readable`.
std::optional<uint8_t> quality_value(const quality::QualityVerdict& verdict) {
    // A blank page gives 0, which is a real value, so callers must test whether there is a value
    // and not whether it is non-zero.
    switch (verdict.kind) {
    case quality::QualityKind::TooBlurry:
        return 2;
    case quality::QualityKind::LowContrast:
        return 3;
    case quality::QualityKind::LittleContent:
        return verdict.blank ? 0 : 1;
    case quality::QualityKind::TooDark:
        return 4;
    case quality::QualityKind::Readable:
        break;
    }
    return std::nullopt;
}

// `PageQuality` of the first entry past `after` (1-based) with a verdict other than
// `Readable`, else `NoPlayableNotes`.
ReadFailure quality_or_no_notes(const PageSet& set, uint64_t after) {
    // Callers pass the index of the first new page, which equals the number of pages before it:
    // with `after` = 3, positions 1 to 3 are skipped and position 4 is the first one looked at.
    for (const PageEntry& entry : set.entries) {
        if (entry.position <= after) {
            continue;
        }
        if (const auto value = quality_value(entry.verdict)) {
            return {ReadFailure::PageQuality{entry.position, *value}};
        }
    }
    return {ReadFailure::NoPlayableNotes{}};
}

// The sheet reader could not be set up or failed as a whole. The user's notice carries the
// reason beside its sentence, and so does the error stream, so that a models folder set by
// hand that does not exist can be told apart from a damaged install.
ReadFailure reader_unavailable(std::string reason) {
    // Printed before the reason is moved into the failure; in the other order the line would show
    // a moved-from string.
    std::fprintf(stderr, "tavrin: the sheet reader is unavailable: %s\n", reason.c_str());
    return {ReadFailure::ReaderUnavailable{std::move(reason)}};
}

// A page failure of the engine as the user hears of it.
ReadFailure page_failure(const PageSet& set, const lumerra::LumerraError& error,
                         uint64_t page_number) {
    std::optional<uint8_t> page_quality;
    // `page_number` counts from 1 and the lookup from 0, so it must be at least 1 or the
    // subtraction wraps. A page without an entry simply has no quality to report.
    if (const auto index = set.entry_index(page_number - 1)) {
        page_quality = quality_value(set.entries[*index].verdict);
    }
    return std::visit(
        base_core::Overloaded{
            [&](const lumerra::LumerraError::NoStaff& e) -> ReadFailure {
                // A page refused for its layout says so, whatever its quality.
                if (std::string reason = e.reason(); !reason.empty()) {
                    return {ReadFailure::NoReadableStaff{page_number, std::move(reason)}};
                }
                if (page_quality) {
                    return {ReadFailure::PageQuality{page_number, *page_quality}};
                }
                return {ReadFailure::NoReadableStaff{page_number, {}}};
            },
            [&](const lumerra::LumerraError::Unreadable& e) -> ReadFailure {
                // The quality verdict wins over the engine's message, which is passed on only when
                // the verdict raises no objection.
                if (page_quality) {
                    return {ReadFailure::PageQuality{page_number, *page_quality}};
                }
                return {ReadFailure::NotesUnreadable{page_number, e.message}};
            },
            [](const lumerra::LumerraError::Stopped&) -> ReadFailure {
                return {ReadFailure::Stopped{}};
            },
            [](const lumerra::LumerraError::Failed& e) -> ReadFailure {
                // This failure concerns the engine and not one page, so the page number is dropped
                // and the reason also goes to the error stream.
                return reader_unavailable(e.message);
            },
        },
        error.value);
}

std::expected<std::vector<uint8_t>, PageFileFailure> read_page_file(const fs::path& path) {
    auto bytes = read_whole_file(path, base_core::input_limits::PAGE_FILE_BYTES);
    if (!bytes) {
        PageFileFailure::Io io{bytes.error().kind, bytes.error().file_bytes,
                               bytes.error().limit_bytes};
        return std::unexpected(PageFileFailure{io});
    }
    return std::move(*bytes);
}

// Whether intake refused a later file only because the set's allowance had no room left
// for its first page: the issue the file would have recorded at its first page.
std::optional<PageIssue::Kind> no_room_left(const PageError& error, uint64_t page_allowance,
                                            uint64_t pixel_allowance) {
    // The refusal is recognised by its sentence: the text that the allowance would give at page 1
    // is rebuilt and compared. Intake's wording and `PageIssue::text` must therefore stay
    // identical, or a set that is merely full fails as a whole.
    const auto* other = std::get_if<PageError::Other>(&error.value);
    if (!other) {
        return std::nullopt;
    }
    // An allowance below the limit shows that earlier files used part of it; at the full limit the
    // file itself is too large and its error stands. The issue returned names the whole set's
    // limit, so a file that met an allowance of 0 is not reported as exceeding a limit of 0.
    if (page_allowance < SET_PAGE_LIMIT &&
        other->text == PageIssue::text(PageIssue::PageLimit{page_allowance}, 1)) {
        return PageIssue::Kind{PageIssue::PageLimit{SET_PAGE_LIMIT}};
    }
    if (pixel_allowance < SET_PIXEL_BUDGET &&
        other->text == PageIssue::text(PageIssue::PixelBudget{pixel_allowance}, 1)) {
        return PageIssue::Kind{PageIssue::PixelBudget{SET_PIXEL_BUDGET}};
    }
    return std::nullopt;
}

// One event that is not a rest is enough. Readings without measures, or with nothing but rests,
// give false.
bool holds_a_note(const std::vector<lumerra::PageReading>& readings) {
    return std::ranges::any_of(readings, [](const lumerra::PageReading& reading) {
        return std::ranges::any_of(reading.measures, [](const lumerra::ReadMeasure& measure) {
            return std::ranges::any_of(measure.events,
                                       [](const lumerra::ReadEvent& e) { return !e.is_rest(); });
        });
    });
}

} // namespace

// Both jobs use these options, so pages added beside a score are built with the same values as
// those of a new one.
lumerra::read::ScoreBuildOptions page_build_options() {
    return lumerra::read::ScoreBuildOptions{"Music", 0.6f, 480};
}

// Made on the first call, which the language guards against concurrent callers, and shared by all
// callers from then on.
SheetReader& local_sheet_reader() {
    static LocalSheetReader reader;
    return reader;
}

// Names the set after its first file and counts the others: three files whose first is named "a"
// give "a (+2)".
std::string page_files_title(const std::vector<fs::path>& paths) {
    if (paths.empty()) {
        return "pages";
    }
    std::string title = page_name_from_path(paths.front());
    if (paths.size() > 1) {
        title += " (+" + std::to_string(paths.size() - 1) + ")";
    }
    return title;
}

std::expected<PageSet, PageFileFailure> open_page_file(const fs::path& path, uint32_t long_side,
                                                       uint32_t min_long_side,
                                                       const page_core::StopFlag& stop,
                                                       ProgressSink& sink) {
    auto bytes = read_page_file(path);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // A single file may use the set's whole allowance. Progress comes from within the file here,
    // whereas `open_page_files` reports once per file when there are several.
    auto batch = page_core::read_page_set(
        *bytes, long_side, min_long_side, SET_PAGE_LIMIT, SET_PIXEL_BUDGET, stop,
        [&](uint64_t done, uint64_t total) { sink.report(ReadProgress::of(1, done, total)); });
    if (!batch) {
        return std::unexpected(PageFileFailure{batch.error()});
    }
    // A stopped read may come back without pages and is no error; callers ask `was_stopped()` for
    // that. Only pages count, so a batch holding nothing but issues ends as `NoPages` too.
    if (batch->pages.empty() && !batch->was_stopped()) {
        return std::unexpected(PageFileFailure{PageFileFailure::NoPages{}});
    }
    PageSet set = PageSet::build(page_name_from_path(path), std::move(*batch));
    set.add_file(path);
    return set;
}

// The limits hold for the set and not for each file, so each file is read with what the earlier
// ones left over, and the order of `paths` decides which file runs out of room. An error in one
// file discards the whole set, except when the file was refused only for lack of room.
std::expected<PageSet, PageFilesError> open_page_files(const std::vector<fs::path>& paths,
                                                       uint32_t long_side, uint32_t min_long_side,
                                                       const page_core::StopFlag& stop,
                                                       ProgressSink& sink) {
    if (paths.empty()) {
        return std::unexpected(PageFilesError{{}, {PageFileFailure::NoPages{}}});
    }
    if (paths.size() == 1) {
        auto set = open_page_file(paths.front(), long_side, min_long_side, stop, sink);
        if (!set) {
            return std::unexpected(PageFilesError{page_name_from_path(paths.front()), set.error()});
        }
        return std::move(*set);
    }

    const uint64_t n = paths.size();
    sink.report(ReadProgress::of(2, 0, n));
    PageBatch accumulated;
    std::vector<fs::path> sources;
    uint64_t done = 0;
    for (const fs::path& path : paths) {
        // A stop is not an error: the files read so far are returned, and `files_opened` below
        // `files_total` tells the caller that some are absent.
        if (stop.is_requested()) {
            break;
        }
        // An issue takes up a place just as a page does: 3 pages and 1 issue leave the limit less
        // 4. The comparisons below keep the unsigned subtractions from wrapping once a limit is
        // reached.
        const uint64_t used = accumulated.pages.size() + accumulated.issues.size();
        const uint64_t page_allowance = used >= SET_PAGE_LIMIT ? 0 : SET_PAGE_LIMIT - used;
        const uint64_t pixels = accumulated.total_pixels();
        const uint64_t pixel_allowance = pixels >= SET_PIXEL_BUDGET ? 0 : SET_PIXEL_BUDGET - pixels;

        auto bytes = read_page_file(path);
        if (!bytes) {
            return std::unexpected(PageFilesError{page_name_from_path(path), bytes.error()});
        }
        auto batch = page_core::read_page_set(*bytes, long_side, min_long_side, page_allowance,
                                              pixel_allowance, stop, {});
        if (!batch) {
            const auto issue = no_room_left(batch.error(), page_allowance, pixel_allowance);
            if (!issue) {
                return std::unexpected(
                    PageFilesError{page_name_from_path(path), PageFileFailure{batch.error()}});
            }
            // A file that found no room becomes a batch with one issue at its first page. The set
            // stays usable, and the file still has a position of its own.
            PageBatch full;
            full.issues.push_back(PageIssue{0, *issue});
            batch = std::move(full);
        }
        // Adds one source for each page or issue, so that a position leads back to its file: a
        // file A with 2 pages and a file B with 1 page and 1 issue give A, A, B, B. The counts
        // must be taken before `append` is given the batch.
        sources.insert(sources.end(), batch->pages.size() + batch->issues.size(), path);
        accumulated.append(std::move(*batch));
        // This also counts a file whose batch was cut short by a stop, so equal file counts alone
        // do not prove that the set is complete.
        ++done;
        sink.report(ReadProgress::of(2, done, n));
    }

    PageSet set = PageSet::build(page_files_title(paths), std::move(accumulated));
    set.files_opened = done;
    set.files_total = n;
    // These are all the paths asked for, even after a stop, while the position sources cover only
    // the files gone through.
    set.files = paths;
    set.position_sources = std::move(sources);
    return set;
}

// Reads the pages from the 0-based `first_page` to the end, all or nothing: a failure or a stop at
// one page discards the readings before it.
std::expected<std::vector<lumerra::PageReading>, ReadFailure>
recognize_pages(const PageSet& pages, uint64_t first_page, const fs::path& models_dir,
                const fs::path& runtime_library, const page_core::StopFlag& stop,
                ProgressSink& sink, SheetReader& reader) {
    // Issues in the set refuse the reading before any models are loaded, even if they lie before
    // `first_page`.
    if (!pages.issue_texts.empty()) {
        const auto& issues = pages.batch.issues;
        if (issues.empty()) {
            return std::unexpected(ReadFailure{ReadFailure::FilesUnreadable{}});
        }
        // Prefers an issue among the pages to be read and falls back on the first one held. With
        // issues at indices 1 and 4 and `first_page` = 3, the failure names page 5.
        const auto later = std::ranges::find_if(
            issues, [&](const PageIssue& issue) { return issue.page >= first_page; });
        const PageIssue& issue = later != issues.end() ? *later : issues.front();
        return std::unexpected(ReadFailure{ReadFailure::PageIssue{issue.page + 1, issue.kind}});
    }
    const uint64_t held = pages.batch.pages.size();
    // With 5 pages held and `first_page` = 3, two are read. A start at or past the end gives 0
    // instead of a wrapped count, and the result is then an empty list.
    const uint64_t n = first_page < held ? held - first_page : 0;
    sink.report(ReadProgress::of(3, 0, n));
    // Checked before `load`, which takes no stop flag and so cannot be told to end early.
    if (stop.is_requested()) {
        return std::unexpected(ReadFailure{ReadFailure::Stopped{}});
    }
    auto models = reader.load(runtime_library, models_dir);
    if (!models) {
        return std::unexpected(reader_unavailable(std::move(models.error())));
    }

    std::vector<lumerra::PageReading> readings;
    readings.reserve(n);
    for (uint64_t position = first_page; position < held; ++position) {
        if (stop.is_requested()) {
            return std::unexpected(ReadFailure{ReadFailure::Stopped{}});
        }
        auto reading = (*models)->read_page(pages.batch.pages[position], position, stop);
        if (!reading) {
            return std::unexpected(page_failure(pages, reading.error(), position + 1));
        }
        // The stop may have come while the page was being read, in which case even a finished
        // reading is dropped.
        if (stop.is_requested()) {
            return std::unexpected(ReadFailure{ReadFailure::Stopped{}});
        }
        readings.push_back(std::move(*reading));
        sink.report(ReadProgress::of(3, readings.size(), n));
    }
    return readings;
}

EngineJobOutcome read_pages_into_score(const std::vector<fs::path>& paths,
                                       const fs::path& models_dir, const fs::path& runtime_library,
                                       PlaybackVoice voice, const page_core::StopFlag& stop,
                                       ProgressSink& sink, SheetReader& reader) {
    auto opened = open_page_files(paths, READ_LONG_SIDE, READ_MIN_LONG_SIDE, stop, sink);
    if (!opened) {
        return {EngineJobOutcome::PageFilesFailed{std::move(opened.error().file_name),
                                                  std::move(opened.error().failure), 0}};
    }
    auto set = std::make_unique<PageSet>(std::move(*opened));
    // A set cut short goes back as `PagesOpened`, with no failure, before the engine is touched.
    // An unset `files_opened` does not count as short.
    if (set->batch.was_stopped() || stop.is_requested() ||
        (set->files_opened && *set->files_opened < set->files_total)) {
        return {EngineJobOutcome::PagesOpened{std::move(set)}};
    }
    // Moves `set` away, so it may run only once and must be the last step; each use is therefore a
    // return. Arguments that read `*set` are still fine, as they are evaluated before the body
    // runs.
    auto finish = [&](ReadResult result) -> EngineJobOutcome {
        return {EngineJobOutcome::PagesRead{std::move(result), std::move(set)}};
    };

    auto readings = recognize_pages(*set, 0, models_dir, runtime_library, stop, sink, reader);
    if (!readings) {
        return finish(std::unexpected(std::move(readings.error())));
    }
    lumerra::read::BuiltScore built =
        reader.build_score(std::move(*readings), page_build_options());
    built.score.title = set->title;
    auto document =
        ScoreDocument::build_or_text(std::move(built.score), set->title, std::nullopt, voice, 0);
    // The build's own text is not passed on. The user hears of the first page with a poor verdict,
    // or else that there are no playable notes.
    if (!document) {
        return finish(std::unexpected(quality_or_no_notes(*set, 0)));
    }
    // A stop that arrived during the build wins over the finished document.
    if (stop.is_requested()) {
        return finish(std::unexpected(ReadFailure{ReadFailure::Stopped{}}));
    }
    return finish(std::make_unique<ScoreDocument>(std::move(*document)));
}

// Opens all the files again, pages before `first_page` included, so that positions count from the
// start of the set, but recognises only the later pages. `score` is taken as const and the
// extended score is a separate result.
EngineJobOutcome read_pages_beside(const std::vector<fs::path>& paths, const fs::path& models_dir,
                                   const fs::path& runtime_library,
                                   std::optional<uint32_t> keep_tempo,
                                   const score_core::model::Score& score, uint64_t first_page,
                                   PlaybackVoice voice, const page_core::StopFlag& stop,
                                   ProgressSink& sink, SheetReader& reader) {
    auto opened = open_page_files(paths, READ_LONG_SIDE, READ_MIN_LONG_SIDE, stop, sink);
    if (!opened) {
        return {EngineJobOutcome::PageFilesFailed{std::move(opened.error().file_name),
                                                  std::move(opened.error().failure), 1}};
    }
    auto set = std::make_unique<PageSet>(std::move(*opened));
    auto finish = [&](ReadResult result) -> EngineJobOutcome {
        return {EngineJobOutcome::PagesReadBeside{std::move(result), std::move(set)}};
    };
    // An unset count is taken as all files opened.
    const uint64_t files_opened = set->files_opened.value_or(paths.size());
    // Unlike in `read_pages_into_score`, a stop here is reported as a `Stopped` failure, with the
    // opened set beside it.
    if (set->batch.was_stopped() || stop.is_requested() || files_opened < paths.size()) {
        return finish(std::unexpected(ReadFailure{ReadFailure::Stopped{}}));
    }

    auto readings =
        recognize_pages(*set, first_page, models_dir, runtime_library, stop, sink, reader);
    if (!readings) {
        return finish(std::unexpected(std::move(readings.error())));
    }
    // Has to be asked of the new readings alone: the score being extended may already hold notes,
    // and the build could then succeed although the new pages added none.
    if (!holds_a_note(*readings)) {
        return finish(std::unexpected(quality_or_no_notes(*set, first_page)));
    }
    lumerra::read::BuiltScore built =
        reader.extend_score(score, std::move(*readings), page_build_options());
    // A title already on the extended score is kept, whereas a new score always takes the set's
    // title.
    if (!built.score.title) {
        built.score.title = set->title;
    }
    auto document =
        ScoreDocument::build_or_text(std::move(built.score), set->title, keep_tempo, voice, 0);
    if (!document) {
        return finish(std::unexpected(quality_or_no_notes(*set, first_page)));
    }
    if (stop.is_requested()) {
        return finish(std::unexpected(ReadFailure{ReadFailure::Stopped{}}));
    }
    return finish(std::make_unique<ScoreDocument>(std::move(*document)));
}

// Reads the whole file again on each call, under the same byte limit as the jobs. A file that
// cannot be read and a page that cannot be loaded both give `nullopt`, without a reason.
std::optional<DisplayImage> load_page_preview(const fs::path& path, uint64_t page_index) {
    auto bytes = read_whole_file(path, base_core::input_limits::PAGE_FILE_BYTES);
    if (!bytes) {
        return std::nullopt;
    }
    auto page = page_core::load_page_source(*bytes, page_index, VIEW_LONG_SIDE, VIEW_MIN_LONG_SIDE);
    if (!page) {
        return std::nullopt;
    }
    return DisplayImage::from_page(*page, 0);
}

} // namespace tavrin_engine::domain
