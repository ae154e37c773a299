#pragma once

#include <cstdint>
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool INSTRUMENTED = true;
#else
inline constexpr bool INSTRUMENTED = false;
#endif

// How many times the processor time an instrumented build may take for work a plain build
// does within a limit: its code runs several times slower, and its page faults (copies of a
// forked child's shadow memory) count as the child's own time.
inline constexpr uint32_t INSTRUMENTED_SLOWDOWN = INSTRUMENTED ? 10 : 1;

// Whether a case that needs an address-space limit to hold is left out (and says so).
inline bool skips_address_space_limit(std::string_view what) {
    if (ADDRESS_SANITIZER) {
        std::cout << "skip: " << what
                  << ": an address-space limit cannot hold under AddressSanitizer\n";
    }
    return ADDRESS_SANITIZER;
}

} // namespace base_core::testing
