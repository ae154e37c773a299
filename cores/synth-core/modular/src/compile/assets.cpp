/*
 * Turns the wavetables, spectra and samples of a patch document into immutable shared assets,
 * checking them and accounting for their memory on the way. Each kind passes through the same
 * path: ids are checked for duplicates, each asset is validated and built, its storage is counted,
 * and the result is shared and appended to PreparedAssets in document order. With a pool, the
 * claim is reserved before the asset is shared, and a refused claim becomes the returned error.
 * Wavetables read by a moment20 node also get a reconstruction template, held in a list parallel
 * to the wavetables. The first error stops the whole preparation.
 */
#include "synth_core/modular/compile/assets.hpp"

#include "synth_core/modular/nodes/adapters/spectral.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/proven/wavetable/bank/mip_levels.hpp"
#include "synth_core/signal/sample/prepared/levels/reduction.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <utility>

namespace synth_core::modular::compile {

namespace asset_detail {

using dsp_core::memory::Reservation;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::StorageSize;
using patch::SourceTransportError;

// The refusal text in prepare_samples spells this number out, so the two must change together.
constexpr uint32_t MAX_SAMPLE_RATE = 1536000;
// Also written out in the refusal text of prepare_wavetables.
constexpr std::size_t MAX_MOMENT_TEMPLATES = 16;

// An asset in one block with the claim that pays for it. The claim is declared first, so the
// value is destroyed before the claim is given back.
template <class T> struct AdmittedAsset {
    Reservation backing;
    T value;
};

SourceTransportError invalid(std::string text) {
    return SourceTransportError::invalid_patch(std::move(text));
}

SourceTransportError invalid_sample(std::string text) {
    SourceTransportError error;
    error.kind = SourceTransportError::Kind::InvalidSampledSource;
    error.detail = std::move(text);
    return error;
}

// The asset shared by its readers; with a pool, reserved there first.
template <class T>
std::expected<std::shared_ptr<const T>, SourceTransportError>
share(T value, StorageSize payload, const ResourcePool& pool,
      std::vector<std::shared_ptr<const Reservation>>& admissions) {
    // Without a pool there is nothing to charge, so no claim is made and admissions stays as it
    // was.
    if (pool.is_null()) {
        return std::make_shared<const T>(std::move(value));
    }
    // The payload covers only what the value owns on the heap; the holder that carries the value
    // and its claim adds its own size and one allocation.
    const StorageSize size{payload.bytes + sizeof(AdmittedAsset<T>), payload.allocations + 1};
    auto reserved = pool.reserve(size);
    if (!reserved) {
        return std::unexpected(SourceTransportError::resource_refusal(reserved.error()));
    }
    // Value and claim live in one holder, so the memory stays paid for as long as either pointer
    // made from it exists.
    auto holder = std::make_shared<AdmittedAsset<T>>(
        AdmittedAsset<T>{std::move(*reserved), std::move(value)});
    // Both pointers alias the holder: this one exposes the claim and the returned one the value,
    // but each keeps the whole holder alive. Dropping the asset's last reader therefore does not
    // free it while admissions still lists the claim.
    admissions.push_back(std::shared_ptr<const Reservation>(holder, &holder->backing));
    return std::shared_ptr<const T>(holder, &holder->value);
}

template <class Id> std::string named(const char* what, Id id) {
    return std::string(what) + " " + std::to_string(id.value);
}

// Each id of a list once.
template <class List>
std::expected<void, SourceTransportError> check_unique(const List& list, const char* what) {
    // An insert that finds the id already present reports false in second, so the later of two
    // equal ids triggers the error.
    std::set<uint32_t> seen;
    for (const auto& asset : list) {
        if (!seen.insert(asset.id.value).second) {
            return std::unexpected(invalid(named(what, asset.id) + " is listed twice"));
        }
    }
    return {};
}

// -- Wavetables

StorageSize bank_storage(const wavetable::WavetableBank& bank) {
    // Starts with one allocation for the list of levels, whose bytes are added at the end. A bank
    // with one level of 2 frames of 4 floats counts 1 + (1 + 2) = 4 allocations: the level list,
    // the frame list and two sample arrays.
    StorageSize size{0, 1};
    for (const auto& level : bank.levels()) {
        size.allocations += 1 + level.frames.size();
        size.bytes += level.frames.size() * sizeof(std::vector<float>);
        for (const auto& frame : level.frames) {
            size.bytes += frame.size() * sizeof(float);
        }
    }
    size.bytes += bank.levels().size() * sizeof(wavetable::WavetableBankLevel);
    return size;
}

// The arrays a moment template holds: series, cells, trees, cell bounds and hulls.
StorageSize template_storage(const wavetable::reconstruction::WavetableTemplate& t) {
    // Starts at zero because the template object itself is charged apart from this, through the
    // block size reserved in prepare_wavetables.
    StorageSize size{0, 0};
    // One call stands for one array, and an empty array still counts as an allocation.
    const auto add = [&size](uint64_t bytes) {
        size.bytes += bytes;
        size.allocations += 1;
    };
    for (const auto& mip : t.mips) {
        add(mip.frames.size() * sizeof(mip.frames.front()));
        for (const auto& frame : mip.frames) {
            add(frame.series.coefficients.size() * sizeof(dsp_core::enclosure::ComplexPoint));
        }
    }
    for (const auto& mip : t.read_view.grid) {
        add(mip.size() * sizeof(dsp_core::periodic::FrameCurve));
        for (const auto& curve : mip) {
            add(curve.size() * sizeof(dsp_core::periodic::CurvePiece));
        }
    }
    for (const auto& hulls : t.read_view.hulls) {
        add(hulls.size() * sizeof(dsp_core::enclosure::Enclosure));
    }
    for (const auto& mip : t.frame_preparations) {
        add(mip.size() * sizeof(wavetable::reconstruction::FramePreparation));
        for (const auto& frame : mip) {
            // The tree and the cell moments may each be absent, and then add neither bytes nor an
            // allocation.
            if (frame.moment_tree) {
                add(frame.moment_tree->nodes.size() * sizeof(dsp_core::periodic::CellMoments));
            }
            if (frame.cell_moments) {
                add(frame.cell_moments->cells.size() * sizeof(std::array<double, 2>));
            }
        }
    }
    add(t.mip_values.size() * sizeof(double));
    return size;
}

// The cells a template of these mips will hold (each mip's cells per cycle times its frames).
uint64_t template_cells(const std::vector<wavetable::reconstruction::MipHarmonics>& mips) {
    // Cells per cycle are 16 times the divisor rounded up to a power of two, but not less than the
    // minimum. A divisor of 10 gives 160, rounded up to 256; with 4 frames and a minimum no larger
    // than that, the mip adds 1024 cells.
    uint64_t cells = 0;
    for (const auto& mip : mips) {
        const uint64_t top = mip.divisor;
        const uint64_t per_cycle =
            std::max<uint64_t>(wavetable::reconstruction::MIN_CELLS_PER_CYCLE,
                               std::bit_ceil(std::max<uint64_t>(16 * top, 1)));
        cells += per_cycle * mip.frames.size();
    }
    return cells;
}

// Works in two passes: the nodes are scanned first to learn which wavetables need a template, then
// each wavetable is built. The scan must come first because any_moment decides whether the
// template list is filled at all.
std::expected<void, SourceTransportError> prepare_wavetables(const patch::PatchDocument& d,
                                                             const ResourcePool& pool,
                                                             PreparedAssets& assets) {
    if (auto unique = check_unique(d.wavetables, "wavetable"); !unique) {
        return unique;
    }
    // The wavetables a moment20 node reads get a template as well.
    std::vector<bool> moment(d.wavetables.size(), false);
    bool any_moment = false;
    for (const patch::PatchNode& node : d.nodes) {
        if (node.kind.tag() != patch::NodeKindTag::Wavetable ||
            node.phase_source_law != patch::PhaseSourceLaw::Moment20) {
            continue;
        }
        // Ids are unique by now, so at most one wavetable matches; a node whose bank id is not
        // listed marks nothing.
        for (std::size_t i = 0; i < d.wavetables.size(); ++i) {
            if (d.wavetables[i].id == node.kind.wavetable_bank()) {
                moment[i] = true;
                any_moment = true;
            }
        }
    }
    // The limit counts all wavetables of the patch, not just those read by a moment20 node, since
    // each of them takes a slot in the template list. Without such a node the number is not
    // limited here.
    if (any_moment && d.wavetables.size() > MAX_MOMENT_TEMPLATES) {
        return std::unexpected(invalid("a patch with a moment20 wavetable node holds at most 16 "
                                       "wavetables, not " +
                                       std::to_string(d.wavetables.size())));
    }
    for (std::size_t i = 0; i < d.wavetables.size(); ++i) {
        const patch::WavetableAsset& asset = d.wavetables[i];
        // One build gives both the levels for the bank and the harmonics for the template, so mips
        // must stay intact until the template is made.
        auto mips = wavetable::build_mips(asset.frames);
        if (!mips) {
            return std::unexpected(
                invalid(named("wavetable", asset.id) + " " + std::string(message(mips.error()))));
        }
        auto bank = wavetable::WavetableBank::create(mips->levels);
        if (!bank) {
            return std::unexpected(
                invalid(named("wavetable", asset.id) + ": " + std::string(message(bank.error()))));
        }
        // Measured before the move into share, because a moved-from bank no longer tells its size.
        const StorageSize bank_size = bank_storage(*bank);
        auto shared = share(std::move(*bank), bank_size, pool, assets.admissions);
        if (!shared) {
            return std::unexpected(shared.error());
        }
        assets.wavetables.push_back(std::move(*shared));
        // With no moment20 node the template list stays empty; otherwise it gets exactly one entry
        // per wavetable.
        if (!any_moment) {
            continue;
        }
        if (!moment[i]) {
            // An empty entry keeps the indices aligned: if only the third wavetable is read by a
            // moment20 node, its template must sit at index 2 behind two empty ones.
            assets.templates.emplace_back();
            continue;
        }
        // The count is predicted from the harmonics, so an oversized template is refused before
        // the work and memory of building it are spent.
        const uint64_t cells = template_cells(mips->harmonics);
        if (cells > MAX_TEMPLATE_CELLS) {
            return std::unexpected(invalid(named("wavetable", asset.id) + " needs " +
                                           std::to_string(cells) +
                                           " cells for the moment source, at most 1048576"));
        }
        auto prepared =
            wavetable::reconstruction::WavetableTemplate::from_harmonics(mips->harmonics);
        if (!prepared) {
            return std::unexpected(invalid(
                named("wavetable", asset.id) + " cannot be prepared for the moment source: " +
                std::string(phase_reconstruction::message(prepared.error()))));
        }
        using TemplateBlock =
            dsp_core::memory::Shared<wavetable::reconstruction::WavetableTemplate>;
        // Both claims stay empty without a pool. With one, the shared block and the arrays inside
        // the template are claimed separately, and both must succeed before either is handed to
        // the block.
        std::optional<Reservation> block;
        std::optional<Reservation> payload;
        if (!pool.is_null()) {
            auto reserved_block = pool.reserve(TemplateBlock::block_size());
            if (!reserved_block) {
                return std::unexpected(
                    SourceTransportError::resource_refusal(reserved_block.error()));
            }
            auto reserved_payload = pool.reserve(template_storage(*prepared));
            if (!reserved_payload) {
                return std::unexpected(
                    SourceTransportError::resource_refusal(reserved_payload.error()));
            }
            block = std::move(*reserved_block);
            payload = std::move(*reserved_payload);
        }
        // The template is moved out of prepared only inside the callback, so its storage had to be
        // measured before this call.
        assets.templates.push_back(storage::ProgramTemplate{TemplateBlock::create_owning(
            std::move(block), std::move(payload), [&] { return std::move(*prepared); })});
    }
    return {};
}

// -- Spectra

std::expected<void, SourceTransportError>
prepare_spectra(const patch::PatchDocument& d, const ResourcePool& pool, PreparedAssets& assets) {
    if (auto unique = check_unique(d.spectra, "spectrum"); !unique) {
        return unique;
    }
    for (const patch::SpectrumAsset& asset : d.spectra) {
        // Builds the error for faults of a spectrum as a whole; a bad partial is reported below
        // with its frame and index instead.
        const auto shape = [&](std::string text) {
            SourceTransportError error;
            error.kind = SourceTransportError::Kind::InvalidSpectral;
            error.detail = named("spectrum", asset.id) + " " + std::move(text);
            return std::unexpected(error);
        };
        if (asset.frames.empty()) {
            return shape("holds no frame");
        }
        std::vector<std::vector<nodes::SpectrumEntry>> frames;
        frames.reserve(asset.frames.size());
        for (std::size_t f = 0; f < asset.frames.size(); ++f) {
            const auto& partials = asset.frames[f];
            if (partials.empty()) {
                return shape("has an empty frame " + std::to_string(f));
            }
            std::vector<nodes::SpectrumEntry> entries;
            for (std::size_t k = 0; k < partials.size(); ++k) {
                const patch::SpectralPartial& p = partials[k];
                // Picks the first non-finite field in the order ratio, level, phase, so a partial
                // with a bad level and a bad phase is reported for its level.
                const char* bad = !std::isfinite(p.ratio)   ? "ratio"
                                  : !std::isfinite(p.level) ? "level"
                                  : !std::isfinite(p.phase) ? "phase"
                                                            : nullptr;
                if (bad != nullptr) {
                    SourceTransportError error;
                    error.kind = SourceTransportError::Kind::InvalidSpectral;
                    error.name = std::string(bad) + " of " + named("spectrum", asset.id);
                    error.frame = f;
                    error.partial = k;
                    return std::unexpected(error);
                }
                entries.push_back(nodes::spectrum_entry(p.ratio, p.level, p.phase));
            }
            frames.push_back(std::move(entries));
        }
        // Runs on the full set of frames, after each partial has been converted and before the
        // bank takes the list away.
        nodes::link_spectrum_phases(frames);
        auto bank = nodes::SpectrumBank::create(std::move(frames));
        if (!bank) {
            return shape(std::string(message(bank.error())));
        }
        // One allocation for the frame list, then one per frame. Each frame pays for its own
        // vector object and its entries, so 3 frames count 4 allocations.
        StorageSize size{0, 1};
        for (const auto& frame : bank->frames()) {
            size.bytes += sizeof(frame) + frame.size() * sizeof(nodes::SpectrumEntry);
            size.allocations += 1;
        }
        auto shared = share(std::move(*bank), size, pool, assets.admissions);
        if (!shared) {
            return std::unexpected(shared.error());
        }
        assets.spectra.push_back(std::move(*shared));
    }
    return {};
}

// -- Samples

sample::SampleEdge edge_of(patch::SampleEdge edge) noexcept {
    // Any value other than Periodic is read as Clamp.
    return edge == patch::SampleEdge::Periodic ? sample::SampleEdge::Periodic
                                               : sample::SampleEdge::Clamp;
}

sample::SampleReduction reduction_of(patch::SampleReduction reduction) noexcept {
    // Likewise, any value other than BalancedF64 falls to the ordered reduction.
    return reduction == patch::SampleReduction::BalancedF64 ? sample::SampleReduction::BalancedF64
                                                            : sample::SampleReduction::OrderedF64;
}

StorageSize sample_storage(const sample::PreparedSample& prepared) {
    // The base is three allocations: the sample data block and two channel arrays. A mono asset
    // pays for both channels as well, because prepare_samples fills left and right alike: 1000
    // frames cost 8000 bytes of 4-byte floats besides the block.
    StorageSize size{dsp_core::memory::Shared<instrument::SampleData>::BLOCK_BYTES +
                         2 * prepared.frames() * sizeof(float),
                     3};
    // An empty level list is charged nothing; otherwise the list is one allocation and each level
    // adds two, one per channel.
    if (!prepared.levels().empty()) {
        size.bytes += prepared.levels().size() * sizeof(sample::SampleLevel);
        size.allocations += 1;
    }
    for (const sample::SampleLevel& level : prepared.levels()) {
        size.bytes += (level.left.size() + level.right.size()) * sizeof(float);
        size.allocations += 2;
    }
    return size;
}

// The checks run from the layout to the values, so the later ones can rely on a valid channel
// count and at least one frame.
std::expected<void, SourceTransportError>
prepare_samples(const patch::PatchDocument& d, const ResourcePool& pool, PreparedAssets& assets) {
    if (auto unique = check_unique(d.samples, "sample"); !unique) {
        return unique;
    }
    for (const patch::SampleAsset& asset : d.samples) {
        const std::string name = named("sample", asset.id);
        // Must precede the remainder and the division below, which a channel count of 0 would make
        // undefined.
        if (asset.channels != 1 && asset.channels != 2) {
            return std::unexpected(invalid_sample(name + " has " + std::to_string(asset.channels) +
                                                  " channels; a sample has 1 or 2"));
        }
        // A stereo asset of 7 values is refused here, where the division below would silently drop
        // the last one.
        if (asset.pcm.size() % asset.channels != 0) {
            return std::unexpected(
                invalid_sample(name + " holds " + std::to_string(asset.pcm.size()) +
                               " values, not a whole number of " + std::to_string(asset.channels) +
                               "-channel frames"));
        }
        const std::size_t frames = asset.pcm.size() / asset.channels;
        if (frames == 0) {
            return std::unexpected(invalid_sample(name + " holds no frames"));
        }
        if (asset.sample_rate < 1 || asset.sample_rate > MAX_SAMPLE_RATE) {
            return std::unexpected(invalid_sample(name + " has a rate of " +
                                                  std::to_string(asset.sample_rate) +
                                                  " Hz; a sample plays at 1 to 1536000 Hz"));
        }
        // The finite test is needed beside the comparison because infinity is above 0; zero and
        // negative values fail the second half.
        if (!std::isfinite(asset.root_frequency) || !(asset.root_frequency > 0.0f)) {
            return std::unexpected(
                invalid_sample(name + " needs a finite root frequency above 0 Hz"));
        }
        // The PCM holds the frames in order, the channels of a frame together.
        std::vector<float> left(frames), right(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = asset.pcm[i * asset.channels];
            // The last channel of the frame. In stereo, frame 3 reads values 6 and 7; in mono the
            // index equals that of the left channel, so both sides get the same value.
            right[i] = asset.pcm[i * asset.channels + asset.channels - 1];
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
                return std::unexpected(
                    invalid_sample(name + " holds a value that is not a finite number at frame " +
                                   std::to_string(i)));
            }
        }
        auto data = instrument::SampleData::from_channels(std::move(left), std::move(right),
                                                          asset.sample_rate);
        if (!data) {
            return std::unexpected(invalid_sample(name + ": " + data.error().message()));
        }
        sample::PreparedSample prepared = sample::prepare_sample(
            std::move(*data), edge_of(asset.edge), reduction_of(asset.reduction));
        // Counted after preparation, when the reduced levels exist, and before the move into share
        // empties the sample.
        const StorageSize size = sample_storage(prepared);
        auto shared = share(std::move(prepared), size, pool, assets.admissions);
        if (!shared) {
            return std::unexpected(shared.error());
        }
        // The entry keeps the prepared sample through a plan handle together with its root
        // frequency, widened to double without loss.
        assets.samples.push_back(nodes::SampleEntry::create(
            phase_reconstruction::PlanHandle<sample::PreparedSample>(std::move(*shared)),
            static_cast<double>(asset.root_frequency)));
    }
    return {};
}

} // namespace asset_detail

// On failure only the error is returned: assets is local, so whatever was prepared before the
// fault is dropped with it.
std::expected<PreparedAssets, patch::SourceTransportError>
prepare_assets(const patch::PatchDocument& document, const dsp_core::memory::ResourcePool& pool) {
    PreparedAssets assets;
    // The order decides which error is reported when several kinds are faulty: a bad wavetable
    // hides a bad sample. The three steps share one signature, which lets them stand in one list.
    for (auto step : {asset_detail::prepare_wavetables, asset_detail::prepare_spectra,
                      asset_detail::prepare_samples}) {
        if (auto done = step(document, pool, assets); !done) {
            return std::unexpected(done.error());
        }
    }
    return assets;
}

} // namespace synth_core::modular::compile
