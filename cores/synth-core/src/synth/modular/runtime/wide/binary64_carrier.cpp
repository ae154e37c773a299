/*
 * Creating a wide carrier ends at once in fail_check; the program, storage plan and float argument
 * are not looked at.
 */
#include "synth_core/synth/modular/runtime/wide/binary64_carrier.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::runtime {

std::unique_ptr<WideCarrier> WideCarrier::create(const storage::ModularProgram&,
                                                 const storage::VoiceStoragePlan&, float) {
    base_core::fail_check("the wide carrier is not built yet");
}

} // namespace synth_core::modular::runtime
