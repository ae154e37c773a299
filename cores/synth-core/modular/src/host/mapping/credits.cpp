/*
 * Tests and carries out the storage transfers that go with exchanging one mapping for another.
 * check_credits only asks whether each transfer could happen, and move_credits then makes the same
 * transfers in the same order, treating a failure as a broken invariant. The check therefore has
 * to succeed first, and the reservations must not change in between. The retired share of each
 * credit goes into a claim held by the record, and the new share comes out of the record's mapping
 * claim. With no staged credit, the live one carries the share of every bank.
 */
#include "synth_core/modular/host/mapping/mapping_install.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::host::mapping {

namespace {

using dsp_core::memory::Reservation;
using dsp_core::memory::StorageLayoutError;
using dsp_core::memory::StorageSize;
using instrument::AdmissionError;
using instrument::MappingContinuationFault;

// Returned when record and credits do not belong together; a size that cannot be met goes through
// resource instead.
MappingContinuationError incompatible() noexcept {
    return MappingContinuationError{MappingContinuationFault::IncompatibleRuntime};
}

// The layout error is kept inside the admission error, so a caller can still tell which limit was
// hit.
MappingContinuationError resource(StorageLayoutError error) noexcept {
    return MappingContinuationError{AdmissionError{AdmissionError::Layout{error}}};
}

// `size` times `count`, or none when either product passes 64 bits.
std::optional<StorageSize> times(StorageSize size, uint64_t count) noexcept {
    StorageSize product;
    // The second product is skipped once the first overflows, so `product` may be half filled here
    // and must not be read. With 2^63 bytes and a count of 2, the byte product already fails.
    if (__builtin_mul_overflow(size.bytes, count, &product.bytes) ||
        __builtin_mul_overflow(size.allocations, count, &product.allocations)) {
        return std::nullopt;
    }
    return product;
}

// An empty optional or a reservation without a claim answers false before its pool is asked for.
bool on_pool(const std::optional<Reservation>& claim, const Reservation& credit) noexcept {
    return claim.has_value() && claim->holds_claim() && claim->pool().is_same_pool(credit.pool());
}

} // namespace

std::expected<void, MappingContinuationError> check_credits(const MappingInstall& record,
                                                            const Reservation* live,
                                                            const Reservation* staged) noexcept {
    // An instrument without a live credit accounts for nothing, so the record must be bare as
    // well. A single leftover claim, pool or staged credit makes the pair incompatible.
    if (live == nullptr) {
        const bool bare = !record.mapping_claim && !record.pool && !record.retired_claim &&
                          !record.staged_retired_claim && staged == nullptr;
        if (!bare) {
            return std::unexpected(incompatible());
        }
        return {};
    }
    // 1. Every claim present, on the live credit's pool; the retired ones empty.
    const bool present = on_pool(record.mapping_claim, *live) &&
                         on_pool(record.retired_claim, *live) &&
                         on_pool(record.staged_retired_claim, *live) && record.pool.has_value() &&
                         record.pool->is_same_pool(live->pool());
    // `present` is tested first because the size calls dereference the optionals. Starting the
    // retired claims at zero means that they later hold the retired share and nothing else.
    if (!present || record.retired_claim->size() != StorageSize{} ||
        record.staged_retired_claim->size() != StorageSize{}) {
        return std::unexpected(incompatible());
    }
    // 2. The claim covers exactly the new overlays of every bank.
    const uint64_t banks = record.banks();
    // With a new_size of 100 bytes and 2 allocations and two banks, the claim must hold exactly
    // 200 bytes and 4 allocations.
    const std::optional<StorageSize> incoming = times(record.new_size, banks);
    if (!incoming) {
        return std::unexpected(resource(StorageLayoutError::CapacityOverflow));
    }
    // A larger claim would keep a remainder after the moves, and a smaller one would run short
    // during them.
    if (*incoming != record.mapping_claim->size()) {
        return std::unexpected(incompatible());
    }
    // Each test sees the reservations as they stand now, because no earlier move of the sequence
    // has taken effect.
    const auto move = [](const Reservation& from, const Reservation& to,
                         StorageSize size) -> std::expected<void, MappingContinuationError> {
        if (auto tested = from.can_transfer_to(to, size); !tested) {
            return std::unexpected(resource(tested.error()));
        }
        return {};
    };
    // The live credit answers for all banks here, so the retired share is multiplied by the bank
    // count before it is tested.
    if (staged == nullptr) {
        // 3. One aggregate move out, the whole claim in.
        const std::optional<StorageSize> retired = times(record.retired_size, banks);
        if (!retired) {
            return std::unexpected(resource(StorageLayoutError::CapacityOverflow));
        }
        if (auto moved = move(*live, *record.retired_claim, *retired); !moved) {
            return moved;
        }
        return move(*record.mapping_claim, *live, record.mapping_claim->size());
    }
    // 5. A staged credit elsewhere, or a record for one bank.
    if (!record.staged || !staged->holds_claim() || !staged->pool().is_same_pool(live->pool())) {
        return std::unexpected(incompatible());
    }
    // 4. Each bank's credit gives its retired share and takes its new one.
    if (auto moved = move(*live, *record.retired_claim, record.retired_size); !moved) {
        return moved;
    }
    if (auto moved = move(*staged, *record.staged_retired_claim, record.retired_size); !moved) {
        return moved;
    }
    // This test and the next both see the full claim. That the two shares fit together follows
    // from the equality above: with two banks, 200 bytes hold two shares of 100.
    if (auto moved = move(*record.mapping_claim, *live, record.new_size); !moved) {
        return moved;
    }
    return move(*record.mapping_claim, *staged, record.new_size);
}

// The transfers run inside the arguments of check, so taking out a check would take out its move
// as well. A null live credit means there is nothing to account for.
void move_credits(MappingInstall& record, Reservation* live, Reservation* staged) noexcept {
    if (live == nullptr) {
        return;
    }
    base_core::check(record.mapping_claim.has_value(), "preflighted mapping claim");
    base_core::check(record.retired_claim.has_value(), "preflighted retired claim");
    Reservation& claim = *record.mapping_claim;
    if (staged != nullptr) {
        base_core::check(live->transfer_to(*record.retired_claim, record.retired_size).has_value(),
                         "preflighted live credit");
        // The staged claim is tested for presence here because only the two-bank path uses it.
        base_core::check(
            record.staged_retired_claim.has_value() &&
                staged->transfer_to(*record.staged_retired_claim, record.retired_size).has_value(),
            "preflighted staged credit");
        base_core::check(claim.transfer_to(*live, record.new_size).has_value(),
                         "preflighted new live credit");
        base_core::check(claim.transfer_to(*staged, record.new_size).has_value(),
                         "preflighted new staged credit");
        return;
    }
    // The product is formed again because check_credits does not store it; it passed there with
    // the same inputs.
    const std::optional<StorageSize> retired = times(record.retired_size, record.banks());
    base_core::check(retired.has_value() &&
                         live->transfer_to(*record.retired_claim, *retired).has_value(),
                     "preflighted aggregate credit");
    // Moving claim.size() empties the mapping claim whatever the bank count is.
    base_core::check(claim.transfer_to(*live, claim.size()).has_value(),
                     "preflighted incoming credit");
}

} // namespace synth_core::modular::host::mapping
