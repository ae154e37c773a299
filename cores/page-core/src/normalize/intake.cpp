#include "page_core/normalize/intake.hpp"

#include "base_core/overloaded.hpp"
#include "page_core/normalize/geometry.hpp"
#include "page_core/normalize/normalize_page.hpp"
#include "page_core/normalize/pdf_pages.hpp"
#include "page_core/normalize/photo.hpp"
#include "page_core/normalize/photo_header.hpp"

#include "page_memory.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace page_core {

namespace {

// The "%PDF" marker must lie wholly within this many leading bytes.
constexpr size_t PDF_MARKER_WINDOW = 1024;

PageError not_page_bytes() {
    return PageError{PageError::NotPageBytes{}};
}

std::expected<PageImage, normalize::GeometryError> normalize_and_fit(PageImage page,
                                                                     uint32_t long_side) {
    auto normalized = normalize::normalize_page(std::move(page));
    if (!normalized) {
        return normalized;
    }
    return normalize::geometry::fit_long_side(std::move(*normalized), long_side);
}

// One photo: decoded within the budget, straightened, cropped and fitted; it must keep
// `min_long_side`. A stop while it decodes gives the set's Stopped issue.
std::expected<PageBatch, PageError> read_photo(std::span<const uint8_t> bytes, uint32_t long_side,
                                               uint32_t min_long_side, const StopFlag& stop,
                                               const PageRenderBudget& budget) {
    auto photo = decode_photo(bytes, budget, &stop);
    if (!photo && stop.is_requested()) {
        PageBatch batch;
        batch.issues.push_back(PageIssue{0, PageIssue::Stopped{}});
        return batch;
    }
    if (!photo) {
        return std::unexpected(photo.error());
    }
    auto page = normalize_and_fit(std::move(*photo), long_side);
    if (!page) {
        return std::unexpected(not_page_bytes());
    }
    if (page->long_side() < min_long_side) {
        return std::unexpected(
            PageError{PageError::PageTooSmall{page->width, page->height, min_long_side}});
    }
    PageBatch batch;
    batch.pages.push_back(std::move(*page));
    return batch;
}

// A PDF page rendered within its budget, straightened, cropped and fitted. A page past its
// budget keeps that reason; every other failure is a damaged page.
std::expected<PageImage, PageError> read_pdf_page(const PdfDocument& document, uint64_t index,
                                                  uint32_t long_side, const StopFlag& stop,
                                                  const PageRenderBudget& budget) {
    auto rendered = render_pdf_page(document, index, long_side, budget, &stop);
    if (!rendered) {
        const auto* damaged = std::get_if<PageError::DamagedPdfPage>(&rendered.error().value);
        if (damaged != nullptr && damaged->over != PageError::DamagedPdfPage::Budget::None) {
            return std::unexpected(rendered.error());
        }
        return std::unexpected(PageError{PageError::DamagedPdfPage{}});
    }
    auto page = normalize_and_fit(std::move(*rendered), long_side);
    if (!page) {
        return std::unexpected(PageError{PageError::DamagedPdfPage{}});
    }
    return std::move(*page);
}

// The budget of the next page of a file whose pages have taken `spent` so far.
PageRenderBudget budget_for_page(const PageRenderBudget& budget,
                                 std::chrono::steady_clock::duration spent) {
    if (spent < std::chrono::seconds(budget.file_seconds)) {
        return budget;
    }
    PageRenderBudget late = budget;
    late.cpu_seconds =
        std::min(budget.cpu_seconds, std::max<uint32_t>(budget.late_page_seconds, 1));
    late.wall_seconds = std::min(budget.wall_seconds, late.cpu_seconds * 3);
    return late;
}

std::expected<PageBatch, PageError> read_pdf(std::span<const uint8_t> bytes, uint32_t long_side,
                                             uint64_t page_limit, uint64_t pixel_budget,
                                             const StopFlag& stop, const PageProgress& progress,
                                             const PageRenderBudget& budget) {
    auto document = open_pdf(bytes);
    if (!document) {
        return std::unexpected(document.error());
    }
    const uint64_t count = document->page_count();
    if (count == 0) {
        return std::unexpected(PageError{PageError::NoSuchPage{true}});
    }

    PageBatch batch;
    uint64_t pixels = 0;
    // The file's own budget: once its pages have taken `file_seconds`, each further page has
    // the late budget. A page that passed its budget before (the view opened this file, now
    // the read does) is not drawn again within a budget no larger, and counts as the time it
    // took then, so that the pages after it have the budgets they had then.
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration taken_before{0};
    const page_memory::FileKey file = page_memory::key_of(bytes);
    for (uint64_t i = 0; i < count; ++i) {
        if (stop.is_requested()) {
            batch.issues.push_back(PageIssue{i, PageIssue::Stopped{}});
            break;
        }
        if (i >= page_limit) {
            batch.issues.push_back(PageIssue{i, PageIssue::PageLimit{page_limit}});
            break;
        }
        const PageRenderBudget page_budget =
            budget_for_page(budget, std::chrono::steady_clock::now() - started + taken_before);
        const std::optional<page_memory::FailedPage> failed_before =
            page_memory::failed_page(file, i, page_budget);
        if (failed_before) {
            taken_before += failed_before->taken;
        }
        const auto page_started = std::chrono::steady_clock::now();
        auto page = failed_before
                        ? std::expected<PageImage, PageError>(std::unexpect, failed_before->error)
                        : read_pdf_page(*document, i, long_side, stop, page_budget);
        if (!page && !failed_before && !stop.is_requested()) {
            page_memory::remember_failed_page(file, i, page_budget, page.error(),
                                              std::chrono::steady_clock::now() - page_started);
        }
        if (!page && stop.is_requested()) {
            // Stopped while the page was drawn: the drawing was ended, not finished.
            batch.issues.push_back(PageIssue{i, PageIssue::Stopped{}});
            break;
        }
        if (!page) {
            batch.issues.emplace_back(
                i, PageIssue::Kind{std::in_place_type<PageIssue::Unreadable>, page.error().text()});
        } else {
            pixels += uint64_t{page->width} * page->height;
            if (pixels > pixel_budget) {
                batch.issues.push_back(PageIssue{i, PageIssue::PixelBudget{pixel_budget}});
                break;
            }
            batch.pages.push_back(std::move(*page));
        }
        if (progress) {
            progress(i + 1, count);
        }
    }

    if (!batch.pages.empty() || batch.issues.empty()) {
        return batch;
    }
    // No page was read: the first issue says why, unless reading was stopped. Reading that
    // ended at the page limit or the pixel budget after pages that gave nothing names each of
    // those pages with its own reason, then the limit.
    const PageIssue::Kind& last = batch.issues.back().kind;
    const bool ended_at_limit = std::holds_alternative<PageIssue::PageLimit>(last) ||
                                std::holds_alternative<PageIssue::PixelBudget>(last);
    if (ended_at_limit && batch.issues.size() > 1) {
        return std::unexpected(PageError{PageError::NothingRead{std::move(batch.issues)}});
    }
    const PageIssue::Kind& first = batch.issues.front().kind;
    return std::visit(
        base_core::Overloaded{
            [&](const PageIssue::Stopped&) -> std::expected<PageBatch, PageError> { return batch; },
            [&](const PageIssue::Unreadable& issue) -> std::expected<PageBatch, PageError> {
                return std::unexpected(PageError{PageError::Other{issue.reason}});
            },
            [&](const auto&) -> std::expected<PageBatch, PageError> {
                return std::unexpected(PageError{PageError::Other{PageIssue::text(first, 1)}});
            },
        },
        first);
}

} // namespace

bool looks_like_pdf(std::span<const uint8_t> bytes) {
    // A file that opens with a photo's signature is a photo, whatever its metadata holds.
    if (sniff_photo_format(bytes)) {
        return false;
    }
    constexpr char marker[4] = {'%', 'P', 'D', 'F'};
    const size_t n = std::min(bytes.size(), PDF_MARKER_WINDOW);
    for (size_t at = 0; at + sizeof marker <= n; ++at) {
        if (std::memcmp(bytes.data() + at, marker, sizeof marker) == 0) {
            return true;
        }
    }
    return false;
}

std::expected<PageBatch, PageError> read_page_set(std::span<const uint8_t> bytes,
                                                  uint32_t long_side, uint32_t min_long_side,
                                                  uint64_t page_limit, uint64_t pixel_budget,
                                                  const StopFlag& stop,
                                                  const PageProgress& progress) {
    return read_page_set(bytes, long_side, min_long_side, page_limit, pixel_budget, stop, progress,
                         PageRenderBudget{});
}

std::expected<PageBatch, PageError>
read_page_set(std::span<const uint8_t> bytes, uint32_t long_side, uint32_t min_long_side,
              uint64_t page_limit, uint64_t pixel_budget, const StopFlag& stop,
              const PageProgress& progress, const PageRenderBudget& budget) {
    if (bytes.empty()) {
        return std::unexpected(not_page_bytes());
    }
    if (stop.is_requested()) {
        PageBatch batch;
        batch.issues.push_back(PageIssue{0, PageIssue::Stopped{}});
        return batch;
    }
    if (!looks_like_pdf(bytes) && !sniff_photo_format(bytes)) {
        // Neither a PDF nor a photo by its bytes (a text file named .pdf, say).
        return std::unexpected(not_page_bytes());
    }
    if (!looks_like_pdf(bytes)) {
        // A photo is one page: the page and pixel allowances are the PDF's.
        return read_photo(bytes, long_side, min_long_side, stop, budget);
    }
    return read_pdf(bytes, long_side, page_limit, pixel_budget, stop, progress, budget);
}

std::expected<PageImage, PageError> load_page_source(std::span<const uint8_t> bytes,
                                                     uint64_t page_index, uint32_t long_side,
                                                     uint32_t /*min_long_side*/) {
    if (bytes.empty()) {
        return std::unexpected(not_page_bytes());
    }
    if (looks_like_pdf(bytes)) {
        auto document = open_pdf(bytes);
        if (!document) {
            return std::unexpected(document.error());
        }
        if (document->page_count() == 0) {
            return std::unexpected(PageError{PageError::NoSuchPage{true}});
        }
        if (page_index >= document->page_count()) {
            return std::unexpected(PageError{PageError::NoSuchPage{}});
        }
        auto rendered = render_pdf_page(*document, page_index, long_side);
        if (!rendered) {
            return std::unexpected(rendered.error());
        }
        auto page = normalize::geometry::fit_long_side(std::move(*rendered), long_side);
        if (!page) {
            return std::unexpected(PageError{PageError::DamagedPdfPage{}});
        }
        return std::move(*page);
    }
    if (page_index != 0 || !sniff_photo_format(bytes)) {
        return std::unexpected(not_page_bytes());
    }
    auto photo = decode_photo(bytes, PageRenderBudget{}, nullptr);
    if (!photo) {
        return std::unexpected(photo.error());
    }
    auto page = normalize::geometry::fit_long_side(std::move(*photo), long_side);
    if (!page) {
        return std::unexpected(not_page_bytes());
    }
    return std::move(*page);
}

} // namespace page_core
