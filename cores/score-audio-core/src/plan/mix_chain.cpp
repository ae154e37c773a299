/*
 * Builds the studio effect chain for a chosen profile as a straight line of nodes: input,
 * highpass, low shelf, an optional chorus, reverb, stereo width and soft clipper. Node ids follow
 * the order of insertion, and each node after the input takes the one before it at full level.
 * Values that vary by profile come from STUDIO_PROFILE_TABLE, while the rest are fixed here.
 */
#include "score_audio_core/plan/mix_chain.hpp"

#include <algorithm>

namespace score_audio_core::plan {

using namespace fx_core::graph;

fx_core::graph::EffectBusesDocument build_mix_chain(uint8_t profile) {
    using K = EffectParameterKey;
    using Kind = EffectNodeKind;
    // An unknown profile falls back to 0, which also keeps the column index below inside the
    // table.
    if (profile >= STUDIO_PROFILES) {
        profile = 0;
    }
    // The table's first index picks the parameter and its second the profile, so row(0) is the low
    // shelf gain and row(6) the stereo width.
    const auto row = [profile](std::size_t r) { return STUDIO_PROFILE_TABLE[r][profile]; };

    EffectGraphDocument graph;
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
    // Holds the next free id. With the chorus, reverb, width and clipper get 4, 5 and 6; without
    // it they get 3, 4 and 5, and the links stay unbroken either way.
    uint32_t next = 3;
    if (profile == 3) {
        graph.nodes.push_back(EffectNodeDocument::create(next, Kind{Kind::Chorus{}})
                                  .with_input(next - 1, 1.0)
                                  .with_parameter(K::Voices, 3.0)
                                  .with_parameter(K::LfoRateHz, 0.38)
                                  .with_parameter(K::Depth, 0.35)
                                  .with_parameter(K::Spread, 0.75)
                                  .with_parameter(K::Mix, row(5))
                                  .with_parameter(K::BaseDelayMs, 11.0)
                                  .with_parameter(K::MaxDepthMs, 3.5));
        ++next;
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
    graph.schema_version = 1;
    // The version starts at 1 and rises to the highest minimum among the nodes, so this loop must
    // run after the last node is added. One node that needs 2 makes the whole graph 2.
    for (const EffectNodeDocument& node : graph.nodes) {
        graph.schema_version = std::max(graph.schema_version, node.kind.minimum_schema_version());
    }
    return EffectBusesDocument::master_only(std::move(graph));
}

} // namespace score_audio_core::plan
