/*
 * Gives offline rendering its own bank: a streamed bank is rebuilt in its offline form, others are
 * copied.
 */
#include "synth_core/voices/instruments/piano/piano_bank.hpp"

namespace synth_core::instruments::piano {

PianoBank PianoBank::for_offline_render() const {
    const StreamedPianoBank* bank = streamed();
    if (bank == nullptr) {
        return *this;
    }
    return PianoBank{std::make_shared<const StreamedPianoBank>(bank->for_offline_render())};
}

} // namespace synth_core::instruments::piano
