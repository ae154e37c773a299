/*
 * Turns the verifier's per-peak outputs into symbol detections in page coordinates. The attribute
 * table is checked first and gives the row length that the "attr" output must have; then the four
 * outputs are checked against the number of peaks, so that row i belongs to peak i in all of them.
 * Each peak is classified, scored, given a box and, for notes and rests, attributes; peaks with a
 * low score or an unusable number are dropped on the way. A last pass removes overlapping boxes of
 * the same class.
 */
#include "omr_core/engine/lumerra/detect/symbol_detection.hpp"

#include "omr_core/engine/lumerra/metadata/metadata.hpp"
#include "omr_core/engine/lumerra/order/orders.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace omr_core::lumerra::detect {
namespace {

namespace onnx = model_core::onnx;

// The bound itself is rejected: a score must be above 0.05 to survive.
constexpr float MIN_SCORE = 0.05f;
constexpr float MAX_OVERLAP = 0.7f;
constexpr float FLOOR = 0.005f; // a probability below this counts as 0 in a distribution
constexpr float SURE = 0.5f;

// The index of the largest value in the float total order, the lowest among equal ones.
size_t argmax(std::span<const float> values) noexcept {
    // Starting at 0 makes an empty span give index 0, so callers must rule out empty input before
    // using the result as an index.
    size_t best = 0;
    for (size_t i = 1; i < values.size(); ++i) {
        if (order::total_less(values[best], values[i])) {
            best = i;
        }
    }
    return best;
}

// The largest value that is a number; -inf when none is.
float largest_number(std::span<const float> values) noexcept {
    // A comparison with a value that is not a number is false, so such values are passed over
    // without a separate test.
    float largest = -std::numeric_limits<float>::infinity();
    for (const float value : values) {
        if (value > largest) {
            largest = value;
        }
    }
    return largest;
}

float floored(float probability) noexcept {
    return probability < FLOOR ? 0.0f : probability;
}

// Divides each value by their sum when the sum is above 0; leaves them otherwise.
template <size_t N> void normalise(std::array<float, N>& values) {
    float sum = 0.0f;
    for (const float value : values) {
        sum += value;
    }
    if (sum > 0.0f) {
        for (float& value : values) {
            value /= sum;
        }
    }
}

// A decimal number made of digits only, led by an optional "+" (or "-" when `low` is
// negative), within low..high.
std::optional<int64_t> read_decimal(std::string_view text, int64_t low, int64_t high) noexcept {
    bool negative = false;
    // The minus sign is accepted only when the range reaches below 0; otherwise it falls through
    // to the digit loop and is refused there.
    if (!text.empty() && (text.front() == '+' || (low < 0 && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // The magnitude is bounded by the wider side of the range. For -128..127 that is 128, which
    // lets "-128" through the loop and leaves "+128" to the range check at the end.
    const int64_t limit = std::max(high, -low);
    int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps the magnitude small, so a long run of digits is refused
        // before the multiplication can overflow.
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

float probability_at(std::span<const float> q, size_t n) noexcept {
    return n < q.size() ? q[n] : 0.0f;
}

// The attributes of a note or rest detection from its row of the "attr" output.
void read_attributes(Detection& detection, std::span<const float> row,
                     const std::vector<metadata::Attribute>& attributes, std::vector<float>& q) {
    // Each attribute owns a slice of the row, which is put through a softmax of its own. The
    // caller must pass a row as long as attribute_row_length gives, or the slices would run past
    // its end. The buffer q is reused between calls to save allocations.
    for (const metadata::Attribute& attribute : attributes) {
        if (attribute.size == 0) {
            continue;
        }
        const std::span<const float> logits = row.subspan(attribute.offset, attribute.size);
        const size_t chosen = argmax(logits);
        const float largest = largest_number(logits);
        q.resize(logits.size());
        float sum = 0.0f;
        for (size_t n = 0; n < logits.size(); ++n) {
            // Subtracting the largest logit makes the greatest exponential 1, so large logits
            // cannot overflow. The ratios, and so the probabilities, stay the same.
            q[n] = std::exp(logits[n] - largest);
            sum += q[n];
        }
        for (float& value : q) {
            value /= sum;
        }
        const float confidence = q[chosen];
        // A logit that is not a number or is +infinity, or a slice of nothing but -infinity,
        // spoils the sum and ends here; the detection keeps the values it had for this attribute.
        if (!std::isfinite(confidence)) {
            continue;
        }
        // In range because attribute_row_length refuses a vocabulary shorter than the attribute's
        // size.
        const std::string_view text = attribute.vocab[chosen];
        const std::string_view name = attribute.name;
        if (name == "dots") {
            // Below this confidence the dot count is left as it was, though the distribution is
            // still filled. A text that is no number from 0 to 255 counts as 0 dots.
            if (confidence >= SURE) {
                detection.dots = static_cast<uint8_t>(read_decimal(text, 0, UINT8_MAX).value_or(0));
            }
            float more = 0.0f;
            // Entries from index 3 on share the last bucket. Each is held against the floor before
            // it is added, so many tiny values cannot build up a share.
            for (size_t n = 3; n < q.size(); ++n) {
                if (q[n] >= FLOOR) {
                    more += q[n];
                }
            }
            detection.dots_dist = {floored(probability_at(q, 0)), floored(probability_at(q, 1)),
                                   floored(probability_at(q, 2)), more};
            normalise(detection.dots_dist);
        } else if (name == "grace") {
            // Either kind of grace note: the two together against a note of full value.
            detection.grace = 1.0f - probability_at(q, 0) >= SURE;
            // The flag is set from the unfloored values, so 0.45, 0.30 and 0.25 set it although
            // entry 0 is the largest. The distribution keeps the three entries apart.
            detection.grace_dist = {floored(probability_at(q, 0)), floored(probability_at(q, 1)),
                                    floored(probability_at(q, 2))};
            normalise(detection.grace_dist);
        } else if (name == "stem_dir") {
            // Entry 0 is left out and the other three are rescaled to sum to 1: 0.5, 0.3, 0.2 and
            // 0 become 0.6, 0.4 and 0. If all three fall below the floor, the distribution stays
            // all zeros.
            detection.stem_dist = {floored(probability_at(q, 1)), floored(probability_at(q, 2)),
                                   floored(probability_at(q, 3))};
            normalise(detection.stem_dist);
        } else if (name == "voice_slot") {
            // A vocabulary entry that is not a plain number leaves the slot unset, while the
            // distribution below is filled either way.
            if (const auto slot = read_decimal(text, 0, UINT16_MAX)) {
                detection.voice_slot = VoiceSlot{static_cast<uint16_t>(*slot), confidence};
            }
            std::array<float, 4> slots{};
            for (size_t n = 1; n < q.size(); ++n) {
                if (q[n] >= FLOOR) {
                    // Entry 1 goes to bucket 0, entry 2 to bucket 1, entry 3 to bucket 2, and
                    // everything from entry 4 on to bucket 3. Entry 0 has no bucket.
                    slots[std::min<size_t>(n - 1, 3)] += q[n];
                }
            }
            detection.voice_dist = slots;
            normalise(detection.voice_dist);
        } else if (name == "staff_position") {
            if (const auto position = read_decimal(text, INT8_MIN, INT8_MAX)) {
                detection.staff_position =
                    StaffPosition{static_cast<int8_t>(*position), confidence};
            }
        }
    }
}

bool carries_attributes(std::string_view class_name) noexcept {
    return class_name.starts_with("note_") || class_name.starts_with("rest_");
}

float area(const Detection& d) noexcept {
    return (d.x2 - d.x1) * (d.y2 - d.y1);
}

// max(0, extent), a non-number counting as 0.
float overlap(float extent) noexcept {
    return extent > 0.0f ? extent : 0.0f;
}

float intersection_over_union(const Detection& kept, const Detection& other) noexcept {
    // Boxes that lie apart give a negative extent, which must become 0 on each axis; otherwise two
    // negative extents would multiply to a positive area.
    const float intersection = overlap(std::min(kept.x2, other.x2) - std::max(kept.x1, other.x1)) *
                               overlap(std::min(kept.y2, other.y2) - std::max(kept.y1, other.y1));
    // Two 10 by 10 boxes shifted by 1 share 90 of 110, about 0.82, and count as overlapping;
    // shifted by 2 they share 80 of 120, about 0.67, and both may stay.
    return intersection / (area(kept) + area(other) - intersection);
}

} // namespace

std::expected<uint64_t, std::string> attribute_row_length(const metadata::Metadata& metadata) {
    uint64_t length = 0;
    for (const metadata::Attribute& attribute : metadata.attrs) {
        // Lets the decoder index the vocabulary with any position in the attribute's slice without
        // a further check.
        if (attribute.vocab.size() < attribute.size) {
            return std::unexpected("Lumerra attribute " + attribute.name + " names " +
                                   std::to_string(attribute.vocab.size()) + " of its " +
                                   std::to_string(attribute.size) + " values");
        }
        // Tested by subtraction because the sum itself could wrap around and yield a row length
        // that is too short.
        if (attribute.size > UINT64_MAX - attribute.offset) {
            return std::unexpected("Lumerra attribute " + attribute.name +
                                   " lies past the end of the attribute row");
        }
        // The row ends where the furthest slice ends, whatever the order of the table: slices at 0
        // with 4 values and at 4 with 3 give 7. No attributes give 0.
        length = std::max(length, attribute.offset + attribute.size);
    }
    return length;
}

void suppress_overlaps(std::vector<Detection>& detections) {
    // The pass below is greedy, so this order decides which of two overlapping boxes wins.
    order::sort_symbols_by_score(detections);
    std::vector<Detection> kept;
    kept.reserve(detections.size());
    for (const Detection& detection : detections) {
        // A box is compared with the kept ones alone, so one that was dropped cannot suppress
        // others. Different classes never suppress each other, even with identical boxes.
        const bool overlapped =
            std::any_of(kept.begin(), kept.end(), [&detection](const Detection& other) {
                return other.class_name == detection.class_name &&
                       intersection_over_union(other, detection) > MAX_OVERLAP;
            });
        if (!overlapped) {
            kept.push_back(detection);
        }
    }
    detections = std::move(kept);
}

std::expected<std::vector<Detection>, LumerraError>
decode_detections(std::span<const onnx::NamedValue> outputs, std::span<const Peak> peaks,
                  uint64_t width, float scale, const metadata::Metadata& metadata) {
    const auto attribute_length = attribute_row_length(metadata);
    if (!attribute_length) {
        return std::unexpected(LumerraError::unreadable(attribute_length.error()));
    }
    const uint64_t k = peaks.size();
    const uint64_t classes = metadata.classes.size();
    // The verifier scores one more column than there are classes. It takes its share in the
    // softmax but cannot be chosen as a class.
    const uint64_t cls_width = classes + 1;
    auto cls = read_peak_output(outputs, "cls", k, cls_width);
    if (!cls) {
        return std::unexpected(std::move(cls.error()));
    }
    auto refine = read_peak_output(outputs, "refine", k, 4);
    if (!refine) {
        return std::unexpected(std::move(refine.error()));
    }
    auto r = read_peak_output(outputs, "r", k, 4);
    if (!r) {
        return std::unexpected(std::move(r.error()));
    }
    auto attr = read_peak_output(outputs, "attr", k, *attribute_length);
    if (!attr) {
        return std::unexpected(std::move(attr.error()));
    }

    // Carries box positions from map cells to pixels of the resized page.
    const auto stride = static_cast<float>(metadata.detectors.two_m.stride);
    std::vector<Detection> detections;
    std::vector<float> scratch;
    // Without classes the loop must not run: there would be no name to look up for the chosen
    // index.
    for (uint64_t i = 0; i < k && classes > 0; ++i) {
        const std::span<const float> logits = cls->data.subspan(i * cls_width, cls_width);
        // The choice leaves out the extra last column, while the sum below includes it. With 2.0
        // for the best class, 2.0 in the extra column and the rest negligible, the probability is
        // about 0.5.
        const size_t chosen = argmax(logits.first(classes));
        const float largest = largest_number(logits);
        float sum = 0.0f;
        for (const float logit : logits) {
            sum += std::exp(logit - largest);
        }
        const float probability = std::exp(logits[chosen] - largest) / sum;
        if (!std::isfinite(probability)) {
            continue;
        }
        // Both stages have to be convinced: a class probability of 0.4 on a peak of objectness 0.1
        // gives 0.04 and is dropped.
        const float score = probability * peaks[i].objectness;
        if (score <= MIN_SCORE) {
            continue;
        }

        const std::span<const float> shift = refine->data.subspan(i * 4, 4);
        const std::span<const float> box = r->data.subspan(i * 4, 4);
        // The cell index counts row by row, so this must be the same map width that find_peaks
        // used.
        const uint64_t row = peaks[i].cell / width;
        const uint64_t column = peaks[i].cell % width;
        // Sizes are predicted as logarithms, so the refinement adds to the exponent and thus
        // multiplies the size, which stays positive for finite values.
        const float box_width = std::exp(box[0] + shift[2]);
        const float box_height = std::exp(box[1] + shift[3]);
        // Here the refinement is a plain shift in cells, added to the box's own offset from its
        // peak cell.
        const float x_centre = shift[0] + (box[2] + static_cast<float>(column));
        const float y_centre = shift[1] + (box[3] + static_cast<float>(row));
        Detection detection;
        // Multiplying by the stride gives input pixels, and dividing by the scale gives page
        // pixels. With a stride of 4 and a scale of 0.5, a centre of 10.5 and a width of 3 give x
        // from 72 to 96.
        detection.x1 = (x_centre - box_width * 0.5f) * stride / scale;
        detection.y1 = (y_centre - box_height * 0.5f) * stride / scale;
        detection.x2 = (x_centre + box_width * 0.5f) * stride / scale;
        detection.y2 = (y_centre + box_height * 0.5f) * stride / scale;
        // Overflowing exponentials and boxes without extent end here, so the overlap pass divides
        // by areas of real boxes.
        if (!std::isfinite(detection.x1) || !std::isfinite(detection.y1) ||
            !std::isfinite(detection.x2) || !std::isfinite(detection.y2) ||
            !(detection.x2 > detection.x1) || !(detection.y2 > detection.y1)) {
            continue;
        }
        detection.class_name = metadata.classes[chosen];
        // The position in the peak list, not in the result: dropped peaks leave gaps, and sorting
        // does not change it.
        detection.peak_rank = i;
        detection.score = score;
        if (carries_attributes(detection.class_name)) {
            read_attributes(detection, attr->data.subspan(i * *attribute_length, *attribute_length),
                            metadata.attrs, scratch);
        }
        detections.push_back(detection);
    }
    suppress_overlaps(detections);
    return detections;
}

} // namespace omr_core::lumerra::detect
