#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Bytes written as hexadecimal words ("4D 54 68 64"), for byte-exact test expectations.
namespace base_core::testing {

// The bytes of space-separated two-digit hexadecimal words; stops the test program on a
// word that is not one.
std::vector<uint8_t> hex(std::string_view text);
// The bytes as upper-case two-digit words separated by single spaces.
std::string hex_text(const std::vector<uint8_t>& bytes);

} // namespace base_core::testing
