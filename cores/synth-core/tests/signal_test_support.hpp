#pragma once

#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Support for the signal-source tests: the kernel tiers this processor can run, and the
// independent checks run by /usr/bin/python3 over raw sample files.
namespace signal_test_support {

using synth_core::phase_reconstruction::KernelTier;

inline constexpr KernelTier ALL_TIERS[] = {KernelTier::Portable, KernelTier::Avx,
                                           KernelTier::Avx512};

// Whether x holds v, each end moved out by `slack`.
inline bool contains(dsp_core::enclosure::Enclosure x, long double v, long double slack = 0.0L) {
    return static_cast<long double>(x.lower) - slack <= v &&
           v <= static_cast<long double>(x.upper) + slack;
}

// The same bounds bit for bit (-0.0 differs from 0.0).
inline bool same_bits(const dsp_core::enclosure::Enclosure& a,
                      const dsp_core::enclosure::Enclosure& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool tier_supported(KernelTier tier);
std::string tier_name(KernelTier tier);
// The tiers this processor runs, portable first.
std::vector<KernelTier> supported_tiers();

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes values as raw little-endian binary64 / binary32 / u64.
void write_f64(const std::filesystem::path& file, std::span<const double> values);
void write_f32(const std::filesystem::path& file, std::span<const float> values);
void write_u64(const std::filesystem::path& file, std::span<const uint64_t> values);

// Whether /usr/bin/python3 imports every module named (for example "numpy scipy.signal").
bool python_has(const std::string& modules);

// Runs tests/scripts/<script> on the folder under /usr/bin/python3 and expects it to pass
// (exit status 0); its report is printed either way.
void expect_script_passes(const std::string& script, const TempFolder& folder);

} // namespace signal_test_support
