#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "omr_core/engine/lumerra/tokens/class_names.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace omr_core::lumerra::systems {
namespace {

constexpr float SIGN_SCORE = 0.4f; // a clef, key or time sign read, as at a measure's start
// Past a system's last barline, where only courtesy signs stand, a sign read this faintly
// counts too: the stretch is small and holds no note or rest to mistake it for.
constexpr float COURTESY_SIGN_SCORE = 0.25f;
// A stretch between two barlines narrower than this (spacings) with nothing in it is one
// barline seen twice.
constexpr float NARROW_STRETCH = 2.5f;
// A system's last stretch past its last barline is a courtesy when less than this share of
// the system's measures' middle width; when it holds signs and no note or rest at all, less
// than COURTESY_SIGNS_ONLY_SHARE (a key cancelled and a new key and time after it can be
// wider than half a short bar of 3/8).
constexpr float COURTESY_SHARE = 0.5f;
constexpr float COURTESY_SIGNS_ONLY_SHARE = 0.8f;

bool is_music(const Detection& d) {
    return tokens::value_of_class(d.class_name, 0).kind != tokens::ValueKind::None;
}

bool is_signature(const Detection& d, float least_score) {
    return d.score >= least_score &&
           (tokens::clef_of_class(d.class_name) || tokens::key_of_class(d.class_name) ||
            tokens::meter_of_class(d.class_name));
}

// What a stretch [from, to) of a system holds, over all its staves.
struct Stretch {
    bool music = false;             // a note or rest
    bool signature = false;         // a clef, key or time signature
    bool music_after_signs = false; // a note or rest centred right of every signature's box
};

Stretch stretch_of(std::span<const StaffSymbols> staves, float from, float to,
                   float sign_score = SIGN_SCORE) {
    Stretch stretch;
    for (const StaffSymbols& staff : staves) {
        float signs_end = from;
        for (const Detection* d : staff.detections) {
            const float x = centre_x(*d);
            if (!(x >= from && x < to)) {
                continue;
            }
            if (is_signature(*d, sign_score)) {
                stretch.signature = true;
                signs_end = std::max(signs_end, d->x2);
            }
        }
        for (const Detection* d : staff.detections) {
            const float x = centre_x(*d);
            if (!(x >= from && x < to) || !is_music(*d)) {
                continue;
            }
            stretch.music = true;
            if (x > signs_end) {
                stretch.music_after_signs = true;
            }
        }
    }
    return stretch;
}

float middle_width(std::span<const BarlineMark> marks, size_t count) {
    std::vector<float> widths;
    widths.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        widths.push_back(marks[i + 1].x - marks[i].x);
    }
    const auto middle = widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2);
    std::ranges::nth_element(widths, middle);
    return *middle;
}

} // namespace

void join_sign_stretches(std::span<const StaffSymbols> staves, std::vector<BarlineMark>& marks) {
    if (staves.empty() || marks.size() < 3) {
        return;
    }
    const float s = staves.front().staff.spacing;
    // Inner stretches: the right mark is no system edge.
    for (size_t j = 0; j + 2 < marks.size();) {
        const Stretch stretch = stretch_of(staves, marks[j].x, marks[j + 1].x);
        const bool narrow = marks[j + 1].x - marks[j].x < NARROW_STRETCH * s;
        if (stretch.music || !(stretch.signature || narrow)) {
            ++j;
            continue;
        }
        const BarlineMark right = marks[j + 1];
        BarlineMark& left = marks[j];
        left.repeat_start = left.repeat_start || right.repeat_start;
        left.repeat_end = left.repeat_end || right.repeat_end;
        if (left.style == BARLINE_PLAIN) {
            left.style = right.style;
        }
        marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(j + 1));
    }
}

void drop_courtesy_stretch(std::span<const StaffSymbols> staves, std::vector<BarlineMark>& marks) {
    if (staves.empty() || marks.size() < 3 || marks.back().score > 0.0f) {
        return;
    }
    const size_t last = marks.size() - 2; // the last barline found
    const Stretch stretch =
        stretch_of(staves, marks[last].x, marks.back().x, COURTESY_SIGN_SCORE);
    if (!stretch.signature || stretch.music_after_signs) {
        return;
    }
    const float width = marks.back().x - marks[last].x;
    const float share = stretch.music ? COURTESY_SHARE : COURTESY_SIGNS_ONLY_SHARE;
    if (!(width < share * middle_width(marks, last))) {
        return;
    }
    marks.pop_back();
}

} // namespace omr_core::lumerra::systems
