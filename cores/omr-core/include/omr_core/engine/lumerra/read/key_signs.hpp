#pragma once

#include "omr_core/engine/lumerra/symbols.hpp"

#include "page_core/normalize/page_records.hpp"

#include <optional>

namespace omr_core::lumerra::read {

// The signs of a key signature counted in the page's pixels: each flat has one stem and each
// sharp two, standing over 1.6 staff spaces tall where nothing else in a key signature does.
// The count runs between the signs the detector found on either side of the key's box (the
// clef or a barline, the time signature or the first note), at most 1.5 spaces beyond it.
// Nothing when the stems do not stand as whole, evenly spaced signs of the key's kind (a stem
// missed, merged or added on a blurred page, or a whole sign missed), or when something
// wider than a stem, or as tall as a barline, stands there.
std::optional<int> counted_key_signs(const page_core::PageImage& page, const StaffSymbols& staff,
                                     const Detection& key_sign, bool sharps);

// Whether a staff's measure between x `left` and `right` opens with a clef and no key
// signature after it: between the clef and the next sign, note or rest the detector found
// there, nothing but the staff lines is printed. Nothing when no clef opens the measure to
// start from.
std::optional<bool> no_key_after_clef(const page_core::PageImage& page, const StaffSymbols& staff,
                                      float left, float right);

} // namespace omr_core::lumerra::read
