/*
 * Checks, table by table, how a class name such as "clef_F4_8b" turns into a clef, a meter, a key
 * or a note value. Each test feeds its rows to one reader and compares the result with the row, so
 * a new spelling needs just a new row. The clef, meter and key readers answer a refused name with
 * an empty optional, the value reader with a default ValueReading.
 */
#include "omr_core/engine/lumerra/tokens/class_names.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace class_names_test {

using namespace omr_core::lumerra::tokens;
using score_core::model::Clef;
using score_core::model::ClefSign;
using score_core::model::TimeSignature;

TEST(ClassNames, ReadsClefs) {
    const std::pair<const char*, std::optional<Clef>> cases[] = {
        {"clef_G2", Clef{ClefSign::G, 2, 0}},
        {"clef_F4_8b", Clef{ClefSign::F, 4, -1}},
        {"clef_C3", Clef{ClefSign::C, 3, 0}},
        {"clef_G2_8a", Clef{ClefSign::G, 2, 1}},
        {"clef_C1_15a", Clef{ClefSign::C, 1, 2}},
        {"clef_F5_15b", Clef{ClefSign::F, 5, -2}},
        // Pieces after the octave mark are not looked at.
        {"clef_G2_8a_x", Clef{ClefSign::G, 2, 1}},
        {"clef_G", std::nullopt},
        {"clef_", std::nullopt},
        {"clef", std::nullopt},
        {"clef_H2", std::nullopt},
        {"clef_G0", std::nullopt},
        {"clef_G6", std::nullopt},
        {"clef_G2_9a", std::nullopt},
        {"clef_G2_", std::nullopt},
        {"clef_G22", std::nullopt},
        {"Clef_G2", std::nullopt},
    };
    for (const auto& [name, clef] : cases) {
        EXPECT_EQ(clef_of_class(name), clef) << name;
    }
}

TEST(ClassNames, ReadsMeters) {
    // A plus sign and leading zeros are let through, so "+6" and "008" read as 6 and 8, but a
    // minus is refused. Both numbers may go up to 255, and 0 passes as the lower one.
    const std::pair<const char*, std::optional<TimeSignature>> cases[] = {
        {"meterSig_3_4", TimeSignature{3, 4}},
        {"meterSig_12_8", TimeSignature{12, 8}},
        {"meterSig_+6_008", TimeSignature{6, 8}},
        {"meterSig_255_0", TimeSignature{255, 0}},
        {"meterSig_256_4", std::nullopt},
        {"meterSig_4_256", std::nullopt},
        {"meterSig_4", std::nullopt},
        {"meterSig_x", std::nullopt},
        {"meterSig_", std::nullopt},
        {"meterSig_4_", std::nullopt},
        {"meterSig__4", std::nullopt},
        {"meterSig_+_4", std::nullopt},
        {"meterSig_-3_4", std::nullopt},
        {"meterSig_3a_4", std::nullopt},
        {"meter_3_4", std::nullopt},
    };
    for (const auto& [name, meter] : cases) {
        EXPECT_EQ(meter_of_class(name), meter) << name;
    }
}

TEST(ClassNames, ReadsKeySignatures) {
    // The suffix gives the sign: "4f" is -4 and "7s" is 7. A count of 0 stands without a suffix,
    // while 3 is refused without one.
    const std::pair<const char*, std::optional<int8_t>> cases[] = {
        {"keySig_0", 0},
        {"keySig_4f", -4},
        {"keySig_7s", 7},
        {"keySig_1s", 1},
        {"keySig_8s", std::nullopt},
        {"keySig_3x", std::nullopt},
        {"keySig_0s", std::nullopt},
        {"keySig_3", std::nullopt},
        {"keySig_3ss", std::nullopt},
        {"keySig_", std::nullopt},
        {"keysig_3s", std::nullopt},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(key_of_class(name), key) << name;
    }
}

TEST(ClassNames, ReadsNoteValues) {
    struct Case {
        const char* name;
        uint8_t dots;
        ValueReading reading;
    };
    // Each dot adds half of what the one before added: 480 + 240 + 120 gives 840 at two dots. Four
    // dots reach 930 and a fifth adds nothing. Halves are cut to whole ticks, so a dotted 128th is
    // 15 + 7 = 22.
    const Case cases[] = {
        {"note_quarter", 0, {ValueKind::Note, 480}},
        {"note_quarter", 1, {ValueKind::Note, 720}},
        {"note_quarter", 2, {ValueKind::Note, 840}},
        {"note_quarter", 4, {ValueKind::Note, 930}},
        {"note_quarter", 5, {ValueKind::Note, 930}},
        {"note_long", 0, {ValueKind::Note, 7680}},
        {"note_breve", 1, {ValueKind::Note, 5760}},
        {"note_16th", 0, {ValueKind::Note, 120}},
        {"note_128th", 1, {ValueKind::Note, 22}},
        {"rest_whole", 0, {ValueKind::Rest, 1920}},
        {"rest_eighth", 0, {ValueKind::Rest, 240}},
        {"mRest_measure", 0, {ValueKind::MeasureRest, 0}},
        {"note_quarterx", 0, {}},
        {"notes_quarter", 0, {}},
        {"note_x", 0, {}},
        {"rest_x", 0, {}},
        {"note", 0, {}},
        {"clef_G2", 0, {}},
        {"mRest_other", 0, {}},
    };
    for (const Case& c : cases) {
        // The unary plus turns the uint8_t into an int; without it the message would print a
        // character instead of the number.
        EXPECT_EQ(value_of_class(c.name, c.dots), c.reading) << c.name << " dots " << +c.dots;
    }
}

} // namespace class_names_test
