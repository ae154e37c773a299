#pragma once

#include "page_core/normalize/page_records.hpp"
#include "page_core/normalize/pdf_pages.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

// The entry of page intake: the pages of a PDF or a photo as grey page images.
namespace page_core {

// Called with (pages done, pages in the document) after each PDF page.
using PageProgress = std::function<void(uint64_t done, uint64_t total)>;

// True when "%PDF" lies wholly within the first 1024 bytes, unless the file opens with the
// signature of a photo (PNG, JPEG, BMP): a photo's metadata may hold those four bytes.
bool looks_like_pdf(std::span<const uint8_t> bytes);

// Every page of one file, straightened, cropped and fitted to `long_side`. PDF pages count
// against `page_limit` and `pixel_budget`; a photo is one page that must keep a long side of
// at least `min_long_side`.
std::expected<PageBatch, PageError> read_page_set(std::span<const uint8_t> bytes,
                                                  uint32_t long_side, uint32_t min_long_side,
                                                  uint64_t page_limit, uint64_t pixel_budget,
                                                  const StopFlag& stop,
                                                  const PageProgress& progress);

// The same, each PDF page drawn within `budget` in place of the default one.
std::expected<PageBatch, PageError>
read_page_set(std::span<const uint8_t> bytes, uint32_t long_side, uint32_t min_long_side,
              uint64_t page_limit, uint64_t pixel_budget, const StopFlag& stop,
              const PageProgress& progress, const PageRenderBudget& budget);

// One page of a file for display, fitted to `long_side` as it is (not straightened or
// cropped). `min_long_side` is accepted for symmetry with `read_page_set` and not used.
std::expected<PageImage, PageError> load_page_source(std::span<const uint8_t> bytes,
                                                     uint64_t page_index, uint32_t long_side,
                                                     uint32_t min_long_side);

} // namespace page_core
