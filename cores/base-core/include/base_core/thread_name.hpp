#pragma once

#include <string>
#include <string_view>

namespace base_core {

// Linux keeps at most 15 bytes of a thread's name.
inline constexpr std::size_t SYSTEM_THREAD_NAME_BYTES = 15;

// Names the calling thread. `logical` is the name the code knows the thread by; the system
// gets its first 15 bytes (cut back to a whole UTF-8 character). A name the system refuses
// is ignored: naming never fails a thread.
void set_current_thread_name(std::string_view logical);

// The system name a logical name becomes.
std::string_view system_thread_name(std::string_view logical) noexcept;

// The calling thread's system name (empty when it cannot be read).
std::string current_thread_name();

} // namespace base_core
