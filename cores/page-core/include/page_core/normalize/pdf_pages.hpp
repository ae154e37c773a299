#pragma once

#include "page_core/normalize/page_records.hpp"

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

// Draws page `index` on white so that its longer side is about `long_side` pixels (at most
// 4000, at most 40 pixels a PDF unit), as a grey page.
std::expected<PageImage, PageError> render_pdf_page(const PdfDocument& document, uint64_t index,
                                                    uint32_t long_side);

} // namespace page_core
