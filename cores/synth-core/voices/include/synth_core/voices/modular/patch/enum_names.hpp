#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The document strings of one-byte enumerations, looked up by value.
namespace synth_core::modular::patch {

// The name of `value` in `names` (in value order); empty for a value outside the table.
template <typename E, std::size_t N>
std::string_view enum_name(const std::array<std::string_view, N>& names, E value) noexcept {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : std::string_view();
}

} // namespace synth_core::modular::patch
