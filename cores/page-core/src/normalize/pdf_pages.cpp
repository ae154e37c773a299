/*
 * Opens a PDF from memory with poppler and draws single pages of it as grey images. open_pdf sorts
 * out unreadable and locked files and stores the page count, which render_pdf_page checks before
 * it starts any work. The drawing itself runs through bounded_child under a time and memory
 * budget, and what comes back is either grey pixels, wrapped as a PageImage, or a failure that is
 * mapped to a PageError.
 */
#include "page_core/normalize/pdf_pages.hpp"

#include "page_core/normalize/geometry.hpp"

#include "bounded_child.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace page_core {

namespace {

constexpr uint32_t LARGEST_RENDER_LONG_SIDE = 4000;
// Bounds the enlargement of tiny pages: 10 units wanted at 4000 pixels would need a scale of 400,
// and gets 40, so 400 pixels.
constexpr double LARGEST_RENDER_SCALE = 40.0;
constexpr float FALLBACK_RENDER_SCALE = 2.0f;
// A PDF unit is 1/72 inch, so a scale of 1 draws one pixel per unit.
constexpr double PDF_UNITS_PER_INCH = 72.0;

void ignore_diagnostic(const std::string&, void*) {}

// The renderer reports damage it works around on the error stream; intake prints nothing.
void silence_renderer() {
    // The error function is global to poppler, so one call serves every document.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(ignore_diagnostic, nullptr); });
}

PageError damaged_page() {
    return PageError{PageError::DamagedPdfPage{}};
}

} // namespace

struct PdfDocument::State {
    std::unique_ptr<poppler::document> document;
    uint64_t pages = 0;
};

PdfDocument::PdfDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, below the full State, because a unique_ptr can
// delete only a complete type.
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

uint64_t PdfDocument::page_count() const {
    // A moved-from document has no state left, so it must not be asked.
    return state_->pages;
}

std::expected<PdfDocument, PageError> open_pdf(std::span<const uint8_t> bytes) {
    silence_renderer();
    // Any standard exception on the way, a failed allocation included, is reported as an
    // unreadable PDF.
    try {
        // The renderer takes the copy over and reads it while the document is open. It
        // rebuilds a damaged cross-reference table by scanning the file by itself.
        poppler::byte_array data(bytes.begin(), bytes.end());
        std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&data));
        if (document == nullptr) {
            return std::unexpected(PageError{PageError::UnreadablePdf{}});
        }
        // Asked before the page count, so that a locked file is reported as locked.
        if (document->is_locked()) {
            return std::unexpected(PageError{PageError::LockedPdf{}});
        }
        const int pages = document->pages();
        // A negative count would turn into a huge one in the cast below. Zero is let through, and
        // the callers in intake report it as a document without pages.
        if (pages < 0) {
            return std::unexpected(PageError{PageError::UnreadablePdf{}});
        }
        auto state = std::make_unique<PdfDocument::State>();
        state->document = std::move(document);
        state->pages = static_cast<uint64_t>(pages);
        return PdfDocument(std::move(state));
    } catch (const std::exception&) {
        return std::unexpected(PageError{PageError::UnreadablePdf{}});
    }
}

namespace pdf_render_detail {

// The largest side a drawn page may have: the renderer draws at most 4000 pixels on the long
// side, and the short side of any real page is shorter.
constexpr uint32_t LARGEST_DRAWN_SIDE = 16384;
// 16,000,000 pixels. It works together with the side limit: 16000x1000 fits both, while 5000x4000
// keeps to the side limit but has too many pixels.
constexpr uint64_t LARGEST_DRAWN_PIXELS =
    uint64_t{LARGEST_RENDER_LONG_SIDE} * LARGEST_RENDER_LONG_SIDE;

struct GreyPage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Draws the page on white and turns it grey; this runs inside the drawing child.
std::expected<GreyPage, PageError> draw_grey(const PdfDocument::State& state, uint64_t index,
                                             uint32_t long_side) {
    // The cast cannot overflow, since render_pdf_page refuses an index above INT_MAX.
    const std::unique_ptr<poppler::page> page(state.document->create_page(static_cast<int>(index)));
    if (page == nullptr) {
        return std::unexpected(damaged_page());
    }
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const double width = box.width();
    const double height = box.height();
    // std::max would return a NaN width, as comparisons with NaN are false, so the side that is a
    // number is picked by hand.
    const double larger = std::isnan(width)    ? height
                          : std::isnan(height) ? width
                                               : std::max(width, height);
    float scale = FALLBACK_RENDER_SCALE;
    // False for zero, negative and NaN sizes, which keep the fallback scale.
    if (larger > 0.0) {
        const uint32_t wanted = long_side == 0 ? 1 : std::min(long_side, LARGEST_RENDER_LONG_SIDE);
        // A 612x792 page wanted at 2000 pixels gets 2000 / 792, about 2.53, which makes a
        // resolution of about 182 dots per inch below.
        const double s = std::clamp(static_cast<double>(wanted) / larger,
                                    std::numeric_limits<double>::min(), LARGEST_RENDER_SCALE);
        scale = static_cast<float>(s);
    }
    poppler::page_renderer renderer;
    renderer.set_paper_color(0xFFFFFFFF);
    // The row loop below relies on four bytes per pixel, so the format is set here and checked
    // again on the image.
    renderer.set_image_format(poppler::image::format_argb32);
    const double resolution = static_cast<double>(scale) * PDF_UNITS_PER_INCH;
    const poppler::image image = renderer.render_page(page.get(), resolution, resolution);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0 ||
        image.format() != poppler::image::format_argb32) {
        return std::unexpected(damaged_page());
    }
    const auto w = static_cast<uint32_t>(image.width());
    const auto h = static_cast<uint32_t>(image.height());
    // Rows may be padded, so each one is found by the stride and not by w * 4.
    const auto stride = static_cast<size_t>(image.bytes_per_row());
    if (stride < size_t{w} * 4 || w > LARGEST_DRAWN_SIDE || h > LARGEST_DRAWN_SIDE ||
        uint64_t{w} * h > LARGEST_DRAWN_PIXELS) {
        return std::unexpected(damaged_page());
    }
    // The pixmap is BGRA in memory; each row is put in RGBA order before it turns grey.
    const auto* rows = reinterpret_cast<const uint8_t*>(image.const_data());
    // One row's buffer, overwritten for each row, avoids a second full-size colour copy.
    std::vector<uint8_t> rgba(size_t{w} * 4);
    GreyPage grey{std::vector<uint8_t>(size_t{w} * h), w, h};
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* bgra = rows + y * stride;
        for (size_t x = 0; x < w; ++x) {
            rgba[x * 4 + 0] = bgra[x * 4 + 2];
            rgba[x * 4 + 1] = bgra[x * 4 + 1];
            rgba[x * 4 + 2] = bgra[x * 4 + 0];
            rgba[x * 4 + 3] = bgra[x * 4 + 3];
        }
        // The grey rows are packed without padding, so row y starts at y * w.
        normalize::geometry::rgba_to_grey_into(rgba, 4, grey.pixels.data() + size_t{y} * w);
    }
    return grey;
}

PageError over_time(const PageRenderBudget& budget) {
    return PageError{
        PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Time, budget.cpu_seconds}};
}

// The limit stays in bytes; PageError::text converts it to megabytes.
PageError over_memory(const PageRenderBudget& budget) {
    return PageError{
        PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Memory, budget.memory_bytes}};
}

} // namespace pdf_render_detail

std::expected<PageImage, PageError> render_pdf_page(const PdfDocument& document, uint64_t index,
                                                    uint32_t long_side) {
    return render_pdf_page(document, index, long_side, PageRenderBudget{}, nullptr);
}

std::expected<PageImage, PageError> render_pdf_page(const PdfDocument& document, uint64_t index,
                                                    uint32_t long_side,
                                                    const PageRenderBudget& budget,
                                                    const StopFlag* stop) {
    using namespace pdf_render_detail;
    const PdfDocument::State& state = document.state();
    // The second test matters because poppler takes the index as an int.
    if (index >= state.pages || index > static_cast<uint64_t>(INT_MAX)) {
        return std::unexpected(PageError{PageError::NoSuchPage{}});
    }
    // Spares starting a child for a page no longer wanted.
    if (stop != nullptr && stop->is_requested()) {
        return std::unexpected(PageError{PageError::Other{"reading was stopped"}});
    }
    // The page is drawn in a child process of its own: the renderer has no way to be
    // interrupted, and a page made to take hours or gigabytes must neither stall a stop nor
    // take the program's memory.
    using bounded_child::Failure;
    using bounded_child::GreyPixels;
    // The size limits are the ones draw_grey applies to its own image, so a page it accepts also
    // fits what is allowed here.
    auto drawn = bounded_child::run(
        budget, stop, LARGEST_DRAWN_SIDE, LARGEST_DRAWN_PIXELS,
        [&]() -> std::expected<GreyPixels, Failure> {
            auto grey = draw_grey(state, index, long_side);
            if (!grey) {
                // Nothing is lost by dropping the error, since draw_grey reports only damaged
                // pages.
                return std::unexpected(Failure::Damaged);
            }
            return GreyPixels{std::move(grey->pixels), grey->width, grey->height};
        });
    if (!drawn) {
        switch (drawn.error()) {
        case Failure::Stopped:
            // This has no kind of its own, so intake tells a stop by asking the flag again, not by
            // the error.
            return std::unexpected(PageError{PageError::Other{"reading was stopped"}});
        case Failure::OverTime:
            return std::unexpected(over_time(budget));
        case Failure::OverMemory:
            return std::unexpected(over_memory(budget));
        case Failure::Damaged:
        // The drawing lambda never returns Unsupported; it is grouped with Damaged so that the
        // switch covers it.
        case Failure::Unsupported:
            break;
        }
        return std::unexpected(damaged_page());
    }
    // The origin keeps the zero-based index.
    return PageImage::make(PageOrigin{PageOrigin::PdfPage{index}}, std::move(drawn->pixels),
                           drawn->width, drawn->height);
}

} // namespace page_core
