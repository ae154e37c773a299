#pragma once

#include "synth_core/synth/wavetable/reconstruction/template.hpp"

#include "dsp_core/enclosure/enclosure.hpp"

#include <cstdint>
#include <span>
#include <vector>

// Small prepared wavetables for the tests of the proven renderer, a long-double reference of
// their band-limited waveforms, and a guard that switches flush-to-zero on for a scope.
namespace synth_core::testing {

using dsp_core::enclosure::ComplexPoint;

// One cycle of n binary32 samples of a naive sawtooth (-1 to 1), square and triangle.
std::vector<float> saw_frame(std::size_t n);
std::vector<float> square_frame(std::size_t n);
std::vector<float> triangle_frame(std::size_t n);

// Levels with limits 64, 32 and 16, each holding a saw, a square and a triangle of 2048
// samples.
std::vector<wavetable::reconstruction::WavetableLevel> shape_levels();

// A waveform 2 Re(sum over k of a_k e^(i 2 pi k x)) held in long double.
class WaveformReference {
public:
    explicit WaveformReference(std::span<const ComplexPoint> harmonics);

    // The value and the slope per turn at phase x (turns; reduced exactly).
    long double value(double x) const;
    long double slope(double x) const;

private:
    long double sum(double x, bool derivative) const;

    std::vector<long double> re_;
    std::vector<long double> im_;
};

// The crossfaded output the way the bank plays it: frames blended linearly by position
// (clamped to [0, 1]), mips chosen by the magnitude of the frequency against the band edge
// 0.45 R and crossfaded into the next towards the top of their band.
class MixtureReference {
public:
    MixtureReference(const wavetable::reconstruction::WavetableTemplate& wavetable, double rate);

    long double value(double phase, double position, double frequency) const;
    long double frame_value(std::size_t mip, std::size_t frame, double phase) const;

private:
    std::vector<std::vector<WaveformReference>> frames_;
    std::vector<uint64_t> divisors_;
    double band_edge_;
};

// Sets the flush-to-zero bit of the SSE control word for its lifetime.
class FlushToZeroScope {
public:
    FlushToZeroScope();
    ~FlushToZeroScope();
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

private:
    unsigned saved_;
};

} // namespace synth_core::testing
