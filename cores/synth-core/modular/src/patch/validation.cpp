// Patch admission: which schema version allows which feature and numeric law, the mapping
// scalars' precision, the normalisation of old schema versions, and the control-memory
// ranges.
#include "synth_core/modular/patch/patch_document.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <string>

namespace synth_core::modular::patch {

namespace {

bool is(const PatchNode& node, NodeKindTag tag) noexcept {
    return node.kind.tag() == tag;
}

bool any_node(const PatchDocument& document, const std::function<bool(const PatchNode&)>& test) {
    for (const PatchNode& node : document.nodes) {
        if (test(node)) {
            return true;
        }
    }
    return false;
}

bool has_kind(const PatchDocument& document, NodeKindTag tag) {
    return any_node(document, [tag](const PatchNode& node) { return is(node, tag); });
}

bool both_laws_binary64(const PatchDocument& document) noexcept {
    return document.signal_precision == NumericPrecision::Binary64 &&
           document.parameter_precision == NumericPrecision::Binary64;
}

// A mapping scalar of precision `precision`, finite, with magnitude at most `limit` (and not
// negative when `unit` asks for 0..=1).
bool scalar_fits(const ParameterValue& value, ParameterPrecision precision, double low,
                 double high) noexcept {
    if (value.precision() != precision) {
        return false;
    }
    const double v = value.as_binary64();
    return std::isfinite(v) && v >= low && v <= high;
}

// One binary64 numerics law of a node kind: the schema that predates it, the node types
// that may use it and its three messages.
struct NumericsRule {
    NumericsLaw PatchNode::*member;
    uint32_t predating_schema; // the law needs a schema above this
    std::array<NodeKindTag, 2> allowed;
    const char* predates;
    const char* wrong_kind;
    const char* wrong_laws;
};

std::optional<std::string> check_numerics(const PatchDocument& document, const NumericsRule& rule) {
    const auto uses = [&rule](const PatchNode& node) {
        return node.*rule.member == NumericsLaw::Binary64;
    };
    const auto allowed = [&rule](const PatchNode& node) {
        return is(node, rule.allowed[0]) || is(node, rule.allowed[1]);
    };
    const PatchNode* first = nullptr;
    for (const PatchNode& node : document.nodes) {
        if (uses(node)) {
            first = &node;
            break;
        }
    }
    if (first == nullptr) {
        return std::nullopt;
    }
    if (document.schema_version <= rule.predating_schema) {
        return rule.predates;
    }
    if (both_laws_binary64(document)) {
        for (const PatchNode& node : document.nodes) {
            if (uses(node) && !allowed(node)) {
                return rule.wrong_kind;
            }
        }
        return std::nullopt;
    }
    return allowed(*first) ? rule.wrong_laws : rule.wrong_kind;
}

std::optional<std::string> check_oscillator_precision(const PatchDocument& document) {
    constexpr const char* ORDINARY =
        "binary64 oscillator precision requires an ordinary Oscillator";
    constexpr const char* ACCURATE =
        "binary64 oscillator precision requires Accurate phase and binary64 tuning";
    constexpr const char* LAWS =
        "binary64 oscillator precision requires binary64 graph and parameter laws";
    const auto accurate = [](const PatchNode& node) {
        return node.oscillator_phase_law == LawAccuracy::Accurate &&
               node.oscillator_tuning_law == NumericPrecision::Binary64;
    };
    for (const PatchNode& node : document.nodes) {
        if (node.oscillator_precision != NumericsLaw::Binary64) {
            continue;
        }
        if (document.schema_version <= 44) {
            return "patch schema predates binary64 oscillator precision";
        }
        if (!is(node, NodeKindTag::Oscillator)) {
            return ORDINARY;
        }
        if (!both_laws_binary64(document)) {
            return accurate(node) ? LAWS : ACCURATE;
        }
        if (!accurate(node)) {
            return ACCURATE;
        }
    }
    return std::nullopt;
}

// The binary64 target and parameter-map rules (steps 1 and 2).
std::optional<std::string> check_targets(const PatchDocument& document) {
    const bool binary64_targets = document.target_precision == NumericPrecision::Binary64;
    if (binary64_targets &&
        (document.schema_version < 41 || document.control_precision != ControlPrecision::Precise ||
         !both_laws_binary64(document))) {
        return "binary64 targets require schema 41, precise controls, binary64 parameters and "
               "signals";
    }
    for (const PatchNode& node : document.nodes) {
        const bool binary64_map = std::holds_alternative<Binary64Parameters>(node.parameters);
        if (binary64_map != binary64_targets) {
            return "parameter map precision does not match saved target precision";
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_node_numerics(const PatchDocument& document) {
    static const std::array<NumericsRule, 3> RULES{{
        {&PatchNode::filter_numerics,
         41,
         {NodeKindTag::StateVariableFilter, NodeKindTag::LadderFilter},
         "patch schema predates binary64 resonant filtering",
         "binary64 filter numerics require LadderFilter or StateVariableFilter",
         "binary64 filter numerics require binary64 graph and parameter laws"},
        {&PatchNode::function_numerics,
         42,
         {NodeKindTag::FunctionGenerator, NodeKindTag::FunctionGenerator},
         "patch schema predates binary64 function generation",
         "binary64 function numerics require FunctionGenerator",
         "binary64 function numerics require binary64 graph and parameter laws"},
        {&PatchNode::fm_numerics,
         45,
         {NodeKindTag::FmOperator, NodeKindTag::FmOperator},
         "patch schema predates binary64 FM operation",
         "binary64 FM numerics require FmOperator",
         "binary64 FM numerics require binary64 graph and parameter laws"},
    }};
    for (const NumericsRule& rule : RULES) {
        if (auto message = check_numerics(document, rule)) {
            return message;
        }
    }
    return check_oscillator_precision(document);
}

std::optional<std::string> check_parameter_precision(const PatchDocument& document) {
    if (document.parameter_precision != NumericPrecision::Binary64) {
        return std::nullopt;
    }
    if (document.schema_version < 40) {
        return "schema before 40 cannot contain binary64 parameter semantics";
    }
    if (document.signal_precision != NumericPrecision::Binary64) {
        return "binary64 parameter precision requires binary64 graph signals";
    }
    return std::nullopt;
}

bool cable_reaches_additive_envelopes(const PatchDocument& document) {
    for (const Cable& cable : document.cables) {
        if (cable.to.port < 4) {
            continue;
        }
        for (const PatchNode& node : document.nodes) {
            if (node.id == cable.to.node && is(node, NodeKindTag::Additive)) {
                return true;
            }
        }
    }
    return false;
}

bool uses_tuning(const PatchDocument& document) {
    const TuningControls& controls = document.tuning_controls;
    return !document.tuning.is_equal_temperament() ||
           std::bit_cast<uint32_t>(controls.transpose_semitones) != 0 ||
           std::bit_cast<uint32_t>(controls.fine_cents) != 0 || controls.reference_hz.has_value();
}

struct FeatureRow {
    uint32_t version;
    std::function<bool(const PatchDocument&)> used;
    const char* message;
};

std::function<bool(const PatchDocument&)> kind_row(NodeKindTag tag) {
    return [tag](const PatchDocument& document) { return has_kind(document, tag); };
}

const std::vector<FeatureRow>& feature_rows() {
    using D = const PatchDocument&;
    using N = const PatchNode&;
    static const std::vector<FeatureRow> ROWS{
        {39, [](D d) { return d.signal_precision == NumericPrecision::Binary64; },
         "schema before 39 cannot contain binary64 graph signal semantics"},
        {38,
         [](D d) {
             return any_node(
                 d, [](N n) { return n.oscillator_tuning_law != NumericPrecision::LegacyF32; });
         },
         "schema before 38 cannot contain binary64 oscillator tuning semantics"},
        {37,
         [](D d) {
             return any_node(d,
                             [](N n) { return n.oscillator_phase_law != LawAccuracy::LegacyF32; });
         },
         "schema before 37 cannot contain accurate oscillator phase semantics"},
        {36,
         [](D d) {
             return d.voice_envelope_law != LawAccuracy::LegacyF32 ||
                    any_node(d, [](N n) { return n.envelope_law != LawAccuracy::LegacyF32; });
         },
         "schema before 36 cannot contain accurate ADSR envelope semantics"},
        {35,
         [](D d) {
             return any_node(d, [](N n) { return n.lfo_phase_law != LawAccuracy::LegacyF32; });
         },
         "schema before 35 cannot contain accurate LFO phase semantics"},
        {34, [](D d) { return d.control_memory.has_value(); },
         "schema before 34 cannot contain global control memory"},
        {33,
         [](D d) {
             return any_node(d, [](N n) { return n.phase_source_law == PhaseSourceLaw::Moment20; });
         },
         "schema before 33 cannot contain moment-source semantics"},
        {32,
         [](D d) {
             return any_node(d,
                             [](N n) { return n.phase_source_law != PhaseSourceLaw::LegacyPoint; });
         },
         "schema before 32 cannot contain phase-source reconstruction semantics"},
        {31, [](D d) { return any_node(d, [](N n) { return n.sync_filter.has_value(); }); },
         "schema before 31 cannot contain source-filter semantics"},
        {30,
         [](D d) {
             for (const SampleAsset& sample : d.samples) {
                 if (sample.reduction == SampleReduction::BalancedF64) {
                     return true;
                 }
             }
             return false;
         },
         "schema before 30 cannot contain balanced sample-reduction semantics"},
        {29,
         [](D d) {
             for (const Macro& macro : d.macros) {
                 if (macro.id >= 8) {
                     return true;
                 }
             }
             return false;
         },
         "schema before 29 cannot contain wide macro identities"},
        {28, [](D d) { return any_node(d, [](N n) { return n.stochastic_identity.has_value(); }); },
         "schema before 28 cannot contain stochastic-origin semantics"},
        {27, kind_row(NodeKindTag::CombResonator),
         "schema before 27 cannot contain comb-resonator semantics"},
        {26, [](D d) { return d.control_precision == ControlPrecision::Precise; },
         "schema before 26 cannot contain precise-control semantics"},
        {25, kind_row(NodeKindTag::Wavefolder),
         "schema before 25 cannot contain wavefolder semantics"},
        {24, kind_row(NodeKindTag::MultiWaveOscillator),
         "schema before 24 cannot contain multiwave-oscillator semantics"},
        {23, kind_row(NodeKindTag::StateVariableFilter),
         "schema before 23 cannot contain physical-Q multi-response SVF semantics"},
        {22, kind_row(NodeKindTag::MusicalClock),
         "schema before 22 cannot contain musical-clock semantics"},
        {21, [](D d) { return !d.modulations.empty(); },
         "schema before 21 cannot contain parameter modulation routes"},
        {20, kind_row(NodeKindTag::SyncOscillator),
         "schema before 20 cannot contain synchronized-oscillator semantics"},
        {19, kind_row(NodeKindTag::SampleHoldBank),
         "schema before 19 cannot contain sample/hold-bank semantics"},
        {18, kind_row(NodeKindTag::TriggerDelay),
         "schema before 18 cannot contain trigger-delay semantics"},
        {17, kind_row(NodeKindTag::ControlSequencer),
         "schema before 17 cannot contain control-sequencer semantics"},
        {16, kind_row(NodeKindTag::SequentialSwitch),
         "schema before 16 cannot contain sequential-switch semantics"},
        {15, kind_row(NodeKindTag::FunctionGenerator),
         "schema before 15 cannot contain multi-segment functions"},
        {14, [](D d) { return !d.play_mode.is_polyphonic(); },
         "schema before 14 cannot contain monophonic performance semantics"},
        {13, kind_row(NodeKindTag::PhysicalNoise),
         "schema before 13 cannot contain physical-Hz noise semantics"},
        {12, kind_row(NodeKindTag::ColoredNoise),
         "schema before 12 cannot contain colored-noise semantics"},
        {11, kind_row(NodeKindTag::Slew), "schema before 11 cannot contain slew semantics"},
        {10, kind_row(NodeKindTag::Unison), "schema before 10 cannot contain unison semantics"},
        {9,
         [](D d) {
             return !d.samples.empty() || has_kind(d, NodeKindTag::SamplePlayer) ||
                    has_kind(d, NodeKindTag::Granular);
         },
         "schema before 9 cannot contain sampled-source semantics"},
        {8, [](D d) { return !d.spectra.empty() || has_kind(d, NodeKindTag::SpectralMorph); },
         "schema before 8 cannot contain spectral morph semantics"},
        {7, [](D d) { return d.uses_contour_features() || cable_reaches_additive_envelopes(d); },
         "schema before 7 cannot contain DAHDSR contour semantics"},
        {6, kind_row(NodeKindTag::Additive),
         "schema before 6 cannot contain additive source semantics"},
        {5, uses_tuning, "schema before 5 cannot contain tuning semantics"},
    };
    return ROWS;
}

// Step 8 on the copy: old versions checked for what they could not hold and raised to 27.
std::optional<std::string> normalise_schema(PatchDocument& copy) {
    const uint32_t version = copy.schema_version;
    if (version == 0 || version >= 47) {
        return "unsupported schema " + std::to_string(version);
    }
    if (version >= 27) {
        return std::nullopt;
    }
    const auto has = [&copy](NodeKindTag tag) { return has_kind(copy, tag); };
    if (version == 1 && (copy.quality != RenderQuality::X1 || !copy.wavetables.empty() ||
                         has(NodeKindTag::FmOperator) || has(NodeKindTag::Wavetable) ||
                         has(NodeKindTag::LadderFilter) || has(NodeKindTag::FilterBank))) {
        return "schema 1 cannot contain newer nodes, assets or render quality";
    }
    if (version <= 2 && (has(NodeKindTag::LadderFilter) || has(NodeKindTag::FilterBank))) {
        return "schema 2 cannot contain newer ladder filters or filter banks";
    }
    if (version <= 3 && has(NodeKindTag::FilterBank)) {
        return "schema 3 cannot contain schema 4 filter banks";
    }
    copy.schema_version = 27;
    return std::nullopt;
}

} // namespace

std::optional<std::string> PatchDocument::check_mappings() const {
    const bool binary64 = mapping_precision == NumericPrecision::Binary64;
    if (binary64 && (schema_version < 44 || !both_laws_binary64(*this))) {
        return "binary64 mappings require schema 44, binary64 signals and parameters";
    }
    const ParameterPrecision p =
        binary64 ? ParameterPrecision::Binary64 : ParameterPrecision::Binary32;
    constexpr double LIMIT = 1000000.0;
    const auto fails = [p](const ParameterValue& value, double low, double high) {
        return !scalar_fits(value, p, low, high);
    };
    bool bad = false;
    for (const Macro& macro : macros) {
        bad = bad || fails(macro.value, 0.0, 1.0);
        for (const MacroRoute& route : macro.routes) {
            bad = bad || fails(route.depth, -LIMIT, LIMIT);
        }
    }
    for (const Cable& cable : cables) {
        bad = bad || fails(cable.scale, -LIMIT, LIMIT) || fails(cable.offset, -LIMIT, LIMIT);
    }
    for (const Modulation& modulation : modulations) {
        bad = bad || fails(modulation.scale, -LIMIT, LIMIT) ||
              fails(modulation.offset, -LIMIT, LIMIT);
    }
    if (bad) {
        return "mapping scalar precision must match its saved mapping law";
    }
    return std::nullopt;
}

std::optional<std::string> PatchDocument::check_schema_features() const {
    for (const FeatureRow& row : feature_rows()) {
        if (schema_version < row.version && row.used(*this)) {
            return row.message;
        }
    }
    return std::nullopt;
}

std::expected<PatchDocument, SourceTransportError> PatchDocument::validate() const {
    const auto refuse = [](std::string message) {
        return std::unexpected(SourceTransportError::invalid_patch(std::move(message)));
    };
    if (auto message = check_targets(*this)) {
        return refuse(std::move(*message));
    }
    if (auto message = check_mappings()) {
        return refuse(std::move(*message));
    }
    if (auto message = check_node_numerics(*this)) {
        return refuse(std::move(*message));
    }
    PatchDocument copy = *this;
    if (auto message = check_parameter_precision(copy)) {
        return refuse(std::move(*message));
    }
    if (auto message = copy.check_schema_features()) {
        return refuse(std::move(*message));
    }
    if (auto message = normalise_schema(copy)) {
        return refuse(std::move(*message));
    }
    return copy;
}

bool ControlMemory::is_valid() const noexcept {
    const auto within = [](double value, double low, double high) {
        return std::isfinite(value) && value >= low && value <= high;
    };
    if (mono && !mono->glide.is_valid()) {
        return false;
    }
    if (linear_glide && !(within(linear_glide->rise_semitones_per_second, 0.0, 1e9) &&
                          within(linear_glide->fall_semitones_per_second, 0.0, 1e9))) {
        return false;
    }
    constexpr double SHORTEST = static_cast<double>(0.01f);
    if (exponential_glide && !(within(exponential_glide->rise_ms, SHORTEST, 60000.0) &&
                               within(exponential_glide->fall_ms, SHORTEST, 60000.0))) {
        return false;
    }
    return !reference_hz || within(*reference_hz, 0.000001, 1000000.0);
}

} // namespace synth_core::modular::patch
