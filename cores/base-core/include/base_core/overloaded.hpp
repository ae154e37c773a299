#pragma once

namespace base_core {

// Builds one visitor out of several lambdas, one per alternative of a variant.
template <typename... Fs> struct Overloaded : Fs... { using Fs::operator()...; };
template <typename... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

} // namespace base_core
