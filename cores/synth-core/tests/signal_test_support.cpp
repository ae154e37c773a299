/*
 * Lets signal tests pick the kernel tiers the processor can run and hand sample files to Python
 * scripts that judge them. A test can make a TempFolder, write arrays into it, then pass it to
 * expect_script_passes, which turns the script's exit status into a gtest expectation. The files
 * hold bare values with no header or count, so a script must know the element type and take the
 * length from the file size.
 */
#include "signal_test_support.hpp"

#include "dsp_core/cpu_features.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace signal_test_support {

bool tier_supported(KernelTier tier) {
    const dsp_core::CpuFeatures& features = dsp_core::cpu_features();
    // A value outside the three listed tiers falls out of the switch and counts as unsupported.
    switch (tier) {
    case KernelTier::Portable:
        return true;
    case KernelTier::Avx:
        return features.avx;
    case KernelTier::Avx512:
        return features.avx512f;
    }
    return false;
}

std::string tier_name(KernelTier tier) {
    switch (tier) {
    case KernelTier::Portable:
        return "portable";
    case KernelTier::Avx:
        return "avx";
    case KernelTier::Avx512:
        return "avx512";
    }
    return "unknown";
}

std::vector<KernelTier> supported_tiers() {
    std::vector<KernelTier> tiers;
    for (const KernelTier tier : ALL_TIERS) {
        if (tier_supported(tier)) {
            tiers.push_back(tier);
        }
    }
    return tiers;
}

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrin-signal-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // pattern holds the folder's real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error_code, remove_all reports filesystem errors instead of throwing them; an
    // exception leaving a destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {
template <class T> void write_raw(const std::filesystem::path& file, std::span<const T> values) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size_bytes()));
    // A stream that failed to open also fails its write, so this one check covers both cases.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}
} // namespace

void write_f64(const std::filesystem::path& file, std::span<const double> values) {
    write_raw(file, values);
}
void write_f32(const std::filesystem::path& file, std::span<const float> values) {
    write_raw(file, values);
}
void write_u64(const std::filesystem::path& file, std::span<const uint64_t> values) {
    write_raw(file, values);
}

bool python_has(const std::string& modules) {
    std::string imports;
    // Splits on spaces: "numpy scipy.signal" becomes "import numpy; import scipy.signal; ". The
    // end > begin test drops the empty names that repeated spaces would give.
    for (std::size_t begin = 0; begin < modules.size();) {
        std::size_t end = modules.find(' ', begin);
        if (end == std::string::npos) {
            end = modules.size();
        }
        if (end > begin) {
            imports += "import " + modules.substr(begin, end - begin) + "; ";
        }
        begin = end + 1;
    }
    const std::string command = "/usr/bin/python3 -c '" + imports + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void expect_script_passes(const std::string& script, const TempFolder& folder) {
    // The report goes into a folder of its own, so the script finds nothing in the examined folder
    // that the test did not put there. Standard error joins the same file, which brings Python
    // tracebacks into the failure message.
    const TempFolder scratch;
    const std::filesystem::path output = scratch / "output.txt";
    const std::string command = "/usr/bin/python3 '" TAVRIN_TEST_SCRIPTS_DIR "/" + script + "' '" +
                                folder.path().string() + "' >'" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    const std::string report((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(status, 0) << report;
    std::cout << report;
}

} // namespace signal_test_support
