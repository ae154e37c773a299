#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dsp_core {

// The vector instruction sets the processor offers and the system supports (the system
// must save the wider registers for AVX and AVX-512 to count).
struct CpuFeatures {
    bool avx = false;
    bool avx2 = false;
    bool avx512f = false;

    bool operator==(const CpuFeatures&) const = default;
};

// The kernel tiers, lowest first: a limit names the highest tier the program may use.
enum class CpuTier : uint8_t { Portable, Avx, Avx2, Avx512 };

// The environment variable that limits the tiers the program uses: "portable", "avx", "avx2"
// or "avx512". It runs the program and its tests as if the processor had fewer features; it
// never adds a feature the processor lacks. Unset, the processor's own features are used.
inline constexpr const char* CPU_LIMIT_VARIABLE = "TAVRIN_CPU_LIMIT";

// The tier a limit's text names; nothing for any other text.
std::optional<CpuTier> parse_cpu_tier(std::string_view text) noexcept;

// `detected` without the features above `highest`.
CpuFeatures limit_cpu_features(const CpuFeatures& detected, CpuTier highest) noexcept;

// The features of this processor, within the limit of `TAVRIN_CPU_LIMIT` when it is set (a
// value it does not name is reported once on standard error and ignored). Detected on first
// use and cached for the process; safe from any thread. Call it once off the audio thread
// before rendering (building prepared tables does) so no render call meets the first-use guard.
const CpuFeatures& cpu_features() noexcept;

// Whether the processor supports AVX2: `cpu_features().avx2`.
bool avx2_available() noexcept;

} // namespace dsp_core
