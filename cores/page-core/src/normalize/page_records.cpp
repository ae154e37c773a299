/*
 * Builds page records, joins batches of them, and words their issues and errors for the reader. An
 * issue stores a zero-based page index, while its text takes the one-based number to show, so
 * whoever words an issue adds one. The two text functions meet in both directions: intake stores
 * an error's text as the reason of an unreadable page, and an error made of several issues is
 * worded by joining the text of each.
 */
#include "page_core/normalize/page_records.hpp"

#include "page_core/normalize/photo.hpp"

#include "base_core/input_limits.hpp"
#include "base_core/overloaded.hpp"

#include <algorithm>

namespace page_core {
namespace {

using base_core::Overloaded;

// The most pixels one photo may hold, in megapixels.
constexpr uint64_t PHOTO_MEGAPIXEL_LIMIT = PHOTO_PIXEL_LIMIT / 1'000'000;

} // namespace

// Takes the pixels over as they are, so the caller must pass one grey byte per pixel, width x
// height in all. The transform starts with the page's own size in both pairs.
PageImage PageImage::make(PageOrigin origin, std::vector<uint8_t> pixels, uint32_t width,
                          uint32_t height) {
    PageImage page;
    page.origin = origin;
    page.pixels = std::move(pixels);
    page.transform = PageTransform{width, height, width, height, 0.0f, 0.0f, 0.0f, 1.0f};
    page.width = width;
    page.height = height;
    return page;
}

// For the two limits and a stop, the number is that of the first page not read: with a limit of 20
// the issue sits at index 20 and reads "Page 21 and the rest".
std::string PageIssue::text(const Kind& kind, uint64_t page_number) {
    const std::string page = "Page " + std::to_string(page_number);
    return std::visit(Overloaded{
                          [&](const PageLimit& k) {
                              const std::string pages = k.limit == 1
                                                            ? std::string("1 page")
                                                            : std::to_string(k.limit) + " pages";
                              return page +
                                     " and the rest were not read: this version reads up to " +
                                     pages + " at once.";
                          },
                          [&](const PixelBudget& k) {
                              // Whole megapixels, rounded down: a budget of 2,500,000 shows as 2.
                              return page +
                                     " and the rest were not read: the pages before it fill this "
                                     "version's " +
                                     std::to_string(k.budget / 1000000) + " megapixel budget.";
                          },
                          [&](const Unreadable& k) {
                              // With a reason the sentence gets no full stop of its own; joining
                              // code has to look at how it ends.
                              return k.reason.empty() ? page + " could not be read."
                                                      : page + " could not be read: " + k.reason;
                          },
                          [&](const Stopped&) {
                              return page + " and the rest were not read: reading was stopped.";
                          },
                      },
                      kind);
}

void PageBatch::append(PageBatch other) {
    // Each page already handled counts once, as a page read or as an issue, so their sum is where
    // the other batch starts. With two pages and one issue here, the other's index 0 becomes 3. It
    // must be taken before the move below adds pages.
    const uint64_t offset = pages.size() + issues.size();
    std::move(other.pages.begin(), other.pages.end(), std::back_inserter(pages));
    for (PageIssue& issue : other.issues) {
        issue.page += offset;
        issues.push_back(std::move(issue));
    }
}

uint64_t PageBatch::total_pixels() const {
    uint64_t total = 0;
    for (const PageImage& page : pages) {
        // Widened first, since a product of two 32-bit sides can wrap.
        total += uint64_t{page.width} * page.height;
    }
    return total;
}

bool PageBatch::was_stopped() const {
    // Looks through all issues, not just the last, because append can put more behind a stop.
    return std::any_of(issues.begin(), issues.end(), [](const PageIssue& issue) {
        return std::holds_alternative<PageIssue::Stopped>(issue.kind);
    });
}

// There is one lambda per kind and no catch-all, so a kind added to the variant fails to compile
// until it is worded here. The return type is spelled out because std::visit needs the same one
// from each lambda, and some return plain literals.
std::string PageError::text() const {
    return std::visit(
        Overloaded{
            [](const NotPageBytes&) -> std::string {
                return "these bytes are neither a photo nor a PDF page";
            },
            [](const UnreadablePicture& e) -> std::string {
                return e.unsupported ? "these bytes are not a picture this version can read"
                                     : "the picture is damaged and stops part-way through";
            },
            [](const UnreadablePdf&) -> std::string {
                return "this file is not a PDF this version can read";
            },
            [](const DamagedPdfPage& e) -> std::string {
                // `over` also sets the unit of `limit`: seconds for Time, bytes for Memory.
                // `photo` changes only the wording.
                switch (e.over) {
                case DamagedPdfPage::Budget::Time:
                    if (e.photo) {
                        return "this photo takes longer than " + std::to_string(e.limit) +
                               " seconds to decode, the most this version gives one photo";
                    }
                    return "this page takes longer than " + std::to_string(e.limit) +
                           " seconds to draw, the most this version gives one page";
                case DamagedPdfPage::Budget::Memory:
                    if (e.photo) {
                        return "this photo needs more than " +
                               std::to_string(base_core::input_limits::megabytes(e.limit)) +
                               " MB of memory to decode, the most this version gives one photo";
                    }
                    return "this page needs more than " +
                           std::to_string(base_core::input_limits::megabytes(e.limit)) +
                           " MB of memory to draw, the most this version gives one page";
                case DamagedPdfPage::Budget::None:
                    // No budget was passed, so the page itself is at fault and the text after the
                    // switch applies.
                    break;
                }
                return "this page of the PDF is damaged, so it could not be drawn";
            },
            [](const LockedPdf&) -> std::string {
                return "this PDF is locked; open it once in a PDF reader, save an unlocked copy, "
                       "and try that";
            },
            [](const PageTooSmall& e) -> std::string {
                return "this page is too small to read at " + std::to_string(e.width) + "x" +
                       std::to_string(e.height) + "; " + std::to_string(e.needed) +
                       " pixels are needed";
            },
            [](const NoSuchPage& e) -> std::string {
                return e.empty_document ? "this PDF has no pages in it"
                                        : "this page has no page in it";
            },
            [](const PhotoTooLarge& e) -> std::string {
                return "this photo is too large to read: " + std::to_string(e.width) + "x" +
                       std::to_string(e.height) +
                       " pixels is more than this version reads at once (" +
                       std::to_string(PHOTO_MEGAPIXEL_LIMIT) + " megapixels)";
            },
            [](const Other& e) -> std::string { return e.text; },
            [](const NothingRead& e) -> std::string {
                std::string text;
                for (const PageIssue& issue : e.issues) {
                    if (!text.empty()) {
                        // Some issue texts end in a full stop and some do not, so the separator
                        // supplies it only where it is lacking. The empty check above keeps back()
                        // off an empty string.
                        text += text.back() == '.' ? " " : ". ";
                    }
                    text += PageIssue::text(issue.kind, issue.page + 1);
                }
                return text;
            },
        },
        value);
}

} // namespace page_core
