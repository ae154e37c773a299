// The canonical scene encoding: the contract checks, the patch JSON of modular tracks, and
// the byte layout of the whole scene.
#include "synth_core/engine/scene/scene.hpp"

#include "little_endian.hpp"

#include "synth_core/engine/engine/midi/input_host.hpp"
#include "synth_core/modular/host/instrument/modular_kind.hpp"
#include "synth_core/modular/patch/effect_buses_json.hpp"
#include "synth_core/modular/patch/patch_document.hpp"

#include "base_core/overloaded.hpp"

#include "fx_core/graph/buses.hpp"

#include <algorithm>
#include <bit>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace synth_core::scene {

namespace patch = modular::patch;
namespace budget = engine::budget;
using budget::GraphWorkDimension;

// The limit is a total byte count for the whole record, which append enforces.
SceneWriter::SceneWriter(std::size_t limit) : limit_(limit) {
    bytes_.reserve(8);
}

// Failure is sticky: after one refused append, later ones write nothing, even if they would fit.
// Callers can therefore ignore the results of single puts and ask ok() at the end, without risking
// a record with a hole in it.
bool SceneWriter::append(const uint8_t* data, std::size_t count) {
    // The size never passes the limit, so the subtraction cannot wrap, whereas adding count to the
    // size could. With a limit of 100 and 96 bytes held, 4 more fit and 5 are refused.
    if (!ok_ || count > limit_ - bytes_.size()) {
        ok_ = false;
        return false;
    }
    // Running out of memory is turned into the same failed state as reaching the limit, so no
    // exception for it leaves the writer.
    try {
        bytes_.insert(bytes_.end(), data, data + count);
    } catch (const std::bad_alloc&) {
        ok_ = false;
        return false;
    } catch (const std::length_error&) {
        ok_ = false;
        return false;
    }
    return true;
}

bool SceneWriter::put_u8(uint8_t value) {
    return append(&value, 1);
}
// The multi-byte puts go through little_endian, which shifts the value instead of copying memory,
// so the bytes do not depend on the host's byte order: 0x1234 becomes 34 12.
bool SceneWriter::put_u16(uint16_t value) {
    const auto bytes = little_endian(value);
    return append(bytes.data(), bytes.size());
}
bool SceneWriter::put_u32(uint32_t value) {
    const auto bytes = little_endian(value);
    return append(bytes.data(), bytes.size());
}
bool SceneWriter::put_u64(uint64_t value) {
    const auto bytes = little_endian(value);
    return append(bytes.data(), bytes.size());
}
bool SceneWriter::put_f32(float value) {
    return put_u32(std::bit_cast<uint32_t>(value));
}
bool SceneWriter::put_f64(double value) {
    return put_u64(std::bit_cast<uint64_t>(value));
}
// Adds no length; a caller that writes data of variable size must put the size first.
bool SceneWriter::put_bytes(std::span<const uint8_t> bytes) {
    return append(bytes.data(), bytes.size());
}
// A presence byte comes first, so an absent value (one byte, 0) stays distinct from a present zero
// (nine bytes, starting with 1).
bool SceneWriter::put_optional_u64(const std::optional<uint64_t>& value) {
    if (!value) {
        return put_u8(0);
    }
    return put_u8(1) && put_u64(*value);
}
bool SceneWriter::put_optional_f64(const std::optional<double>& value) {
    if (!value) {
        return put_u8(0);
    }
    return put_u8(1) && put_f64(*value);
}

namespace {

// Used for sizes over a bound and also for a failed writer, so it can mean that memory ran out.
SceneError limit() {
    return SceneError::of(SceneError::Code::Limit);
}
// Marks input that has no canonical form, such as null sample data, a program without a document,
// a streamed file without a path or a work share out of range.
SceneError noncanonical() {
    return SceneError::of(SceneError::Code::Noncanonical);
}
SceneError contract_error() {
    return SceneError::of(SceneError::Code::Contract);
}

// Null when the track plays another model, so callers must test the result.
const instrument::spec::Modular* modular_of(const engine::TrackSetup& track) {
    return std::get_if<instrument::spec::Modular>(&track.instrument.model);
}

// The schema a patch needs for the features the contract table names.
uint32_t contract_features_schema(const patch::PatchDocument& d) {
    // Stays 0 for a patch that uses none of the features below, and such a patch fits every
    // contract.
    uint32_t needed = 0;
    // Keeps the largest schema asked for, so the order of the calls below does not matter. A
    // CombResonator node (27) with a sync filter (31) gives 31, which contract 26 is the first to
    // carry.
    const auto need = [&needed](bool used, uint32_t schema) {
        if (used && schema > needed) {
            needed = schema;
        }
    };
    const auto b64 = [](patch::NumericPrecision p) {
        return p == patch::NumericPrecision::Binary64;
    };
    need(b64(d.mapping_precision), 44);
    need(b64(d.target_precision), 41);
    need(b64(d.parameter_precision), 40);
    need(b64(d.signal_precision), 39);
    // The law tests written with != treat each value other than the legacy one as the newer
    // feature, so an added enum value would need the same schema until it gets its own line.
    need(d.voice_envelope_law != patch::LawAccuracy::LegacyF32, 36);
    need(d.control_memory.has_value(), 34);
    need(d.control_precision == patch::ControlPrecision::Precise, 26);
    need(!d.modulations.empty(), 21);
    // Macro ids 0 to 7 ask for nothing; id 8 and up need schema 29.
    for (const patch::Macro& macro : d.macros) {
        need(macro.id >= 8, 29);
    }
    using Tag = patch::NodeKindTag;
    for (const patch::PatchNode& n : d.nodes) {
        need(n.fm_numerics == patch::NumericsLaw::Binary64, 46);
        need(n.oscillator_precision == patch::NumericsLaw::Binary64, 45);
        need(n.function_numerics == patch::NumericsLaw::Binary64, 43);
        need(n.filter_numerics == patch::NumericsLaw::Binary64, 42);
        need(n.oscillator_tuning_law != patch::NumericPrecision::LegacyF32, 38);
        need(n.oscillator_phase_law != patch::LawAccuracy::LegacyF32, 37);
        need(n.envelope_law != patch::LawAccuracy::LegacyF32, 36);
        need(n.lfo_phase_law != patch::LawAccuracy::LegacyF32, 35);
        // A Moment20 source meets this test and the next one, and the larger 33 wins; another
        // non-legacy law needs only 32.
        need(n.phase_source_law == patch::PhaseSourceLaw::Moment20, 33);
        need(n.phase_source_law != patch::PhaseSourceLaw::LegacyPoint, 32);
        need(n.sync_filter.has_value(), 31);
        need(n.stochastic_identity.has_value(), 28);
        // These kinds need their schema just by being present, whatever their settings. A
        // MusicalClock needs 22, for example, which contract 18 is the first to carry.
        switch (n.kind.tag()) {
        case Tag::FunctionGenerator:
            need(true, 15);
            break;
        case Tag::SequentialSwitch:
            need(true, 16);
            break;
        case Tag::ControlSequencer:
            need(true, 17);
            break;
        case Tag::TriggerDelay:
            need(true, 18);
            break;
        case Tag::SampleHoldBank:
            need(true, 19);
            break;
        case Tag::SyncOscillator:
            need(true, 20);
            break;
        case Tag::MusicalClock:
            need(true, 22);
            break;
        case Tag::StateVariableFilter:
            need(true, 23);
            break;
        case Tag::MultiWaveOscillator:
            need(true, 24);
            break;
        case Tag::Wavefolder:
            need(true, 25);
            break;
        case Tag::CombResonator:
            need(true, 27);
            break;
        // A kind not listed adds no requirement, so a new node kind must get a case here or older
        // contracts will accept it.
        default:
            break;
        }
    }
    return needed;
}

// Whether the calling thread's floating-point control state is the default one: exceptions
// masked, round to nearest, no flush-to-zero or denormals-are-zero.
bool default_float_state() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // The mask drops the low six bits, the sticky exception flags that ordinary arithmetic sets,
    // and keeps the exception masks, rounding mode, flush-to-zero and denormals-are-zero. 0x1FA1
    // therefore still counts as default (0x1F80 after the mask), while 0x9FC0, with both zero
    // modes on, does not.
    return (_mm_getcsr() & 0xFFC0u) == 0x1F80u;
#else
    return true;
#endif
}

// Whether the program holds a prepared wavetable mixture: some wavetable template is present
// (its mixtures are prepared from it, under the thread's floating-point state).
bool holds_wavetable_mixtures(const modular::storage::ModularProgram& program) noexcept {
    return std::any_of(program.templates.begin(), program.templates.end(),
                       [](const auto& slot) { return slot.has_value(); });
}

// This order is the byte order of the limits in the record. Moving an entry would change the
// bytes, and so the identity, of scenes that set different limits for the moved dimensions.
constexpr std::array<GraphWorkDimension, 16> BASE_DIMENSIONS{
    GraphWorkDimension::GraphSamples,     GraphWorkDimension::NodeEvaluations,
    GraphWorkDimension::CableEvaluations, GraphWorkDimension::ParameterSlots,
    GraphWorkDimension::SvfSteps,         GraphWorkDimension::LadderSteps,
    GraphWorkDimension::FmSteps,          GraphWorkDimension::WavetableSteps,
    GraphWorkDimension::AdditiveSteps,    GraphWorkDimension::EnvelopeSteps,
    GraphWorkDimension::MorphSteps,       GraphWorkDimension::SampleSteps,
    GraphWorkDimension::GrainSteps,       GraphWorkDimension::UnisonSteps,
    GraphWorkDimension::SlewSteps,        GraphWorkDimension::NoiseSteps,
};
// Kept apart from the base list because encode writes these only from contract 28 on. Here too the
// order is part of the layout.
constexpr std::array<GraphWorkDimension, 3> MOMENT_DIMENSIONS{
    GraphWorkDimension::MomentSteps, GraphWorkDimension::MomentCandidateLimit,
    GraphWorkDimension::MomentComponentLimit};

// True as soon as one moment limit is set. A limit of 0 counts as set, since only its presence is
// tested.
bool limits_moment_work(const std::optional<budget::WorkBudget>& limits) {
    if (!limits) {
        return false;
    }
    for (const GraphWorkDimension d : MOMENT_DIMENSIONS) {
        if (limits->limits[static_cast<std::size_t>(d)].has_value()) {
            return true;
        }
    }
    return false;
}

using Result = std::expected<void, SceneError>;

// Writes one record's fixed sequence; the writer's limit decides at the end.
class Encoder {
public:
    // Keeps references to the writer, the table and the asset list, so all three must outlive the
    // encoder. The asset list is an output: streamed_bank adds to it.
    Encoder(SceneWriter& writer, const SceneAssetTable& table, uint32_t contract,
            std::vector<ExternalAsset>& assets)
        : w_(writer), table_(table), contract_(contract), assets_(assets) {}

    // The visit picks the write overload for the track's model; a model type without one would not
    // compile. Each overload starts with its own tag byte and an 8-byte voice count, then writes
    // its settings in fixed order.
    Result instrument(const instrument::InstrumentSpec& spec) {
        return std::visit([this](const auto& model) { return write(model); }, spec.model);
    }

    // Turns the writer's sticky state into an error. The write overloads ignore failed puts, so
    // their success says nothing about the limit until this is called.
    Result check() const {
        if (!w_.ok()) {
            return std::unexpected(limit());
        }
        return {};
    }

private:
    // Writes the floats in list order with no count or separator, so the order is the layout, and
    // splitting a list over several calls leaves the bytes unchanged.
    void values(std::initializer_list<float> list) {
        for (const float v : list) {
            w_.put_f32(v);
        }
    }
    // Works for any settings type with these four field names, which the additive, FM operator and
    // sampler settings share.
    template <typename Envelope> void adsr(const Envelope& e) {
        values({e.attack_ms, e.decay_ms, e.sustain, e.release_ms});
    }
    // Writes a 4-byte index into the scene's sample table in place of the samples. The table must
    // already hold the data, which is why encode registers every instrument before it writes the
    // tracks.
    Result asset_index(const dsp_core::memory::Shared<instrument::SampleData>& data) {
        if (data.is_null()) {
            return std::unexpected(noncanonical());
        }
        auto index = table_.index_of(*data);
        if (!index) {
            return std::unexpected(index.error());
        }
        w_.put_u32(*index);
        return {};
    }

    Result write(const instrument::spec::Modular& modular) {
        w_.put_u8(0);
        w_.put_u64(modular.voice_count);
        // The tag and voice count are already in the writer here. That does no harm, because
        // encode drops the whole record on any error.
        if (modular.program.is_null()) {
            return std::unexpected(noncanonical());
        }
        // The JSON is made for the contract being written, so one program can give different bytes
        // under different contracts.
        auto json = Scene::patch_json(*modular::host::program_of(modular), contract_);
        if (!json) {
            return std::unexpected(json.error());
        }
        // The length comes first because the JSON has no terminator in the record.
        w_.put_u32(static_cast<uint32_t>(json->size()));
        w_.put_bytes({reinterpret_cast<const uint8_t*>(json->data()), json->size()});
        return {};
    }

    void oscillator(const instruments::models::SubtractiveOscillatorSettings& o) {
        // A waveform byte above 3 plays a saw, and is written as the saw it plays.
        w_.put_u8(o.waveform > 3 ? uint8_t{1} : o.waveform);
        // The cast keeps the low byte, so an octave of -1 would be written as 255.
        w_.put_u8(static_cast<uint8_t>(o.octave));
        values({o.detune_cents, o.level, o.pulse_width});
    }

    Result write(const instrument::spec::Subtractive& s) {
        const auto& p = s.parameters;
        w_.put_u8(1);
        w_.put_u64(s.voice_count);
        oscillator(p.oscillator_1);
        oscillator(p.oscillator_2);
        values({p.lfo_rate_hz, p.vibrato_cents, p.noise_level, p.cutoff_hz, p.resonance,
                p.filter_env_octaves});
        // The two envelopes are listed by hand because their fields carry amp_ and filter_
        // prefixes, which adsr cannot read. The order is the same: attack, decay, sustain,
        // release.
        values({p.amp_attack_ms, p.amp_decay_ms, p.amp_sustain, p.amp_release_ms});
        values({p.filter_attack_ms, p.filter_decay_ms, p.filter_sustain, p.filter_release_ms});
        values({p.key_tracking, p.velocity_to_cutoff});
        values({p.gain});
        return {};
    }

    Result write(const instrument::spec::Additive& a) {
        const auto& p = a.parameters;
        w_.put_u8(2);
        w_.put_u64(a.voice_count);
        // The partial count is a single byte between the voice count and the envelope, and is
        // written as given, without a clamp.
        w_.put_u8(p.partial_count);
        adsr(p);
        values({p.tilt_db_per_octave, p.even_odd_balance, p.inharmonicity, p.partial_damping});
        values({p.gain});
        return {};
    }

    Result write(const instrument::spec::Fm& f) {
        const auto& p = f.parameters;
        w_.put_u8(3);
        w_.put_u64(f.voice_count);
        // An algorithm past the end is written as the last one, so 255 and ALGORITHMS - 1 give the
        // same bytes.
        w_.put_u8(
            std::min<uint8_t>(p.algorithm, instruments::models::FmParameters::ALGORITHMS - 1));
        // No operator count is written, so the number of operators is a fixed part of the layout.
        for (const auto& op : p.operators) {
            values({op.ratio, op.detune_cents, op.level, op.velocity_sensitivity});
            adsr(op);
        }
        values({p.feedback, p.gain});
        return {};
    }

    Result write(const instrument::spec::Pluck& pluck) {
        const auto& p = pluck.parameters;
        w_.put_u8(4);
        w_.put_u64(pluck.voice_count);
        // All the pluck settings are floats, so after the tag and voice count the record is five
        // 4-byte values.
        values({p.decay_seconds, p.damping, p.brightness, p.pluck_position, p.gain});
        return {};
    }

    Result write(const instrument::spec::Sampler& s) {
        const auto& p = s.parameters;
        w_.put_u8(5);
        w_.put_u64(s.voice_count);
        w_.put_u8(p.root_key);
        values({p.tune_cents});
        w_.put_u8(p.looping);
        // The loop points are written even when looping is off, so changing them still changes the
        // scene's identity.
        w_.put_u32(p.loop_start);
        w_.put_u32(p.loop_end);
        adsr(p);
        values({p.gain});
        // The sample index comes last, and its error is the result of the whole call: a sampler
        // without sample data cannot be encoded.
        return asset_index(s.samples);
    }

    // Shared by the Guitar and GuitarString records, so a change here alters the layout of both.
    void guitar(const instruments::guitar::GuitarParameters& p) {
        values({p.decay_seconds, p.damping, p.brightness, p.pluck_position, p.attack_ms,
                p.release_ms, p.body_mix, p.body_size, p.pan, p.gain});
        w_.put_u32(p.seed);
    }

    Result write(const instrument::spec::Guitar& g) {
        w_.put_u8(7);
        w_.put_u64(g.voice_count);
        guitar(g.parameters);
        return {};
    }

    Result write(const instrument::spec::GuitarString& g) {
        w_.put_u8(8);
        // A single string has no voice count of its own to write. The fixed 1 keeps the tag
        // followed by an 8-byte count, as in the other records.
        w_.put_u64(1);
        guitar(g.parameters.guitar);
        w_.put_u8(g.parameters.open_key);
        w_.put_u8(g.parameters.capo);
        w_.put_u8(g.parameters.string_number);
        return {};
    }

    Result write(const instrument::spec::Piano& piano) {
        const auto& s = piano.settings;
        w_.put_u8(6);
        w_.put_u64(piano.voice_count);
        values({s.brightness, s.hammer, s.decay, s.width, s.release_ms, s.tune_cents, s.gain});
        // One byte tells the reader which bank layout follows: 1 for resident layers, 2 for a
        // streamed bank, and 0 for neither, with nothing after it.
        if (const auto* resident = piano.bank.resident()) {
            w_.put_u8(1);
            return resident_layers(*resident);
        }
        if (const auto* streamed = piano.bank.streamed()) {
            w_.put_u8(2);
            return streamed_bank(*streamed);
        }
        w_.put_u8(0);
        return {};
    }

    // Each layer's sample data, its root and the key and velocity ranges the bank's table
    // gives it, then its tune and gain.
    Result resident_layers(const instruments::piano::ResidentPianoBank& bank) {
        // A bank without a layer list is written as one with 0 layers, not as an error.
        const std::size_t count = bank.layers ? bank.layers->size() : 0;
        w_.put_u32(static_cast<uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            const auto& layer = (*bank.layers)[i];
            if (auto written = asset_index(layer.samples); !written) {
                return written;
            }
            std::array<uint8_t, 4> range{0, 0, 0, 0}; // key low, high, velocity low, high
            bool found = false;
            if (bank.table) {
                // The table has a cell for each key and velocity, holding a layer number. All
                // 16384 cells are scanned for each layer; key 60 at velocity 100 is cell 60 * 128
                // + 100 = 7780.
                for (unsigned key = 0; key < 128; ++key) {
                    for (unsigned velocity = 0; velocity < 128; ++velocity) {
                        if ((*bank.table)[key * 128 + velocity] != i) {
                            continue;
                        }
                        const auto k = static_cast<uint8_t>(key);
                        const auto v = static_cast<uint8_t>(velocity);
                        // The first matching cell sets both ends of both ranges. Without it the
                        // minimums would stay at their initial 0. Cells (60, 10) and (62, 90) give
                        // keys 60 to 62 and velocities 10 to 90, the box around all matches.
                        if (!found) {
                            range = {k, k, v, v};
                            found = true;
                        }
                        range[0] = std::min(range[0], k);
                        range[1] = std::max(range[1], k);
                        range[2] = std::min(range[2], v);
                        range[3] = std::max(range[3], v);
                    }
                }
            }
            // A layer the table never names keeps the range 0, 0, 0, 0 and is still written, so
            // the count above stays right.
            w_.put_u8(layer.root);
            w_.put_bytes(range);
            values({layer.tune, layer.gain});
        }
        return {};
    }

    // Release and resonance layers share this fixed layout: the asset number, five key and
    // velocity bytes, then five floats.
    void region(const instruments::piano::PianoRegion& r) {
        w_.put_u64(r.asset);
        w_.put_bytes(
            std::array<uint8_t, 5>{r.root, r.key_low, r.key_high, r.velocity_low, r.velocity_high});
        values({r.tune, r.pitch_keytrack, r.volume, r.amp_veltrack, r.rt_decay});
    }

    // The count comes first, so an empty list still takes four bytes and the pedal-up list can be
    // found after the pedal-down list.
    void pedal(const std::vector<instruments::piano::PedalSample>& samples) {
        w_.put_u32(static_cast<uint32_t>(samples.size()));
        for (const auto& sample : samples) {
            w_.put_u64(sample.asset);
            values({sample.volume});
        }
    }

    Result streamed_bank(const instruments::piano::StreamedPianoBank& bank) {
        const auto& c = bank.config;
        // The loop variable widens each setting to 8 bytes; the order in the braces is the order
        // in the record.
        for (const uint64_t v : {c.max_voices, c.decoder_workers, c.tail_ring_frames_per_voice,
                                 c.command_capacity, c.max_resident_bytes}) {
            w_.put_u64(v);
        }
        const std::size_t files = bank.assets ? bank.assets->size() : 0;
        w_.put_u32(static_cast<uint32_t>(files));
        for (std::size_t i = 0; i < files; ++i) {
            const auto& asset = (*bank.assets)[i];
            // Without a path there is no file to hash, so the bank cannot be given an identity.
            if (!asset.path) {
                return std::unexpected(noncanonical());
            }
            // The file is hashed now, during encoding. Only its digest and size enter the bytes,
            // never its path, so the same content at another path gives the same record here.
            auto digest = hash_external_file(*asset.path);
            if (!digest) {
                return std::unexpected(digest.error());
            }
            w_.put_bytes(digest->digest);
            w_.put_u64(digest->size);
            w_.put_u32(asset.metadata.sample_rate);
            w_.put_u16(asset.metadata.channels);
            w_.put_u64(asset.metadata.total_frames);
            // The prefix held in memory goes through the sample table like any other sample data,
            // so a null prefix fails the scene.
            if (auto written = asset_index(asset.prefix); !written) {
                return written;
            }
            // Keeps the path beside the digest and size, so that each engine build can hash the
            // file again and notice a change.
            assets_.push_back({digest->digest, digest->size, *asset.path});
        }
        const std::size_t layers = bank.layers ? bank.layers->size() : 0;
        w_.put_u32(static_cast<uint32_t>(layers));
        for (std::size_t i = 0; i < layers; ++i) {
            const auto& l = (*bank.layers)[i];
            w_.put_u64(l.asset);
            w_.put_bytes(std::array<uint8_t, 5>{l.root, l.key_low, l.key_high, l.velocity_low,
                                                l.velocity_high});
            values({l.tune, l.gain, l.amp_veltrack});
        }
        // The auxiliary part is optional as a whole: a 0 byte ends the record here, and a 1 byte
        // is followed by the voice counts, both region lists and both pedal lists.
        if (!bank.auxiliary) {
            w_.put_u8(0);
            return {};
        }
        const auto& aux = *bank.auxiliary;
        w_.put_u8(1);
        w_.put_u64(aux.voice_counts.release);
        w_.put_u64(aux.voice_counts.resonance);
        w_.put_u64(aux.voice_counts.pedal);
        // Release layers come before resonance layers. Nothing in the bytes names the lists, so
        // only this order tells them apart.
        for (const auto* list : {&aux.release_layers, &aux.resonance_layers}) {
            w_.put_u32(static_cast<uint32_t>(list->size()));
            for (const auto& r : *list) {
                region(r);
            }
        }
        pedal(aux.pedal_down);
        pedal(aux.pedal_up);
        return {};
    }

    SceneWriter& w_;
    const SceneAssetTable& table_;
    uint32_t contract_;
    std::vector<ExternalAsset>& assets_;
};

// The MPE record's bytes go through the member-count encoder of the MIDI input.
class WriterSink final : public engine::midi::ByteSink {
public:
    // Holds a reference, so the writer must outlive the sink.
    explicit WriterSink(SceneWriter& writer) noexcept : writer_(writer) {}
    // Passes on the writer's result, so the member-count encoder gets false once the writer has
    // failed.
    bool put(uint8_t byte) noexcept override { return writer_.put_u8(byte); }

private:
    SceneWriter& writer_;
};

} // namespace

// Contracts 10 to 23 map to schemas 14 to 27, 24 to 28, 25 to 30, and 26 to 41 map to 31 to 46. No
// contract stops at schema 29, so a patch of that schema needs contract 25. Other contracts give
// no value. The result must keep rising with the contract, because contract_for_schema takes the
// first match.
std::optional<uint32_t> Scene::contract_schema(uint32_t contract) noexcept {
    if (contract >= 10 && contract <= 23) {
        return contract + 4;
    }
    if (contract == 24) {
        return 28;
    }
    if (contract == 25) {
        return 30;
    }
    if (contract >= 26 && contract <= 41) {
        return contract + 5;
    }
    return std::nullopt;
}

// Compares the features each patch uses with the contract's schema, whatever version the document
// declares, and returns that schema on success.
std::expected<uint32_t, SceneError> Scene::check_contract(uint32_t contract,
                                                          const engine::EngineSetup& setup) {
    const std::optional<uint32_t> schema = contract_schema(contract);
    if (!schema) {
        return std::unexpected(contract_error());
    }
    for (const engine::TrackSetup& track : setup.tracks) {
        const auto* modular = modular_of(track);
        // Tracks with nothing to compare are passed over here. A modular track without a program
        // or document still fails later, when its record is written.
        if (modular == nullptr || modular->program.is_null() ||
            !modular::host::program_of(*modular)->document) {
            continue;
        }
        if (contract_features_schema(*modular::host::program_of(*modular)->document) > *schema) {
            return std::unexpected(contract_error());
        }
    }
    return *schema;
}

// Renders the patch as JSON for one contract, working on a copy, so the shared program is left as
// it was.
std::expected<std::string, SceneError>
Scene::patch_json(const modular::storage::ModularProgram& program, uint32_t contract) {
    const auto invalid = [](std::string text) {
        return std::unexpected(
            SceneError::of(SceneError::Code::InvalidDescription, std::move(text)));
    };
    if (!program.document) {
        return std::unexpected(noncanonical());
    }
    // The mixtures depend on the thread's floating-point state, so a program with wavetable
    // templates is refused unless that state is the default. A program without them is encoded
    // under any state.
    if (holds_wavetable_mixtures(program) && !default_float_state()) {
        return invalid(patch::SourceTransportError::invalid_patch(
                           "wavetable mixture preparation: UnsupportedArithmetic")
                           .message());
    }
    patch::PatchDocument copy = *program.document;
    const std::optional<uint32_t> schema = contract_schema(contract);
    if (!schema) {
        return std::unexpected(contract_error());
    }
    // Up to contract 23 the version is overwritten with the contract's schema: a document
    // declaring 20 is written as 27 under contract 23. Above that a document keeps its version and
    // must fit: under contract 26 (schema 31), version 28 stays 28 and 32 is refused.
    if (contract <= 23) {
        copy.schema_version = *schema;
    } else if (copy.schema_version > *schema) {
        return std::unexpected(contract_error());
    }
    // Validation runs after the version is settled, so the patch is judged by the version that
    // will be written. The JSON is then made from what validate returns, not from the copy.
    auto valid = copy.validate();
    if (!valid) {
        return invalid(valid.error().message());
    }
    std::string json;
    json.reserve(128);
    if (auto written = valid->write_json(json); !written) {
        return invalid(std::string(written.error().message()));
    }
    // The size is known only once the text is complete, so the limit is tested here, before the
    // caller copies the JSON into the record.
    if (json.size() > PATCH_JSON_LIMIT) {
        return std::unexpected(limit());
    }
    return json;
}

// Checks the contract, the sizes and the work share, registers the sample data and renders the bus
// JSON, and only then starts the byte record. Errors inside a track's record can still come up
// later; the partial bytes are then dropped. The order of the puts is the format: moving one
// changes every identity it touches.
std::expected<EncodedScene, SceneError> Scene::encode(uint32_t sample_rate,
                                                      const engine::EngineSetup& setup,
                                                      const OutputSettings& settings,
                                                      uint32_t contract) {
    if (auto checked = check_contract(contract, setup); !checked) {
        return std::unexpected(checked.error());
    }
    const std::optional<budget::WorkBudget>& limits = settings.options.work_budget;
    // Below contract 28 there is no place for these limits in the record. Leaving them out
    // silently would give a limited scene and an unlimited one the same bytes.
    if (contract < 28 && limits_moment_work(limits)) {
        return std::unexpected(contract_error());
    }
    if (setup.tracks.size() > MAX_SCENE_TRACKS) {
        return std::unexpected(limit());
    }
    if (settings.work_share) {
        const GraphWorkShare& share = *settings.work_share;
        // The range test is negated so that a NaN budget, which fails both comparisons, is refused
        // too. A budget of 0 and one of 65536 are accepted, as are counts from 1 to 64.
        if (!(share.budget >= 0.0f && share.budget <= 65536.0f) || share.count < 1 ||
            share.count > 64) {
            return std::unexpected(noncanonical());
        }
    }
    // The limit applies to the notes of all tracks together. Testing after each track stops at the
    // first one that goes over.
    uint64_t notes = 0;
    for (const engine::TrackSetup& track : setup.tracks) {
        notes += track.notes.size();
        if (notes > MAX_SCENE_NOTES) {
            return std::unexpected(limit());
        }
    }
    // Every instrument is registered before any byte is written, because the table comes early in
    // the record and the track records later refer to it by index.
    SceneAssetTable table;
    for (const engine::TrackSetup& track : setup.tracks) {
        if (auto registered = table.register_instrument(track.instrument); !registered) {
            return std::unexpected(registered.error());
        }
    }

    const bool has_transport = setup.tempo.has_value();
    const bool has_buses = !settings.options.effect_buses.buses.empty();
    // A tempo selects form 3 even when there are no buses, and form 3 also carries the bus JSON,
    // which then describes an empty list. Buses without a tempo give form 2, and neither gives
    // form 1.
    const uint32_t form = has_transport ? 3 : has_buses ? 2 : 1;
    std::string bus_json;
    if (form >= 2) {
        auto json = patch::write_effect_buses_json(settings.options.effect_buses);
        if (!json) {
            return std::unexpected(SceneError::of(SceneError::Code::InvalidDescription,
                                                  std::string(json.error().message())));
        }
        if (json->size() > BUS_JSON_LIMIT) {
            return std::unexpected(limit());
        }
        bus_json = std::move(*json);
    }

    EncodedScene scene;
    SceneWriter w;
    static constexpr std::array<uint8_t, 8> MAGIC{0x44, 0x56, 0x53, 0x43, 0x4E, 0x45, 0x0D, 0x0A};
    w.put_bytes(MAGIC);
    // The form decides which sections exist further on: tempo only in form 3, bus JSON in forms 2
    // and 3.
    w.put_u32(form);
    w.put_u32(form);
    w.put_u32(contract);
    w.put_u32(sample_rate);
    if (form == 3) {
        // Form 3 is chosen only when the setup has a tempo, so this dereference has a value.
        const engine::TempoPosition& tempo = *setup.tempo;
        // A position marked as not present is written as absent, so a number left in the field
        // cannot affect the bytes. The tempo below is treated the same way.
        w.put_optional_f64(tempo.position_present == engine::PositionPresence::Present
                               ? std::optional<double>(tempo.position)
                               : std::nullopt);
        w.put_optional_f64(tempo.tempo_present == engine::TempoPresence::Present
                               ? std::optional<double>(tempo.tempo)
                               : std::nullopt);
        w.put_u8(tempo.flag);
    }
    w.put_u32(static_cast<uint32_t>(table.entries().size()));
    // Table order is the index order the track records rely on. Each entry has a digest, rate and
    // frame count, then all left samples followed by all right ones.
    for (const auto& entry : table.entries()) {
        w.put_bytes(planar_pcm_digest(*entry));
        w.put_u32(entry->sample_rate);
        w.put_u64(entry->frames());
        // The channels carry no lengths of their own; a reader has only the frame count above to
        // find where left ends and right begins.
        for (const auto* channel : {&entry->left, &entry->right}) {
            for (const float sample : *channel) {
                w.put_f32(sample);
            }
        }
    }
    const auto& inputs = settings.options.mpe_inputs;
    w.put_u32(static_cast<uint32_t>(inputs.size()));
    WriterSink sink(w);
    for (const auto& input : inputs) {
        w.put_u8(input.input);
        w.put_u8(input.lower_track);
        w.put_u8(input.upper_track);
        // The member counts go through the sink into the same writer, so they fall under the same
        // limit and sticky failure.
        engine::midi::encode(input.members, sink);
    }
    w.put_u8(limits ? 1 : 0);
    if (limits) {
        // Each dimension takes a slot even when it has no limit, one byte for absent and nine for
        // set, so a reader can tell them apart by position.
        for (const GraphWorkDimension d : BASE_DIMENSIONS) {
            w.put_optional_u64(limits->limits[static_cast<std::size_t>(d)]);
        }
        // The contract number near the start tells a reader whether 16 or 19 slots follow.
        if (contract >= 28) {
            for (const GraphWorkDimension d : MOMENT_DIMENSIONS) {
                w.put_optional_u64(limits->limits[static_cast<std::size_t>(d)]);
            }
        }
    }
    w.put_u8(settings.work_share ? 1 : 0);
    if (settings.work_share) {
        w.put_f32(settings.work_share->budget);
        w.put_u64(settings.work_share->count);
    }
    if (form >= 2) {
        w.put_u32(static_cast<uint32_t>(bus_json.size()));
        w.put_bytes({reinterpret_cast<const uint8_t*>(bus_json.data()), bus_json.size()});
    }
    w.put_f32(setup.master_gain);
    // Only a SET_LOOP start command gives a range; another kind of start command is written as a
    // single 0 byte, and its values are left out.
    const bool has_range = setup.start_transport.kind == engine::TransportCommand::SET_LOOP;
    w.put_u8(has_range ? 1 : 0);
    if (has_range) {
        w.put_u64(setup.start_transport.first);
        w.put_u64(setup.start_transport.second);
    }
    w.put_u64(setup.voice_limit);
    w.put_u32(static_cast<uint32_t>(setup.tracks.size()));
    // The encoder fills scene.assets while it writes, so the external files end up in the result
    // beside the bytes.
    Encoder encoder(w, table, contract, scene.assets);
    for (const engine::TrackSetup& track : setup.tracks) {
        if (auto written = encoder.instrument(track.instrument); !written) {
            return std::unexpected(written.error());
        }
        w.put_f32(track.gain);
        w.put_u8(1);
        w.put_u32(static_cast<uint32_t>(track.notes.size()));
        // Notes are written in the order they are stored, so the same notes in another order give
        // another identity.
        for (const auto& note : track.notes) {
            w.put_u64(note.frame);
            w.put_u64(note.length);
            w.put_u8(note.key);
            w.put_f32(note.cents);
            w.put_f32(note.velocity);
        }
        // Asked after each track so that a scene over the limit stops here instead of walking
        // through the remaining tracks.
        if (auto ok = encoder.check(); !ok) {
            return std::unexpected(ok.error());
        }
    }
    // Still needed after the loop: a scene without tracks never reaches the check inside it.
    if (!w.ok()) {
        return std::unexpected(limit());
    }
    scene.bytes = std::move(w).take();
    return scene;
}

} // namespace synth_core::scene
