#pragma once

#include "synth_core/engine/replacement/handle.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>

// Preparing a live replacement on the application's thread: each new instrument is built
// and admitted to the engine's pool, checked against the engine's replacement reservation
// and packed with its alignment into an entry of a group.
namespace synth_core::replacement {

// One track's new instrument as the application asks for it.
struct ReplacementRequest {
    GenerationBound generation_bound = GenerationBound::AnyGeneration;
    uint64_t expected_generation = 0;
    std::reference_wrapper<const instrument::InstrumentSpec> spec;
    uint64_t track = 0;
};

// The checks, first failure wins: the track exists (8); the instrument builds (with the
// pool: 4 on refusal); its latency stays within the ceiling (9); a track an MPE input feeds
// gets an instrument with independent notes and global expression (13); its alignment to
// the plan latency is admitted (4). Nothing half-built survives a failure.
std::expected<ReplacementEntry, ReplacementError> prepare_entry(const ReplacementShared& shared,
                                                                uint64_t request_identity,
                                                                const ReplacementRequest& request);

// 1..=min(capacity, 64) entries (17) for distinct tracks (18), each prepared in order; the
// first refusal is returned and what was prepared is dropped. The group carries no source,
// effects, control or recording part.
std::expected<std::unique_ptr<ReplacementGroup>, ReplacementError>
prepare_replacement(const ReplacementShared& shared, uint64_t request_identity,
                    std::span<const ReplacementRequest> requests);

// An entry that installs a new mapping into the track's running modular instrument, whose
// work model must equal the program's.
ReplacementEntry
prepare_continuation(const ReplacementShared& shared, uint64_t request_identity, uint64_t track,
                     GenerationBound generation_bound, uint64_t expected_generation,
                     dsp_core::memory::Shared<modular::storage::ModularProgram> program,
                     instrument::MappingContinuationRequest request = {},
                     instrument::MappingInstallData install = {});

} // namespace synth_core::replacement
