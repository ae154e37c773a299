/*
 * Generates random patch, tuning and effect bus documents from a caller's random engine. Draw
 * turns engine output into numbers, text and enumeration values, small functions build one
 * document part each from it, and the random_ functions at the end assemble the parts. The
 * documents are well typed but not meaningful: ids, ports and references are drawn independently,
 * so cables may name nodes that do not exist. Since the parts share one engine, adding or moving a
 * draw changes the values drawn after it for the same seed.
 */
#include "synth_core/testing/modular_documents.hpp"

#include "node_kind_build.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace synth_core::testing {
namespace {

using namespace modular::patch;
namespace graph = fx_core::graph;

// Keeps a reference to the caller's engine, not a copy, so the engine must outlive it and moves on
// with each draw. A second document from the same engine therefore differs from the first.
class Draw {
public:
    explicit Draw(std::mt19937_64& random) : random_(random) {}

    uint64_t bits() { return random_(); }
    // Uniform in 0..=last.
    uint64_t below_or(uint64_t last) {
        // Both ends are included, so a last of 0 always gives 0. Callers that want an index pass
        // size - 1 and must not do so for an empty container.
        return std::uniform_int_distribution<uint64_t>(0, last)(random_);
    }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
    // Narrow types keep the low bits of the 64-bit draw, so the whole range of T can come up,
    // negative values included.
    template <typename T> T integer() { return static_cast<T>(bits()); }
    // An enumeration value among the first `count`.
    template <typename E> E pick(unsigned count) { return static_cast<E>(below_or(count - 1)); }
    // Any value of an enumeration with document names.
    template <typename E> E named() { return pick<E>(named_value_count<E>()); }

    float binary32() { return number<float, uint32_t>(); }
    double binary64() { return number<double, uint64_t>(); }

    std::string text() {
        // Quotes, backslashes, control characters and UTF-8 sequences of two, three and four bytes
        // exercise escaping. The NUL piece needs its explicit length, because a view made from a
        // plain C string would end before it and be empty. Pieces are used whole, so the joined
        // text stays valid UTF-8.
        static constexpr std::array<std::string_view, 14> PIECES = {
            "Lead", " ",    "\"", "\\",       "\b\f\n\r\t",   std::string_view("\x00", 1), "\x01",
            "\x1f", "\x7f", "/",  "\xce\xa9", "\xe9\x9f\xb3", "\xf0\x9f\x8e\xb9",          "pad 7"};
        std::string result;
        // Between zero and five pieces, so empty names occur as well.
        const uint64_t count = below_or(5);
        for (uint64_t i = 0; i < count; ++i) {
            result += PIECES[below_or(PIECES.size() - 1)];
        }
        return result;
    }

private:
    // Special values, raw bit patterns (every NaN payload, subnormals, extremes), values on
    // both sides of the plain and scientific forms, and ordinary small values.
    template <typename T, typename Bits> T number() {
        using limits = std::numeric_limits<T>;
        // Both zeros are listed because they compare equal but differ in their sign bit, which a
        // writer can lose.
        static constexpr std::array<T, 16> SPECIAL = {
            T(0),
            -T(0),
            limits::quiet_NaN(),
            limits::infinity(),
            -limits::infinity(),
            limits::denorm_min(),
            -limits::denorm_min(),
            limits::min(),
            limits::max(),
            -limits::max(),
            T(0.1),
            T(1e13),
            T(1e-7),
            T(16777216),
            T(1e-6),
            T(0.00001),
        };
        switch (below_or(3)) {
        case 0:
            return SPECIAL[below_or(SPECIAL.size() - 1)];
        case 1:
            return std::bit_cast<T>(static_cast<Bits>(bits()));
        case 2: {
            // d.ddd x 10^e around the edges of the plain form.
            const T mantissa = std::uniform_real_distribution<T>(1, 10)(random_);
            // Exponents run from -22 to 22. The cast to int comes before the subtraction, since
            // the unsigned draw would wrap below zero. A mantissa of 3.5 with exponent -7 gives
            // 3.5e-7.
            const int exponent = static_cast<int>(below_or(44)) - 22;
            const T value = mantissa * std::pow(T(10), T(exponent));
            return chance(0.5) ? -value : value;
        }
        default:
            // Rounds to a multiple of 1/8, which binary floating point holds exactly at this size:
            // 1234.56 * 8 = 9876.48 becomes 9876, and 9876 / 8 = 1234.5.
            return std::round(std::uniform_real_distribution<T>(-2000, 2000)(random_) * 8) / 8;
        }
    }

    std::mt19937_64& random_;
};

ParameterId parameter_id(Draw& draw) {
    const auto tag = static_cast<ParameterTag>(draw.below_or(PARAMETER_TAG_COUNT - 1));
    // A bound of 0 marks a tag without an index. With a bound of 4 the index drawn is 0 to 3, so
    // indexed tags stay in range.
    const uint8_t bound = index_bound(tag);
    // Plain keys carry an index byte that counts for nothing.
    const auto index =
        bound > 0 ? static_cast<uint8_t>(draw.below_or(bound - 1u)) : draw.integer<uint8_t>();
    return {tag, index};
}

// The member pointer chooses the width: Draw::binary32 gives float pairs and Draw::binary64 double
// pairs, with the same code drawing the keys.
template <typename T>
std::vector<std::pair<ParameterId, T>> parameter_pairs(Draw& draw, T (Draw::*value)()) {
    std::vector<std::pair<ParameterId, T>> pairs;
    const uint64_t count = draw.below_or(5);
    for (uint64_t i = 0; i < count; ++i) {
        // After the first pair, about one in five reuses an earlier key with a fresh value.
        // Duplicates stay in the list in the order drawn, so readers and writers must cope with
        // repeated keys.
        if (!pairs.empty() && draw.chance(0.2)) {
            pairs.emplace_back(pairs[draw.below_or(pairs.size() - 1)].first, (draw.*value)());
        } else {
            pairs.emplace_back(parameter_id(draw), (draw.*value)());
        }
    }
    return pairs;
}

// Node kind members drawn at random: any count or identifier, any value of an enumeration.
struct RandomKindMembers {
    Draw& draw;
    template <typename E> E choice(std::string_view) { return draw.named<E>(); }
    template <typename T> T number(std::string_view) { return draw.integer<T>(); }
};

NodeKind node_kind(Draw& draw) {
    RandomKindMembers source{draw};
    return build_node_kind(static_cast<NodeKindTag>(draw.below_or(NODE_KIND_COUNT - 1)), source);
}

PatchNode patch_node(Draw& draw) {
    PatchNode node;
    node.id = NodeId{draw.integer<uint32_t>()};
    node.kind = node_kind(draw);
    if (draw.chance(0.4)) {
        // Zero gets a chance of its own because a random 32-bit number would hardly ever be zero.
        // Overall about 12 nodes in 100 get an explicit zero and 28 a random identity, while 60
        // keep the default.
        node.stochastic_identity = draw.chance(0.3) ? 0u : draw.integer<uint32_t>();
    }
    if (draw.chance(0.3)) {
        node.sync_filter = draw.named<SyncFilter>();
    }
    // One coin for the whole node comes first, so half of the nodes keep every law at its default.
    // In the others each law is drawn with an even chance, about a quarter of the time overall.
    const bool laws = draw.chance(0.5);
    // The argument serves only to deduce the enumeration type; its value is not used.
    const auto law = [&]<typename E>(E) {
        return laws && draw.chance(0.5) ? draw.named<E>() : E{};
    };
    node.phase_source_law = law(PhaseSourceLaw{});
    node.lfo_phase_law = law(LawAccuracy{});
    node.oscillator_phase_law = law(LawAccuracy{});
    node.oscillator_tuning_law = law(NumericPrecision{});
    node.oscillator_precision = law(NumericsLaw{});
    node.envelope_law = law(LawAccuracy{});
    node.filter_numerics = law(NumericsLaw{});
    node.function_numerics = law(NumericsLaw{});
    node.fm_numerics = law(NumericsLaw{});
    // The list is all float or all double for a node, never a mixture.
    if (draw.chance(0.5)) {
        node.parameters = parameter_pairs<float>(draw, &Draw::binary32);
    } else {
        node.parameters = parameter_pairs<double>(draw, &Draw::binary64);
    }
    return node;
}

ParameterValue parameter_value(Draw& draw) {
    return draw.chance(0.5) ? ParameterValue::binary32(draw.binary32())
                            : ParameterValue::binary64(draw.binary64());
}

ParameterKey parameter_key(Draw& draw) {
    return {NodeId{draw.integer<uint32_t>()}, parameter_id(draw)};
}

PortRef port_ref(Draw& draw) {
    return {NodeId{draw.integer<uint32_t>()}, draw.integer<uint8_t>()};
}

// Calls make once per item for a count from 0 to most, both included, so lists can be empty.
// Nested calls build lists of lists, each with a length of its own.
template <typename T, typename Make> std::vector<T> some(Draw& draw, uint64_t most, Make make) {
    std::vector<T> items;
    const uint64_t count = draw.below_or(most);
    for (uint64_t i = 0; i < count; ++i) {
        items.push_back(make());
    }
    return items;
}

voice::Glide glide(Draw& draw) {
    voice::Glide result;
    result.kind = draw.named<voice::GlideKind>();
    // Off leaves rise and fall at their defaults, so no times are attached to a glide that has
    // none.
    if (result.kind != voice::GlideKind::Off) {
        result.rise = draw.binary32();
        result.fall = draw.binary32();
    }
    return result;
}

MonoConfig mono_config(Draw& draw) {
    MonoConfig config;
    config.priority = draw.named<NotePriority>();
    config.legato = draw.chance(0.5) ? 1 : 0;
    config.velocity = draw.named<voice::VelocityMode>();
    config.glide_application = draw.named<voice::GlideApplication>();
    config.glide = glide(draw);
    return config;
}

ControlMemory control_memory(Draw& draw) {
    // The four parts are drawn independently, so all sixteen combinations of set and unset can
    // appear, including a memory with nothing in it.
    ControlMemory memory;
    if (draw.chance(0.5)) {
        memory.mono = mono_config(draw);
    }
    if (draw.chance(0.5)) {
        memory.linear_glide = LinearGlide{draw.binary32(), draw.binary32()};
    }
    if (draw.chance(0.5)) {
        memory.exponential_glide = ExponentialGlide{draw.binary32(), draw.binary32()};
    }
    if (draw.chance(0.5)) {
        memory.reference_hz = draw.binary64();
    }
    return memory;
}

TuningDocument tuning_document(Draw& draw) {
    TuningDocument tuning;
    switch (draw.below_or(2)) {
    case 0:
        break; // equal temperament
    case 1: {
        TuningDocument::Scale scale;
        scale.scale.name = draw.text();
        scale.scale.intervals = some<ScaleInterval>(draw, 5, [&] {
            ScaleInterval interval;
            if (draw.chance(0.5)) {
                interval.value = ScaleInterval::Cents{draw.binary64()};
            } else {
                // Shifting by 0 to 63 spreads the second number over all magnitudes, where plain
                // 64-bit draws are nearly always huge. A shift of 63 leaves 0 or 1, and 64 would
                // be undefined for a 64-bit value.
                interval.value =
                    ScaleInterval::Ratio{draw.bits(), draw.bits() >> draw.below_or(63)};
            }
            return interval;
        });
        KeyMapping& mapping = scale.mapping;
        // The keys are drawn separately over the full byte, so first_key can lie above last_key
        // and the others outside both.
        mapping.first_key = draw.integer<uint8_t>();
        mapping.last_key = draw.integer<uint8_t>();
        mapping.middle_key = draw.integer<uint8_t>();
        mapping.reference_key = draw.integer<uint8_t>();
        mapping.reference_hz = draw.binary64();
        mapping.formal_octave = draw.integer<int32_t>();
        // About three entries in ten are empty, so gaps in the mapping appear beside real degrees.
        // The explicit return type is needed because the lambda returns both nullopt and a number.
        mapping.degrees = some<std::optional<int32_t>>(draw, 6, [&]() -> std::optional<int32_t> {
            if (draw.chance(0.3)) {
                return std::nullopt;
            }
            return draw.integer<int32_t>();
        });
        tuning.value = std::move(scale);
        break;
    }
    default: {
        // Reached for a draw of 2, which makes the three forms of tuning equally likely.
        TuningDocument::KeyFrequencies keys;
        keys.name = draw.text();
        keys.reference_key = draw.integer<uint8_t>();
        keys.frequencies_hz = some<std::optional<double>>(draw, 6, [&]() -> std::optional<double> {
            if (draw.chance(0.3)) {
                return std::nullopt;
            }
            return draw.binary64();
        });
        tuning.value = std::move(keys);
    }
    }
    return tuning;
}

TuningControls tuning_controls(Draw& draw) {
    // An unset control keeps its default, so documents with only some of the controls filled in
    // are common.
    TuningControls controls;
    if (draw.chance(0.5)) {
        controls.transpose_semitones = draw.binary32();
    }
    if (draw.chance(0.5)) {
        controls.fine_cents = draw.binary32();
    }
    if (draw.chance(0.5)) {
        controls.reference_hz = draw.binary64();
    }
    return controls;
}

graph::EffectNodeDocument effect_node(Draw& draw) {
    // The alternative is chosen first with default members, and the chain below then fills in
    // those that have a setting. Kinds not named there stay as constructed.
    graph::EffectNodeKind kind =
        effect_node_kind(static_cast<uint8_t>(draw.below_or(EFFECT_NODE_KIND_COUNT - 1)));
    if (auto* equalizer = std::get_if<graph::EffectNodeKind::Equalizer>(&kind.value)) {
        equalizer->mode = draw.pick<graph::EqBandType>(5);
    } else if (auto* echo = std::get_if<graph::EffectNodeKind::Echo>(&kind.value)) {
        echo->maximum_delay_ms = draw.binary32();
    } else if (auto* clipper = std::get_if<graph::EffectNodeKind::SoftClipper>(&kind.value)) {
        clipper->mode = draw.pick<graph::SoftClipperMode>(4);
    } else if (auto* phaser = std::get_if<graph::EffectNodeKind::Phaser>(&kind.value)) {
        phaser->stages = draw.integer<uint32_t>();
    }
    graph::EffectNodeDocument node =
        graph::EffectNodeDocument::create(draw.integer<uint32_t>(), kind);
    const uint64_t parameters = draw.below_or(6);
    for (uint64_t i = 0; i < parameters; ++i) {
        // Assigning by key means a repeated key replaces the earlier value, so six draws can leave
        // fewer than six distinct parameters.
        node.parameters[draw.pick<graph::EffectParameterKey>(graph::EFFECT_PARAMETER_KEY_COUNT)] =
            draw.binary64();
    }
    node.inputs = some<graph::EffectConnection>(draw, 3, [&] {
        return graph::EffectConnection{draw.integer<uint32_t>(), draw.binary64()};
    });
    return node;
}

} // namespace

// Turns a runtime number into a variant alternative, whose index must be known at compile time.
// The fold tests each index in turn and emplaces only the matching one: tag 2 runs emplace<2>()
// and nothing else. A tag at or above EFFECT_NODE_KIND_COUNT matches none and returns the
// default-constructed kind.
graph::EffectNodeKind effect_node_kind(uint8_t tag) {
    graph::EffectNodeKind kind;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == tag ? (kind.value.emplace<I>(), 0) : 0), ...);
    }
    (std::make_index_sequence<EFFECT_NODE_KIND_COUNT>{});
    return kind;
}

PatchDocument random_patch_document(std::mt19937_64& random) {
    Draw draw(random);
    PatchDocument patch;
    // Half of the versions fall in 0 to 50 and the rest anywhere in 32 bits, so both small and
    // far-off versions turn up.
    patch.schema_version =
        draw.chance(0.5) ? static_cast<uint32_t>(draw.below_or(50)) : draw.integer<uint32_t>();
    // The five precisions are drawn together or all left at their defaults.
    if (draw.chance(0.5)) {
        patch.control_precision = draw.named<ControlPrecision>();
        patch.signal_precision = draw.named<NumericPrecision>();
        patch.parameter_precision = draw.named<NumericPrecision>();
        patch.target_precision = draw.named<NumericPrecision>();
        patch.mapping_precision = draw.named<NumericPrecision>();
    }
    patch.name = draw.text();
    patch.nodes = some<PatchNode>(draw, 5, [&] { return patch_node(draw); });
    patch.cables = some<Cable>(draw, 3, [&] {
        // Braced initialisers are evaluated from left to right, so the ports are drawn before the
        // values in a fixed order, which a parenthesised call would not promise.
        return Cable{port_ref(draw), port_ref(draw), parameter_value(draw), parameter_value(draw)};
    });
    patch.modulations = some<Modulation>(draw, 2, [&] {
        return Modulation{port_ref(draw), parameter_key(draw), parameter_value(draw),
                          parameter_value(draw)};
    });
    // Drawn without looking at the nodes, so it seldom names one of them.
    patch.output = NodeId{draw.integer<uint32_t>()};
    patch.voice = VoiceSettings{
        VoiceEnvelope{draw.binary32(), draw.binary32(), draw.binary32(), draw.binary32()},
        draw.binary32(), draw.binary32()};
    patch.voice_envelope_law = draw.named<LawAccuracy>();
    // In the other half the play mode keeps its default value.
    if (draw.chance(0.5)) {
        patch.play_mode.value = VoiceMode::Monophonic{mono_config(draw)};
    }
    patch.macros = some<Macro>(draw, 3, [&] {
        Macro macro;
        macro.id = draw.integer<uint32_t>();
        macro.name = draw.text();
        macro.value = parameter_value(draw);
        macro.routes = some<MacroRoute>(draw, 2, [&] {
            return MacroRoute{parameter_key(draw), parameter_value(draw)};
        });
        return macro;
    });
    patch.quality = draw.named<RenderQuality>();
    // Inner lists draw their own lengths, so the tables of one asset can differ in size or be
    // empty.
    patch.wavetables = some<WavetableAsset>(draw, 2, [&] {
        return WavetableAsset{WavetableId{draw.integer<uint32_t>()},
                              some<std::vector<float>>(draw, 3, [&] {
                                  return some<float>(draw, 6, [&] { return draw.binary32(); });
                              })};
    });
    if (draw.chance(0.6)) {
        patch.tuning = tuning_document(draw);
    }
    patch.tuning_controls = tuning_controls(draw);
    if (draw.chance(0.5)) {
        patch.control_memory = control_memory(draw);
    }
    patch.spectra = some<SpectrumAsset>(draw, 2, [&] {
        return SpectrumAsset{
            SpectrumId{draw.integer<uint32_t>()}, some<std::vector<SpectralPartial>>(draw, 2, [&] {
                return some<SpectralPartial>(draw, 3, [&] {
                    return SpectralPartial{draw.binary32(), draw.binary32(), draw.binary32()};
                });
            })};
    });
    patch.samples = some<SampleAsset>(draw, 2, [&] {
        SampleAsset sample;
        sample.id = SampleId{draw.integer<uint32_t>()};
        sample.sample_rate = draw.integer<uint32_t>();
        sample.root_frequency = draw.binary32();
        sample.channels = draw.integer<uint8_t>();
        // The length of 0 to 12 is not tied to channels, which can even be 0, so the samples need
        // not divide into whole frames.
        sample.pcm = some<float>(draw, 12, [&] { return draw.binary32(); });
        sample.edge = draw.named<SampleEdge>();
        sample.reduction = draw.named<SampleReduction>();
        return sample;
    });
    return patch;
}

// Shares tuning_document with the patch generator, but always returns a tuning, where a random
// patch has one drawn only about six times in ten.
TuningDocument random_tuning_document(std::mt19937_64& random) {
    Draw draw(random);
    return tuning_document(draw);
}

graph::EffectBusesDocument random_effect_buses(std::mt19937_64& random) {
    Draw draw(random);
    graph::EffectBusesDocument document;
    document.buses = some<graph::EffectBus>(draw, 4, [&] {
        graph::EffectBus bus;
        // Targets are drawn per bus without a check for repeats, so a document can hold several
        // graphs for the same bus.
        bus.bus = draw.chance(0.3) ? graph::EffectBusTarget::master()
                                   : graph::EffectBusTarget::track_bus(draw.integer<uint8_t>());
        bus.graph.schema_version = static_cast<uint32_t>(draw.below_or(4));
        bus.graph.nodes =
            some<graph::EffectNodeDocument>(draw, 4, [&] { return effect_node(draw); });
        bus.graph.output = draw.integer<uint32_t>();
        return bus;
    });
    return document;
}

} // namespace synth_core::testing
