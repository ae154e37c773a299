/*
 * Puts replacement errors into words, defines the owning group types, and posts a group to its
 * owner. Posting may hand back an earlier batch, whose entries and source part are then marked as
 * superseded, so that whoever reads them learns why they were not applied. Errors travel as plain
 * values and become text only when message is called.
 */
#include "synth_core/engine/replacement/handle.hpp"

#include "synth_core/engine/effects/control/batch.hpp"
#include "synth_core/engine/effects/handoff/records.hpp"

#include "base_core/overloaded.hpp"

#include <charconv>
#include <type_traits>

namespace synth_core::replacement {

// The audio thread copies errors into entries: copying must not allocate.
static_assert(std::is_trivially_copyable_v<ReplacementError>);
// This error carries an optional ReplacementError, so it can pass only while the assertion above
// holds too.
static_assert(std::is_trivially_copyable_v<source_program::SourceProgramError>);

namespace {

// The shortest text that reads back as the same value.
std::string float_text(float value) {
    // The shortest form of a float fits easily in 32 characters, so the result's error code needs
    // no test. to_chars writes no terminating zero, hence the string is built from the two
    // pointers. A value of 0.1f gives 0.1, where std::to_string would give 0.100000.
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, written.ptr);
}

} // namespace

std::string ReplacementError::message() const {
    using std::to_string;
    // One lambda per kind of error: a new alternative without its own lambda does not compile.
    // std::visit needs the same return type from each of them, which is why bare literals are
    // wrapped in std::string.
    return std::visit(
        base_core::Overloaded{
            [](const EffectControl& control) { return control.error.message(); },
            [](const IncompatibleOwners&) {
                return std::string(
                    "source publication has incompatible effects or recording owners");
            },
            [](const SourceRefused&) {
                return std::string(
                    "source program publication or ownership preflight refused the group");
            },
            [](const Mapping& mapping) { return std::string(mapping.error.message()); },
            [](const Admission& admission) { return std::string(admission.error.message()); },
            [](const VoiceWorkers&) {
                return std::string("replacement background voice workers could not be prepared");
            },
            [](const InvalidReservation&) {
                return std::string("invalid replacement latency reservation or tail capacity");
            },
            [](const TooLate&) {
                return std::string("track replacement must be enabled before rendering, sounding "
                                   "notes or publishing telemetry");
            },
            [](const MissingTrack& missing) {
                return "track " + to_string(missing.track) + " does not exist";
            },
            [](const LatencyCeiling& ceiling) {
                return "instrument latency " + float_text(ceiling.latency) +
                       " exceeds reserved native ceiling " + float_text(ceiling.ceiling);
            },
            [](const ForeignStream&) {
                return std::string("replacement belongs to another engine stream");
            },
            [](const GenerationDiffers& differs) {
                return "track generation differs: expected " + to_string(differs.expected) +
                       ", actual " + to_string(differs.actual);
            },
            [](const GenerationExhausted&) {
                return std::string("track replacement generation is exhausted");
            },
            [](const MpeUnsupported&) {
                return std::string("prepared instrument does not support this track's MPE input");
            },
            [](const NoWorkModel&) {
                return std::string(
                    "prepared instrument has no graph work model under the active budget");
            },
            [](const NoTailSlot&) { return std::string("no reserved old-tail slot is available"); },
            [](const Superseded&) {
                return std::string("a newer pending replacement superseded this request");
            },
            [](const GroupSize& size) {
                // An empty group under a limit of 8 reads: replacement group has 0 tracks;
                // expected 1..=8.
                return "replacement group has " + to_string(size.count) +
                       " tracks; expected 1..=" + to_string(size.limit);
            },
            [](const RepeatedTrack& repeated) {
                return "replacement group repeats track " + to_string(repeated.track);
            },
            [](const RetainedEffects&) {
                return std::string("source publication has incompatible retained effect state");
            },
        },
        cause);
}

// Defaulted here and not in the class, so the code that destroys and moves the members is
// generated in this file, after the effect headers above. The same goes for the group below. The
// noexcept moves let standard containers move elements when they grow.
TrackGraph::TrackGraph() = default;
TrackGraph::TrackGraph(TrackGraph&&) noexcept = default;
TrackGraph& TrackGraph::operator=(TrackGraph&&) noexcept = default;
TrackGraph::~TrackGraph() = default;

ReplacementGroup::ReplacementGroup() = default;
ReplacementGroup::ReplacementGroup(ReplacementGroup&&) noexcept = default;
ReplacementGroup& ReplacementGroup::operator=(ReplacementGroup&&) noexcept = default;
ReplacementGroup::~ReplacementGroup() = default;

// Entries take one slot each. A source counts only when there are no entries, so two entries with
// a source need 2 slots, a source alone needs 1, and an empty group needs 0.
uint64_t ReplacementGroup::slots_needed() const noexcept {
    if (!entry_list.empty()) {
        return entry_list.size();
    }
    return source.present() ? 1 : 0;
}

// Takes over the group, so the caller's pointer must not be used afterwards. The result is passed
// on whether or not the post was refused.
ReplacementPost post_replacement(ReplacementOwner& owner, std::unique_ptr<ReplacementGroup> group) {
    ReplacementPost post = owner.post(std::move(group));
    // Only a batch returned by an accepted post was displaced by it. After a refusal, the returned
    // batch keeps whatever errors it already holds.
    if (!post.refused && post.batch != nullptr) {
        // Built once and copied into each entry.
        const ReplacementError superseded{ReplacementError::Superseded{}};
        for (ReplacementEntry& entry : post.batch->entry_list) {
            entry.refusal = superseded;
        }
        // The source part has its own error type, so it is refused separately with the matching
        // code.
        if (post.batch->source.present()) {
            post.batch->source.refuse(source_program::SourceProgramError::of(
                source_program::SourceProgramError::SUPERSEDED));
        }
    }
    return post;
}

} // namespace synth_core::replacement
