/*
 * Defines the chain's special members where the graph runtime is a complete type, as destroying
 * what it owns requires.
 */
#include "synth_core/engine/effects/chain.hpp"

#include "fx_core/graph/runtime.hpp"

namespace synth_core::engine::effects {

EffectsChain::EffectsChain() = default;
EffectsChain::EffectsChain(EffectsChain&&) noexcept = default;
EffectsChain& EffectsChain::operator=(EffectsChain&&) noexcept = default;
EffectsChain::~EffectsChain() = default;

} // namespace synth_core::engine::effects
