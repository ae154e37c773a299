#pragma once

#include "page_core/normalize/page_records.hpp"

#include <cstdint>
#include <string>

// Whether a grey page is good enough to read, with the sentence the user sees.
namespace page_core::normalize::quality {

enum class QualityKind : uint8_t {
    Readable = 0,
    TooBlurry = 1,
    LowContrast = 2,
    LittleContent = 3,
    TooDark = 4,
};

struct QualityVerdict {
    QualityKind kind = QualityKind::Readable;
    bool blank = false;         // with LittleContent only: the page is blank
    float score = 0.0f;         // the measure that decided the kind
    float sharpness = 0.0f;     // largest absolute Laplacian over the tonal range
    float contrast = 0.0f;      // (99th - 1st percentile grey level) / 255
    float dark_fraction = 0.0f; // share of pixels darker than 128
    bool operator==(const QualityVerdict&) const = default;
};

QualityVerdict assess(const PageImage& page);
std::string text(const QualityVerdict& verdict);

} // namespace page_core::normalize::quality
