#include "omr_core/engine/lumerra/read/key_signs.hpp"

#include "omr_core/engine/lumerra/ink.hpp"
#include "omr_core/engine/lumerra/tokens/class_names.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace omr_core::lumerra::read {
namespace {

constexpr float REACH = 1.5f;           // spaces beyond the key's box the count may run
constexpr float CLEAR = 0.3f;           // spaces kept from a neighbour's box: a stem at its edge
constexpr float ABOVE = 4.0f;           // spaces above the middle line the signs may reach
constexpr float BELOW = 3.5f;           // and below it
constexpr float SHORTEST = 1.6f;        // spaces: a sign's stem is taller than this
constexpr float TALLEST = 3.6f;         // and shorter than a barline through the staff
constexpr float WIDEST = 0.4f;          // spaces: a stem is no wider than this
constexpr float SHARP_STEMS = 0.6f;     // spaces: at most this between a sharp's two stems
constexpr float SHARP_GAP = 0.3f;       // spaces, at least, from one sharp's stems to the next's
constexpr float FLAT_GAP = 0.5f;        // and from one flat's stem to the next's
constexpr float SIGN_GAP_SPREAD = 0.7f; // spaces more than that at most: no sign missed
constexpr size_t MOST_SIGNS = 7;
constexpr float OPENING_CLEF = 6.0f; // spaces from a measure's start an opening clef begins
constexpr float KEY_BAND = 3.0f;     // spaces above and below the middle line a stem is sought
constexpr float NO_ROOM = 0.5f;      // spaces: no key signature fits a narrower gap
constexpr float THICKER_THAN_LINE = 0.25f; // spaces of ink down a column: more than a line
constexpr float MIN_THICK_PIXELS = 3.0f;
constexpr int32_t INKED_COLUMNS = 3; // columns that thick: a sign's, not a speck's

} // namespace

std::optional<int> counted_key_signs(const page_core::PageImage& page, const StaffSymbols& staff,
                                     const Detection& key_sign, bool sharps) {
    const float s = staff.staff.spacing;
    if (!(s >= 4.0f) || page.pixels.size() != size_t{page.width} * page.height) {
        return std::nullopt;
    }
    float left = key_sign.x1 - REACH * s;
    float right = key_sign.x2 + REACH * s;
    // Boxes across the key's middle (a measure's, a slur's) bound nothing, and none cuts into
    // the key's own box.
    const float middle = centre_x(key_sign);
    for (const Detection* other : staff.detections) {
        if (other == &key_sign || tokens::key_of_class(other->class_name)) {
            continue;
        }
        if (other->x2 <= middle) {
            left = std::max(left, std::min(other->x2 + CLEAR * s, key_sign.x1));
        } else if (other->x1 >= middle) {
            right = std::min(right, std::max(other->x1 - CLEAR * s, key_sign.x2));
        }
    }
    const auto x0 = static_cast<int32_t>(std::ceil(std::max(left, 0.0f)));
    const auto x1 =
        static_cast<int32_t>(std::floor(std::min(right, static_cast<float>(page.width) - 1.0f)));
    const auto top =
        static_cast<int32_t>(std::max(0.0f, std::floor(staff.staff.centre_y - ABOVE * s)));
    const auto bottom = static_cast<int32_t>(std::min(static_cast<float>(page.height) - 1.0f,
                                                      std::ceil(staff.staff.centre_y + BELOW * s)));
    if (x1 - x0 < 2 || bottom - top < 4) {
        return std::nullopt;
    }
    const uint8_t ink = ink_below(page, x0, x1, top, bottom);

    // The stems' middles, left to right. Something that is no stem (too wide, too tall, one
    // stem too many) ends the count past the key's box, where the key has ended; inside it,
    // the count cannot be trusted.
    std::array<float, 2 * MOST_SIGNS> stems{};
    size_t strokes = 0;
    int32_t stroke_from = -1;
    int32_t last_tall = -2;
    enum class Stroke { Taken, Ended, Spoilt };
    const auto no_stem_at = [&](int32_t x) {
        return static_cast<float>(x) > key_sign.x2 ? Stroke::Ended : Stroke::Spoilt;
    };
    const auto close_stroke = [&]() {
        if (stroke_from < 0) {
            return Stroke::Taken;
        }
        const int32_t from = stroke_from;
        stroke_from = -1;
        if (static_cast<float>(last_tall - from + 1) > WIDEST * s || strokes == stems.size()) {
            return no_stem_at(from);
        }
        stems[strokes++] = 0.5f * static_cast<float>(from + last_tall);
        return Stroke::Taken;
    };
    Stroke state = Stroke::Taken;
    for (int32_t x = x0; x <= x1 && state == Stroke::Taken; ++x) {
        const auto tall = static_cast<float>(longest_ink_run(page, x, top, bottom, ink));
        if (tall > TALLEST * s) {
            state = close_stroke();
            if (state == Stroke::Taken) {
                state = no_stem_at(x);
            }
            continue;
        }
        if (tall < SHORTEST * s) {
            continue;
        }
        if (x > last_tall + 2) {
            state = close_stroke();
            if (state != Stroke::Taken) {
                continue;
            }
        }
        if (stroke_from < 0) {
            stroke_from = x;
        }
        last_tall = x;
    }
    if (state == Stroke::Taken) {
        state = close_stroke();
    }
    if (state == Stroke::Spoilt) {
        return std::nullopt;
    }
    // A sharp's two stems stand close together, the signs evenly apart: a stem missed or
    // merged on a blurred page, or a whole sign missed, breaks that order. Past the key's box
    // the signs have ended where it breaks.
    const float apart = sharps ? SHARP_GAP : FLAT_GAP;
    const size_t step = sharps ? 2 : 1;
    size_t kept = 0;
    for (size_t i = 0; i < strokes; i += step) {
        const bool whole =
            i + step <= strokes && (!sharps || stems[i + 1] - stems[i] <= SHARP_STEMS * s);
        const float gap = i == 0 ? apart * s : stems[i] - stems[i - 1];
        if (!whole || gap < apart * s || gap > (apart + SIGN_GAP_SPREAD) * s) {
            if (stems[i] > key_sign.x2) {
                break;
            }
            return std::nullopt;
        }
        kept = i + step;
    }
    if (kept == 0) {
        return std::nullopt;
    }
    const size_t signs = kept / step;
    if (signs > MOST_SIGNS) {
        return std::nullopt;
    }
    return static_cast<int>(signs);
}

std::optional<bool> no_key_after_clef(const page_core::PageImage& page, const StaffSymbols& staff,
                                      float left, float right) {
    const float s = staff.staff.spacing;
    if (!(s >= 4.0f) || page.pixels.size() != size_t{page.width} * page.height) {
        return std::nullopt;
    }
    const Detection* clef = nullptr;
    for (const Detection* d : staff.detections) {
        if (tokens::clef_of_class(d->class_name) && d->x1 < left + OPENING_CLEF * s &&
            centre_x(*d) >= left && (clef == nullptr || d->score > clef->score)) {
            clef = d;
        }
    }
    if (clef == nullptr) {
        return std::nullopt;
    }
    // The next sign, note or rest bounds the gap; accidentals do not, since a key the
    // detector missed may be read as them.
    float bound = right;
    for (const Detection* d : staff.detections) {
        const std::string_view name = d->class_name;
        const bool bounds = name.starts_with("note_") || name.starts_with("rest_") ||
                            name.starts_with("mRest") || name.starts_with("meterSig_") ||
                            name.starts_with("barLine_") || tokens::clef_of_class(name);
        if (bounds && d != clef && centre_x(*d) > centre_x(*clef)) {
            bound = std::min(bound, d->x1);
        }
    }
    const auto x0 = static_cast<int32_t>(std::ceil(std::max(clef->x2 + CLEAR * s, 0.0f)));
    const auto x1 = static_cast<int32_t>(
        std::floor(std::min(bound - CLEAR * s, static_cast<float>(page.width) - 1.0f)));
    if (static_cast<float>(x1 - x0) < NO_ROOM * s) {
        return true;
    }
    const auto top =
        static_cast<int32_t>(std::max(0.0f, std::floor(staff.staff.centre_y - KEY_BAND * s)));
    const auto bottom = static_cast<int32_t>(std::min(
        static_cast<float>(page.height) - 1.0f, std::ceil(staff.staff.centre_y + KEY_BAND * s)));
    if (bottom - top < 4) {
        return std::nullopt;
    }
    // A sign's thin stem can fade below the ink level on a scan; its bars or bowl cannot. So
    // a key shows as ink thicker than a staff line, in a few columns at least.
    const uint8_t ink = ink_below(page, x0, x1, top, bottom);
    const float thick = std::max(MIN_THICK_PIXELS, THICKER_THAN_LINE * s);
    int32_t inked_columns = 0;
    for (int32_t x = x0; x <= x1; ++x) {
        if (static_cast<float>(longest_ink_run(page, x, top, bottom, ink)) >= thick &&
            ++inked_columns >= INKED_COLUMNS) {
            return false;
        }
    }
    return true;
}

} // namespace omr_core::lumerra::read
