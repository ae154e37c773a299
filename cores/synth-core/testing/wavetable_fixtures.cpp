/*
 * Provides wavetable test data together with slow, high-precision references to compare against.
 * Frame generators and harmonic lists produce the input, and the reference classes evaluate the
 * same harmonics directly in long double. Other helpers attach precomputed bounds to a template,
 * bind it to a sample rate, change the floating-point mode for a scope, or assemble a validated
 * control record.
 */
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/cardinal.hpp"
#include "synth_core/testing/moment_reference.hpp"

#include "base_core/check.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::testing {

namespace {

constexpr long double TAU = 6.283185307179586476925286766559005768L;

// e^(i 2 pi x) with the whole turns removed exactly.
void unit_phasor(double x, long double& c, long double& s) {
    // `floor` rounds down, so negative phases also land in [0, 1): -0.25 becomes 0.75, and 2.25
    // becomes 0.25.
    const long double turns = static_cast<long double>(x) - std::floor(static_cast<long double>(x));
    c = std::cos(TAU * turns);
    s = std::sin(TAU * turns);
}

} // namespace

// Rises from -1 and stops one step short of 1, because the next sample is the start of the
// following period. With n = 4 the samples are -1, -0.5, 0 and 0.5.
std::vector<float> saw_frame(std::size_t n) {
    std::vector<float> frame(n);
    for (std::size_t i = 0; i < n; ++i) {
        frame[i] = static_cast<float>(2.0 * static_cast<double>(i) / static_cast<double>(n) - 1.0);
    }
    return frame;
}

std::vector<float> square_frame(std::size_t n) {
    std::vector<float> frame(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The integer division gives an odd length one more low sample than high: n = 5 yields two
        // of 1 and three of -1.
        frame[i] = i < n / 2 ? 1.0f : -1.0f;
    }
    return frame;
}

std::vector<float> triangle_frame(std::size_t n) {
    std::vector<float> frame(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(n);
        // Starts at -1, peaks at 1 in the middle and falls back: x = 0.25 and x = 0.75 both give
        // 0.
        frame[i] = static_cast<float>(x < 0.5 ? 4.0 * x - 1.0 : 3.0 - 4.0 * x);
    }
    return frame;
}

// All three levels carry the same full-length frames; only the harmonic limit differs, and nothing
// is filtered here.
std::vector<wavetable::reconstruction::WavetableLevel> shape_levels() {
    std::vector<wavetable::reconstruction::WavetableLevel> levels;
    for (const uint64_t limit : {64u, 32u, 16u}) {
        levels.push_back({limit, {saw_frame(2048), square_frame(2048), triangle_frame(2048)}});
    }
    return levels;
}

WaveformReference::WaveformReference(std::span<const ComplexPoint> harmonics) {
    // Index 0 holds harmonic 1, so there is no constant term. An empty list gives a waveform that
    // is zero everywhere.
    for (const ComplexPoint& a : harmonics) {
        re_.push_back(a.re);
        im_.push_back(a.im);
    }
}

long double WaveformReference::value(double x) const {
    return sum(x, false);
}

long double WaveformReference::slope(double x) const {
    return sum(x, true);
}

// 2 Re(sum a_k z^k), or its derivative 2 Re(sum i 2 pi k a_k z^k), z = e^(i 2 pi x), by
// Horner's rule: sum b_k z^k = z (b_1 + z (b_2 + ...)).
long double WaveformReference::sum(double x, bool derivative) const {
    long double c = 0.0L;
    long double s = 0.0L;
    unit_phasor(x, c, s);
    long double acc_re = 0.0L;
    long double acc_im = 0.0L;
    for (std::size_t k = re_.size(); k-- > 0;) {
        // Index k stands for harmonic k + 1. Multiplying by i turns (re, im) into (-im, re), which
        // is why the derivative swaps the two parts.
        const long double w = derivative ? TAU * static_cast<long double>(k + 1) : 1.0L;
        const long double b_re = derivative ? -w * im_[k] : re_[k];
        const long double b_im = derivative ? w * re_[k] : im_[k];
        // Both new parts are computed before either is stored, because each needs the old real and
        // imaginary values.
        const long double r = acc_re * c - acc_im * s + b_re;
        const long double i = acc_re * s + acc_im * c + b_im;
        acc_re = r;
        acc_im = i;
    }
    // The loop leaves the sum one factor of z short. This last product supplies it, and only its
    // real part is needed.
    return 2.0L * (acc_re * c - acc_im * s);
}

// Frames and divisors are kept in parallel lists, so one mip index is valid for both.
MixtureReference::MixtureReference(const wavetable::reconstruction::WavetableTemplate& wavetable,
                                   double rate)
    : band_edge_(0.45 * rate) {
    for (const auto& mip : wavetable.mips) {
        std::vector<WaveformReference> frames;
        for (const auto& frame : mip.frames) {
            frames.emplace_back(frame.harmonics());
        }
        frames_.push_back(std::move(frames));
        divisors_.push_back(mip.divisor);
    }
}

long double MixtureReference::frame_value(std::size_t mip, std::size_t frame, double phase) const {
    return frames_[mip][frame].value(phase);
}

// Blends linearly between neighbouring frames by position, then between neighbouring mips by
// frequency. The sign of the frequency doesn't matter.
long double MixtureReference::value(double phase, double position, double frequency) const {
    const auto frame_blend = [&](std::size_t m) {
        const std::size_t count = frames_[m].size();
        if (count == 1) {
            return frame_value(m, 0, phase);
        }
        const long double x = std::clamp(static_cast<long double>(position), 0.0L, 1.0L);
        const long double s = x * static_cast<long double>(count - 1);
        // Capping the index keeps i + 1 in range at the far end. With three frames, position 0.75
        // gives s = 1.5, i = 1 and w = 0.5, while position 1 gives i = 1 and w = 1, which is the
        // last frame alone.
        const auto i = std::min(static_cast<std::size_t>(s), count - 2);
        const long double w = s - static_cast<long double>(i);
        return (1.0L - w) * frame_value(m, i, phase) + w * frame_value(m, i + 1, phase);
    };
    const long double f = std::fabs(static_cast<long double>(frequency));
    const long double k = band_edge_;
    const std::size_t count = divisors_.size();
    std::size_t m = 0;
    // Picks the first mip whose limit, band edge over divisor, is not below the frequency, or the
    // last mip if none qualifies. At a rate of 48000 the band edge is 21600, so divisors 64, 32
    // and 16 give limits of 337.5, 675 and 1350.
    while (m + 1 < count && f > k / static_cast<long double>(divisors_[m])) {
        ++m;
    }
    // The last mip has no successor to fade into, so it is used alone.
    if (m + 1 == count) {
        return frame_blend(m);
    }
    const long double top = k / static_cast<long double>(divisors_[m]);
    // The fade starts at the previous mip's limit, or at half its own limit for the first mip.
    // With the limits above, 506.25 lies halfway between 337.5 and 675, so mips 1 and 2 are mixed
    // equally. At the limit itself the weight reaches 1, which joins smoothly with the next mip
    // starting at weight 0.
    const long double bottom = m == 0 ? top * 0.5L : k / static_cast<long double>(divisors_[m - 1]);
    // An empty band would divide by zero, so it gets weight 0.
    const long double w =
        top > bottom ? std::clamp((f - bottom) / (top - bottom), 0.0L, 1.0L) : 0.0L;
    return (1.0L - w) * frame_blend(m) + w * frame_blend(m + 1);
}

namespace {

// Coefficient i belongs to x to the power i, evaluated from the highest power down.
long double cell_value(const std::array<double, 8>& cell, long double x) {
    long double p = 0.0L;
    for (int i = 7; i >= 0; --i) {
        p = p * x + cell[i];
    }
    return p;
}

// Moves each end outward by four representable doubles beyond the initial enclosure, leaving a
// margin for rounding in the sums.
Enclosure widened(long double value) {
    Enclosure x = enclose(value);
    for (int i = 0; i < 4; ++i) {
        x = {std::nextafter(x.lower, -INFINITY), std::nextafter(x.upper, INFINITY)};
    }
    return x;
}

} // namespace

// Replaces all frame preparations with new ones computed from the cells in the read view. `spoil`
// only affects trees; the cell bounds stay genuine.
void add_reader_data(wavetable::reconstruction::WavetableTemplate& wavetable, bool trees,
                     bool prepared, bool spoil) {
    static const auto rule = gauss_legendre(8);
    wavetable.frame_preparations.assign(wavetable.mips.size(), {});
    for (std::size_t m = 0; m < wavetable.mips.size(); ++m) {
        for (std::size_t f = 0; f < wavetable.mips[m].frames.size(); ++f) {
            const auto& cells = wavetable.read_view.grid[m][f];
            const uint64_t c = cells.size();
            synth_core::wavetable::reconstruction::FramePreparation preparation;
            if (trees) {
                dsp_core::periodic::MomentTree tree;
                tree.frame_count = c;
                // The tree needs a cell count that is a power of two, at least 8. Its leaves cover
                // 8 cells each, so 32 cells give 4 + 2 + 1 = 7 nodes, which is 32 / 4 - 1.
                tree.nodes.resize(c / 4 - 1);
                for (uint64_t span = 8; span <= c; span *= 2) {
                    const uint64_t g = std::countr_zero(span);
                    for (uint64_t start = 0; start < c; start += span) {
                        std::array<long double, 8> sums{};
                        for (uint64_t j = 0; j < span; ++j) {
                            for (std::size_t i = 0; i < 8; ++i) {
                                const long double x = rule.nodes[i];
                                // Maps a point inside cell j to its place in the whole span. The
                                // weight is divided by `span` below for the same change of
                                // variable. Eight Gauss points integrate up to degree 15 exactly,
                                // enough for a degree 7 basis times a degree 7 cell, so only
                                // rounding error remains.
                                const long double v = (j + x) / span;
                                const long double value = cell_value(cells[start + j], x);
                                for (int r = 0; r < 8; ++r) {
                                    sums[r] += rule.weights[i] / span * bernstein7(r, v) * value;
                                }
                            }
                        }
                        // Nodes are stored root first, level by level. For 32 cells, span 32 goes
                        // to index 0, span 16 to 1 and 2, and span 8 to 3 through 6.
                        auto& node = tree.nodes[(c >> g) + (start >> g) - 1];
                        for (int r = 0; r < 8; ++r) {
                            // Spoiling stores the fixed interval [-1, 1] in place of the computed
                            // moment.
                            node[r] = spoil ? Enclosure{-1.0, 1.0} : widened(sums[r]);
                        }
                    }
                }
                preparation.moment_tree = std::move(tree);
            }
            if (prepared) {
                wavetable::reconstruction::PreparedCellMoments bounds;
                for (const auto& cell : cells) {
                    long double p0 = 0.0L;
                    long double p1 = 0.0L;
                    for (int k = 0; k < 8; ++k) {
                        // For x in [0, 1], the sum of absolute coefficients bounds the cell's
                        // value, and the sum weighted by k bounds its slope. The cell 1 - 2x gives
                        // 3 and 2. The upper ends are stored so that rounding can't make a bound
                        // too small.
                        p0 += std::fabs(static_cast<long double>(cell[k]));
                        p1 += k * std::fabs(static_cast<long double>(cell[k]));
                    }
                    bounds.cells.push_back({widened(p0).upper, widened(p1).upper});
                }
                preparation.cell_moments = std::move(bounds);
            }
            // Pushed even when both options are off, so that indexing by mip and frame still lines
            // up.
            wavetable.frame_preparations[m].push_back(std::move(preparation));
        }
    }
}

// Sets the flush-to-zero bit of the SSE control register, so subnormal results become zero. The
// register belongs to the thread, so the scope must end on the thread where it began.
FlushToZeroScope::FlushToZeroScope() : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | 0x8000u);
}

FlushToZeroScope::~FlushToZeroScope() {
    // Restores the whole register, so rounding mode and exception flags also return to their
    // earlier state.
    _mm_setcsr(saved_);
}

const wavetable::reconstruction::WavetableTemplate& two_frame_template() {
    using wavetable::reconstruction::MipHarmonics;
    using wavetable::reconstruction::WavetableTemplate;
    // Built once on first use; the returned reference stays valid until static objects are
    // destroyed.
    static const WavetableTemplate wavetable = [] {
        const std::vector<MipHarmonics> mips{
            {4,
             {{{0.5, -0.25}, {0.0, 0.125}, {-0.0625, 0.03125}},
              {{0.25, 0.25}, {0.1, -0.05}, {0.0, 0.0}, {0.02, 0.01}}},
             0}};
        return *WavetableTemplate::from_harmonics(mips);
    }();
    return wavetable;
}

// The second mip repeats the leading harmonics of the same three frames, cut to 2, 2 and 1.
// `silent` removes every harmonic of the middle frame in both mips, leaving a silent frame between
// two sounding ones.
wavetable::reconstruction::WavetableTemplate two_mip_template(uint64_t cells, bool silent) {
    using wavetable::reconstruction::MipHarmonics;
    std::vector<MipHarmonics> mips{
        {1000,
         {{{0.5, -0.25}, {0.0, 0.125}, {-0.0625, 0.03125}},
          {{0.25, 0.25}, {0.1, -0.05}, {0.0, 0.0}, {0.02, 0.01}},
          {{-0.3, 0.1}, {0.05, 0.05}}},
         cells},
        {500, {{{0.5, -0.25}, {0.0, 0.125}}, {{0.25, 0.25}, {0.1, -0.05}}, {{-0.3, 0.1}}}, cells},
    };
    if (silent) {
        mips[0].frames[1].clear();
        mips[1].frames[1].clear();
    }
    auto wavetable = wavetable::reconstruction::WavetableTemplate::from_harmonics(mips);
    base_core::check(wavetable.has_value(), "fixture template refused");
    return std::move(*wavetable);
}

wavetable::reconstruction::WavetableGeometry
bind_geometry(wavetable::reconstruction::WavetableTemplate wavetable, double rate) {
    using namespace wavetable::reconstruction;
    auto shared =
        dsp_core::memory::Shared<WavetableTemplate>::create(std::nullopt, std::move(wavetable));
    // The count is read before `shared` is moved into the request, since the moved-from handle
    // could no longer supply it.
    const uint64_t mips = shared->mips.size();
    auto geometry = WavetableGeometry::bind_rate(
        MipGeometryRequest{true, std::move(shared), rate, mips, mips * sizeof(MipBand)},
        std::nullopt);
    base_core::check(geometry.has_value(), "fixture geometry refused");
    return std::move(*geometry);
}

// Returns false as soon as a step refuses, before `record` or `view` is touched.
bool ControlsFrame::build() {
    using namespace phase_reconstruction;
    const auto bounds = CardinalBounds::build(trajectory);
    if (!bounds) {
        return false;
    }
    const auto built = ValidatedControls::build(*bounds);
    if (!built) {
        return false;
    }
    record = *built;
    view = ValidatedControls::over(record, table);
    // The view now points at this object's own `unit`, so the frame must stay in place while the
    // view is in use.
    view.unit_basis = &unit;
    return true;
}

} // namespace synth_core::testing
