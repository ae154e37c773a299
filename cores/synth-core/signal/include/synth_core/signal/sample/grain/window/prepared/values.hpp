#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

// Grain window envelopes: the shapes, a grain's window descriptor with its value at each
// frame, and the prepared table of one window shared by a granular node's voices.
namespace synth_core::sample {

// "Hann / triangle / Gaussian / Tukey"; bytes above 3 read as Tukey.
enum class GrainWindowShape : uint8_t { Hann = 0, Triangle = 1, Gaussian = 2, Tukey = 3 };

// The width and skew as the two binary32 values they were given, compared bit for bit.
struct GrainWindowKey {
    uint32_t width = std::bit_cast<uint32_t>(0.5f);
    uint32_t skew = std::bit_cast<uint32_t>(0.5f);

    static GrainWindowKey of(float width, float skew) noexcept {
        return {std::bit_cast<uint32_t>(width), std::bit_cast<uint32_t>(skew)};
    }
    bool operator==(const GrainWindowKey&) const = default;
};

// The Gaussian's value at the window's ends for a width: exp(-0.5 / width^2).
inline double gaussian_edge(double width) noexcept {
    return std::exp(-0.5 / (width * width));
}

// A grain's window: its length in frames (at least 2), the width (Gaussian width or Tukey
// taper) and skew (where the peak sits, as a fraction of the grain), the Gaussian edge value,
// the key and shape, and where its values come from: the memo stamp (0 when not memoised),
// how the value cache is indexed, and whether the cloud's prepared table holds them.
struct GrainWindowSpec {
    uint64_t length = 2;
    double width = 0.5;
    double skew = 0.5;
    double edge = 0.1353352832366127; // exp(-2)
    GrainWindowKey key;
    uint8_t shape = 0;
    uint32_t stamp = 0;
    bool wrap_index = false;
    bool prepared = false;

    // The window at frame k: 0 at k = 0 and from k = length - 1 on; the peak, 1, at the
    // fraction `skew` of the grain.
    double value_at(uint64_t k) const noexcept;

    bool operator==(const GrainWindowSpec&) const = default;
};

// A prepared window table (built by the resource plan, shared read-only): values[k] is
// `GrainWindowSpec::value_at(k)` of the window it was built for, whose length, width and
// skew (and their key) and shape it keeps.
struct GrainWindow {
    std::vector<double> values;
    uint64_t length = 0;
    double width = 0.5;
    double skew = 0.5;
    GrainWindowKey key;
    uint8_t shape = 0;
};
static_assert(sizeof(GrainWindow) == 64, "a grain window's layout is 64 bytes");

} // namespace synth_core::sample
