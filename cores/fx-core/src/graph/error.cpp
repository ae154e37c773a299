/*
 * Gives an effect graph error, held as a variant of causes, its readable text, and lets a stream
 * print that same text.
 */
#include "fx_core/graph/error.hpp"

#include "base_core/overloaded.hpp"

#include <ostream>

namespace fx_core::graph {

// The visitor has no catch-all, so a cause added to the variant stops this from compiling until it
// has a text. Layout and resource errors pass on the message of the error they wrap.
std::string EffectGraphError::message() const {
    return std::visit(
        base_core::Overloaded{
            [](const Layout& e) { return std::string(dsp_core::memory::message(e.error)); },
            [](const Resource& e) { return std::string(e.error.message()); },
            [](const Invalid& e) { return "invalid effect graph: " + e.text; },
            [](const Limit&) {
                return std::string("effect graph exceeds its document/node/connection/history "
                                   "limit");
            },
            [](const UnsupportedSchema&) { return std::string("unsupported effect graph schema"); },
            [](const SampleRate&) {
                return std::string("effect graph sample rate must be finite8..=384kHz");
            },
            [](const UnequalStereo&) {
                return std::string("effect block has unequal stereo lengths");
            },
        },
        cause);
}

std::ostream& operator<<(std::ostream& out, const EffectGraphError& error) {
    return out << error.message();
}

} // namespace fx_core::graph
