/*
 * Prints an enclosure as text, each bound in the shortest decimal form that std::to_chars
 * guarantees will parse back to the same double.
 */
#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <charconv>
#include <ostream>

namespace dsp_core::enclosure {

namespace {

void write_bound(std::ostream& out, double x) {
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so the
    // conversion fits.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, x);
    out.write(text, written.ptr - text);
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Enclosure& x) {
    out << "Enclosure { lower: ";
    write_bound(out, x.lower);
    out << ", upper: ";
    write_bound(out, x.upper);
    return out << " }";
}

} // namespace dsp_core::enclosure
