/*
 * Reads a two-bar MusicXML score and checks that a barline on the left of the second bar does not
 * disturb the style kept for its right side. The helper puts the given barlines at the start of
 * bar 2, which always ends in a light-heavy backward repeat. One test also writes the score and
 * reads it again, to show that the round trip is stable.
 */
#include "score_core/musicxml/reader.hpp"
#include "score_core/musicxml/writer.hpp"

#include <gtest/gtest.h>

namespace musicxml_barline_test {

using namespace score_core;

namespace {

std::string score_with_barlines(const std::string& barlines) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1">
  <part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>
      <note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration><type>whole</type></note>
    </measure>
    <measure number="2">)" +
           barlines + R"(
      <note><pitch><step>D</step><octave>4</octave></pitch><duration>4</duration><type>whole</type></note>
      <barline location="right"><bar-style>light-heavy</bar-style><repeat direction="backward"/></barline>
    </measure>
  </part>
</score-partwise>
)";
}

} // namespace

TEST(MusicXmlBarlines, LeftBarlineStyleLeavesTheRightBarlineAlone) {
    const auto forward = musicxml::read_partwise(score_with_barlines(
        R"(<barline location="left"><bar-style>heavy-light</bar-style><repeat direction="forward"/></barline>)"));
    ASSERT_TRUE(forward);
    const model::Measure& bar = forward->parts[0].bars[1];
    EXPECT_TRUE(bar.forward_repeat);
    EXPECT_EQ(bar.right_bar_style, model::BarStyle::LightHeavy);
    // The left barline of bar 2 must not be credited to the end of bar 1 either.
    EXPECT_EQ(forward->parts[0].bars[0].right_bar_style, model::BarStyle::Regular);

    // Written again and read back, the repeat keeps its shape and gains no barline.
    const std::string written = musicxml::write_partwise(*forward);
    const auto again = musicxml::read_partwise(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->parts, forward->parts);
    // Writing the reread score gives the same text, so repeated saves do not drift.
    EXPECT_EQ(musicxml::write_partwise(*again), written);
}

TEST(MusicXmlBarlines, LeftBarlineAloneKeepsTheBarRegular) {
    const auto read = musicxml::read_partwise(score_with_barlines(
        R"(<barline location="left"><bar-style>light-light</bar-style></barline>)"));
    ASSERT_TRUE(read);
    // LightHeavy comes from the helper's fixed right barline; the light-light style on the left
    // does not replace it.
    EXPECT_EQ(read->parts[0].bars[1].right_bar_style, model::BarStyle::LightHeavy);
    EXPECT_FALSE(read->parts[0].bars[1].forward_repeat);
}

} // namespace musicxml_barline_test
