#pragma once

#include "page_core/normalize/page_records.hpp"
#include "page_core/normalize/pdf_pages.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

// What page intake remembers between the jobs that ask for the same file (opening the pages
// for the view, reading them, the preview of one page), so that the work is not paid twice:
// the last photo decoded, and the PDF pages that passed their budget. Shared by the process,
// behind a lock.
namespace page_core::page_memory {

// A file's identity for the memory: its size and a hash of its bytes.
struct FileKey {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const FileKey&) const = default;
};

FileKey key_of(std::span<const uint8_t> bytes);

// A page that passed its budget: why, and how long it took by the clock to find that out.
struct FailedPage {
    PageError error;
    std::chrono::steady_clock::duration taken{0};
};

// The page's failure when page `index` of the file passed a budget no larger than `budget`
// (so that it would pass this one as well).
std::optional<FailedPage> failed_page(const FileKey& file, uint64_t index,
                                      const PageRenderBudget& budget);
// Records a page that passed `budget` after `taken`; only budget failures are kept.
void remember_failed_page(const FileKey& file, uint64_t index, const PageRenderBudget& budget,
                          const PageError& error, std::chrono::steady_clock::duration taken);

// The photo decoded from exactly these bytes, upright and grey, if it is the one remembered.
std::optional<PageImage> decoded_photo(std::span<const uint8_t> bytes);
// Keeps the photo (one at a time; photos of at most 32 MB and 24 megapixels).
void remember_decoded_photo(std::span<const uint8_t> bytes, const PageImage& page);

} // namespace page_core::page_memory
