#pragma once

#include "fx_core/graph/document.hpp"

#include <array>
#include <cstdint>

// The studio mix chain of score playback, built here from its profile table for the tests
// and benchmarks of the running graph (which sit below score playback): highpass 28 Hz, low
// shelf 180 Hz, a chorus for profile 3 only, plate reverb, stereo width and a soft clipper,
// in one line. Score playback's tests hold it equal to the chain score playback builds.
namespace fx_core::testing {

inline fx_core::graph::EffectGraphDocument studio_chain(uint8_t profile) {
    using namespace fx_core::graph;
    using K = EffectParameterKey;
    using Kind = EffectNodeKind;
    constexpr std::array<std::array<double, 4>, 7> TABLE{{
        {1.2, 2.0, 1.5, 1.8},     // low shelf gain_db
        {0.58, 0.54, 0.5, 0.68},  // reverb decay
        {0.48, 0.62, 0.52, 0.46}, // reverb damping
        {22.0, 16.0, 14.0, 26.0}, // reverb predelay_ms
        {0.22, 0.2, 0.21, 0.28},  // reverb mix
        {0.0, 0.0, 0.0, 0.24},    // chorus mix
        {1.1, 1.06, 1.12, 1.24},  // stereo width
    }};
    const auto row = [&](size_t r) { return TABLE[r][profile]; };

    EffectGraphDocument graph;
    graph.schema_version = 2;
    graph.nodes.push_back(EffectNodeDocument::create(0, Kind{Kind::Input{}}));
    graph.nodes.push_back(EffectNodeDocument::create(1, Kind{Kind::Equalizer{EqBandType::Highpass}})
                              .with_input(0, 1.0)
                              .with_parameter(K::Frequency, 28.0)
                              .with_parameter(K::Q, 0.707));
    graph.nodes.push_back(EffectNodeDocument::create(2, Kind{Kind::Equalizer{EqBandType::LowShelf}})
                              .with_input(1, 1.0)
                              .with_parameter(K::Frequency, 180.0)
                              .with_parameter(K::GainDb, row(0))
                              .with_parameter(K::Q, 0.7));
    uint32_t next = 3;
    if (profile == 3) {
        graph.nodes.push_back(EffectNodeDocument::create(3, Kind{Kind::Chorus{}})
                                  .with_input(2, 1.0)
                                  .with_parameter(K::Voices, 3.0)
                                  .with_parameter(K::LfoRateHz, 0.38)
                                  .with_parameter(K::Depth, 0.35)
                                  .with_parameter(K::Spread, 0.75)
                                  .with_parameter(K::Mix, row(5))
                                  .with_parameter(K::BaseDelayMs, 11.0)
                                  .with_parameter(K::MaxDepthMs, 3.5));
        next = 4;
    }
    graph.nodes.push_back(EffectNodeDocument::create(next, Kind{Kind::Reverb{}})
                              .with_input(next - 1, 1.0)
                              .with_parameter(K::Decay, row(1))
                              .with_parameter(K::Damping, row(2))
                              .with_parameter(K::PredelayMs, row(3))
                              .with_parameter(K::Mix, row(4)));
    graph.nodes.push_back(EffectNodeDocument::create(next + 1, Kind{Kind::StereoWidth{}})
                              .with_input(next, 1.0)
                              .with_parameter(K::Width, row(6)));
    graph.nodes.push_back(
        EffectNodeDocument::create(next + 2, Kind{Kind::SoftClipper{SoftClipperMode::Cubic}})
            .with_input(next + 1, 1.0)
            .with_parameter(K::DriveDb, 0.0)
            .with_parameter(K::Level, 0.96));
    graph.output = next + 2;
    return graph;
}

} // namespace fx_core::testing
