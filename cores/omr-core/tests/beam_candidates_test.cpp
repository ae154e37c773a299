/*
 * Checks the two filters that pick beam material out of a list of symbols: one keeps beam boxes,
 * the other keeps note heads that a beam could join. Both take and return pointers, so the
 * expected lists name the very same objects and not equal copies. Limits are probed with values
 * just on either side of them.
 */
#include "omr_core/engine/lumerra/beams/beam_candidates.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string_view>
#include <vector>

namespace beam_candidates_test {

using namespace omr_core::lumerra;

namespace {

// The default stems describe a clear stem down. By the cases below, the three values stand for
// down, up and both.
Detection symbol(std::string_view name, float score = 0.9f,
                 std::array<float, 3> stems = {0.8f, 0.2f, 0.0f}) {
    Detection d;
    d.class_name = name;
    d.score = score;
    d.stem_dist = stems;
    return d;
}

// The pointers refer into `detections`, which must stay alive and unresized while they are used.
std::vector<const Detection*> refs(const std::vector<Detection>& detections) {
    std::vector<const Detection*> out;
    for (const Detection& d : detections) {
        out.push_back(&d);
    }
    return out;
}

} // namespace

// The class name has to be exactly `beam`, and a score of 0.45 is enough while 0.449 is not.
TEST(BeamCandidates, BeamBoxesAreConfidentBeams) {
    const std::vector<Detection> detections{symbol("beam", 0.449f), symbol("beam", 0.45f),
                                            symbol("beams", 0.9f), symbol("note_eighth", 0.9f),
                                            symbol("beam", 0.95f)};
    const std::vector<const Detection*> all = refs(detections);
    EXPECT_EQ(beams::beam_boxes(all), (std::vector<const Detection*>{all[1], all[4]}));
    EXPECT_TRUE(beams::beam_boxes({}).empty());
}

// A clear stem has one direction at 0.7 or more here, with 0.6 too weak, and the other at 0.2,
// with 0.3 too likely. NaN for both stems passes, as a check of the form `both >= 0.45` is false
// for NaN; turning it into `!(both < 0.45)` would change that. `is_beam_candidate` is expected to
// refuse NaN there, so the two checks are not interchangeable.
TEST(BeamCandidates, BeamableHeadsAreFlaggedHeadsWithAClearStem) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Detection detection;
        bool selected;
    };
    Detection dotted = symbol("note_eighth");
    dotted.dots = 1;
    Detection grace = symbol("note_eighth");
    grace.grace = true;
    const Case cases[] = {
        {"eighth", symbol("note_eighth"), true},
        {"32nd", symbol("note_32nd"), true},
        {"64th", symbol("note_64th"), true},
        {"dotted eighth", dotted, false},
        {"grace eighth", grace, false},
        {"quarter", symbol("note_quarter"), false},
        {"eighth rest", symbol("rest_eighth"), false},
        {"128th", symbol("note_128th"), false},
        {"16th down", symbol("note_16th", 0.9f, {0.8f, 0.2f, 0.0f}), true},
        {"16th up", symbol("note_16th", 0.9f, {0.2f, 0.7f, 0.0f}), true},
        {"16th weak down", symbol("note_16th", 0.9f, {0.6f, 0.2f, 0.0f}), false},
        {"16th down, up too likely", symbol("note_16th", 0.9f, {0.8f, 0.3f, 0.0f}), false},
        {"16th up, both too likely", symbol("note_16th", 0.9f, {0.1f, 0.8f, 0.5f}), false},
        {"16th both at 0.45", symbol("note_16th", 0.9f, {0.8f, 0.1f, 0.45f}), false},
        {"16th both at 0.449", symbol("note_16th", 0.9f, {0.8f, 0.1f, 0.449f}), true},
        {"16th both NaN", symbol("note_16th", 0.9f, {0.8f, 0.1f, nan}), true},
    };
    for (const Case& c : cases) {
        const std::vector<const Detection*> one{&c.detection};
        EXPECT_EQ(beams::beamable_heads(one).size(), c.selected ? 1u : 0u) << c.what;
    }
    // The list order is kept.
    const std::vector<Detection> detections{symbol("note_16th"), symbol("note_quarter"),
                                            symbol("note_eighth")};
    const std::vector<const Detection*> all = refs(detections);
    EXPECT_EQ(beams::beamable_heads(all), (std::vector<const Detection*>{all[0], all[2]}));
    EXPECT_TRUE(beams::beamable_heads({}).empty());
}

} // namespace beam_candidates_test
