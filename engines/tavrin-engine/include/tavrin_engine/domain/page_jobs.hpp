#pragma once

#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/notice.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include "omr_core/engine/lumerra/read/score_assembly.hpp"
#include "omr_core/engine/lumerra/records.hpp"
#include "page_core/normalize/page_records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The page jobs: page files opened into a page set, one page loaded for display, and pages
// read into a new score or beside the open one.
namespace tavrin_engine::domain {

// Pages for viewing and for reading, and the allowance that the files of one set share.
inline constexpr uint32_t VIEW_LONG_SIDE = 1400;
inline constexpr uint32_t VIEW_MIN_LONG_SIDE = 1;
inline constexpr uint32_t READ_LONG_SIDE = 2400;
inline constexpr uint32_t READ_MIN_LONG_SIDE = 420;
inline constexpr uint64_t SET_PAGE_LIMIT = 40;
inline constexpr uint64_t SET_PIXEL_BUDGET = 60'000'000;

// The score builders' options for read pages: part "Music", 480 divisions, fraction 0.6.
omr_core::lumerra::read::ScoreBuildOptions page_build_options();

// The recognition models of one reading run.
class ReaderModels {
public:
    virtual ~ReaderModels() = default;
    virtual std::expected<omr_core::lumerra::PageReading, omr_core::lumerra::LumerraError>
    read_page(const page_core::PageImage& page, uint64_t position,
              const page_core::StopFlag& stop) = 0;
};

// The recognition engine as the page jobs use it.
class SheetReader {
public:
    virtual ~SheetReader() = default;
    // Identifies the runtime library (a folder is searched inside) and loads the models.
    // Any failure means the reader is unavailable; its text is only for logs.
    virtual std::expected<std::unique_ptr<ReaderModels>, std::string>
    load(const std::filesystem::path& runtime_library, const std::filesystem::path& models_dir) = 0;
    virtual omr_core::lumerra::read::BuiltScore
    build_score(std::vector<omr_core::lumerra::PageReading> readings,
                const omr_core::lumerra::read::ScoreBuildOptions& options) = 0;
    virtual omr_core::lumerra::read::BuiltScore
    extend_score(const score_core::model::Score& score,
                 std::vector<omr_core::lumerra::PageReading> readings,
                 const omr_core::lumerra::read::ScoreBuildOptions& options) = 0;
};

// The program's own reader: the pinned runtime library, the model files and the engine.
SheetReader& local_sheet_reader();

// The page file that failed an open, by page name (empty when no file was given).
struct PageFilesError {
    std::string file_name;
    PageFileFailure failure;
    bool operator==(const PageFilesError&) const = default;
};

// "pages" for none, the page name of one, "name (+n)" for more.
std::string page_files_title(const std::vector<std::filesystem::path>& paths);

std::expected<PageSet, PageFileFailure> open_page_file(const std::filesystem::path& path,
                                                       uint32_t long_side, uint32_t min_long_side,
                                                       const page_core::StopFlag& stop,
                                                       ProgressSink& sink);

// One file, or several sharing the set's allowance. A later file that finds no room left
// adds one issue and the set goes on.
std::expected<PageSet, PageFilesError>
open_page_files(const std::vector<std::filesystem::path>& paths, uint32_t long_side,
                uint32_t min_long_side, const page_core::StopFlag& stop, ProgressSink& sink);

// The readings of the set's pages from `first_page` on, in page order.
std::expected<std::vector<omr_core::lumerra::PageReading>, ReadFailure>
recognize_pages(const PageSet& pages, uint64_t first_page, const std::filesystem::path& models_dir,
                const std::filesystem::path& runtime_library, const page_core::StopFlag& stop,
                ProgressSink& sink, SheetReader& reader);

// `PagesRead`, `PagesOpened` (the pages were not all opened) or `PageFilesFailed`.
EngineJobOutcome read_pages_into_score(const std::vector<std::filesystem::path>& paths,
                                       const std::filesystem::path& models_dir,
                                       const std::filesystem::path& runtime_library,
                                       PlaybackVoice voice, const page_core::StopFlag& stop,
                                       ProgressSink& sink, SheetReader& reader);

// `PagesReadBeside` or `PageFilesFailed`; the pages before `first_page` are already in `score`.
EngineJobOutcome read_pages_beside(const std::vector<std::filesystem::path>& paths,
                                   const std::filesystem::path& models_dir,
                                   const std::filesystem::path& runtime_library,
                                   std::optional<uint32_t> keep_tempo,
                                   const score_core::model::Score& score, uint64_t first_page,
                                   PlaybackVoice voice, const page_core::StopFlag& stop,
                                   ProgressSink& sink, SheetReader& reader);

// One page of a file for display (flag 0); none when it cannot be loaded.
std::optional<DisplayImage> load_page_preview(const std::filesystem::path& path,
                                              uint64_t page_index);

} // namespace tavrin_engine::domain
