/*
 * Checks a wavetable phase source that makes one output sample per frame from 32 sub-steps, both
 * through MomentSourceDriver and through render_block and commit directly. Rendering reads the
 * source as const and the state moves on at commit, so a failed frame can be compared byte for
 * byte with a Snapshot taken before it. The sources share one plan and one kernel but own their
 * histories, so equal start phases and controls must give equal bits. Frames must be played in
 * order, since the source and the long double reference both carry history from one frame to the
 * next.
 */
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/proven/phase_reconstruction/prefilter/kernel.hpp"
#include "synth_core/proven/phase_reconstruction/source/moments/dense_alignment/history.hpp"
#include "synth_core/proven/phase_reconstruction/source/reconstructed_source.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"
#include "synth_core/testing/moment_reference.hpp"
#include "synth_core/testing/moment_source_driver.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace moment_source_test {

using namespace synth_core::phase_reconstruction;
using synth_core::testing::bind_geometry;
using synth_core::testing::FlushToZeroScope;
using synth_core::testing::MomentNodeError;
using synth_core::testing::MomentSourceDriver;
using synth_core::testing::two_mip_template;
using synth_core::wavetable::reconstruction::MipHarmonics;
using synth_core::wavetable::reconstruction::WavetableGeometry;
using synth_core::wavetable::reconstruction::WavetableTemplate;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The output rate. A geometry has to be bound at 32 times this, 1536000 Hz, or rendering answers
// with LookupRateMismatch.
constexpr float RATE = 48000.0f;

// The plan is built on the first call and kept until the process ends; later calls wrap the same
// const object in a new handle, so sources can share it without sharing any mutable state.
PhasePlanHandle plan_handle() {
    static const auto plan = std::make_shared<const PhaseSourcePlan>(PhaseSourcePlan::build());
    return PhasePlanHandle(plan);
}

PrefilterKernelHandle kernel_handle() {
    static const auto kernel =
        std::make_shared<const MomentPrefilterKernel>(MomentPrefilterKernel::build());
    return PrefilterKernelHandle(kernel);
}

// The rate is that of the sub-steps, 48000 * 32 = 1536000 by default. A handle made with another
// rate is still constructed without complaint; the mismatch shows when a frame is rendered.
GeometryHandle geometry_handle(WavetableTemplate wavetable, double rate = 48000.0 * 32.0) {
    return GeometryHandle(
        std::make_shared<const WavetableGeometry>(bind_geometry(std::move(wavetable), rate)));
}

// Returns a reference to a static, so pointers and references taken through get() stay valid for
// the whole test run.
const GeometryHandle& two_mips() {
    static const GeometryHandle handle = geometry_handle(two_mip_template());
    return handle;
}

// The geometry handle is cloned, which leaves the caller's handle usable for further sources.
// Alignment stays on in all the tests here, and Snapshot dereferences the alignment history.
ReconstructedSource make_source(const GeometryHandle& geometry, double phase = 0.0,
                                bool alignment = true) {
    return ReconstructedSource{
        MomentPhaseSource::create(RATE, phase, plan_handle(), kernel_handle(), alignment),
        geometry.clone(), MixtureBudget::moment20()};
}

// Every block a frame may change, as bytes (NaN compares unequal to itself).
struct Snapshot {
    PhaseSourceState phase;
    PrefilterRing ring;
    PrefilterEnclosureRing enclosure_ring;
    ReturnFilterState return_filter;
    DecimatorBoundsState bounds;
    DenseAlignmentHistory alignment;

    // The return filter, the bounds and the alignment are held through pointers, so they are
    // dereferenced and copied by value. Copying the pointers would make a snapshot follow later
    // changes of the source and compare equal to it whatever happened.
    explicit Snapshot(const MomentPhaseSource& source)
        : phase(source.phase.state), ring(source.prefilter.ring),
          enclosure_ring(source.prefilter.enclosure_ring),
          return_filter(*source.phase.return_filter), bounds(*source.bounds),
          alignment(*source.alignment) {}
};

// Compares representations: a NaN equals its own copy, while 0.0 and -0.0 differ. Padding bytes
// would count as well, so T should be a plain block of data.
template <class T> bool same_bytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Takes a second snapshot and compares all six blocks. The source need not be the one the first
// snapshot came from: the restart test uses this to compare two separate sources.
bool unchanged(const Snapshot& before, const MomentPhaseSource& source) {
    const Snapshot after(source);
    return same_bytes(before.phase, after.phase) && same_bytes(before.ring, after.ring) &&
           same_bytes(before.enclosure_ring, after.enclosure_ring) &&
           same_bytes(before.return_filter, after.return_filter) &&
           same_bytes(before.bounds, after.bounds) && same_bytes(before.alignment, after.alignment);
}

// The defaults are the held note. Its 300 Hz lies below the 345.6 Hz where the crossfade starts.
struct Controls {
    float frequency = 300.0f;
    float level = 0.8f;
    float position = 0.3f;
    double phase_modulation = 0.0;
};

// The controls of frame n of a note sweeping from 300 Hz through the first mip's crossfade
// (345.6 to 691.2 Hz) by frame 480, across the frames and with some phase modulation.
Controls swept(int n) {
    // The frequency rises by 60000 / 48000 = 1.25 Hz a frame, so frame 37 is at 346.25 Hz, just
    // inside the crossfade, and frame 313 at 691.25 Hz, just past it. Level stays within 0.5 to
    // 0.9, position within 0.1 to 0.9 and the phase modulation within 0.3 either way.
    const double t = static_cast<double>(n) / 48000.0;
    return {static_cast<float>(300.0 + 60000.0 * t),
            static_cast<float>(0.7 + 0.2 * std::sin(9.0 * t)),
            static_cast<float>(0.5 + 0.4 * std::sin(13.0 * t)),
            0.3 * std::sin(2.0 * std::numbers::pi * 5.0 * t)};
}

// Frequency, level and position are all floats, so a swapped order would still compile; passing
// Controls by name keeps the order in this one place.
std::expected<float, MomentNodeError> play(MomentSourceDriver& driver, const Controls& c) {
    return driver.render(c.frequency, c.level, c.position, c.phase_modulation);
}

// Stricter than ==, which takes 0.0 and -0.0 for equal: the tests using this ask for exact
// repetition, not closeness.
bool bits_equal(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(DenseAlignment, HoldsBackTwentyEightSubStepsAndNamesTheFirstNonfiniteInput) {
    DenseAlignmentHistory zero;
    std::array<double, SUB_STEPS> values{};
    std::array<Enclosure, SUB_STEPS> enclosures{};
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        // The inputs are 1 to 32, distinct and nonzero, so a wrong shift or a stray zero shows up
        // in the comparison. Each enclosure is centred on its value and can be traced the same
        // way.
        values[k] = 1.0 + static_cast<double>(k);
        enclosures[k] = {values[k] - 0.5, values[k] + 0.5};
    }
    // From a zero history a new signal reaches the return path 28 sub-steps later.
    const auto first = DenseAlignment::align(zero, values, enclosures);
    ASSERT_TRUE(first.has_value());
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        // Output 28 is input 0, the value 1, and output 31 is input 3, the value 4. Inputs 4 to 31
        // do not appear in this frame; they go into the returned history.
        const double want = k < 28 ? 0.0 : values[k - 28];
        EXPECT_EQ(first->values[k], want) << k;
        EXPECT_EQ(first->enclosures[k], (k < 28 ? Enclosure{} : enclosures[k - 28])) << k;
    }
    // The next frame plays the held 28 first.
    const auto second = DenseAlignment::align(first->history, values, enclosures);
    ASSERT_TRUE(second.has_value());
    for (std::size_t k = 0; k < SUB_STEPS; ++k) {
        // Both frames get the same input, so one formula covers old and new: k = 0 reads the held
        // values[4], k = 27 the held values[31], and k = 28 wraps to values[0] of the new frame.
        EXPECT_EQ(second->values[k], values[(k + 4) % 32]) << k;
        EXPECT_EQ(second->enclosures[k], enclosures[(k + 4) % 32]) << k;
    }

    // Values are all checked before any enclosure.
    auto bad_values = values;
    // Three faults at once: a value at 5, an enclosure at 5 and an enclosure at 2. The value is
    // reported although the bad enclosure at 2 has the lower index.
    bad_values[5] = NaN;
    auto bad_enclosures = enclosures;
    bad_enclosures[5].upper = std::numeric_limits<double>::infinity();
    bad_enclosures[2].lower = NaN;
    EXPECT_EQ(DenseAlignment::align(zero, bad_values, bad_enclosures).error(),
              (AlignmentFailure{AlignmentFailure::Kind::Value, 5}));
    EXPECT_EQ(DenseAlignment::align(zero, values, bad_enclosures).error(),
              (AlignmentFailure{AlignmentFailure::Kind::Bounds, 2}));
    // With entry 2 finite again, the infinite upper end at 5 is the first fault left. This shows
    // that both ends are tested and that infinity is refused like NaN.
    bad_enclosures[2].lower = 0.0;
    EXPECT_EQ(DenseAlignment::align(zero, values, bad_enclosures).error(),
              (AlignmentFailure{AlignmentFailure::Kind::Bounds, 5}));
    // An output index is shifted by 4 into the new frame's input, so 27 reads entry 31, the last
    // one.
    EXPECT_EQ(DenseAlignment::new_enclosure(enclosures, 27), enclosures[31]);
}

TEST(DenseAlignmentDeathTest, IndexBeyondTheFrameStops) {
    const std::array<Enclosure, SUB_STEPS> enclosures{};
    // The first index out of range: shifted by 4 it would read entry 32 of a 32-entry array, so
    // the call has to stop the process instead of returning something.
    EXPECT_DEATH(DenseAlignment::new_enclosure(enclosures, 28), "dense alignment index");
}

TEST(ReconstructedSource, OutputCheckWidensTheTargetAndMeasuresTheRadius) {
    // One input pair, y and target, with the enclosure and radius expected from it. The radius is
    // the distance from y to the farther end of the widened enclosure: y = 2 with the target 0 to
    // 1 widens to 0 to 2, which gives 2.
    struct Case {
        double y;
        Enclosure target;
        Enclosure output;
        double radius;
    };
    const Case cases[] = {
        {0.25, {0.25, 0.25}, {0.25, 0.25}, 0.0}, // exactly 0
        {0.25, {0.0, 1.0}, {0.0, 1.0}, 0.75},    // inside: the farther end
        {2.0, {0.0, 1.0}, {0.0, 2.0}, 2.0},      // above: widened to hold y
        {-1.0, {0.0, 0.5}, {-1.0, 0.5}, 1.5},    // below
    };
    for (const Case& c : cases) {
        const auto out = ReconstructedSource::check_output(c.y, c.target);
        ASSERT_TRUE(out.has_value()) << c.y;
        EXPECT_EQ(out->enclosure, c.output) << c.y;
        // The radius is an upper bound, so it may not fall below the exact distance, but it may be
        // rounded up by at most one double.
        EXPECT_GE(out->radius, c.radius) << c.y;
        EXPECT_LE(out->radius, std::nextafter(c.radius, 10.0)) << c.y;
    }
    // The loop would let a zero radius pass as the next double above zero; a target that is
    // exactly y has to give 0.0 itself.
    EXPECT_EQ(ReconstructedSource::check_output(0.25, {0.25, 0.25})->radius, 0.0);
    constexpr double MAX = std::numeric_limits<double>::max();
    EXPECT_FALSE(ReconstructedSource::check_output(NaN, {0.0, 1.0}));
    EXPECT_FALSE(ReconstructedSource::check_output(0.0, {0.0, NaN}));
    // Here y and both ends are finite. The distance from MAX down to -MAX is twice the largest
    // double, so the failure comes from the radius and not from an input.
    EXPECT_FALSE(ReconstructedSource::check_output(MAX, {-MAX, 0.0})); // radius overflows
}

TEST(ReconstructedSource, FailedFrameChangesNothingAndTheNextContinuesFromTheOldPhase) {
    struct Spoil {
        const char* name;
        // A plain function pointer: it spoils the source, and its address also tells the cases
        // apart when the expected error is chosen further down.
        void (*apply)(MomentPhaseSource&);
    };
    // Each case puts NaN into a different piece of the carried state, so between them the frame
    // fails at four different points of the chain.
    const Spoil spoils[] = {
        {"phase history", [](MomentPhaseSource& s) { s.phase.state.history[5].level = NaN; }},
        {"prefilter ring", [](MomentPhaseSource& s) { s.prefilter.ring.slots[3][2] = NaN; }},
        {"return filter",
         [](MomentPhaseSource& s) { s.phase.return_filter->stages[1].odd.fill(NaN); }},
        {"bound state",
         [](MomentPhaseSource& s) {
             s.bounds->stages[2].odd.fill(Enclosure{NaN, NaN});
         }},
    };
    for (const Spoil& spoil : spoils) {
        SCOPED_TRACE(spoil.name);
        MomentSourceDriver driver(make_source(two_mips(), 0.2));
        // The twin gets the same start phase and controls but is not spoiled. It shows what the
        // driver should sound like after mending.
        MomentSourceDriver twin(make_source(two_mips(), 0.2));
        for (int n = 0; n < 24; ++n) {
            ASSERT_TRUE(play(driver, swept(n)).has_value());
            ASSERT_TRUE(play(twin, swept(n)).has_value());
        }
        MomentPhaseSource& source = driver.source().source;
        // Two snapshots are needed: the good one to mend the source later, the spoiled one to
        // compare with after the failed frame, which has to leave even the NaN where it was.
        const Snapshot good(source);
        spoil.apply(source);
        const Snapshot spoiled(source);
        const uint64_t before = driver.totals().sum();
        const auto failed = play(driver, swept(24));
        ASSERT_FALSE(failed.has_value());
        EXPECT_TRUE(unchanged(spoiled, source));
        const auto* phase = std::get_if<MomentNodeError::Phase>(&failed.error().cause);
        ASSERT_NE(phase, nullptr);
        const auto& cause = phase->error.cause;
        // A bad phase history is found when the trajectory is examined, before any interval is
        // integrated, so the error holds empty work. That is why growth of the totals is asked for
        // in the other three cases and not here.
        if (spoil.apply == spoils[0].apply) {
            const auto* integration = std::get_if<ReconstructionError::Integration>(&cause);
            ASSERT_NE(integration, nullptr) << phase->error;
            EXPECT_EQ(integration->error,
                      (PhaseMixtureIntegrationError{PhaseMixtureFailure::InvalidTrajectory, 0, 0.0,
                                                    1.0, PhaseMixtureWork{}}));
        } else {
            EXPECT_GT(driver.totals().sum(), before) << "totals grow on a failed frame";
            if (spoil.apply == spoils[1].apply) {
                const auto* prefilter = std::get_if<ReconstructionError::Prefilter>(&cause);
                ASSERT_NE(prefilter, nullptr) << phase->error;
                // The ring was bad before the frame began, so the very first interval must fail; a
                // later index would mean that a spoiled result had been passed on.
                EXPECT_EQ(prefilter->interval_index, 0u) << phase->error;
            } else if (spoil.apply == spoils[2].apply) {
                const auto* ret = std::get_if<ReconstructionError::Return>(&cause);
                ASSERT_NE(ret, nullptr) << phase->error;
                // The stage names count from one while the array counts from zero: stages[1] is
                // reported as Halfband2, and below stages[2] as Halfband3.
                EXPECT_EQ(ret->failure.stage, PhaseReturnStage::Halfband2) << phase->error;
            } else {
                const auto* bounds = std::get_if<ReconstructionError::Bounds>(&cause);
                ASSERT_NE(bounds, nullptr) << phase->error;
                // The enclosures run through a return path of their own, so this failure is
                // wrapped twice: a Bounds error whose cause is a Return failure.
                const auto* ret =
                    std::get_if<DecimatorBoundsFailure::Return>(&bounds->failure.cause);
                ASSERT_NE(ret, nullptr) << phase->error;
                EXPECT_EQ(ret->failure.stage, PhaseReturnStage::Halfband3) << phase->error;
            }
        }
        // Mended, the source renders what the twin that never failed renders: the failed
        // frame did not advance the phase.
        source.phase.state = good.phase;
        // The enclosure ring and the alignment history are not restored, because no case spoils
        // them and the check above found them unchanged by the failed frame.
        source.prefilter.ring = good.ring;
        *source.phase.return_filter = good.return_filter;
        *source.bounds = good.bounds;
        for (int n = 24; n < 32; ++n) {
            const auto a = play(driver, swept(n));
            const auto b = play(twin, swept(n));
            ASSERT_TRUE(a.has_value() && b.has_value());
            EXPECT_TRUE(bits_equal(*a, *b)) << n;
        }
    }
}

TEST(ReconstructedSource, RestartRendersAsAFreshSource) {
    // The start phase of 0.7 differs from the 0.35 given to restart, so a phase left over from the
    // first 40 frames would be heard in the comparison.
    MomentSourceDriver played(make_source(two_mips(), 0.7));
    for (int n = 0; n < 40; ++n) {
        ASSERT_TRUE(play(played, swept(n)).has_value());
    }
    {
        // The inner block limits the counting to restart: building the sources and playing them
        // lie outside it.
        base_core::testing::CountAllocations counter;
        played.source().source.restart(0.35);
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().frees, 0u);
    }
    MomentSourceDriver fresh(make_source(two_mips(), 0.35));
    for (int n = 0; n < 40; ++n) {
        const auto a = play(played, swept(n));
        const auto b = play(fresh, swept(n));
        ASSERT_TRUE(a.has_value() && b.has_value());
        ASSERT_TRUE(bits_equal(*a, *b)) << n;
    }
    // Equal samples could still hide a leftover that has not reached the output yet, so the
    // complete states are compared after the 40 frames too.
    EXPECT_TRUE(unchanged(Snapshot(fresh.source().source), played.source().source));
}

TEST(ReconstructedSource, FramesAllocateNothing) {
    // The source is built, and the shared geometry fetched, before counting starts, so that their
    // allocations are not charged to the frames.
    ReconstructedSource source = make_source(two_mips(), 0.0);
    const WavetableGeometry& geometry = two_mips().get();
    base_core::testing::CountAllocations counter;
    for (int n = 0; n < 16; ++n) {
        const Controls c = swept(n);
        // render_block takes the phase modulation first, unlike the driver's render. It gives back
        // a frame and leaves the source alone; without the commit below, each pass would start
        // again from the same state.
        const auto frame = ReconstructedSource::render_block(
            source.source, {c.phase_modulation, c.frequency, c.level, c.position}, source.budget,
            geometry);
        ASSERT_TRUE(frame.has_value());
        ReconstructedSource::commit(source.source, *frame);
    }
    source.source.restart(0.5);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

TEST(MomentSourceDriver, CallerChecksComeBeforeTheFrameAndChangeNothing) {
    // A failed bank slot renders nothing.
    ReconstructedSource failed = make_source(two_mips());
    // The bank slot holds either a geometry or the reason it could not be prepared. Overwriting it
    // with a failure makes render answer with that reason, and the totals stay at zero.
    failed.bank = WavetablePreparationFailure::NonfiniteBounds;
    MomentSourceDriver unprepared(std::move(failed));
    EXPECT_EQ(unprepared.render(440.0f, 1.0f, 0.0f, 0.0).error(),
              (MomentNodeError{MomentNodeError::WavetablePreparation{
                  WavetablePreparationFailure::NonfiniteBounds}}));
    EXPECT_EQ(unprepared.totals().sum(), 0u);

    // Flush-to-zero: the frame is not rendered and the state stays.
    MomentSourceDriver driver(make_source(two_mips(), 0.25));
    // One good frame first, so that the snapshot holds a state already in motion and not just the
    // initial one.
    ASSERT_TRUE(driver.render(440.0f, 1.0f, 0.0f, 0.0).has_value());
    const Snapshot before(driver.source().source);
    {
        FlushToZeroScope ftz;
        EXPECT_EQ(driver.render(440.0f, 1.0f, 0.0f, 0.0).error(),
                  (MomentNodeError{MomentNodeError::Phase{
                      ReconstructionError{ReconstructionError::UnsupportedArithmetic{}}}}));
    }
    EXPECT_TRUE(unchanged(before, driver.source().source));

    // A geometry bound for another rate: the rate check comes first, flush-to-zero or not.
    MomentSourceDriver mismatched(
        make_source(geometry_handle(two_mip_template(), 44100.0 * 32.0), 0.0));
    // The first number is the rate the source needs, 48000 * 32, the second the one the geometry
    // was bound for, 44100 * 32.
    const MomentNodeError mismatch{MomentNodeError::Phase{
        ReconstructionError{ReconstructionError::LookupRateMismatch{1536000.0, 1411200.0}}}};
    EXPECT_EQ(mismatched.render(440.0f, 1.0f, 0.0f, 0.0).error(), mismatch);
    {
        FlushToZeroScope ftz;
        // Both faults are present here. Getting the mismatch and not UnsupportedArithmetic fixes
        // the order of the two checks.
        EXPECT_EQ(mismatched.render(440.0f, 1.0f, 0.0f, 0.0).error(), mismatch);
    }
    EXPECT_EQ(mismatched.totals().sum(), 0u);
}

TEST(ReconstructedSource, PureToneFitsASine) {
    // Both mips hold the same single harmonic, so the choice of mip cannot alter the waveform. The
    // coefficient 0.5 comes out as amplitude 1.0 at full level.
    const std::vector<MipHarmonics> mips{{1000, {{{0.5, 0.0}}}, 0}, {500, {{{0.5, 0.0}}}, 0}};
    auto wavetable = WavetableTemplate::from_harmonics(mips);
    ASSERT_TRUE(wavetable.has_value());
    MomentSourceDriver driver(make_source(geometry_handle(std::move(*wavetable)), 0.0));
    constexpr int FRAMES = 1200;
    constexpr int START = 300; // past the start-up of the filters
    std::vector<double> y;
    for (int n = 0; n < FRAMES; ++n) {
        const auto sample = driver.render(440.0f, 1.0f, 0.0f, 0.0);
        ASSERT_TRUE(sample.has_value()) << n;
        if (n >= START) {
            // last_y is the double from before the conversion to float, so float rounding does not
            // add to the residual.
            y.push_back(driver.last_y());
        }
    }
    // Least squares for a cos + b sin at 440 Hz.
    double cc = 0.0, cs = 0.0, ss = 0.0, yc = 0.0, ys = 0.0;
    // The sums start at i = 0 although the first 300 frames were dropped. That only shifts the
    // phase, which a and b take up together. The 900 samples span 8.25 periods, not a whole
    // number, so the mixed sum cs has to be kept.
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0;
        const double c = std::cos(w), s = std::sin(w);
        cc += c * c, cs += c * s, ss += s * s, yc += y[i] * c, ys += y[i] * s;
    }
    // Solves the two normal equations by determinants. With cs kept in, a and b are right even
    // though the cosine and sine are not orthogonal over this span.
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det;
    const double b = (ys * cc - yc * cs) / det;
    const double amplitude = std::hypot(a, b);
    double residual = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0;
        const double e = y[i] - a * std::cos(w) - b * std::sin(w);
        residual += e * e;
    }
    residual = std::sqrt(residual / static_cast<double>(y.size()));
    EXPECT_NEAR(amplitude, 1.0, 1e-3);
    // The residual holds whatever is not the 440 Hz sine: harmonics, noise and drift. Its RMS may
    // be at most 1e-4 of the amplitude, which is 80 dB below it.
    EXPECT_LE(residual, 1e-4 * amplitude);
    std::printf("pure tone: amplitude %.9f, RMS residual %.3g\n", amplitude, residual);
}

namespace {

// Carries the arguments into the thread and the result back. A null source asks for an idle run.
// ok is written by the thread and read after the join, so it needs no lock.
struct StackRun {
    const MomentPhaseSource* source = nullptr;
    const WavetableGeometry* geometry = nullptr;
    bool ok = false;
};

void* render_on_stack(void* argument) {
    auto* run = static_cast<StackRun*>(argument);
    if (run->source == nullptr) {
        return nullptr; // the thread's own set-up alone
    }
    // The frame is rendered but not committed, which lets the thread work on a const source. 500
    // Hz lies inside the crossfade from 345.6 to 691.2 Hz.
    const auto frame = ReconstructedSource::render_block(*run->source, {0.1, 500.0f, 0.7f, 0.4f},
                                                         MixtureBudget::moment20(), *run->geometry);
    run->ok = frame.has_value();
    return nullptr;
}

} // namespace

TEST(ReconstructedSource, FrameRunsOnAQuarterMebibyteStack) {
    MomentSourceDriver driver(make_source(two_mips(), 0.0));
    // A few frames first, so the measured frame works on filled histories and not on the initial
    // state.
    for (int n = 0; n < 8; ++n) {
        ASSERT_TRUE(play(driver, swept(n)).has_value());
    }
    // A painted stack of 256 KiB (the thread's control block and static TLS live at its top);
    // the peak is the part written over, less what an idle thread writes.
    constexpr std::size_t SIZE = 256 * 1024;
    constexpr unsigned char PAINT = 0xA5;
    // Paints a new stack, runs one thread on it and returns the bytes used. The thread is joined
    // before the vector holding its stack is destroyed.
    const auto used = [&](StackRun& run) -> std::size_t {
        std::vector<unsigned char> stack(SIZE, PAINT);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, stack.data(), SIZE);
        pthread_t thread;
        const bool started = pthread_create(&thread, &attributes, render_on_stack, &run) == 0;
        pthread_attr_destroy(&attributes);
        if (!started || pthread_join(thread, nullptr) != 0) {
            // Counts as a full stack, so a thread that could not be run makes the limit check on
            // the peak fail instead of passing as a small figure.
            return SIZE;
        }
        std::size_t untouched = 0;
        // The stack grows downwards, so the untouched paint lies at the low addresses. If the
        // first 200000 bytes are still painted, 262144 - 200000 = 62144 were used.
        while (untouched < SIZE && stack[untouched] == PAINT) {
            ++untouched;
        }
        return SIZE - untouched;
    };
    StackRun idle;
    const std::size_t base = used(idle);
    StackRun run{&driver.source().source, &two_mips().get(), false};
    const std::size_t peak = used(run);
    EXPECT_TRUE(run.ok);
    EXPECT_LT(peak, SIZE);
    std::printf("frame stack peak: %zu bytes (idle thread %zu)\n", peak - base, base);
}

namespace {

constexpr long double TAU = 6.283185307179586476925286766559005768L;

// The whole chain of a frame in long double, none of it production code: the signal on the
// frame's trajectory (the knots' Lagrange interpolant, the phase modulation in radians added
// to the phase, level times the crossfaded waveforms), each interval's moments by Gauss
// quadrature, the spline prefilter M / 5040, the 28-sub-step alignment and the return path
// with the plan's taps. Alongside, a bound of its own error: the moments' error carried
// through the same chain with the taps' magnitudes.
class ChainReference {
public:
    // Two return chains run side by side, one with the signed taps for the signal and one with
    // their magnitudes for the error bound. Signed taps would let errors cancel, and the sum would
    // no longer be a bound.
    explicit ChainReference(const WavetableTemplate& wavetable)
        : mixture_(wavetable, 48000.0 * 32.0), chain_(taps(false, true), taps(false, false)),
          errors_(taps(true, true), taps(true, false)), values_(ALIGNMENT_DELAY, 0.0L),
          held_errors_(ALIGNMENT_DELAY, 0.0L) {}

    struct Output {
        long double y = 0.0L;
        long double error = 0.0L;
    };

    // Must be called once per frame, in order: the last eight intervals, the 28 held sub-steps and
    // both return chains carry over from the previous call.
    Output frame(const PhaseTrajectory& trajectory) {
        std::array<long double, SUB_STEPS> samples{};
        std::array<long double, SUB_STEPS> sample_errors{};
        for (std::size_t a = 0; a < SUB_STEPS; ++a) {
            const auto f = [&](long double t) { return signal(trajectory, t); };
            const auto reference = synth_core::testing::interval_moments(
                f, static_cast<long double>(a) / 32.0L, static_cast<long double>(a + 1) / 32.0L);
            // The newest interval goes in front and resize drops the oldest, so index t means t
            // intervals back. The first seven intervals of a run still see some of the initial
            // zeros.
            moments_.push_front(reference.values);
            moment_errors_.push_front(reference.error);
            moments_.resize(8);
            moment_errors_.resize(8, 0.0L);
            long double sum = 0.0L;
            long double error = 0.0L;
            for (std::size_t t = 0; t < 8; ++t) {
                for (std::size_t m = 0; m < 8; ++m) {
                    const long double w =
                        static_cast<long double>(synth_core::testing::SPLINE_KERNEL[t][m]) /
                        5040.0L;
                    sum += w * moments_[t][m];
                    error += w * moment_errors_[t];
                }
            }
            samples[a] = sum;
            sample_errors[a] = error;
        }
        // The 28 held sub-steps first, then the frame's first four.
        std::array<long double, SUB_STEPS> aligned{};
        std::array<long double, SUB_STEPS> aligned_errors{};
        for (std::size_t k = 0; k < SUB_STEPS; ++k) {
            aligned[k] = k < ALIGNMENT_DELAY ? values_[k] : samples[k - ALIGNMENT_DELAY];
            aligned_errors[k] =
                k < ALIGNMENT_DELAY ? held_errors_[k] : sample_errors[k - ALIGNMENT_DELAY];
        }
        for (std::size_t k = 0; k < ALIGNMENT_DELAY; ++k) {
            // Keeps sub-steps 4 to 31 for the next frame (32 - 28 + k = 4 + k). This has to follow
            // the loop above, which still reads the values held from the previous frame.
            values_[k] = samples[SUB_STEPS - ALIGNMENT_DELAY + k];
            held_errors_[k] = sample_errors[SUB_STEPS - ALIGNMENT_DELAY + k];
        }
        return {chain_.push(aligned), errors_.push(aligned_errors)};
    }

private:
    // Copies one set of the plan's taps, as absolute values if magnitude is set. The plan is a
    // static of this function, so the constructor's four calls build it once, apart from the one
    // the sources use.
    static std::vector<double> taps(bool magnitude, bool halfband) {
        static const PhaseSourcePlan plan = PhaseSourcePlan::build();
        std::vector<double> out =
            halfband ? std::vector<double>(plan.halfband_taps.begin(), plan.halfband_taps.end())
                     : std::vector<double>(plan.final_taps.begin(), plan.final_taps.end());
        if (magnitude) {
            for (double& tap : out) {
                tap = std::fabs(tap);
            }
        }
        return out;
    }

    // The 20 knots sit at the times -9 to 10, and t runs from 0 to 1, between the middle two. At t
    // = 0 every basis product but that of knot 9 is zero, at t = 1 every one but that of knot 10.
    long double signal(const PhaseTrajectory& trajectory, long double t) const {
        std::array<long double, 5> column{};
        for (int j = 0; j < 20; ++j) {
            long double basis = 1.0L;
            for (int i = 0; i < 20; ++i) {
                if (i != j) {
                    basis *= (t - (i - 9)) / static_cast<long double>(j - i);
                }
            }
            for (uint64_t c = 0; c < 5; ++c) {
                column[c] += basis * trajectory_column(trajectory.knots[j], c);
            }
        }
        // Column 0 is in turns and column 1 in radians, hence the division. The whole turns are
        // taken off in long double, before the cast, so they cost no digits of the fraction; floor
        // also brings -0.25 to 0.75.
        const long double phase = column[0] + column[1] / TAU;
        return column[2] * mixture_.value(static_cast<double>(phase - std::floor(phase)),
                                          static_cast<double>(column[3]),
                                          static_cast<double>(column[4]));
    }

    synth_core::testing::MixtureReference mixture_;
    synth_core::testing::LongReturnChain chain_;
    synth_core::testing::LongReturnChain errors_;
    // Both deques start with eight zero entries, silence before the first frame, so indices 0 to 7
    // exist from the first interval on.
    std::deque<std::array<long double, 8>> moments_{8, std::array<long double, 8>{}};
    std::deque<long double> moment_errors_ = std::deque<long double>(8, 0.0L);
    std::vector<long double> values_;
    std::vector<long double> held_errors_;
};

} // namespace

TEST(ReconstructedSource, EveryFrameHoldsAnIndependentLongDoubleChainInsideItsTarget) {
    // The phase is reduced to binary64 before the waveform is read: allow for that too.
    constexpr long double PHASE_ROUNDING = 1e-13L;
    constexpr int FRAMES = 160;
    for (const bool sweeping : {false, true}) {
        SCOPED_TRACE(sweeping ? "swept" : "held");
        MomentSourceDriver driver(make_source(two_mips(), 0.1));
        ChainReference reference(two_mip_template());
        double largest = 0.0;
        int outside = 0;
        long double farthest = 0.0L;
        long double difference = 0.0L;
        long double loudest = 0.0L;
        long double own_error = 0.0L;
        for (int n = 0; n < FRAMES; ++n) {
            // The sweep three frames at a time: 300 to 900 Hz, through the whole crossfade.
            const Controls c = sweeping ? swept(3 * n) : Controls{};
            // The window is advanced on a copy to get the trajectory the driver is about to
            // render. It must happen before play, which commits the frame and moves the real state
            // on.
            PhaseSourceState copy = driver.source().source.phase.state;
            PhaseTrajectory trajectory;
            PhaseSource::advance_window(trajectory, copy, RATE,
                                        {c.phase_modulation, c.frequency, c.level, c.position});
            ASSERT_TRUE(play(driver, c).has_value()) << n;
            const auto exact = reference.frame(trajectory);
            const Enclosure target = driver.last_target();
            const long double slack = exact.error + PHASE_ROUNDING;
            // Zero while the exact value lies in the target widened by the slack, otherwise the
            // distance outside it. A target of 0.2 to 0.3 with an exact value of 0.35 gives just
            // under 0.05.
            const long double beyond =
                std::max({0.0L, target.lower - exact.y - slack, exact.y - target.upper - slack});
            outside += beyond > 0.0L ? 1 : 0;
            farthest = std::max(farthest, beyond);
            largest = std::max(largest, driver.last_radius());
            difference = std::max(difference, std::fabs(exact.y - driver.last_y()));
            loudest = std::max(loudest, std::fabs(exact.y));
            own_error = std::max(own_error, exact.error);
        }
        EXPECT_EQ(outside, 0) << "farthest " << static_cast<double>(farthest);
        // Holding the exact value is easy for a wide target, so the radius is limited as well; the
        // loudness check after it rules out passing on silence.
        EXPECT_LE(largest, 1e-4);
        EXPECT_GT(loudest, 0.1L); // the note sounds
        // The held note takes the carrier, the swept one the partition panel.
        const auto& totals = driver.totals().counters;
        if (sweeping) {
            // Both limits count 32 intervals a frame over 160 frames, 5120 in all. The swept note
            // needs more than 2560 panels, while the held one must have every interval admitted.
            EXPECT_GT(totals[0], 32u * FRAMES / 2); // candidate panels
        } else {
            EXPECT_EQ(totals[13], 32u * FRAMES); // affine admitted intervals
        }
        std::printf("%s: largest radius %.3g, frames outside the target %d, largest |y - exact| "
                    "%.3g, reference error %.3g\n",
                    sweeping ? "swept" : "held", largest, outside, static_cast<double>(difference),
                    static_cast<double>(own_error));
    }
}

TEST(MomentSourceDriver, OutputBeyondBinary32IsNonfiniteAndLargeOutputIsClamped) {
    // A return history filled with a large finite value: the frame still succeeds (its radius
    // measures how far y lies from the target) and is committed; only the output differs.
    for (const double fill : {1e300, 1e10, -1e10}) {
        SCOPED_TRACE(fill);
        MomentSourceDriver driver(make_source(two_mips(), 0.0));
        ASSERT_TRUE(driver.render(440.0f, 1.0f, 0.0f, 0.0).has_value());
        // The fill is finite, so the checks for nonfinite state do not stop the frame; the excess
        // shows only once y is turned into a float.
        driver.source().source.phase.return_filter->history.fill(fill);
        const PhaseSourceState before = driver.source().source.phase.state;
        const auto sample = driver.render(440.0f, 1.0f, 0.0f, 0.0);
        EXPECT_NE(driver.source().source.phase.state, before); // committed
        // 1e300 leaves a y that is finite as a double but beyond the largest float, about 3.4e38,
        // so the error carries y itself. A fill of 1e10 still fits a float and is clamped to 1e6,
        // with its sign kept.
        if (fill == 1e300) {
            ASSERT_FALSE(sample.has_value());
            EXPECT_EQ(sample.error(),
                      (MomentNodeError{MomentNodeError::NonfiniteSample{driver.last_y()}}));
            EXPECT_TRUE(std::isfinite(driver.last_y()));
        } else {
            ASSERT_TRUE(sample.has_value());
            EXPECT_EQ(*sample, fill > 0 ? 1e6f : -1e6f);
        }
    }
}

} // namespace moment_source_test
