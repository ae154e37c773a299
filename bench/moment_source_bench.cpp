// The Taylor models of the moment source's panels: preparing a panel's powers and moment basis
// (the controls' shared unit table, and a table of the panel's own), re-centring an anchored
// degree-24 series, and projecting a series onto the basis; the components and the reader
// completion; a whole frame's 32 intervals by the adaptive panel, and a held note's frame by
// the affine reader and by the harmonic series; whole output frames of a source through the
// node's checks, held and swept, as a real-time multiple with the slowest frame. The vector
// flag clear and set.
#include "synth_core/proven/phase_reconstruction/integration/affine/carrier.hpp"
#include "synth_core/proven/phase_reconstruction/integration/controls/validated/controls.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mass/weights.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/anchors/derivatives.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/panel.hpp"
#include "synth_core/proven/phase_reconstruction/integration/mixture/reader_polynomial/completion.hpp"
#include "synth_core/proven/phase_reconstruction/integration/solve/amplitude.hpp"
#include "synth_core/proven/phase_reconstruction/integration/taylor/accumulation/convolution.hpp"
#include "synth_core/proven/phase_reconstruction/integration/taylor/workspace.hpp"
#include "synth_core/proven/phase_reconstruction/source/reconstructed_source.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/polynomial/cardinal.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/testing/moment_source_driver.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "dsp_core/cpu_features.hpp"
#include "dsp_core/proof/cauchy/bounds.hpp"
#include "dsp_core/proof/periodic/taylor/batch.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace synth_core::phase_reconstruction;
using synth_core::wavetable::reconstruction::AffineWeight;
using synth_core::wavetable::reconstruction::FrameSpectrum;
using synth_core::wavetable::reconstruction::MipBand;
using synth_core::wavetable::reconstruction::MipGeometryRequest;
using synth_core::wavetable::reconstruction::MipHarmonics;
using synth_core::wavetable::reconstruction::MixtureTerm;
using synth_core::wavetable::reconstruction::ResolvedMixture;
using synth_core::wavetable::reconstruction::WavetableGeometry;
using synth_core::wavetable::reconstruction::WavetableTemplate;

namespace {

// Vector code runs only when argument 0 is set and the processor has AVX2. Without AVX2, a run
// with vector 1 falls back to the portable path instead of being skipped, and its label says
// "portable" because labels are built from this result and not from the argument.
bool flag(const benchmark::State& state) {
    return state.range(0) != 0 && dsp_core::avx2_available();
}

// Only the phase channel is filled, from coefficient 1 up; the rest stays as construction and
// set_panel leave it. The context is handed the raw unit pointer, so the caller's SharedUnitBasis
// has to outlive the returned context. Null offers no shared table.
AmplitudeContext panel(double lo, double hi, SharedUnitBasis* unit, bool vector) {
    AmplitudeContext context;
    context.set_panel(lo, hi);
    // A phase deviation with every coefficient in use, falling off like a smooth glide's.
    for (std::size_t j = 1; j < CHANNEL_COEFFICIENTS; ++j) {
        // Each coefficient is a quarter of the one before: j = 1 gives 0.0025 and j = 2 gives
        // 0.000625. The upper end lies a few rounding steps above v, and multiplying by 1 + 1e-15
        // keeps the ends in order only because v is positive.
        const double v = 0.01 * std::pow(0.25, static_cast<double>(j));
        context.polynomials[PHASE_CHANNEL][j] = {v, v * (1.0 + 1e-15)};
    }
    context.unit_basis = unit;
    context.vector = vector;
    return context;
}

void prepare(benchmark::State& state) {
    const bool vector = flag(state);
    const bool shared = state.range(1) != 0;
    SharedUnitBasis unit;
    // The panel bounds choose the case: [0, 1] is the whole interval, which the shared unit table
    // describes, while [0.25, 0.5] needs a table of its own. Both get the same unit pointer, so
    // the bounds are the only difference between the two runs.
    const AmplitudeContext context =
        shared ? panel(0.0, 1.0, &unit, vector) : panel(0.25, 0.5, &unit, vector);
    // Workspace and unit basis are made once, outside the loop, so each pass after the first works
    // on storage that an earlier pass has already used.
    TaylorWorkspace workspace;
    for (auto _ : state) {
        auto view = TaylorWorkspace::prepare(context, workspace);
        benchmark::DoNotOptimize(view);
    }
    state.SetLabel(vector ? "avx2" : "portable");
}

// Registered without arguments, so state.range(0) and therefore flag() must not be used here. The
// loop times only the re-centring; building the table and evaluating the series at the anchor
// happen once beforehand.
void shift(benchmark::State& state) {
    std::vector<MipHarmonics> mips{{4, {{}}, 0}};
    for (std::size_t k = 1; k <= 16; ++k) {
        mips[0].frames[0].push_back({0.5 / static_cast<double>(k), 0.25 / static_cast<double>(k)});
    }
    const WavetableTemplate wavetable = *WavetableTemplate::from_harmonics(mips);
    const FrameSpectrum& row = wavetable.mips[0].frames[0];
    // One lane, evaluated at the single point 0.3 by giving it as both ends. The lane holds a
    // reference to row.series, so the template that owns the row must stay alive during the call.
    const auto series = dsp_core::periodic::taylor::evaluate_batch<1>(
        dsp_core::periodic::taylor::TaylorLanes<1>{std::cref(row.series)}, 0.3, 0.3);
    DerivativeAnchors anchors;
    // The anchor is stored under the same point at which the series was evaluated; a different
    // centre would pair the coefficients with the wrong phase. The loop then moves it about 0.01
    // away, onto an enclosure 0.0001 wide.
    anchors.store(row, 0.3, 0.3, series[0].coefficients);
    for (auto _ : state) {
        auto shifted = anchors.shift(row, {0.31, 0.3101});
        benchmark::DoNotOptimize(shifted);
    }
}

void project(benchmark::State& state) {
    const bool vector = flag(state);
    TaylorWorkspace workspace;
    const AmplitudeContext context = panel(0.25, 0.5, nullptr, vector);
    // The basis is prepared before the loop so that only the projection is timed. The view is read
    // in each pass, so workspace and context stay in scope until the loop ends.
    const auto view = TaylorWorkspace::prepare(context, workspace);
    Series24 v;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double x = 1.0 / static_cast<double>(i + 1);
        v[i] = {x, x * (1.0 + 1e-15)};
    }
    for (auto _ : state) {
        auto moments = convolution::project(vector, v, *view->basis);
        benchmark::DoNotOptimize(moments);
    }
    state.SetLabel(vector ? "avx2" : "portable");
}

// A gliding frame with phase modulation and moving level and position.
using Frame = synth_core::testing::ControlsFrame;

// Knots are written first, then build() runs, and callers take frame->view afterwards. A knot
// lists phase, modulation, level, position and frequency. With x from -9 to 10, knot 9 holds the
// base values, the phase runs from about 0.121 to 0.501 and the frequency from 955 to 1050.
std::unique_ptr<Frame> gliding_frame() {
    auto frame = std::make_unique<Frame>();
    for (std::size_t j = 0; j < 20; ++j) {
        const double x = static_cast<double>(j) - 9.0;
        frame->trajectory.knots[j] = {0.3 + 0.02 * x + 1e-5 * x * x, 0.2 * std::sin(0.4 * x),
                                      0.5 + 0.01 * x, 0.4 + 0.01 * x, 1000.0 + 5.0 * x};
    }
    frame->build();
    return frame;
}

// Per component: the preparation (remainder by the Cauchy estimate, or over the whole panel
// when the estimate is refused) and the moments.
void component(benchmark::State& state) {
    const bool vector = flag(state);
    const bool whole_panel = state.range(1) != 0;
    const auto frame = gliding_frame();
    std::vector<MipHarmonics> mips{{4, {{}}, 0}};
    for (std::size_t k = 1; k <= 8; ++k) {
        mips[0].frames[0].push_back({0.5 / static_cast<double>(k), 0.25 / static_cast<double>(k)});
    }
    const WavetableTemplate wavetable = *WavetableTemplate::from_harmonics(mips);
    const FrameSpectrum& row = wavetable.mips[0].frames[0];
    // The weights, the context and the prepared view must describe the same panel. The bounds 0.25
    // and 0.5 are repeated in the next call, so change them together.
    const auto masses = mass::panel_weights(0.25, 0.5);
    const auto context = amplitude::new_context(frame->view, 5, 0.25, 0.5, masses, vector);
    TaylorWorkspace workspace;
    const auto view = TaylorWorkspace::prepare(*context, workspace);
    // Coefficient 0 of the phase polynomial encloses the panel's centre phase. The row's series is
    // evaluated over that enclosure, so the result covers the true centre and not just a rounded
    // point.
    const Enclosure centre = context->polynomials[PHASE_CHANNEL][0];
    const auto series = dsp_core::periodic::taylor::evaluate_batch<1>(
        dsp_core::periodic::taylor::TaylorLanes<1>{std::cref(row.series)}, centre.lower,
        centre.upper)[0];
    const ComponentSpec spec{{AffineFactor{{0.5, 0.5}, {0.25, 0.25}, 1}}};
    // A NaN in the linear phase coefficient stands for a phase for which no Cauchy estimate can be
    // made. The plan cache built from it gives the refused case, while the normal case uses the
    // context's own phase polynomial.
    ChannelTerms refused{};
    refused[1] = {NAN, NAN};
    for (auto _ : state) {
        // The plan cache is created anew in each pass, so its cost is part of the measured time
        // and no plan carries over from one pass to the next.
        auto plans = dsp_core::cauchy::PhasePlanCache::create(
            whole_panel ? std::span<const Enclosure>(refused)
                        : std::span<const Enclosure>(context->polynomials[PHASE_CHANNEL]));
        std::optional<ComponentMoments> moments;
        // This branch spells out the preparation in steps: build the factors, bound the remainder
        // over the panel, multiply the factors, then derive the channel remainders from the masses
        // and that bound. The other branch gets its prepared component from one call.
        if (whole_panel) {
            const auto set = amplitude::build_factors(
                context->polynomials[AMPLITUDE_CHANNEL], context->polynomials[POSITION_CHANNEL],
                context->polynomials[FREQUENCY_CHANNEL], spec.factors, 1);
            const auto bound =
                amplitude::remainder_bound(*context, row, *set, spec, 1, nullptr, plans);
            // The prepared component points to the context and the row and does not own them, so
            // both must live until component_moments has returned.
            ComponentTaylor prepared{&*context, &row, *amplitude::multiply_factors(*set),
                                     amplitude::channel_remainders(masses, bound.value),
                                     bound.value};
            moments = amplitude::component_moments(frame->view, prepared, row, *view, series);
        } else {
            const auto prepared =
                amplitude::prepare_component(frame->view, *context, row, spec, 1, nullptr, plans);
            moments = amplitude::component_moments(frame->view, *prepared, row, *view, series);
        }
        benchmark::DoNotOptimize(moments);
    }
    state.SetLabel(vector ? "avx2" : "portable");
}

// A panel inside one cell of every frame of a four-frame table, one or four components.
void reader_completion(benchmark::State& state) {
    const bool vector = flag(state);
    const auto components = static_cast<uint64_t>(state.range(1));
    std::vector<MipHarmonics> mips{{4, {{}, {}, {}, {}}, 64}};
    for (std::size_t f = 0; f < 4; ++f) {
        for (std::size_t k = 1; k <= 3; ++k) {
            mips[0].frames[f].push_back({0.25 / static_cast<double>(k + f), 0.0});
        }
    }
    auto shared = dsp_core::memory::Shared<WavetableTemplate>::create(
        std::nullopt, *WavetableTemplate::from_harmonics(mips));
    const auto geometry = *WavetableGeometry::bind_rate(
        MipGeometryRequest{true, std::move(shared), 48000.0 * 32, 1, sizeof(MipBand)},
        std::nullopt);
    const auto frame = gliding_frame();
    const auto masses = mass::panel_weights(0.25, 0.5);
    const auto context = amplitude::new_context(frame->view, 5, 0.25, 0.5, masses, vector);
    ResolvedMixture mixture;
    mixture.geometry = &geometry;
    mixture.count = components;
    // Component i reads frame i, so the count may not exceed the table's four frames. The weights
    // add up to 1. For counts 1 and 4, w is 1 or 0.25, both exact in binary, so the zero-width
    // enclosure {w, w} is correct; a count of 3 would round w.
    for (uint64_t i = 0; i < components; ++i) {
        const double w = 1.0 / static_cast<double>(components);
        mixture.terms[i] = MixtureTerm{0, i, AffineWeight{{0.0, 0.0}, {w, w}, 2},
                                       AffineWeight{{0.0, 0.0}, {1.0, 1.0}, 2}};
    }
    // The interval 5 and the bounds 0.25 and 0.5 repeat those given to new_context, so that y
    // belongs to the same panel as the context.
    const Enclosure y = (*context->controls().pair_values(5, 0.25, 0.5, context->c))[1];
    const std::array<double, 8> budgets{1, 1, 1, 1, 1, 1, 1, 1};
    PhaseMixtureWork work;
    bool accepted = true;
    for (auto _ : state) {
        work = {};
        const auto outcome = reader_polynomial::complete(geometry, *context, mixture, masses,
                                                         budgets, 0.0, y, work, nullptr);
        // One declined pass clears the flag for the whole run and marks the label, since a
        // declined completion does not measure the same work as an accepted one.
        accepted = accepted && outcome.tag == CompletionOutcome::Tag::Accepted;
        benchmark::DoNotOptimize(outcome);
    }
    state.SetLabel(std::string(vector ? "avx2" : "portable") + (accepted ? "" : " (declined)"));
}

// The 32 intervals of a frame by the adaptive panel on a two-mip, three-frame table: a swept
// frame (glide, phase modulation, moving level and position, a frequency sweep inside the
// crossfade), mostly stable panels; or a steady phase over coarse cells (32 per cycle) with
// the stable route unusable, every panel by its boundary hull.
void integrate_interval(benchmark::State& state) {
    const bool vector = flag(state);
    const bool hulls = state.range(1) != 0;
    const auto geometry =
        synth_core::testing::bind_geometry(synth_core::testing::two_mip_template(hulls ? 32 : 0));
    auto frame = std::make_unique<Frame>();
    for (std::size_t j = 0; j < 20; ++j) {
        const double x = static_cast<double>(j) - 9.0;
        // In the hull case the phase starts from 3/8 and moves by 2^-14 per knot. Both are exact
        // in binary, so the knots are evenly spaced without rounding. A cell of 1/32 cycle is 512
        // such steps wide, so the phase hardly moves within its cells.
        frame->trajectory.knots[j] =
            hulls ? TrajectoryKnot{0.375 + 0x1p-14 * x, 0.0, 0.8, 0.3, 300.0}
                  : TrajectoryKnot{0.3 + 0.02 * x + 1e-5 * x * x, 0.2 * std::sin(0.4 * x),
                                   0.5 + 0.01 * x, 0.4 + 0.01 * x, 500.0 + 5.0 * x};
    }
    // The trajectory is declared uniform only for the steady phase, and the increment must equal
    // the knot step above. Both are set before build().
    if (hulls) {
        frame->trajectory.uniform = 1;
        frame->trajectory.increment = 0x1p-14;
    }
    frame->build();
    ValidatedControls controls = frame->view;
    if (hulls) {
        // NaN frequency radii are what make the stable route unusable here. They are written after
        // build(), into the local controls that the request points to.
        controls.radii[FREQUENCY_CHANNEL] = {std::nan(""), std::nan("")};
    }
    const MixtureBudget budget = hulls
                                     ? MixtureBudget{1e-4, 0.9, 16384, 81920, 64, 32, vector}
                                     : MixtureBudget{3.75e-07, 0.25, 16384, 81920, 64, 32, vector};
    const PanelRequest request{&geometry, &controls, nullptr, budget};
    auto scratch = std::make_unique<MixtureScratch>();
    PhaseMixtureWork work;
    uint64_t failed = 0;
    for (auto _ : state) {
        // The reset is kept out of the timing. Clearing the scratch stops a pass from reusing
        // results of the previous one, while the 32 intervals within a pass still share it. The
        // anchor is set after the clear, which would otherwise wipe it.
        state.PauseTiming();
        *scratch = MixtureScratch{};
        scratch->anchor_present = 1;
        scratch->anchor = {0.3, 0.3};
        work = {};
        state.ResumeTiming();
        for (uint64_t a = 0; a < 32; ++a) {
            const auto result =
                panel::integrate_interval(request, frame->trajectory, a, work, *scratch);
            failed += result ? 0 : 1;
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32);
    // The work counters are zeroed in each pass, so they describe the last pass only and are
    // divided by 32 and not by the iteration count: 48 candidate panels give 1.5 per interval. The
    // failure count, in contrast, runs over the whole benchmark.
    state.counters["panels_per_interval"] = work.candidate_panels / 32.0;
    state.counters["boundary_share"] =
        work.candidate_panels == 0
            ? 0.0
            : static_cast<double>(work.boundary_panels) / work.candidate_panels;
    state.SetLabel(std::string(vector ? "avx2" : "portable") + (failed == 0 ? "" : " (failures)"));
}

// A held note's whole frame by the affine carrier: through the reader on a one-mip table of C
// cells per cycle (with and without moment trees and prepared cells), or through the
// harmonic series (the cells so fine that the reader declines) with H harmonics.
void held_frame(benchmark::State& state, uint64_t cells, bool trees, uint64_t harmonics) {
    const bool vector = flag(state);
    std::vector<MipHarmonics> mips{{2, {{}, {}}, cells}};
    for (std::size_t f = 0; f < 2; ++f) {
        for (uint64_t k = 1; k <= harmonics; ++k) {
            mips[0].frames[f].push_back(
                {0.5 / static_cast<double>(k + f), 0.1 / static_cast<double>(k)});
        }
    }
    auto wavetable = *WavetableTemplate::from_harmonics(mips);
    // Reader data has to be added while the template is still a local value; just below it is
    // moved into shared ownership and must not be used again here.
    if (trees) {
        synth_core::testing::add_reader_data(wavetable, true, true);
    }
    auto shared =
        dsp_core::memory::Shared<WavetableTemplate>::create(std::nullopt, std::move(wavetable));
    const auto geometry = *WavetableGeometry::bind_rate(
        MipGeometryRequest{true, std::move(shared), 48000.0 * 32, 1, sizeof(MipBand)},
        std::nullopt);
    auto frame = std::make_unique<Frame>();
    // The same variable gives the knot spacing and the declared increment, so the two agree
    // exactly. One step crosses 0.3 * 64 = 19.2 cells on the coarse reader table but 4915.2 cells
    // on the 16384-cell series table.
    const double step = 0.3;
    for (std::size_t j = 0; j < 20; ++j) {
        const double x = static_cast<double>(j) - 9.0;
        frame->trajectory.knots[j] = {0.25 + step * x, 0.0, 0.8, 0.3, 300.0};
    }
    frame->trajectory.uniform = 1;
    frame->trajectory.increment = step;
    frame->build();
    // Unlike the work counters, this cache is not cleared between passes, so later passes see
    // whatever earlier ones left in it.
    ValueCache values{};
    const PanelRequest request{&geometry, &frame->view, &values,
                               MixtureBudget{3.75e-07, 0.25, 16384, 81920, 64, 32, vector}};
    auto outcome = std::make_unique<CarrierOutcome>();
    PhaseMixtureWork work;
    bool integrated = true;
    for (auto _ : state) {
        work = {};
        *outcome = AffineCarrier::integrate(request, frame->trajectory, 0, 32, work);
        integrated = integrated && outcome->tag == CarrierOutcome::Tag::Integrated;
        benchmark::DoNotOptimize(outcome.get());
    }
    // Taken from the last pass. Only a frame whose 32 intervals were all admitted by the reader is
    // labelled "reader"; a mixed or declined frame is labelled "series", the latter with
    // "(declined)" added.
    const bool read = work.reader_affine_admitted_intervals == 32;
    state.SetLabel(std::string(vector ? "avx2" : "portable") + (read ? " reader" : " series") +
                   (integrated ? "" : " (declined)"));
}

void reader_frame(benchmark::State& state) {
    held_frame(state, static_cast<uint64_t>(state.range(1)), state.range(2) != 0, 3);
}

void series_frame(benchmark::State& state) {
    held_frame(state, 16384, false, static_cast<uint64_t>(state.range(1)));
}

// Whole output frames of a 48 kHz source through the node's checks: a held note on a reader
// table (one mip, 64 cells, moment trees, 300 Hz) or a series table (65536 cells, 8 harmonics,
// 8 kHz), or a note sweeping 300 to 900 Hz with moving position, level and phase
// modulation on the two-mip table (the partition route). Gives seconds of audio per second
// of CPU and the slowest frame.
enum class Note : int64_t { Reader = 0, Series = 1, Swept = 2 };

void source_frames(benchmark::State& state) {
    const bool vector = flag(state);
    // The argument is cast straight to the enumerator and also indexes NOTES below, so the
    // enumerators, the NOTES entries and the registered values 0 to 2 must keep the same order.
    const auto note = static_cast<Note>(state.range(1));
    WavetableTemplate wavetable;
    if (note == Note::Swept) {
        wavetable = synth_core::testing::two_mip_template();
    } else {
        const uint64_t cells = note == Note::Reader ? 64 : 65536;
        std::vector<MipHarmonics> mips{{2, {{}, {}}, cells}};
        for (std::size_t f = 0; f < 2; ++f) {
            for (uint64_t k = 1; k <= (note == Note::Reader ? 3u : 8u); ++k) {
                mips[0].frames[f].push_back(
                    {0.5 / static_cast<double>(k + f), 0.1 / static_cast<double>(k)});
            }
        }
        wavetable = *WavetableTemplate::from_harmonics(mips);
        if (note == Note::Reader) {
            synth_core::testing::add_reader_data(wavetable, true, true);
        }
    }
    auto geometry = std::make_shared<const WavetableGeometry>(
        synth_core::testing::bind_geometry(std::move(wavetable)));
    MixtureBudget budget = MixtureBudget::moment20();
    budget.mode = vector ? 1 : 0;
    // One driver renders the frames in sequence, so its state carries on from frame to frame, as
    // in a running voice. The rate given to the source must match the 48000 used for t and for the
    // real-time counter.
    synth_core::testing::MomentSourceDriver driver(ReconstructedSource{
        MomentPhaseSource::create(
            48000.0f, 0.0,
            PhasePlanHandle(std::make_shared<const PhaseSourcePlan>(PhaseSourcePlan::build())),
            PrefilterKernelHandle(
                std::make_shared<const MomentPrefilterKernel>(MomentPrefilterKernel::build())),
            true),
        GeometryHandle(geometry), budget});
    int64_t frames = 0;
    int64_t failures = 0;
    double slowest = 0.0;
    for (auto _ : state) {
        // Time wraps every 480 frames, or 10 ms. The sweep climbs from 300 Hz to 898.75 Hz at
        // frame 479, then jumps back to 300 Hz, so that jump is part of the load. The slow sines
        // only cover their first rise: position goes from 0.5 to about 0.55.
        const double t = static_cast<double>(frames % 480) / 48000.0;
        // The series note plays high enough that each interval spans too many cells for the
        // reader.
        float frequency = note == Note::Series ? 8000.0f : 300.0f;
        float level = 0.8f, position = 0.3f;
        double modulation = 0.0;
        if (note == Note::Swept) {
            frequency = static_cast<float>(300.0 + 60000.0 * t);
            level = static_cast<float>(0.7 + 0.2 * std::sin(9.0 * t));
            position = static_cast<float>(0.5 + 0.4 * std::sin(13.0 * t));
            modulation = 0.3 * std::sin(2.0 * 3.141592653589793 * 5.0 * t);
        }
        const auto begin = std::chrono::steady_clock::now();
        const auto sample = driver.render(frequency, level, position, modulation);
        const auto end = std::chrono::steady_clock::now();
        // This is elapsed time around the render call alone, so a pause by the scheduler counts
        // too, as does the first frame with its start-up work. It is a worst case seen, not an
        // average.
        slowest = std::max(slowest, std::chrono::duration<double, std::micro>(end - begin).count());
        failures += sample ? 0 : 1;
        benchmark::DoNotOptimize(sample);
        ++frames;
    }
    // kIsRate divides by the measured CPU seconds: 4800 frames are 0.1 s of audio, and if they
    // took 0.05 s the counter shows 2.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsRate);
    state.counters["slowest_us"] = slowest;
    const auto& totals = driver.totals().counters;
    // Per interval: the share the reader admitted, the share the carrier admitted (reader or
    // series), and the partition panels (counter order: 19, 13, 0).
    const double intervals = 32.0 * static_cast<double>(std::max<int64_t>(frames, 1));
    state.counters["reader_share"] = static_cast<double>(totals[19]) / intervals;
    state.counters["carrier_share"] = static_cast<double>(totals[13]) / intervals;
    state.counters["panels"] = static_cast<double>(totals[0]) / intervals;
    static const char* const NOTES[] = {" held (reader table)", " held (series table)", " swept"};
    state.SetLabel(std::string(vector ? "avx2" : "portable") + NOTES[state.range(1)] +
                   (failures == 0 ? "" : " (failures)"));
}

} // namespace

// The names follow the order of state.range(0) and state.range(1), and the product gives six runs.
// A new note needs an enumerator and a label as well as a value here.
BENCHMARK(source_frames)
    ->ArgNames({"vector", "note"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(reader_frame)
    ->ArgNames({"vector", "cells", "trees"})
    ->ArgsProduct({{0, 1}, {64, 2048}, {0, 1}});
BENCHMARK(series_frame)->ArgNames({"vector", "harmonics"})->ArgsProduct({{0, 1}, {8, 64}});
BENCHMARK(integrate_interval)->ArgNames({"vector", "hulls"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(reader_completion)->ArgNames({"vector", "components"})->ArgsProduct({{0, 1}, {1, 4}});
BENCHMARK(component)->ArgNames({"vector", "whole_panel"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(prepare)->ArgNames({"vector", "shared"})->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(shift);
BENCHMARK(project)->ArgNames({"vector"})->Arg(0)->Arg(1);
