/*
 * Checks the laws that turn one frame of oscillator phase into a naive sample and a filtered one.
 * plain_frame and HardSync build the phase frames, and SyncOscillator::render_frame consumes them
 * together with a SyncWaveState, whose filter can carry part of a frame's area into later outputs.
 * Frames for one state therefore have to be rendered in time order. Expected values come from
 * closed forms, from long double arithmetic, or from a Python script that reads the files written
 * by the last test.
 */
#include "synth_core/modular/sync/laws/filter.hpp"
#include "synth_core/modular/sync/laws/wave.hpp"

#include "signal_test_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace sync_laws_test {

using namespace synth_core::sync;
namespace wave = synth_core::sync::laws::wave;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr Waveform WAVEFORMS[] = {Waveform::Sine, Waveform::Saw, Waveform::Pulse,
                                  Waveform::Triangle};
constexpr SyncFilterKind FILTERS[] = {SyncFilterKind::Cubic, SyncFilterKind::Triangle};

// A frame with one segment over the whole frame.
SyncPhaseFrame plain_frame(double start, double rate) {
    SyncPhaseFrame frame;
    frame.start_phase = start;
    // The four values are begin, end, start phase and rate. Begin and end are fractions of the
    // frame, and the rate is in cycles per whole frame, so a shorter segment covers proportionally
    // less phase.
    frame.segments[0] = {0.0, 1.0, start, rate};
    frame.segment_count = 1;
    return frame;
}

// Test-only phase law: a leader wrap resets the follower to 0 at the exact wrap time.
struct HardSync {
    // Both phases are in cycles and stay in [0, 1). next() handles at most one leader wrap in a
    // frame, so leader_rate has to be at least 0 and below 1.
    double leader = 0.0;
    double follower = 0.0;
    double leader_rate = 0.0;   // cycles per frame
    double follower_rate = 0.0; // cycles per frame

    SyncPhaseFrame next() {
        SyncPhaseFrame frame = plain_frame(follower, follower_rate);
        const double advanced = leader + leader_rate;
        if (advanced >= 1.0) {
            // With rate 0 a leader below 1 cannot reach 1, so this division does not see a zero
            // rate. With leader 0.95 and rate 0.1, advanced is 1.05 and the wrap falls at 0.05 /
            // 0.1 = 0.5 of the frame.
            const double time = (1.0 - leader) / leader_rate;
            frame.event = true;
            frame.event_time = time;
            frame.reset_phase = 0.0;
            // The single segment is cut at the wrap. Segment 0 keeps the old phase up to time and
            // segment 1 starts there from 0, so the two still cover the frame without gap or
            // overlap.
            frame.segments[0].end = time;
            frame.segments[1] = {time, 1.0, 0.0, follower_rate};
            frame.segment_count = 2;
            // Only the part of the frame after the reset moves the follower on. With rate 0.23 and
            // time 0.5 it ends at 0.115, whatever its phase was before.
            follower = wave::wrap(follower_rate * (1.0 - time));
            leader = advanced - 1.0;
        } else {
            follower = wave::wrap(follower + follower_rate);
            leader = advanced;
        }
        return frame;
    }
};

TEST(SyncWaveLaws, ConstantSignalPassesBothFilters) {
    struct Case {
        Waveform waveform;
        double start;
        double rate;
        double value;
    };
    // With duty 0.5 and offset 0 the expected values follow from the wave shapes: the saw gives 2
    // * 0.3 - 1 = -0.4 and the triangle 1 - 4 * |0.2 - 0.5| = -0.2. The moving pulse runs from 0.1
    // to 0.3 in 20 frames and so stays below the duty edge at 0.5.
    const Case cases[] = {
        {Waveform::Pulse, 0.1, 0.01, 1.0}, // no edge within 20 frames
        {Waveform::Pulse, 0.7, 0.0, -1.0},
        {Waveform::Saw, 0.3, 0.0, 2.0 * 0.3 - 1.0},
        {Waveform::Triangle, 0.2, 0.0, 1.0 - 4.0 * 0.3},
        {Waveform::Sine, 0.25, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        for (const SyncFilterKind kind : FILTERS) {
            SCOPED_TRACE(testing::Message()
                         << static_cast<int>(c.waveform) << " filter " << static_cast<int>(kind));
            SyncWaveState state = SyncWaveState::create(kind, c.waveform);
            double phase = c.start;
            for (int frame = 0; frame < 20; ++frame) {
                const auto out =
                    SyncOscillator::render_frame(state, {0.5, 0.0}, plain_frame(phase, c.rate));
                // This holds from frame 0 on, so the filter may not ramp up from silence: its
                // first frame has to fill the history as if the signal had been there before.
                EXPECT_NEAR(out.filtered, c.value, 1e-15) << frame;
                EXPECT_EQ(out.naive, wave::value(c.waveform, 0.5, phase));
                if (frame == 0 && kind == SyncFilterKind::Cubic && c.rate == 0.0) {
                    const auto& cubic = std::get<CubicSyncFilter>(state.filter);
                    EXPECT_TRUE(cubic.primed);
                    // The four pieces of a cubic B-spline have areas 1/24, 11/24, 11/24 and 1/24.
                    // A constant signal leaves in each carry the pieces still to come: 11 + 11 + 1
                    // = 23 parts in carry1, 11 + 1 = 12 in carry2 and 1 in carry3, all over 24.
                    EXPECT_NEAR(cubic.carry1, c.value * 23.0 / 24.0, 1e-15);
                    EXPECT_NEAR(cubic.carry2, c.value / 2.0, 1e-15);
                    EXPECT_NEAR(cubic.carry3, c.value / 24.0, 1e-15);
                }
                phase += c.rate;
            }
        }
    }
}

TEST(SyncWaveLaws, ControlsAreSanitised) {
    struct Case {
        double duty;
        double offset;
        double duty_used;
        double offset_used;
    };
    // Duty is clamped to 0.05..0.95 and NaN becomes 0.5. The offset is wrapped into [0, 1), so
    // 1.25 gives 0.25 and -0.25 gives 0.75, while NaN gives 0. The offset -1e-20 is the rounding
    // case: 1 - 1e-20 is 1.0 in double, which has to come out as 0.
    for (const Case c :
         {Case{0.0, 1.25, 0.05, 0.25}, Case{1.0, -0.25, 0.95, 0.75}, Case{NaN, NaN, 0.5, 0.0},
          Case{0.3, 0.5, 0.3, 0.5}, Case{-1.0, -1e-20, 0.05, 0.0}}) {
        SyncWaveState state = SyncWaveState::create(SyncFilterKind::Triangle, Waveform::Pulse);
        const auto out =
            SyncOscillator::render_frame(state, {c.duty, c.offset}, plain_frame(0.0, 0.0));
        // The state keeps the cleaned values, not the raw inputs. The comparison is exact, so a
        // control already in range, such as duty 0.3, has to pass through unchanged.
        EXPECT_EQ(state.previous_duty, c.duty_used) << c.duty;
        EXPECT_EQ(state.previous_offset, c.offset_used) << c.offset;
        // The phase is 0, so the offset alone decides the side of the pulse: 0.25 against duty
        // 0.05 is low, 0.75 against 0.95 is high.
        EXPECT_EQ(out.naive, c.offset_used < c.duty_used ? 1.0 : -1.0);
    }
    // The literal is nearer to 1.0 than to the double below it, so this wraps exactly 1.0. The
    // next line reaches 1.0 by rounding after adding a whole cycle. Both must give 0, because a
    // phase of 1.0 would break the range [0, 1).
    EXPECT_EQ(wave::wrap(0.999999999999999999), 0.0);
    EXPECT_EQ(wave::wrap(-0x1p-60), 0.0);
    EXPECT_EQ(wave::wrap(std::numeric_limits<double>::infinity()), 0.0);
}

TEST(SyncWaveLaws, EventAtFrameStartAndEmptyFrames) {
    SyncPhaseFrame frame = plain_frame(0.6, 0.05);
    frame.event = true;
    frame.event_time = 0.0;
    frame.reset_phase = 0.2;
    // An event at time 0 leaves segment 0 empty, and the whole frame runs from the reset phase in
    // segment 1.
    frame.segments[0] = {0.0, 0.0, 0.6, 0.05};
    frame.segments[1] = {0.0, 1.0, 0.2, 0.05};
    frame.segment_count = 2;
    for (const SyncFilterKind kind : FILTERS) {
        SyncWaveState state = SyncWaveState::create(kind, Waveform::Saw);
        // The naive sample belongs to the frame start. A reset at exactly that instant counts as
        // done, so the reset phase 0.2 is used and not the start phase 0.6.
        EXPECT_EQ(SyncOscillator::render_frame(state, {0.5, 0.1}, frame).naive,
                  wave::value(Waveform::Saw, 0.5, 0.1 + 0.2));
    }
    // Only event_time changes and the segments still describe a reset at 0. The naive value
    // returns to the start phase 0.6, so the choice depends on event_time.
    frame.event_time = 0.5;
    SyncWaveState state = SyncWaveState::create(SyncFilterKind::Cubic, Waveform::Saw);
    EXPECT_EQ(SyncOscillator::render_frame(state, {0.5, 0.1}, frame).naive,
              wave::value(Waveform::Saw, 0.5, 0.1 + 0.6));

    // A frame without segments adds nothing; the carries still shift.
    const CubicSyncFilter before = std::get<CubicSyncFilter>(state.filter);
    SyncPhaseFrame empty;
    empty.start_phase = 0.4;
    const auto out = SyncOscillator::render_frame(state, {0.5, 0.1}, empty);
    const auto& after = std::get<CubicSyncFilter>(state.filter);
    // The output is the carry due now, held to -1..1. The other carries move one place forward and
    // the last becomes 0, since this frame has no area to add.
    EXPECT_EQ(out.filtered, std::clamp(before.carry1, -1.0, 1.0));
    EXPECT_EQ(after.carry1, before.carry2);
    EXPECT_EQ(after.carry2, before.carry3);
    EXPECT_EQ(after.carry3, 0.0);
    for (const Waveform waveform : WAVEFORMS) {
        const double current = wave::integrate_linear(0.5, 0.0, waveform, empty, 1.0, -1.0);
        EXPECT_EQ(current, 0.0);
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign needs its own check. Negative zero
        // is the neutral start of a sum: adding -0.0 to it keeps the sign, while 0.0 + -0.0 gives
        // 0.0.
        EXPECT_TRUE(std::signbit(current));
        for (const double r :
             wave::render(0.5, 0.0, waveform, empty, wave::CUBIC_BSPLINE_SEGMENTS)) {
            EXPECT_EQ(r, 0.0);
        }
    }
}

TEST(SyncWaveLaws, CubicHelpers) {
    // integrate_cubic_phasor at frequency 0 is the plain integral of p(t) sin(2 pi phase).
    const Cubic4 cubics{{{{0.5, -1.25, 2.0, 0.75},
                          {1.0, 0.0, 0.0, 0.0},
                          {0.0, 1.0, 0.0, 0.0},
                          {-0.2, 0.3, -0.4, 0.5}}}};
    const double a = 0.15;
    const double b = 0.85;
    const double phase = 0.3;
    // At frequency 0 the sine factor is the constant sin(2 pi 0.3), about 0.951. The polynomial
    // {1, 0, 0, 0} thus gives 0.7 times that factor, and {0, 1, 0, 0} gives (0.7225 - 0.0225) / 2
    // = 0.35 times it.
    const auto got = wave::integrate_cubic_phasor(a, b, phase, 0.0, cubics);
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& c = cubics.polynomials[k];
        const auto antiderivative = [&c](long double t) {
            return c[0] * t + c[1] * t * t / 2 + c[2] * t * t * t / 3 + c[3] * t * t * t * t / 4;
        };
        const long double expected = (antiderivative(b) - antiderivative(a)) *
                                     std::sin(2.0L * 3.14159265358979323846L * phase);
        EXPECT_NEAR(got[k], static_cast<double>(expected), 1e-15) << k;
    }

    // Cubic4::rebase against the long double expansion.
    std::mt19937_64 random(88);
    std::uniform_real_distribution<double> unit(-2.0, 2.0);
    for (int trial = 0; trial < 100; ++trial) {
        Cubic4 p;
        for (auto& poly : p.polynomials) {
            for (double& coefficient : poly) {
                coefficient = unit(random);
            }
        }
        const double centre = unit(random);
        const double half = unit(random) / 2.0;
        // Rebasing substitutes t = centre + half * u. For t * t with centre 1 and half 0.5 the
        // result is 1 + u + 0.25 u * u, which the expected terms below also give. The drawn half
        // may be negative too.
        const Cubic4 q = Cubic4::rebase(p, centre, half);
        for (std::size_t k = 0; k < 4; ++k) {
            const auto& c = p.polynomials[k];
            const long double x = centre;
            const long double s = half;
            const long double expected[4] = {
                c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x,
                s * (c[1] + 2 * c[2] * x + 3 * c[3] * x * x),
                s * s * (c[2] + 3 * c[3] * x),
                s * s * s * c[3],
            };
            for (int j = 0; j < 4; ++j) {
                EXPECT_NEAR(q.polynomials[k][j], static_cast<double>(expected[j]), 1e-14) << trial;
            }
        }
    }
}

TEST(SyncWaveLaws, ResetAndCheckpointCopy) {
    SyncWaveState cubic = SyncWaveState::create(SyncFilterKind::Cubic, Waveform::Pulse);
    SyncWaveState triangle = SyncWaveState::create(SyncFilterKind::Triangle, Waveform::Pulse);
    HardSync driver{0.0, 0.0, 0.1, 0.23};
    // At 0.1 cycles per frame the leader wraps several times in 30 frames, so both states have
    // seen resets and differ from new ones. On untouched states the copy and reset checks would
    // prove nothing.
    for (int frame = 0; frame < 30; ++frame) {
        const SyncPhaseFrame f = driver.next();
        SyncOscillator::render_frame(cubic, {0.3, 0.1}, f);
        SyncOscillator::render_frame(triangle, {0.3, 0.1}, f);
    }
    SyncWaveState copy = SyncWaveState::create(SyncFilterKind::Cubic, Waveform::Pulse);
    copy.copy_state_from(cubic);
    EXPECT_EQ(copy, cubic);
    // Copying between filter kinds has to stop the process with this message. The death test runs
    // the statement in a child process, so copy and triangle are unchanged here afterwards.
    EXPECT_DEATH(copy.copy_state_from(triangle), "checkpoint construction law");
    cubic.reset();
    triangle.reset();
    EXPECT_EQ(cubic, SyncWaveState::create(SyncFilterKind::Cubic, Waveform::Pulse));
    EXPECT_EQ(triangle, SyncWaveState::create(SyncFilterKind::Triangle, Waveform::Pulse));
}

TEST(SyncWaveLaws, FrameAllocatesNothing) {
    std::vector<SyncWaveState> states;
    for (const SyncFilterKind kind : FILTERS) {
        for (const Waveform waveform : WAVEFORMS) {
            states.push_back(SyncWaveState::create(kind, waveform));
        }
    }
    HardSync driver{0.0, 0.0, 1234.0 / 48000.0, 2.37 * 1234.0 / 48000.0};
    // Counting starts after the vector has grown, so only the frame loop is measured.
    base_core::testing::CountAllocations counter;
    double sum = 0.0;
    for (int frame = 0; frame < 500; ++frame) {
        const SyncPhaseFrame f = driver.next();
        for (SyncWaveState& state : states) {
            sum += SyncOscillator::render_frame(state, {0.4, 0.0}, f).filtered;
        }
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
    // The sum uses each output, and a NaN or infinity from any of the eight states would show in
    // it.
    EXPECT_TRUE(std::isfinite(sum));
}

// scipy integrates random frames numerically and measures hard-synced spectra.
TEST(SyncWaveLaws, IndependentCheck) {
    if (!signal_test_support::python_has("numpy scipy.integrate scipy.signal")) {
        GTEST_SKIP() << "python3-numpy or python3-scipy is not installed";
    }
    const signal_test_support::TempFolder folder;
    std::mt19937_64 random(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> rows;
    for (int i = 0; i < 200; ++i) {
        const auto waveform = static_cast<Waveform>(i % 4);
        const double duty = 0.05 + 0.9 * unit(random);
        const double offset = unit(random);
        // The rate is 0 on some rows and otherwise lies in -0.45..0.45, so frames that stand still
        // and frames that run backwards are both covered.
        const double rate = i % 17 == 5 ? 0.0 : -0.45 + 0.9 * unit(random);
        SyncPhaseFrame frame = plain_frame(unit(random), rate);
        if (i % 3 != 0) {
            // Events are also forced onto the frame edges: row 1 has time 0 and row 2 has time 1,
            // which leave the first or the second segment empty.
            const double time = i % 29 == 1 ? 0.0 : i % 31 == 2 ? 1.0 : unit(random);
            frame.event = true;
            frame.event_time = time;
            frame.reset_phase = unit(random);
            frame.segments[0].end = time;
            // Even rows turn the direction round at the event, odd rows keep it.
            frame.segments[1] = {time, 1.0, frame.reset_phase, i % 2 == 0 ? -rate : rate};
            frame.segment_count = 2;
        }
        if (i % 23 == 7) {
            // The segments stay filled in although the count is 0, so render and integrate_linear
            // must go by the count.
            frame.segment_count = 0;
        }
        const double c = unit(random) - 0.5;
        const double d = unit(random) - 0.5;
        const auto r = wave::render(duty, offset, waveform, frame, wave::CUBIC_BSPLINE_SEGMENTS);
        const double linear = wave::integrate_linear(duty, offset, waveform, frame, c, d);
        rows.insert(rows.end(), {static_cast<double>(waveform), duty, offset,
                                 frame.event ? 1.0 : 0.0, frame.event_time, frame.reset_phase,
                                 frame.start_phase, static_cast<double>(frame.segment_count)});
        // All slots of the array are written, used or not, which gives the rows one fixed width in
        // a file that holds nothing but doubles.
        for (const PhaseSegment& s : frame.segments) {
            rows.insert(rows.end(), {s.begin, s.end, s.start_phase, s.rate});
        }
        rows.insert(rows.end(), {c, d, r[0], r[1], r[2], r[3], linear});
    }
    signal_test_support::write_f64(folder / "frames.f64", rows);

    const std::pair<const char*, Waveform> synced[] = {
        {"saw", Waveform::Saw}, {"pulse", Waveform::Pulse}, {"triangle", Waveform::Triangle}};
    for (const auto& [name, waveform] : synced) {
        SyncWaveState cubic = SyncWaveState::create(SyncFilterKind::Cubic, waveform);
        SyncWaveState triangle = SyncWaveState::create(SyncFilterKind::Triangle, waveform);
        // The driver restarts for each waveform, so all three see the same 48000 frames. These
        // rates are a 1234 Hz leader and a follower 2.37 times as fast at 48 kHz, which makes one
        // second of signal.
        HardSync driver{0.0, 0.0, 1234.0 / 48000.0, 2.37 * 1234.0 / 48000.0};
        std::vector<double> naive;
        std::vector<double> smooth;
        std::vector<double> tent;
        for (int frame = 0; frame < 48000; ++frame) {
            const SyncPhaseFrame f = driver.next();
            const auto out = SyncOscillator::render_frame(cubic, {0.35, 0.0}, f);
            naive.push_back(out.naive);
            smooth.push_back(out.filtered);
            tent.push_back(SyncOscillator::render_frame(triangle, {0.35, 0.0}, f).filtered);
        }
        const std::string prefix = std::string("sync_") + name;
        signal_test_support::write_f64(folder / (prefix + "_naive.f64"), naive);
        signal_test_support::write_f64(folder / (prefix + "_cubic.f64"), smooth);
        signal_test_support::write_f64(folder / (prefix + "_triangle.f64"), tent);
    }
    signal_test_support::expect_script_passes("check_sync_waves.py", folder);
}

} // namespace

} // namespace sync_laws_test
