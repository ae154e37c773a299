/*
 * Builds replacement entries and groups from the shared settings alone, without touching the
 * engine's tracks. New instruments are constructed and checked here in full, so that the commit
 * has only to swap finished parts. A mapping continuation is merely packed into an entry, and its
 * checks wait for the commit. The commit plan is left unset in both cases, because free tail slots
 * and current generations are known only then.
 */
#include "synth_core/engine/engine/replacement/preparation.hpp"

#include "synth_core/engine/engine/state/engine_state.hpp"

#include "base_core/check.hpp"

#include <algorithm>

namespace synth_core::replacement {

// Builds one instrument with its alignment and fills an entry from them. The first failed check
// returns its error, and whatever was built so far is destroyed on the way out.
std::expected<ReplacementEntry, ReplacementError> prepare_entry(const ReplacementShared& shared,
                                                                uint64_t request_identity,
                                                                const ReplacementRequest& request) {
    if (request.track >= shared.track_count()) {
        return std::unexpected(ReplacementError{ReplacementError::MissingTrack{request.track}});
    }
    auto built =
        instrument::build_instrument(shared.sample_rate, request.spec.get(), shared.pool, false);
    if (!built.has_value()) {
        // Only construction from a pool may fail for lack of resources. A failure without a pool
        // breaks that rule and trips the check instead of becoming an error.
        base_core::check(!shared.pool.is_null(),
                         "ordinary instrument construction has no resource limit");
        return std::unexpected(ReplacementError{ReplacementError::Admission{built.error()}});
    }
    std::unique_ptr<instrument::Instrument> instrument = std::move(*built);
    const float latency = instrument->latency();
    // A latency equal to the ceiling is accepted: with a ceiling of 64, 64 passes and 64.5 is
    // refused.
    if (latency > shared.latency_ceiling) {
        return std::unexpected(
            ReplacementError{ReplacementError::LatencyCeiling{latency, shared.latency_ceiling}});
    }
    // A track marked for MPE needs both independent notes and global expression; having one of
    // them is not enough.
    if (shared.mpe_tracks[request.track] != 0 &&
        !(instrument->supports_independent_notes() && instrument->supports_global_expression())) {
        return std::unexpected(ReplacementError{ReplacementError::MpeUnsupported{}});
    }
    const std::optional<engine::budget::GraphWork> work = instrument->work_model();
    auto alignment =
        latency::TrackAlignment::new_admitted(latency, shared.plan_latency, shared.pool);
    if (!alignment.has_value()) {
        return std::unexpected(ReplacementError{
            ReplacementError::Admission{instrument::AdmissionError::from(alignment.error())}});
    }
    ReplacementEntry entry;
    entry.generation_bound = request.generation_bound;
    entry.expected_generation = request.expected_generation;
    // The kind records whether a work model exists, which preflight_entry uses to refuse
    // instruments without one when the engine has a budget.
    entry.kind = work.has_value() ? ReplacementEntry::NEW_WITH_WORK_MODEL
                                  : ReplacementEntry::NEW_WITHOUT_WORK_MODEL;
    entry.graph.instrument = std::move(instrument);
    entry.graph.work_model = work;
    entry.graph.alignment = std::move(*alignment);
    // The gain of 1.0 is a starting value; replace_instrument overwrites it with the track's gain
    // when the graph becomes the outgoing one.
    entry.graph.gain = filter_core::smoothing::SmoothedParameter::create(
        1.0, engine::GAIN_SMOOTHING_MS, shared.sample_rate);
    entry.request_identity = request_identity;
    // The stream ties the entry to one engine: preflight_entry refuses it if the link it arrives
    // on has another stream.
    entry.engine_stream = shared.stream;
    entry.track = request.track;
    return entry;
}

// Prepares a group of new instruments, or none at all. Size and repeated tracks are checked before
// any instrument is built, so a badly formed request costs little.
std::expected<std::unique_ptr<ReplacementGroup>, ReplacementError>
prepare_replacement(const ReplacementShared& shared, uint64_t request_identity,
                    std::span<const ReplacementRequest> requests) {
    // The smaller of the two limits applies. If that is 2, three requests are refused with
    // GroupSize 3, 2, and an empty list is refused as well.
    const uint64_t limit = std::min(shared.tail_capacity, MAX_GROUP_ENTRIES);
    if (requests.empty() || requests.size() > limit) {
        return std::unexpected(
            ReplacementError{ReplacementError::GroupSize{requests.size(), limit}});
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (requests[j].track == requests[i].track) {
                return std::unexpected(
                    ReplacementError{ReplacementError::RepeatedTrack{requests[i].track}});
            }
        }
    }
    auto group = std::make_unique<ReplacementGroup>();
    group->entry_list.reserve(requests.size());
    for (const ReplacementRequest& request : requests) {
        auto entry = prepare_entry(shared, request_identity, request);
        // One failure drops the whole group, and the entries already prepared are destroyed with
        // it.
        if (!entry.has_value()) {
            return std::unexpected(entry.error());
        }
        group->entry_list.push_back(std::move(*entry));
    }
    return group;
}

// Packs a mapping change for an instrument that keeps playing. Nothing is validated here: track,
// generation, mapping and work model are tested by preflight_entry, and the entry's graph stays
// unfilled.
ReplacementEntry
prepare_continuation(const ReplacementShared& shared, uint64_t request_identity, uint64_t track,
                     GenerationBound generation_bound, uint64_t expected_generation,
                     dsp_core::memory::Shared<modular::storage::ModularProgram> program,
                     instrument::MappingContinuationRequest request,
                     instrument::MappingInstallData install) {
    ReplacementEntry entry;
    entry.generation_bound = generation_bound;
    entry.expected_generation = expected_generation;
    entry.kind = ReplacementEntry::MAPPING_CONTINUATION;
    // The install data moves into the entry first, because the request below is taken from the
    // entry's copy; the parameter has been moved from by then.
    entry.mapping_install = std::move(install);
    // A request always reads the record its entry installs, when the entry carries one.
    entry.mapping_request =
        entry.mapping_install.record != nullptr ? entry.mapping_install.request() : request;
    // preflight_entry compares this program's work model with the track's and refuses the
    // continuation if they differ.
    entry.program = std::move(program);
    entry.request_identity = request_identity;
    entry.engine_stream = shared.stream;
    entry.track = track;
    return entry;
}

} // namespace synth_core::replacement
