// libFuzzer target for page intake: any bytes, as a PDF or a photo, read for recognition
// (every page) and for display (the first page). Besides the sanitizers, it checks what must
// hold for every page that is read. PDF pages are drawn in child processes within a small
// budget, so that a page made to take hours or gigabytes ends in its budget, not in a
// timeout of the fuzzer. Photos are decoded in such children too, where the fuzzer cannot see
// what the decoders do; so each photo is also decoded here, and the two must agree.
#include "page_core/normalize/intake.hpp"
#include "page_core/normalize/pdf_pages.hpp"
#include "page_core/normalize/photo.hpp"
#include "page_core/normalize/photo_header.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

constexpr uint32_t LONG_SIDE = 300;
const page_core::PageRenderBudget BUDGET{2, 256u << 20, 5};

void check_page(const page_core::PageImage& page) {
    require(page.holds_its_pixels());
    require(page.width > 0 && page.height > 0);
    require(page.long_side() <= LONG_SIDE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const page_core::StopFlag stop = page_core::StopFlag::make();
    uint64_t last_done = 0;
    const auto read = page_core::read_page_set(
        bytes, LONG_SIDE, 1, 3, 4'000'000, stop,
        [&](uint64_t done, uint64_t total) {
            require(done == last_done + 1 && done <= total);
            last_done = done;
        },
        BUDGET);
    if (read) {
        // A PDF's pages stay within the pixel allowance; a photo is one page.
        require(read->total_pixels() <= 4'000'000 || read->pages.size() == 1);
        for (const auto& page : read->pages) {
            check_page(page);
        }
        for (const auto& issue : read->issues) {
            require(!page_core::PageIssue::text(issue.kind, issue.page + 1).empty());
        }
    } else {
        require(!read.error().text().empty());
    }
    if (page_core::sniff_photo_format(bytes)) {
        const auto here = page_core::decode_photo(bytes);
        const auto bounded = page_core::decode_photo(bytes, BUDGET, nullptr);
        if (here && bounded) {
            require(here->holds_its_pixels() && *here == *bounded);
        } else if (!here && !bounded) {
            const auto* over =
                std::get_if<page_core::PageError::DamagedPdfPage>(&bounded.error().value);
            require(over != nullptr || here.error() == bounded.error());
        }
    }
    const auto shown = page_core::load_page_source(bytes, 0, LONG_SIDE, 1);
    if (shown) {
        check_page(*shown);
    } else {
        require(!shown.error().text().empty());
    }
    return 0;
}
