#pragma once

#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"
#include "synth_core/proven/phase_reconstruction/integration/taylor/shared/basis.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"

#include "dsp_core/proof/enclosure/enclosure.hpp"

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

// One mip (D = 4) of two frames with a few harmonics each: 2 Re of (0.5 - 0.25i) e^(i2 pi x)
// + 0.125i e^(i4 pi x) + (-0.0625 + 0.03125i) e^(i6 pi x), and of (0.25 + 0.25i) e^(i2 pi x)
// + (0.1 - 0.05i) e^(i4 pi x) + (0.02 + 0.01i) e^(i8 pi x).
const wavetable::reconstruction::WavetableTemplate& two_frame_template();

// The affine reader's per-frame data as the preparation would give it: moment trees over the
// cells (node moments in long double, widened a few ulps) and bound pairs P0 = sum |c_k|,
// P1 = sum k |c_k| rounded up. `spoil` makes every tree node [-1, 1].
void add_reader_data(wavetable::reconstruction::WavetableTemplate& wavetable, bool trees,
                     bool prepared, bool spoil = false);

// Two mips (D = 1000 and 500: bound at 48 kHz x 32, band 0 crossfades from 345.6 to 691.2 Hz
// into mip 1, which plays alone up to 1382.4 Hz) of three frames with a few harmonics each;
// `cells` per cycle (0: the builder's choice); `silent` empties frame 1 of both mips.
wavetable::reconstruction::WavetableTemplate two_mip_template(uint64_t cells = 0,
                                                              bool silent = false);

// The template bound at the sub-step rate `rate` without a lease; a refused binding stops
// the test program.
wavetable::reconstruction::WavetableGeometry
bind_geometry(wavetable::reconstruction::WavetableTemplate wavetable, double rate = 48000.0 * 32.0);

// A frame's validated controls built from a trajectory window, with the controls' unit-basis
// cell. Large: keep it on the heap.
struct ControlsFrame {
    phase_reconstruction::PhaseTrajectory trajectory;
    phase_reconstruction::ControlsRecord record;
    phase_reconstruction::ControlsTable table;
    phase_reconstruction::SharedUnitBasis unit;
    phase_reconstruction::ValidatedControls view;

    // Validates the trajectory and builds the controls; false when either step refuses.
    bool build();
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
