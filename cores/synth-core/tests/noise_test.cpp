/*
 * Tests the noise source from the bottom up: the shelf cascades that colour it under two laws, the
 * vector kernels that design the physical law's sections, and the generator that pairs a white
 * source with a cascade. Where results must repeat, helpers compare coefficients, states and
 * caches bit for bit, while gain is worked out from the coefficients alone. Retuning and copying
 * are tested on cascades that have already run, because what happens to their states matters. The
 * last test writes samples and settings to a folder for a Python script to judge.
 */
#include "synth_core/signal/noise/coefficients/physical.hpp"
#include "synth_core/signal/noise/generator.hpp"
#include "synth_core/signal/noise/shelves/shelves.hpp"

#include "signal_test_support.hpp"

#include "dsp_core/cpu_features.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

namespace noise_test {

using namespace synth_core::noise;

namespace {

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float INFf = std::numeric_limits<float>::infinity();
constexpr NoiseLaw LAWS[] = {NoiseLaw::Tilt, NoiseLaw::Physical};

const char* law_name(NoiseLaw law) {
    return law == NoiseLaw::Tilt ? "tilt" : "physical";
}

// Unlike ==, this tells 0 from -0 and accepts a NaN that has the same bits.
bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Every double of a record compared bit for bit (the records hold doubles only).
template <class Record> bool same_doubles(const Record& a, const Record& b) {
    // The size check can't see what type a field has, so use this only for records made of
    // doubles; memcmp would compare padding as well.
    static_assert(sizeof(Record) % sizeof(double) == 0);
    return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

// The shelves compared field by field, doubles bit for bit.
bool same_shelves(const NoiseShelves& a, const NoiseShelves& b) {
    // Cascades of different laws are unequal. Past this point both sides hold the same
    // alternative, so the std::get calls below can't throw.
    if (a.cascade.index() != b.cascade.index()) {
        return false;
    }
    if (const auto* x = std::get_if<TiltShelves>(&a.cascade)) {
        const auto& y = std::get<TiltShelves>(b.cascade);
        bool same = x->parameters == y.parameters && same_bits(x->rate, y.rate) &&
                    x->count == y.count && same_bits(x->step, y.step);
        // Runs over the whole capacity and not just count, so entries behind the last section in
        // use must match too. A new field in either cascade has to be added to this function by
        // hand, or a difference in it goes unnoticed.
        for (std::size_t i = 0; i < NOISE_SECTION_CAPACITY; ++i) {
            same = same && same_doubles(x->sections[i], y.sections[i]) &&
                   same_bits(x->corners[i], y.corners[i]);
        }
        return same;
    }
    const auto& x = std::get<PhysicalShelves>(a.cascade);
    const auto& y = std::get<PhysicalShelves>(b.cascade);
    // The kernel choice is part of the comparison, so two cascades with equal numbers but
    // different kernels count as different.
    bool same = x.kernel == y.kernel && x.parameters == y.parameters && same_bits(x.rate, y.rate) &&
                x.count == y.count && same_bits(x.step, y.step);
    for (std::size_t i = 0; i < NOISE_SECTION_CAPACITY; ++i) {
        same = same && same_doubles(x.sections[i], y.sections[i]) &&
               same_doubles(x.poles[i], y.poles[i]) && same_bits(x.corners[i], y.corners[i]);
    }
    return same;
}

// The magnitude of the whole cascade at a frequency, from its coefficients.
long double magnitude_at(const NoiseShelves& shelves, double frequency) {
    // The angle that one sample spans at this frequency. z1 below is a delay of one sample at that
    // angle, and z2 a delay of two.
    const long double omega = 2.0L * 3.14159265358979323846L * frequency / shelves.rate();
    const std::complex<long double> z1 = std::polar(1.0L, -omega);
    const std::complex<long double> z2 = z1 * z1;
    std::complex<long double> h = 1.0L;
    if (const auto* tilt = std::get_if<TiltShelves>(&shelves.cascade)) {
        // Sections in series multiply, so the product starts at 1 and takes in just the first
        // count sections; the rest of the array is not part of the filter.
        for (uint64_t i = 0; i < tilt->count; ++i) {
            const TiltSection& s = tilt->sections[i];
            h *= (static_cast<long double>(s.b0) + static_cast<long double>(s.b1) * z1) /
                 (1.0L + static_cast<long double>(s.a1) * z1);
        }
    } else {
        const auto& physical = std::get<PhysicalShelves>(shelves.cascade);
        for (uint64_t i = 0; i < physical.count; ++i) {
            const PhysicalSection& s = physical.sections[i];
            h *= (static_cast<long double>(s.b0) + static_cast<long double>(s.b1) * z1 +
                  static_cast<long double>(s.b2) * z2) /
                 (1.0L + static_cast<long double>(s.a1) * z1 + static_cast<long double>(s.a2) * z2);
        }
    }
    return std::abs(h);
}

TEST(NoiseShelves, ConstructionClamps) {
    struct Case {
        float rate;
        uint8_t count;
        NoiseShelfParameters raw;
        double rate_used;
        uint64_t count_used;
        NoiseShelfParameters expected;
    };
    // The raw values are slope, range start, range end and unity frequency. NaN takes the field's
    // default, and a start above the end changes places with it: 5000 and 100 become 100 and 5000,
    // while NaN and 10 become 20 and 10 and then 10 and 20. The frequency ceiling depends on the
    // rate: 3600 Hz at 8000 Hz, which is 0.45 of it, but 20000 Hz at 48000 Hz. Section counts stay
    // within 1 to 32.
    const Case cases[] = {
        {48000.0f,
         0,
         {-3.0f, 20.0f, 20000.0f, 1000.0f},
         48000.0,
         1,
         {-3.0f, 20.0f, 20000.0f, 1000.0f}},
        {48000.0f,
         200,
         {-3.0f, 20.0f, 20000.0f, 1000.0f},
         48000.0,
         32,
         {-3.0f, 20.0f, 20000.0f, 1000.0f}},
        {48000.0f, 8, {NaNf, 5000.0f, 100.0f, 0.5f}, 48000.0, 8, {-3.0103f, 100.0f, 5000.0f, 1.0f}},
        {8000.0f, 8, {9.0f, 1e5f, NaNf, 1e9f}, 8000.0, 8, {6.0f, 3600.0f, 3600.0f, 3600.0f}},
        {8000.0f, 8, {-9.0f, NaNf, 10.0f, NaNf}, 8000.0, 8, {-6.0f, 10.0f, 20.0f, 1000.0f}},
        {48000.0f, 8, {0.0f, 1e6f, INFf, 1e6f}, 48000.0, 8, {0.0f, 20000.0f, 20000.0f, 20000.0f}},
        {NaNf, 8, {0.0f, NaNf, NaNf, NaNf}, 48000.0, 8, {0.0f, 20.0f, 20000.0f, 1000.0f}},
        {2e6f, 8, {0.0f, 20.0f, 20.0f, 20.0f}, 1536000.0, 8, {0.0f, 20.0f, 20.0f, 20.0f}},
        {100.0f, 8, {0.0f, 20.0f, 20.0f, 20.0f}, 8000.0, 8, {0.0f, 20.0f, 20.0f, 20.0f}},
    };
    for (const Case& c : cases) {
        for (const NoiseLaw law : LAWS) {
            SCOPED_TRACE(testing::Message()
                         << law_name(law) << " rate " << c.rate << " count " << int(c.count));
            const NoiseShelves shelves = NoiseShelves::create(c.rate, c.count, c.raw, law);
            EXPECT_EQ(shelves.rate(), c.rate_used);
            EXPECT_EQ(shelves.count(), c.count_used);
            EXPECT_EQ(shelves.parameters(), c.expected);
            EXPECT_EQ(shelves.law(), law);
        }
    }
    // Calls the clamp without a cascade around it. The slope is stored as a float, so the expected
    // default must be narrowed too; the double -3.0103 would not compare equal.
    EXPECT_EQ(NoiseShelfParameters::clamped({NaNf, 1, 2, 3}, 48000.0).slope,
              static_cast<float>(-3.0103));
}

TEST(NoiseShelves, FlatSlopeIsTheIdentity) {
    std::mt19937 random(88);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const NoiseLaw law : LAWS) {
        SCOPED_TRACE(law_name(law));
        // Uses 32 sections so that a rounding error in one of them would reach the output bits.
        NoiseShelves shelves =
            NoiseShelves::create(48000.0f, 32, {0.0f, 30.0f, 9000.0f, 440.0f}, law);
        for (int i = 0; i < 2000; ++i) {
            // One sample in a hundred can be as large as 3e7, far beyond the input limit of 1e6,
            // so the output is compared with the clamped input and not with x itself.
            const float x = i % 100 == 7 ? 3e7f * unit(random) : unit(random);
            const float clamped = std::clamp(x, -1e6f, 1e6f);
            ASSERT_EQ(std::bit_cast<uint32_t>(shelves.process(x)), std::bit_cast<uint32_t>(clamped))
                << x;
        }
    }
}

TEST(NoiseShelves, NonFiniteValuesAndRetunes) {
    for (const NoiseLaw law : LAWS) {
        SCOPED_TRACE(law_name(law));
        const NoiseShelfParameters raw{-4.5f, 40.0f, 12000.0f, 700.0f};
        NoiseShelves shelves = NoiseShelves::create(48000.0f, 12, raw, law);
        // Fills the states first. With states of zero, the later checks that a retune keeps them
        // would prove nothing.
        for (int i = 0; i < 50; ++i) {
            shelves.process(std::sin(0.3f * i));
        }
        // An infinite input is processed as 0.
        NoiseShelves zero_input = shelves;
        // Both cascades step on from the same state, one with infinity and one with 0. Equal
        // outputs and equal states show that the input was replaced before it reached a section.
        EXPECT_EQ(shelves.process(INFf), zero_input.process(0.0f));
        EXPECT_TRUE(same_shelves(shelves, zero_input));
        EXPECT_EQ(shelves.process(-INFf), zero_input.process(0.0f));

        // A retune to the same clamped values changes no bit; 1e9 Hz clamps to the same end.
        NoiseShelves before = shelves;
        shelves.retune(raw);
        shelves.retune({-4.5f, 40.0f, 12000.0f, 700.0f});
        EXPECT_TRUE(same_shelves(shelves, before));

        // A slope-only retune keeps the corners and, for the physical law, the pole cache.
        shelves.retune({-1.5f, 40.0f, 12000.0f, 700.0f});
        EXPECT_FALSE(same_shelves(shelves, before));
        if (const auto* physical = std::get_if<PhysicalShelves>(&shelves.cascade)) {
            const auto& old = std::get<PhysicalShelves>(before.cascade);
            // The poles follow from the corner grid, which a new slope leaves in place. The slope
            // moves the zeros, so b0 has to change while the cached poles keep their bits.
            for (std::size_t i = 0; i < NOISE_SECTION_CAPACITY; ++i) {
                EXPECT_TRUE(same_doubles(physical->poles[i], old.poles[i])) << i;
                // A kept state lets the sound run on through a retune instead of starting again
                // from silence.
                EXPECT_EQ(physical->sections[i].z1, old.sections[i].z1);
            }
            EXPECT_NE(physical->sections[0].b0, old.sections[0].b0);
            // A range change rebuilds the poles and keeps the states.
            shelves.retune({-1.5f, 50.0f, 12000.0f, 700.0f});
            // Moving the range start from 40 to 50 Hz shifts the corners, so the cached poles
            // can't be reused.
            EXPECT_NE(physical->poles[0].l, old.poles[0].l);
            EXPECT_EQ(physical->sections[5].z2, old.sections[5].z2);
        } else {
            const auto& tilt = std::get<TiltShelves>(shelves.cascade);
            const auto& old = std::get<TiltShelves>(before.cascade);
            EXPECT_EQ(tilt.corners, old.corners);
            EXPECT_EQ(tilt.sections[3].z, old.sections[3].z);
        }

        // A non-finite result zeroes every state and gives 0.
        std::visit(
            [](auto& cascade) {
                // The two laws name their states differently, so the type decides which field is
                // spoiled. Section 4 is one of the 12 in use, so the bad value reaches the output
                // on the next sample.
                if constexpr (std::is_same_v<std::decay_t<decltype(cascade)>, TiltShelves>) {
                    cascade.sections[4].z = std::numeric_limits<double>::infinity();
                } else {
                    cascade.sections[4].z1 = std::numeric_limits<double>::quiet_NaN();
                }
            },
            shelves.cascade);
        EXPECT_EQ(shelves.process(0.25f), 0.0f);
        // Clearing a copy changes nothing only if its states were zero already, which is what the
        // comparison shows.
        NoiseShelves cleared = shelves;
        cleared.clear_states();
        EXPECT_TRUE(same_shelves(shelves, cleared));
        // The cascade works again on the very next sample; only its states were lost.
        EXPECT_NE(shelves.process(0.25f), 0.0f);
    }
}

// The gain at the unity frequency must be 1 whatever the slope, section count or rate, so a change
// of slope tilts the spectrum around that point.
TEST(NoiseShelves, UnityMagnitudeAtTheUnityFrequency) {
    for (const NoiseLaw law : LAWS) {
        for (const float rate : {8000.0f, 48000.0f, 192000.0f}) {
            for (const uint8_t count : {1, 16, 32}) {
                for (const float slope : {-6.0f, -3.0103f, 3.0f}) {
                    // Both frequencies lie below the 3600 Hz ceiling that applies at a rate of
                    // 8000 Hz. A higher one would be clamped there, and the gain of 1 would sit at
                    // another frequency than the one measured.
                    for (const float unity : {1000.0f, 3100.0f}) {
                        SCOPED_TRACE(testing::Message()
                                     << law_name(law) << " " << rate << " " << int(count) << " "
                                     << slope << " " << unity);
                        const NoiseShelves shelves =
                            NoiseShelves::create(rate, count, {slope, 20.0f, 20000.0f, unity}, law);
                        EXPECT_NEAR(magnitude_at(shelves, unity), 1.0L, 1e-12L);
                    }
                }
            }
        }
    }
}

TEST(NoiseShelves, PhysicalKernelsGiveScalarBits) {
    const dsp_core::CpuFeatures& features = dsp_core::cpu_features();
    using K = PhysicalKernel;
    struct Choice {
        dsp_core::CpuFeatures features;
        uint64_t count;
        K kernel;
    };
    // A vector kernel is chosen once the sections fill one of its vectors: 4 doubles for AVX and 8
    // for AVX-512. With every feature present, 3 sections stay scalar, 4 take AVX and 8 take
    // AVX-512. The last case shows that AVX-512 does not depend on the other two flags.
    for (const Choice c :
         {Choice{{true, true, true}, 3, K::Scalar}, Choice{{true, true, true}, 4, K::Avx},
          Choice{{true, true, true}, 8, K::Avx512}, Choice{{true, false, false}, 32, K::Avx},
          Choice{{false, false, false}, 32, K::Scalar},
          Choice{{false, false, true}, 8, K::Avx512}}) {
        EXPECT_EQ(choose_physical_kernel(c.features, c.count), c.kernel) << c.count;
    }

    std::mt19937_64 random(8);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The counts cover a single section, full vectors of 4 and 8, leftovers (5 is 4 + 1, 13 is 8 +
    // 5) and the full 32. The kernels are called directly here, so small counts reach them
    // although the chooser would have picked another.
    for (const uint64_t count : {1u, 4u, 5u, 8u, 13u, 32u}) {
        for (int trial = 0; trial < 20; ++trial) {
            const double rate = 8000.0 + unit(random) * 184000.0;
            const float slope = static_cast<float>(-6.0 + 12.0 * unit(random));
            const float start = static_cast<float>(1.0 + 2000.0 * unit(random));
            // Built upwards from start, so the range is in order before clamping.
            const float end = static_cast<float>(start + 15000.0 * unit(random));
            const NoiseShelfParameters p = NoiseShelfParameters::clamped(
                {slope, start, end, static_cast<float>(30.0 + 3000.0 * unit(random))}, rate);
            const CornerGrid grid = build_corner_grid(NoiseLaw::Physical, p, rate, count);
            // The angle is pi * f / rate, half of what one sample spans at the unity frequency.
            // The request takes the square of its sine.
            const double sine = std::sin(3.141592653589793 * p.unity_frequency / rate);
            PhysicalDesignRequest request{&grid.corners, rate,  zero_ratio(p.slope, grid.step),
                                          sine * sine,   count, true};
            PoleCache poles{};
            PhysicalSections sections{};
            // The scalar design is the reference: it fills both the pole cache and the sections
            // that the vector kernels must match bit for bit.
            design_physical_sections_scalar(request, poles, sections);
            for (const auto kernel : {K::Avx, K::Avx512}) {
                // Running instructions the processor lacks would end the whole test program, so
                // such a kernel is passed over with a printed note and the test still succeeds.
                if ((kernel == K::Avx && !features.avx) ||
                    (kernel == K::Avx512 && !features.avx512f)) {
                    std::cout << "skip: NoiseShelves.PhysicalKernelsGiveScalarBits: the "
                              << (kernel == K::Avx ? "AVX" : "AVX-512")
                              << " physical kernel (not available to this process)\n";
                    continue;
                }
                for (const bool changed : {true, false}) {
                    // With the changed flag set, the kernel starts from an empty cache and must
                    // work out the poles itself. Without it, the kernel relies on the cache it is
                    // given, so that must already hold the right poles.
                    PoleCache vector_poles = changed ? PoleCache{} : poles;
                    PhysicalSections vector_sections{};
                    request.poles_changed = changed;
                    run_physical_kernel(kernel, request, vector_poles, vector_sections);
                    // Compares the whole capacity, so a kernel that writes a full vector past
                    // count, such as 8 lanes for 5 sections, must leave the same values there as
                    // the scalar design.
                    for (std::size_t i = 0; i < NOISE_SECTION_CAPACITY; ++i) {
                        ASSERT_TRUE(same_doubles(vector_poles[i], poles[i])) << count << " " << i;
                        ASSERT_TRUE(same_doubles(vector_sections[i], sections[i]))
                            << count << " " << i;
                    }
                }
            }
        }
    }
}

TEST(NoiseShelves, CheckpointCopy) {
    // The source runs the widest kernel this process may run; the copy keeps its own.
    NoiseShelves source = NoiseShelves::create_for(48000.0f, 16, {-6.0f, 20.0f, 20000.0f, 1000.0f},
                                                   NoiseLaw::Physical, dsp_core::cpu_features());
    for (int i = 0; i < 20; ++i) {
        source.process(0.5f);
    }
    // The target differs in rate, count and parameters, which the copy must replace, and has no
    // vector features, which the copy must leave alone. The law is the same, as copying requires.
    NoiseShelves target =
        NoiseShelves::create_for(96000.0f, 4, {}, NoiseLaw::Physical, {false, false, false});
    target.copy_state_from(source);
    EXPECT_EQ(std::get<PhysicalShelves>(target.cascade).kernel, PhysicalKernel::Scalar);
    // Makes the kernels equal by hand, since the comparison below includes them and the copy
    // rightly left them different.
    std::get<PhysicalShelves>(target.cascade).kernel =
        std::get<PhysicalShelves>(source.cascade).kernel;
    EXPECT_TRUE(same_shelves(target, source));

    NoiseShelves tilt = NoiseShelves::create(48000.0f, 16, {}, NoiseLaw::Tilt);
    // A copy between laws ends the process, so it runs in a child process whose error output must
    // contain the given text.
    EXPECT_DEATH(tilt.copy_state_from(source), "checkpoint construction law");
    EXPECT_DEATH(detail::check_section_count(33), "noise retuning count exceeds capacity");
}

TEST(NoiseGenerator, SeedsRepeatTheSequence) {
    // The first splitmix64 outputs from seed 0, as published with the generator.
    EXPECT_EQ(splitmix64_lanes(0)[0], 0xE220A8397B1DCDAFull);
    EXPECT_EQ(splitmix64_lanes(0)[1], 0x6E789E6AA1B965F4ull);

    NoiseGenerator generator = NoiseGenerator::create(
        NoiseShelves::create(48000.0f, 16, {-3.0103f, 20.0f, 20000.0f, 1000.0f}, NoiseLaw::Tilt),
        0x1234'5678'9ABC'DEF0ull);
    // Taken before the first sample, so it holds the cascade with its states still at rest.
    const NoiseShelves rest = generator.shelves;
    std::vector<float> first;
    for (int i = 0; i < 1000; ++i) {
        const float white = generator.draw_white();
        ASSERT_GE(white, -1.0f);
        // The top is one step of 2^-23 below 1, so the range includes -1 but not 1.
        ASSERT_LE(white, 1.0f - 0x1p-23f);
        first.push_back(white);
        // White and shaped samples alternate, so even indices hold the draws and odd ones the
        // outputs; the second loop reads them back in steps of two.
        first.push_back(generator.shelves.process(white));
    }
    generator.reseed(0x1234'5678'9ABC'DEF0ull);
    // Reseeding also puts the cascade back to rest. Without that the white samples would repeat
    // but the shaped ones would not, as old states would still ring on.
    EXPECT_TRUE(same_shelves(generator.shelves, rest));
    for (std::size_t i = 0; i < first.size(); i += 2) {
        const float white = generator.draw_white();
        ASSERT_EQ(white, first[i]);
        ASSERT_EQ(generator.shelves.process(white), first[i + 1]);
    }
    // Another seed, another sequence; creating does not clear the cascade.
    NoiseGenerator other = NoiseGenerator::create(generator.shelves, 7);
    EXPECT_NE(other.draw_white(), first[0]);
    // The source has run for 1000 samples, so its states are not at rest, and the new generator
    // starts with them. A caller who wants a clean start has to reseed or clear the states.
    EXPECT_TRUE(same_shelves(other.shelves, generator.shelves));
}

TEST(NoiseGenerator, FrameAllocatesNothing) {
    NoiseGenerator tilt =
        NoiseGenerator::create(NoiseShelves::create(48000.0f, 32, {}, NoiseLaw::Tilt), 1);
    NoiseGenerator physical =
        NoiseGenerator::create(NoiseShelves::create(48000.0f, 32, {}, NoiseLaw::Physical), 2);
    // Created after both generators, so whatever their construction allocates is not counted.
    base_core::testing::CountAllocations counter;
    float sum = 0.0f;
    for (int frame = 0; frame < 200; ++frame) {
        // The slope and the range start change on each frame, so every retune has real work to do,
        // including new corners and poles, and does not return early on equal values.
        const NoiseShelfParameters raw{-6.0f + 0.01f * frame, 20.0f + frame, 20000.0f, 1000.0f};
        for (NoiseGenerator* g : {&tilt, &physical}) {
            g->shelves.retune(raw);
            sum += g->shelves.process(g->draw_white());
            // Reseeds on frames 0, 50, 100 and 150, so that path is counted too.
            if (frame % 50 == 0) {
                g->reseed(frame);
            }
        }
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

// Python rebuilds the generator bit for bit, the cascades with scipy, and measures spectra.
TEST(NoiseGenerator, IndependentCheck) {
    // A machine without these Python packages skips the test instead of failing it.
    if (!signal_test_support::python_has("numpy scipy.signal")) {
        GTEST_SKIP() << "python3-numpy or python3-scipy is not installed";
    }
    const signal_test_support::TempFolder folder;
    constexpr uint64_t SEED = 0xC0FFEE'0000'0042ull;
    // 2^20 samples, about 22 seconds at 48 kHz, give the spectrum measurements enough data to
    // average over.
    constexpr std::size_t FRAMES = 1u << 20;
    NoiseGenerator generator =
        NoiseGenerator::create(NoiseShelves::create(48000.0f, 16, {}, NoiseLaw::Tilt), SEED);
    // Drawn once and used for all four cascades, so the shaped files differ only by law and slope.
    // The generator's own cascade takes no part.
    std::vector<float> white(FRAMES);
    for (float& x : white) {
        x = generator.draw_white();
    }
    signal_test_support::write_u64(folder / "seed.u64", std::vector<uint64_t>{SEED});
    signal_test_support::write_f32(folder / "white.f32", white);

    std::vector<double> configs;
    int index = 0;
    for (const NoiseLaw law : LAWS) {
        for (const float slope : {-3.0103f, -6.0f}) {
            NoiseShelves shelves =
                NoiseShelves::create(48000.0f, 16, {slope, 20.0f, 20000.0f, 1000.0f}, law);
            const NoiseShelfParameters& p = shelves.parameters();
            // Seven doubles per run: law, rate, count, slope, range start, range end and unity
            // frequency, read back from the cascade and so already clamped. The script depends on
            // this order and on the numeric values of the laws.
            configs.insert(configs.end(), {static_cast<double>(law), shelves.rate(),
                                           static_cast<double>(shelves.count()), p.slope,
                                           p.range_start, p.range_end, p.unity_frequency});
            std::vector<float> shaped(FRAMES);
            for (std::size_t i = 0; i < FRAMES; ++i) {
                shaped[i] = shelves.process(white[i]);
            }
            // Files are numbered in the order their settings were appended, so shaped_0 belongs to
            // the first seven doubles and shaped_3 to the last seven. Keep the two in step.
            signal_test_support::write_f32(folder / ("shaped_" + std::to_string(index++) + ".f32"),
                                           shaped);
        }
    }
    signal_test_support::write_f64(folder / "configs.f64", configs);
    signal_test_support::expect_script_passes("check_noise.py", folder);
}

} // namespace

} // namespace noise_test
