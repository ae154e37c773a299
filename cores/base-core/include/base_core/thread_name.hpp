#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Thread names. A thread keeps its full logical name in code; the system keeps at most 15
// bytes of it (Linux), which is what debuggers and process listings show.
namespace base_core {

inline constexpr std::size_t SYSTEM_THREAD_NAME_BYTES = 15;

// The name the system keeps for a logical name: at most its first 15 bytes, never cutting a
// UTF-8 character in two.
std::string_view system_thread_name(std::string_view logical) noexcept;

// Names the calling thread with the system form of `logical`; false when the system refused.
bool name_current_thread(std::string_view logical) noexcept;

// The calling thread's system name (empty when it cannot be read).
std::string current_thread_name();

} // namespace base_core
