#pragma once

#include "page_core/normalize/page_records.hpp"
#include "page_core/normalize/pdf_pages.hpp"

#include <cstdint>
#include <expected>
#include <span>

namespace page_core {

// The most pixels a photo may hold.
inline constexpr uint64_t PHOTO_PIXEL_LIMIT = 64'000'000;

// What brings a picture stored with an EXIF orientation upright: clockwise quarter turns
// first, then a mirror of each row.
struct Upright {
    uint8_t quarter_turns = 0;
    bool mirror = false;
    bool operator==(const Upright&) const = default;
};

// The turn for orientation 1..8; any other value counts as 1 (upright).
Upright upright_for_orientation(uint16_t orientation);

// Decodes a PNG, JPEG or BMP photo (the format is told by its bytes), turns it upright by
// its stored orientation and converts it to grey, on the calling thread. Chunks that say
// they are longer than the file, and JPEGs of more than 500 scans, are damage.
std::expected<PageImage, PageError> decode_photo(std::span<const uint8_t> bytes);

// The same with the decoding in a child process within `budget`, ended early when `stop`
// (if given) is requested, as a PDF page is drawn: a photo past the budget is
// `DamagedPdfPage` with the budget it passed, a stopped one `Other` with "reading was
// stopped". The header is read here first, so a photo too large fails without a child.
std::expected<PageImage, PageError>
decode_photo(std::span<const uint8_t> bytes, const PageRenderBudget& budget, const StopFlag* stop);

} // namespace page_core
