#pragma once

#include <iostream>
#include <string_view>

// What an instrumented build changes for a test. AddressSanitizer reserves terabytes of
// address space for its shadow memory and serves allocations from regions it mapped at
// start-up, so a limit on a process's address space (how a drawing child's memory budget is
// kept) cannot hold there. A test leaves out only such a case and prints a line starting with
// "skip: " naming it and the reason, which ./test.sh gathers after the run.
namespace base_core::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SANITIZER = true;
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif

// Whether a case that needs an address-space limit to hold is left out (and says so).
inline bool skips_address_space_limit(std::string_view what) {
    if (ADDRESS_SANITIZER) {
        std::cout << "skip: " << what
                  << ": an address-space limit cannot hold under AddressSanitizer\n";
    }
    return ADDRESS_SANITIZER;
}

} // namespace base_core::testing
