/*
 * Judges whether a grey page is fit to read and words the verdict for the user. One pass over the
 * pixels builds a histogram for contrast, a second looks for the strongest local edge for
 * sharpness, and the page supplies its own dark fraction. Fixed thresholds then pick one kind,
 * tested in order, and the text follows from that kind and the blank flag alone.
 */
#include "page_core/normalize/quality.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace page_core::normalize::quality {

namespace {

constexpr float TOO_DARK_FRACTION = 0.45f;
// As a share of 255: a spread of 45 grey levels (0.176) is low contrast, 46 (0.180) is not.
constexpr float LOW_CONTRAST = 0.18f;
constexpr float BLANK_CONTRAST = 0.02f;
constexpr float SHARP_ENOUGH = 1.0f;

// The smallest grey level at or below which at least the share `q` of the pixels lie.
uint8_t percentile_level(const std::array<uint32_t, 256>& bins, float q) {
    uint64_t total = 0;
    for (const uint32_t count : bins) {
        total += count;
    }
    const float threshold_f32 = q * static_cast<float>(total);
    const uint32_t threshold = base_core::round_to_u32(static_cast<double>(threshold_f32));
    uint64_t running = 0;
    for (size_t g = 0; g < bins.size(); ++g) {
        running += bins[g];
        if (running >= threshold) {
            return static_cast<uint8_t>(g);
        }
    }
    // Reached only if rounding puts the threshold above the total.
    return 255;
}

} // namespace

QualityVerdict assess(const PageImage& page) {
    QualityVerdict verdict;
    verdict.dark_fraction = page.dark_fraction();
    const uint64_t w = page.width;
    const uint64_t h = page.height;
    // The edge filter needs a neighbour on all four sides, and the loops index the pixels by width
    // and height. Such a page returns with only its dark fraction measured.
    if (w < 3 || h < 3 || !page.holds_its_pixels()) {
        verdict.kind = QualityKind::TooBlurry;
        return verdict;
    }

    std::array<uint32_t, 256> bins{};
    for (const uint8_t grey : page.pixels) {
        ++bins[grey];
    }
    // Leaving out the outer one percent at each end keeps a few specks or glints from passing for
    // contrast.
    const uint8_t high_level = percentile_level(bins, 0.99f);
    const uint8_t low_level = percentile_level(bins, 0.01f);
    verdict.contrast = static_cast<float>(static_cast<int>(high_level) - low_level) / 255.0f;

    const uint8_t* pixels = page.pixels.data();
    float largest_response = 0.0f;
    for (uint64_t y = 1; y + 1 < h; ++y) {
        const uint8_t* above = pixels + (y - 1) * w;
        const uint8_t* row = pixels + y * w;
        const uint8_t* below = pixels + (y + 1) * w;
        for (uint64_t x = 1; x + 1 < w; ++x) {
            // Four times the pixel less its four neighbours: 0 on flat paper, large where the grey
            // jumps.
            const float response = 4.0f * static_cast<float>(row[x]) -
                                   static_cast<float>(row[x - 1]) - static_cast<float>(row[x + 1]) -
                                   static_cast<float>(above[x]) - static_cast<float>(below[x]);
            largest_response = std::max(largest_response, std::fabs(response));
        }
    }
    const auto [darkest, brightest] = std::minmax_element(page.pixels.begin(), page.pixels.end());
    const int range = static_cast<int>(*brightest) - static_cast<int>(*darkest);
    // Dividing by the full grey range makes the measure independent of contrast. A hard straight
    // edge from 0 to 255 gives 255 / 255 = 1.0 and just passes; with one pixel of 128 between, the
    // largest response is 128, or 0.5. The floor of 1 avoids dividing by zero on a uniform page.
    verdict.sharpness = largest_response / static_cast<float>(std::max(1, range));

    // Darkness is tested first, so a flat, nearly black picture is called too dark rather than
    // empty. Low contrast together with low sharpness has to come before either alone, or its
    // branch would never be reached.
    if (verdict.dark_fraction > TOO_DARK_FRACTION) {
        verdict.kind = QualityKind::TooDark;
        verdict.score = verdict.dark_fraction;
    } else if (verdict.contrast < LOW_CONTRAST && verdict.sharpness < SHARP_ENOUGH) {
        verdict.kind = QualityKind::LittleContent;
        verdict.blank = verdict.contrast < BLANK_CONTRAST;
        verdict.score = verdict.dark_fraction;
    } else if (verdict.contrast < LOW_CONTRAST) {
        verdict.kind = QualityKind::LowContrast;
        verdict.score = verdict.contrast;
    } else if (verdict.sharpness < SHARP_ENOUGH) {
        verdict.kind = QualityKind::TooBlurry;
        verdict.score = verdict.sharpness;
    } else {
        verdict.kind = QualityKind::Readable;
        verdict.score = verdict.sharpness;
    }
    return verdict;
}

std::string text(const QualityVerdict& verdict) {
    switch (verdict.kind) {
    case QualityKind::Readable:
        return "This page can be read.";
    case QualityKind::TooBlurry:
        return "This page is too blurry to read. Rest the paper flat, hold the phone still, and "
               "take it again in better light.";
    case QualityKind::LowContrast:
        return "The paper and the ink look about the same brightness. Try again with more light "
               "and no shadow over the page.";
    case QualityKind::LittleContent:
        return verdict.blank ? "This page has nothing on it. If the music should continue here, a "
                               "page of the file may be missing."
                             : "There is not much on this page. Check that you photographed the "
                               "music, not the cover.";
    case QualityKind::TooDark:
        return "Too much of this page is dark for it to be a page of music. Check that the sheet "
               "itself is in the picture, not a cover, a shadow or the desk it was lying on.";
    }
    return "This page can be read.";
}

} // namespace page_core::normalize::quality
