#pragma once

#include <string>
#include <string_view>

// Thread names. A thread keeps its full logical name in code; Linux keeps only 15 bytes of
// the name it shows the system (tools, debuggers), so the system name is the first 15 bytes.
namespace base_core {

inline constexpr std::size_t SYSTEM_THREAD_NAME_BYTES = 15;

// The name the system is given for a logical thread name: its first 15 bytes.
std::string system_thread_name(std::string_view logical) noexcept;

// Names the calling thread for the system; a failure changes nothing.
void set_thread_name(std::string_view logical) noexcept;

// The calling thread's system name as the system reports it (empty when it cannot).
std::string current_thread_name();

} // namespace base_core
