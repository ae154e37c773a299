/*
 * Measures one UTF-8 character from its lead byte, checking each continuation byte; a cut-off or
 * malformed character counts as 1, so a caller stepping through damaged text still advances.
 */
#include "unicode_text.hpp"

namespace tavrin_engine::domain {

size_t character_length(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
    }
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

} // namespace tavrin_engine::domain
