/*
 * Turns a scale and a key mapping into one frequency per key. Everything the arithmetic relies on
 * is checked first, and a bad value is refused with a text that names it. Each key then goes from
 * its number to a scale degree, from the degree to cents, and from cents to a frequency measured
 * against the reference key. Keys without a degree keep 0.
 */
#include "synth_core/modular/compile/tuning.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace synth_core::modular::compile {

namespace tuning_detail {

using patch::SourceTransportError;

std::unexpected<SourceTransportError> refuse(std::string text) {
    SourceTransportError error;
    error.kind = SourceTransportError::Kind::InvalidTuning;
    error.detail = std::move(text);
    return std::unexpected(std::move(error));
}

// C++ division truncates toward zero, while keys and degrees below the middle key need rounding
// down: -1 / 12 gives 0, and floor_div gives -1. The divisor must not be zero, which both callers
// ensure.
int64_t floor_div(int64_t a, int64_t b) noexcept {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace tuning_detail

std::expected<std::array<double, storage::KEY_TABLE_SIZE>, patch::SourceTransportError>
scale_key_table(const patch::TuningDocument::Scale& scale) {
    using tuning_detail::floor_div;
    using tuning_detail::refuse;
    const auto& steps = scale.scale.intervals;
    const patch::KeyMapping& map = scale.mapping;
    // An empty scale would make the period count n zero, and cents_of divides by it.
    if (steps.empty()) {
        return refuse("the scale has no steps");
    }
    if (steps.size() > MAX_SCALE_STEPS) {
        return refuse("the scale has " + std::to_string(steps.size()) +
                      " steps; a scale has at most 1024");
    }
    // cents[s]: step s above degree 0; cents[0] = 0, cents[n] the period.
    std::vector<double> cents(steps.size() + 1, 0.0);
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const std::string step = "scale step " + std::to_string(s + 1);
        if (const auto* c = std::get_if<patch::CentsInterval>(&steps[s].value)) {
            if (!std::isfinite(c->value)) {
                return refuse(step + " is not a finite number of cents");
            }
            // Finiteness is the one condition on cents, so steps may fall, repeat or be negative.
            cents[s + 1] = c->value;
        } else {
            const auto& ratio = std::get<patch::RatioInterval>(steps[s].value);
            if (ratio.numerator == 0 || ratio.denominator == 0) {
                return refuse(step + " is not a positive ratio");
            }
            // A ratio of 3/2 gives about 701.955 cents and 2/1 gives 1200. A zero on either side
            // was refused above because its logarithm is infinite.
            cents[s + 1] = 1200.0 * (std::log2(static_cast<double>(ratio.numerator)) -
                                     std::log2(static_cast<double>(ratio.denominator)));
        }
    }
    // The mapping's keys are bytes that can hold up to 255, while the table ends at 127.
    for (const uint8_t key : {map.first_key, map.last_key, map.middle_key, map.reference_key}) {
        if (key >= storage::KEY_TABLE_SIZE) {
            return refuse("the key mapping names key " + std::to_string(key) +
                          "; keys run from 0 to 127");
        }
    }
    if (map.first_key > map.last_key) {
        return refuse("the key mapping's first key " + std::to_string(map.first_key) +
                      " lies above its last key " + std::to_string(map.last_key));
    }
    if (!std::isfinite(map.reference_hz) || !(map.reference_hz > 0.0)) {
        return refuse("the reference frequency is not a finite frequency above 0 Hz");
    }
    if (map.degrees.size() > MAX_MAPPING_DEGREES) {
        return refuse("the key mapping lists " + std::to_string(map.degrees.size()) +
                      " degrees; a mapping lists at most 128");
    }
    const auto n = static_cast<int64_t>(steps.size());
    const auto m = static_cast<int64_t>(map.degrees.size());
    // An empty mapping counts degrees straight from the middle key. Otherwise the list repeats
    // every m keys, each repeat adding formal_octave degrees. With m = 12, middle key 60 and
    // formal octave 12, key 59 has j = -1 and q = -1, reads entry 11, and an entry of 11 gives
    // degree -1.
    const auto degree_of = [&](int64_t key) -> std::optional<int64_t> {
        const int64_t j = key - map.middle_key;
        if (m == 0) {
            return j;
        }
        const int64_t q = floor_div(j, m);
        const std::optional<int32_t>& entry = map.degrees[static_cast<std::size_t>(j - q * m)];
        if (!entry) {
            return std::nullopt;
        }
        return q * map.formal_octave + *entry;
    };
    // Splits a degree into whole periods and a step within one. In a scale of twelve 100-cent
    // steps, degree -1 is -1 period plus step 11: -1200 + 1100 = -100 cents.
    const auto cents_of = [&](int64_t degree) {
        const int64_t periods = floor_div(degree, n);
        return static_cast<double>(periods) * cents[steps.size()] +
               cents[static_cast<std::size_t>(degree - periods * n)];
    };
    const std::optional<int64_t> reference = degree_of(map.reference_key);
    // All other keys are measured from this one, so it needs a degree. It may lie outside the
    // first-to-last range; it then still anchors the tuning but keeps 0 in the table.
    if (!reference) {
        return refuse("the reference key " + std::to_string(map.reference_key) + " is not mapped");
    }
    const double reference_cents = cents_of(*reference);
    std::array<double, storage::KEY_TABLE_SIZE> table{};
    for (int64_t key = map.first_key; key <= map.last_key; ++key) {
        const std::optional<int64_t> degree = degree_of(key);
        if (!degree) {
            continue;
        }
        const double hz =
            key == map.reference_key
                ? map.reference_hz
                : map.reference_hz * std::exp2((cents_of(*degree) - reference_cents) / 1200.0);
        // Very large cents can overflow to infinity or shrink to 0. Such a key is refused, because
        // a 0 in the table means that the key has no frequency.
        if (!std::isfinite(hz) || !(hz > 0.0)) {
            return refuse("key " + std::to_string(key) +
                          " has no finite frequency above 0 Hz in this tuning");
        }
        table[static_cast<std::size_t>(key)] = hz;
    }
    return table;
}

} // namespace synth_core::modular::compile
