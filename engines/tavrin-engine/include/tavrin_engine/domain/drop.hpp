#pragma once

#include "page_core/normalize/page_records.hpp"
#include "page_core/normalize/quality.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Small pieces around opening and exporting: what a file drop opens, page names, the page
// set of a page job with its lookups, the page pane's view, progress and default file names.
namespace tavrin_engine::domain {

// What a file drop opens.
struct DroppedFiles {
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };
    struct Pages {
        std::vector<std::filesystem::path> paths; // in the order given
        bool operator==(const Pages&) const = default;
    };
    struct Score {
        std::filesystem::path path;
        bool operator==(const Score&) const = default;
    };
    std::variant<Nothing, Pages, Score> value;
    bool operator==(const DroppedFiles&) const = default;
};

namespace drop {

// Empty paths are ignored; when every other path is a page file all open as pages, else the
// first one opens as a score.
DroppedFiles choose_dropped_file(std::vector<std::filesystem::path> paths);

// True for the extensions pdf, png, jpg and jpeg in any ASCII case.
bool is_page_file_extension(const std::filesystem::path& path);

} // namespace drop

// The file stem when there is one and it is valid UTF-8, else "page".
std::string page_name_from_path(const std::filesystem::path& path);

// Four bytes a pixel (red, green, blue, alpha), rows back to back.
struct DisplayImage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t flag = 1; // 1 for images of a page set, 0 for previews

    // Each grey value g becomes (g, g, g, 255).
    static DisplayImage from_page(const page_core::PageImage& page, uint8_t flag);

    bool operator==(const DisplayImage&) const = default;
};

// One page that was read into a set.
struct PageEntry {
    page_core::normalize::quality::QualityVerdict verdict;
    std::string quality_text;
    uint64_t position = 1; // 1-based
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PageEntry&) const = default;
};

// The pages of one open-pages or read-pages job. A position is the 0-based place of a page
// or an issue among everything intake produced, in order.
struct PageSet {
    std::optional<uint64_t> files_opened;
    uint64_t files_total = 0; // meaningful only with `files_opened`
    std::string title;
    std::vector<PageEntry> entries;
    std::vector<std::string> issue_texts;
    page_core::PageBatch batch;
    std::vector<std::filesystem::path> position_sources;
    std::vector<std::filesystem::path> files;
    std::optional<DisplayImage> preview;
    uint64_t selected = 0;

    static PageSet build(std::string title, page_core::PageBatch batch);
    // Records the one page file that every position came from.
    void add_file(const std::filesystem::path& path);

    // For a position holding a read page: its file's text and, for a PDF page, its index in
    // that PDF (0 for a photo).
    std::optional<std::pair<std::string, uint64_t>> page_entry(uint64_t position) const;
    // The display image of the page at the position.
    std::optional<DisplayImage> page_source_path(uint64_t position) const;
    // Whether the position holds a read page.
    bool source_of_page(uint64_t position) const;

    // The index of the entry (and of the batch's page) at the position.
    std::optional<size_t> entry_index(uint64_t position) const;

    bool operator==(const PageSet&) const = default;
};

// The page pane's view of one page.
struct PageView {
    std::string title;
    std::optional<DisplayImage> image;
    uint64_t page = 0;

    void reset(uint64_t position, std::string new_title);
    // Keeps the image only when it is for the page shown; true when kept.
    bool set_caption(uint64_t position, std::optional<DisplayImage> new_image);
};

// Progress of a page job: stage 0 carries no counts, 1 pages of one file being opened, 2
// files being opened, 3 pages being read.
struct ReadProgress {
    uint8_t stage = 0;
    uint64_t done = 0;
    uint64_t total = 0;

    static ReadProgress of(uint8_t stage, uint64_t done, uint64_t total) {
        return {stage, done, total};
    }
    std::optional<float> fraction() const;

    bool operator==(const ReadProgress&) const = default;
};

// Default names for the export and save dialogs: the stem of `name`, "-" and the suffix.
std::string export_file_name_mid(std::string_view name);
std::string export_file_name_wav(std::string_view name);
std::string export_file_name_musicxml(std::string_view name);
std::string export_file_name_mxl(std::string_view name);

} // namespace tavrin_engine::domain
