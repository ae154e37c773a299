/*
 * Builds the errors of source-program publication, turns them into text, and assembles a
 * publication ready to be posted. An error is either a plain code, or a wrapped replacement error
 * that then supplies both code and text. A new publication starts out refused, and its program
 * gets one zeroed generation per owned track before ownership moves in.
 */
#include "synth_core/engine/replacement/source_publication.hpp"

#include <string>

namespace synth_core::source_program {

// Sets the code alone; the other fields keep their defaults, so no wrapped error takes over the
// message.
SourceProgramError SourceProgramError::of(uint32_t code) noexcept {
    SourceProgramError error;
    error.code = code;
    return error;
}

// Keeps the whole replacement error beside its code, so details such as track numbers or latencies
// still reach the message.
SourceProgramError SourceProgramError::from(const replacement::ReplacementError& error) noexcept {
    SourceProgramError wrapped;
    wrapped.code = error.code();
    wrapped.replacement = error;
    return wrapped;
}

// The two generations are read by message only under this code.
SourceProgramError SourceProgramError::generation_differs(uint64_t expected,
                                                          uint64_t actual) noexcept {
    SourceProgramError error = of(GENERATION_DIFFERS);
    error.expected = expected;
    error.actual = actual;
    return error;
}

std::string SourceProgramError::message() const {
    // Tested before the switch, because a wrapped error's code comes from ReplacementError and its
    // text must come from there too.
    if (replacement.has_value()) {
        return replacement->message();
    }
    switch (code) {
    case CALLBACK_LIMITS:
        return "invalid source-program callback limits";
    case ENGINE_RATE:
        return "source program does not match the supplying engine rate";
    case TRACK_BINDING:
        return "source program needs distinct, generation-bound physical tracks";
    case FOREIGN_COMMAND:
        return "source program contains a command outside its owned note tracks";
    case LEGACY_LISTS:
        return "source-program tracks must have empty legacy note sequences";
    case PREPARATION:
        return "source program timeline or cursor preparation is invalid";
    case RECORDING:
        return "source program structural recording preparation was refused";
    case FOREIGN_ENGINE:
        return "source program belongs to another engine";
    case GENERATION_DIFFERS:
        return "source program generation differs: expected " + std::to_string(expected) +
               ", actual " + std::to_string(actual);
    case GENERATION_EXHAUSTED:
        return "source program generation is exhausted";
    case EVENT_BUDGET:
        return "source program event block exceeds the shared callback budget";
    case RESERVED_TRACK:
        return "legacy input attempted to mutate a track reserved by source programs";
    case CURSOR_PREFIX:
        return "source program cursor rejected its applied prefix";
    case NOT_ENABLED:
        return "source programs were not enabled for this supplying output";
    case STOPPED:
        return "the source program output has stopped";
    case SUPERSEDED:
        return "a later source publication superseded this request";
    // Reached by a code with no case above. A new code therefore still gives some text, but needs
    // its own case to be told apart.
    default:
        return "source program publication failed";
    }
}

SourcePublication::SourcePublication() = default;
SourcePublication::SourcePublication(SourcePublication&&) noexcept = default;
SourcePublication& SourcePublication::operator=(SourcePublication&&) noexcept = default;
SourcePublication::~SourcePublication() = default;

SourcePublication SourcePublication::make(uint8_t mode, uint64_t engine_identity,
                                          std::shared_ptr<const SourceStatusBlock> status_block,
                                          uint64_t expected_generation,
                                          std::unique_ptr<TimelineProgram> program) {
    SourcePublication publication;
    // The refusal is set before any outcome is known, so a publication that nothing goes on to
    // settle reads as lacking a tail slot and not as a success.
    publication.refuse(SourceProgramError::from(
        replacement::ReplacementError{replacement::ReplacementError::NoTailSlot{}}));
    publication.mode = mode;
    publication.engine_identity = engine_identity;
    publication.status_block = std::move(status_block);
    publication.expected_generation = expected_generation;
    // A null program is allowed and passes through as null. Otherwise the list is resized to match
    // the owned tracks and old values are overwritten with 0. This has to come before the move
    // below, which empties the local pointer.
    if (program != nullptr) {
        program->track_generations.assign(program->owned_tracks.size(), 0);
    }
    publication.program = std::move(program);
    return publication;
}

} // namespace synth_core::source_program
