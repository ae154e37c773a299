#pragma once

#include "synth_core/modular/nodes/checkpoint/checkpoint_copy.hpp"
#include "synth_core/modular/nodes/storage/node_storage.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <type_traits>
#include <vector>

// Checkpoint copies between twin nodes: two storages built by the same program with the same
// storage shape. A copy moves values field by field into the destination's own lists and
// never allocates, frees or locks; programs, resources and handles stay each side's own. A
// shape or law mismatch between twins is a broken invariant and ends the program with its
// text.
namespace synth_core::modular::nodes {

namespace checkpoint {

// A twin's trivially copyable list into this one of the same length (`text` otherwise).
template <class T>
void copy_list(std::vector<T>& destination, const std::vector<T>& source,
               const char* text) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    base_core::check(destination.size() == source.size(), text);
    std::copy(source.begin(), source.end(), destination.begin());
}

// The controls: same precision ("checkpoint construction precision"; "checkpoint target
// precision" for the wide form), equal list lengths, binary64 values on both sides or neither
// ("checkpoint parameter domain"); smoothers, values, extra words and both mask words.
void copy_controls(SmootherStorage& destination, const SmootherStorage& source) noexcept;

// The running state: equal compiled kinds ("checkpoint node kind", or the law's own text for
// the native FM operator, the precise filters, the function generator forms and the wide
// value kinds), then the kind's own copy.
void copy_node_state(NodeState& destination, const NodeState& source) noexcept;

// Controls, modulation overlay (on both sides or neither: "checkpoint construction shape")
// and running state.
void copy_node_storage(NodeStorage& destination, const NodeStorage& source) noexcept;

} // namespace checkpoint

} // namespace synth_core::modular::nodes
