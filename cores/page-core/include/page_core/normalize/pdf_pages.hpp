#pragma once

#include "page_core/normalize/page_records.hpp"

#include "base_core/input_limits.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

namespace page_core {

// An open PDF document: a copy of the file's bytes and the renderer's document over them.
class PdfDocument {
public:
    struct State;

    explicit PdfDocument(std::unique_ptr<State> state);
    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    uint64_t page_count() const;
    const State& state() const { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// Opens a PDF from its bytes: `LockedPdf` when it needs a password, `UnreadablePdf` when it
// cannot be parsed even after its cross-reference table is rebuilt.
std::expected<PdfDocument, PageError> open_pdf(std::span<const uint8_t> bytes);

// What drawing one page may take (`base_core/input_limits.hpp` states the reasons):
// processor seconds and address space beyond what the program holds, and seconds by the
// clock for a drawing that waits. Reading a whole file, once its pages have taken
// `file_seconds` by the clock, each further page has at most `late_page_seconds` (processor
// seconds, and three times that by the clock).
struct PageRenderBudget {
    uint32_t cpu_seconds = base_core::input_limits::PDF_PAGE_SECONDS;
    uint64_t memory_bytes = base_core::input_limits::PDF_PAGE_MEMORY_BYTES;
    uint32_t wall_seconds = base_core::input_limits::PDF_PAGE_WALL_SECONDS;
    uint32_t file_seconds = base_core::input_limits::PDF_FILE_SECONDS;
    uint32_t late_page_seconds = base_core::input_limits::PDF_LATE_PAGE_SECONDS;

    bool operator==(const PageRenderBudget&) const = default;
};

// Draws page `index` on white so that its longer side is about `long_side` pixels (at most
// 4000, at most 40 pixels a PDF unit), as a grey page, within the default budget.
std::expected<PageImage, PageError> render_pdf_page(const PdfDocument& document, uint64_t index,
                                                    uint32_t long_side);

// The same within `budget`, ended early when `stop` (if given) is requested. The page is
// drawn in a child process, so that neither a page made to take hours nor one made to take
// gigabytes holds up a stop or the program: a page past the budget is `DamagedPdfPage` with the
// budget it passed, a stopped one `Other` with "reading was stopped".
std::expected<PageImage, PageError> render_pdf_page(const PdfDocument& document, uint64_t index,
                                                    uint32_t long_side,
                                                    const PageRenderBudget& budget,
                                                    const StopFlag* stop);

} // namespace page_core
