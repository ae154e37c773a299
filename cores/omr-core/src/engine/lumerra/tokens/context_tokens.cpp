/*
 * Describes the detected symbols of each system as tokens with ids and scaled geometry. A page's
 * systems are first reduced to groups, from which each system gets its frame: extent, first column
 * and measure count. Within the frame, every staff is cut into slots between neighbouring
 * barlines, and each slot yields one measure token followed by its symbols. All names are looked
 * up in a vocabulary that must be built beforehand and must contain "measure" as well as every
 * detected class.
 */
#include "omr_core/engine/lumerra/tokens/context_tokens.hpp"

#include "omr_core/engine/lumerra/order/orders.hpp"
#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/systems/systems.hpp"
#include "omr_core/engine/lumerra/tokens/token_groups.hpp"

#include <algorithm>
#include <set>

namespace omr_core::lumerra::tokens {
namespace {

constexpr std::string_view MEASURE = "measure";
// Least overlap with the slot at which a detected measure box may replace the slot's own edges.
constexpr float MEASURE_BOX_IOU = 0.4f;
constexpr float UNSUPPORTED_MEASURE_SCORE = 0.5f;
// Matches the divisor 64 in the geometry, so the symbol count there stops at 1.
constexpr uint64_t MAX_COUNTED_SYMBOLS = 64;

std::string_view family_of(std::string_view name) {
    // Without a "_" the search gives npos and the whole name is kept, so "measure" is its own
    // family.
    return name.substr(0, name.find('_'));
}

uint16_t id_of(const std::map<std::string, uint16_t, std::less<>>& ids, std::string_view name) {
    const auto found = ids.find(name);
    if (found == ids.end()) {
        throw EngineInvariantError("no entry found for key");
    }
    return found->second;
}

// Intersection over union of a box with the slot box; 0 intersection when they do not overlap.
float overlap_ratio(const Detection& d, const TokenSlot& slot) {
    const float w = std::max(std::min(d.x2, slot.right) - std::max(d.x1, slot.left), 0.0f);
    const float h = std::max(std::min(d.y2, slot.bottom) - std::max(d.y1, slot.top), 0.0f);
    const float intersection = w * h;
    const float box_area = (d.x2 - d.x1) * (d.y2 - d.y1);
    const float slot_area = (slot.right - slot.left) * (slot.bottom - slot.top);
    // A box of 80 by 40 inside a slot of 100 by 40 gives 3200 / 4000 = 0.8. Two zero areas give
    // NaN, which fails the later >= test.
    return intersection / (box_area + slot_area - intersection);
}

// The token group of a system: one entry per staff holding its centre y, spacing, left and
// right in the group's seventh to tenth values; one segment per barline mark.
TokenGroup group_of(const systems::System& system) {
    TokenGroup group;
    group.entries.reserve(system.staves.size());
    for (const StaffSymbols& s : system.staves) {
        group.entries.push_back({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, s.staff.centre_y,
                                 s.staff.spacing, s.staff.left, s.staff.right});
    }
    // A system without barlines still counts as one segment.
    group.segment_count = static_cast<uint32_t>(std::max<size_t>(system.barlines.size(), 1));
    return group;
}

} // namespace

// A class id is the name's position in the list, so the list order has to stay fixed for ids to
// keep their meaning. Families are numbered from 0 in sorted order: "note_half", "clef_G2" gives
// classes 0 and 1, but families clef 0 and note 1. A class with a new family can therefore shift
// the ids of other families.
TokenVocabulary build_vocabulary(std::span<const std::string> class_names) {
    TokenVocabulary vocabulary;
    std::set<std::string> families;
    for (size_t i = 0; i < class_names.size(); ++i) {
        // A repeated name keeps the position of its last occurrence.
        vocabulary.classes.insert_or_assign(class_names[i], static_cast<uint16_t>(i));
        families.emplace(family_of(class_names[i]));
    }
    NamedIds numbered;
    numbered.reserve(families.size());
    number_names(std::move(families), 0, numbered);
    for (auto& [name, id] : numbered) {
        vocabulary.families.emplace(std::move(name), id);
    }
    return vocabulary;
}

std::vector<std::vector<ContextToken>> page_tokens(std::span<const systems::System> systems,
                                                   const TokenVocabulary& vocabulary) {
    std::vector<TokenGroup> groups;
    groups.reserve(systems.size());
    for (const systems::System& system : systems) {
        // One group per system in the same order, because the callback below uses its index to
        // pick the system.
        groups.push_back(group_of(system));
    }
    std::vector<std::vector<ContextToken>> tokens;
    tokens.reserve(systems.size());
    uint32_t column = 0;
    group_extents(std::span<const TokenGroup>(groups), column, tokens,
                  [&](const TokenGroup&, const std::array<float, 4>& extent, uint32_t first_column,
                      size_t staves, size_t index, uint32_t measures) {
                      // Filled by position, so the values must follow the order of the frame's
                      // fields.
                      const SystemFrame frame{
                          extent[0], extent[1], extent[2],    extent[3],
                          index,     measures,  first_column, static_cast<uint8_t>(staves)};
                      return system_tokens(systems[index], frame, vocabulary);
                  });
    return tokens;
}

// Tokens come out staff by staff, then measure by measure, with the measure token ahead of its
// symbols. A symbol whose centre lies in no slot, such as one left of the first barline, gets no
// token.
std::vector<ContextToken> system_tokens(const systems::System& system, const SystemFrame& frame,
                                        const TokenVocabulary& vocabulary) {
    std::vector<ContextToken> tokens;
    const std::vector<systems::BarlineMark>& marks = system.barlines;
    for (size_t k = 0; k < system.staves.size(); ++k) {
        const StaffSymbols& staff = system.staves[k];
        // Written as j + 1 < size so that an empty list can't underflow; with fewer than two
        // barlines there are no slots.
        for (size_t j = 0; j + 1 < marks.size(); ++j) {
            TokenSlot slot;
            slot.left = marks[j].x;
            slot.right = marks[j + 1].x;
            // Two spacings either side of the centre: centre 100 and spacing 10 give 80 to 120,
            // and so a unit of 10 further down.
            slot.top = staff.staff.centre_y - 2.0f * staff.staff.spacing;
            slot.bottom = staff.staff.centre_y + 2.0f * staff.staff.spacing;
            slot.staff = k;
            slot.measure = j;
            slot.frame = frame;

            std::vector<const Detection*> in_slot;
            for (const Detection* d : staff.detections) {
                const float x = centre_x(*d);
                // The right edge is excluded, so a symbol centred exactly on a barline belongs to
                // the measure that starts there.
                if (x >= slot.left && x < slot.right) {
                    in_slot.push_back(d);
                }
            }
            const Detection* measure_box = nullptr;
            for (const Detection* d : in_slot) {
                // Keeps the highest score among the boxes that overlap enough; on equal scores the
                // later one wins. The slot must keep its barline edges until this loop ends, since
                // every box is compared with them.
                if (d->class_name == MEASURE && overlap_ratio(*d, slot) >= MEASURE_BOX_IOU &&
                    (measure_box == nullptr || !order::total_less(d->score, measure_box->score))) {
                    measure_box = d;
                }
            }
            // The box changes only the frame of reference for the geometry; which symbols belong
            // to the slot was settled by the barlines above.
            if (measure_box != nullptr) {
                slot.left = measure_box->x1;
                slot.top = measure_box->y1;
                slot.right = measure_box->x2;
                slot.bottom = measure_box->y2;
            }
            // A quarter of the height, at least 1 because the geometry divides by it.
            slot.unit = std::max((slot.bottom - slot.top) / 4.0f, 1.0f);
            slot.centre_y = (slot.top + slot.bottom) / 2.0f;
            // Starts at 1 for the measure token itself, so three notes give 4. Measure boxes are
            // not counted, just as they get no symbol token below.
            slot.symbols =
                1 + static_cast<uint64_t>(std::ranges::count_if(
                        in_slot, [](const Detection* d) { return d->class_name != MEASURE; }));

            tokens.push_back(make_token(slot, vocabulary, MeasureSource{k, j}, measure_box));
            for (const Detection* d : in_slot) {
                if (d->class_name == MEASURE) {
                    continue;
                }
                const std::string_view family = family_of(d->class_name);
                const TokenSource source = family == "note" || family == "rest"
                                               ? TokenSource{NoteOrRestSource{d->peak_rank}}
                                               : TokenSource{OtherSource{d->class_name}};
                tokens.push_back(make_token(slot, vocabulary, source, d));
            }
        }
    }
    return tokens;
}

// A null detection stands for a measure without a box: the name falls back to "measure", the box
// to the slot, and the fields read from a detection keep their defaults.
ContextToken make_token(const TokenSlot& slot, const TokenVocabulary& vocabulary,
                        TokenSource source, const Detection* detection) {
    const bool is_measure = std::holds_alternative<MeasureSource>(source);
    const bool bare_measure = is_measure && detection == nullptr;
    const std::string_view name = detection != nullptr ? detection->class_name : MEASURE;

    ContextToken token;
    token.source = std::move(source);
    token.system = slot.frame.index;
    if (detection != nullptr) {
        token.staff_position = detection->staff_position;
        token.voice_slot = detection->voice_slot;
        token.dots_dist = detection->dots_dist;
        token.voice_dist = detection->voice_dist;
        token.grace_dist = detection->grace_dist;
        token.stem_dist = detection->stem_dist;
        token.grace = detection->grace;
        token.dots = detection->dots;
    }
    // Counts on from the system's first column, so first column 5 and measure 2 give column 7.
    token.column = slot.frame.first_column + static_cast<uint32_t>(slot.measure);
    token.score = detection != nullptr ? detection->score : UNSUPPORTED_MEASURE_SCORE;

    // The token's box: the detection's, or the slot's for a measure without a measure box.
    const float bx1 = detection != nullptr ? detection->x1 : slot.left;
    const float by1 = detection != nullptr ? detection->y1 : slot.top;
    const float bx2 = detection != nullptr ? detection->x2 : slot.right;
    const float by2 = detection != nullptr ? detection->y2 : slot.bottom;
    const float cx = (bx1 + bx2) / 2.0f;
    const float cy = (by1 + by2) / 2.0f;
    const float l = slot.left;
    const float r = slot.right;
    const float u = slot.unit;
    const SystemFrame& f = slot.frame;
    // The order of the values is fixed by position. With a slot from 100 to 300, a unit of 10 and
    // a box from 140 to 160, the first is 50 / 10 / 10 = 0.5, the second 50 / 200 = 0.25 and the
    // width 0.2. The vertical offset is in half units and positive above the centre, as y grows
    // downwards. The lower bound of 1 on the spans prevents division by zero.
    token.geometry = {
        (cx - l) / u / 10.0f,
        (cx - l) / std::max(r - l, 1.0f),
        (slot.centre_y - cy) / (0.5f * u) / 10.0f,
        (bx2 - bx1) / u / 10.0f,
        (by2 - by1) / u / 10.0f,
        (r - l) / u / 50.0f,
        (cx - f.x0) / std::max(f.x1 - f.x0, 1.0f),
        (cy - f.y0) / std::max(f.y1 - f.y0, 1.0f),
        slot.measure == 0 ? 1.0f : 0.0f,
        slot.measure + 1 == f.measures ? 1.0f : 0.0f,
        bare_measure ? 1.0f : 0.0f,
        bare_measure ? 0.0f : 0.25f,
        static_cast<float>(std::min(slot.symbols, MAX_COUNTED_SYMBOLS)) / 64.0f,
    };
    // Both lookups throw when the vocabulary lacks the name, also for a measure without a box.
    token.family = id_of(vocabulary.families, family_of(name));
    token.class_id = id_of(vocabulary.classes, name);
    token.staff_index = static_cast<uint8_t>(slot.staff);
    token.staves_in_system = f.staves;
    return token;
}

} // namespace omr_core::lumerra::tokens
