/*
 * Sizes the five arrays that a number of voices needs and adds them up into one storage size, or
 * an error when the sum does not fit.
 */
#include "synth_core/voices/voice/pool/voice_pool.hpp"

#include "base_core/arith.hpp"

namespace synth_core::voice {

VoiceStorageLayout VoiceStorageLayout::of(uint64_t voice_count, uint64_t voice_bytes) noexcept {
    const auto part = [voice_count](uint64_t bytes_each) {
        return Part{voice_count, base_core::saturating_mul(voice_count, bytes_each)};
    };
    return {{part(voice_bytes), part(1), part(sizeof(IdentityEntry)), part(sizeof(uint64_t)),
             part(sizeof(NoteHolds))}};
}

std::expected<dsp_core::memory::StorageSize, dsp_core::memory::StorageLayoutError>
VoiceStorageLayout::total() const noexcept {
    dsp_core::memory::StorageSize size;
    for (const Part& part : parts) {
        // A part that saturated in of is caught here as well, since the part of one byte per voice
        // adds at least 1 to it.
        if (__builtin_add_overflow(size.bytes, part.bytes, &size.bytes)) {
            return std::unexpected(dsp_core::memory::StorageLayoutError::CapacityOverflow);
        }
        // An empty part needs no allocation, so zero voices count none.
        size.allocations += part.bytes != 0 ? 1 : 0;
    }
    return size;
}

} // namespace synth_core::voice
