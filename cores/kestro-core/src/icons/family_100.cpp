// Ids 100-130: audio and media symbols: sliders, waveform and level bars, the transport
// controls, repeat and shuffle, notes, loudspeakers, microphones, headphones, piano keys,
// metronome, tuning fork, connectors and cameras.
#include "table.hpp"

namespace kestro_core::icons {

namespace {

// A slider's knob: a small centred box around (cx, cy), its corners in single precision.
constexpr Op knob(float cx, float cy) {
    // The box is 3.8 on a side. For knob(5, 7) it covers y 5.1 to 8.9, which fits the gap from 5
    // to 9 left in the slider's line.
    return op::box_centred(cx - 1.9f, cy - 1.9f, cx + 1.9f, cy + 1.9f, 0.9f);
}

// Shared by VOLUME_HIGH and VOLUME_MUTE. VOLUME_LOW carries its own copy moved 0.7 to the right,
// so a change of shape has to be made there as well.
constexpr Op SPEAKER =
    op::closed(0.45, {{3.5, 8}, {6.8, 8}, {11, 4.5}, {11, 15.5}, {6.8, 12}, {3.5, 12}});

// Each line breaks off 2 units either side of its knob's centre, so moving a knob means moving
// both line ends: the centre at 13 goes with ends at 11 and 15. SLIDERS_HORIZONTAL keeps the same
// rule along x.
constexpr Op SLIDERS_VERTICAL[] = {
    op::seg(5, 3, 5, 5),     op::seg(5, 9, 5, 17),     knob(5, 7),
    op::seg(10, 3, 10, 11),  op::seg(10, 15, 10, 17),  knob(10, 13),
    op::seg(15, 3, 15, 4.2), op::seg(15, 8.2, 15, 17), knob(15, 6.2),
};
constexpr Op SLIDERS_HORIZONTAL[] = {
    op::seg(3, 5.2, 5.4, 5.2),   op::seg(9.4, 5.2, 17, 5.2),   knob(7.4, 5.2),
    op::seg(3, 10, 11.2, 10),    op::seg(15.2, 10, 17, 10),    knob(13.2, 10),
    op::seg(3, 14.8, 4.4, 14.8), op::seg(8.4, 14.8, 17, 14.8), knob(6.4, 14.8),
};
// Every stroke is centred on y 10, so its two ends add up to 20, as 4.8 and 15.2 do. LEVEL_BARS
// differs in standing on a common base at y 16.4, with just the tops varying.
constexpr Op WAVEFORM[] = {
    op::seg(3, 7.8, 3, 12.2),       op::seg(6.5, 4.8, 6.5, 15.2), op::seg(10, 2.4, 10, 17.6),
    op::seg(13.5, 5.8, 13.5, 14.2), op::seg(17, 7.8, 17, 12.2),
};
constexpr Op LEVEL_BARS[] = {
    op::seg(4, 16.4, 4, 10.6, 1.75),  op::seg(7, 16.4, 7, 5.8, 1.75),
    op::seg(10, 16.4, 10, 8.2, 1.75), op::seg(13, 16.4, 13, 3.8, 1.75),
    op::seg(16, 16.4, 16, 7.2, 1.75),
};
// The triangle spans x 6 to 16.2, which looks off centre by its edges, but its centroid is at x
// 9.4, close to the middle.
constexpr Op PLAY[] = {op::fill(1.15, {{6, 3.9}, {16.2, 10}, {6, 16.1}})};
constexpr Op PAUSE[] = {op::solid(5.5, 4.5, 8.5, 15.5, 1.2), op::solid(11.5, 4.5, 14.5, 15.5, 1.2)};
constexpr Op STOP[] = {op::solid(5, 5, 15, 15, 2.2)};
constexpr Op RECORD[] = {op::dot(10, 10, 4.6), op::ring(10, 10, 7.2)};
// Mirror image of SKIP_TO_END, with x taken from 20: the tip at 7.6 matches the one at 12.4.
constexpr Op SKIP_TO_START[] = {
    op::seg(4.6, 4.6, 4.6, 15.4, 1.6),
    op::closed(0.85, {{15.4, 4.8}, {7.6, 10}, {15.4, 15.2}}),
};
constexpr Op SKIP_TO_END[] = {
    op::closed(0.85, {{4.6, 4.8}, {12.4, 10}, {4.6, 15.2}}),
    op::seg(15.4, 4.6, 15.4, 15.4, 1.6),
};
// The second triangle is the first moved right by 6.4, so its tip at 9.8 reaches slightly past the
// first one's edge at 10.2.
constexpr Op REWIND[] = {
    op::closed(0.8, {{10.2, 5.2}, {3.4, 10}, {10.2, 14.8}}),
    op::closed(0.8, {{16.6, 5.2}, {9.8, 10}, {16.6, 14.8}}),
};
constexpr Op FAST_FORWARD[] = {
    op::closed(0.8, {{3.4, 5.2}, {10.2, 10}, {3.4, 14.8}}),
    op::closed(0.8, {{9.8, 5.2}, {16.6, 10}, {9.8, 14.8}}),
};
// Each arrowhead's tip is also the end of its rail, at (16.6, 5.6) and (3.4, 14.4). The lower half
// is the upper half turned about the centre.
constexpr Op REPEAT[] = {
    op::open(0.38, {{14.2, 3.2}, {16.6, 5.6}, {14.2, 8}}),
    op::open(1.6, {{3.4, 9.2}, {3.4, 5.6}, {16.6, 5.6}}),
    op::open(0.38, {{5.8, 16.8}, {3.4, 14.4}, {5.8, 12}}),
    op::open(1.6, {{16.6, 10.8}, {16.6, 14.4}, {3.4, 14.4}}),
};
// The rails lie at y 5 and 15 rather than at 5.6 and 14.4 as in REPEAT, which leaves more room for
// the digit between them.
constexpr Op REPEAT_ONE[] = {
    op::open(0.38, {{14.4, 2.8}, {16.6, 5}, {14.4, 7.2}}),
    op::open(1.6, {{3.4, 8.6}, {3.4, 5}, {16.6, 5}}),
    op::open(0.38, {{5.6, 17.2}, {3.4, 15}, {5.6, 12.8}}),
    op::open(1.6, {{16.6, 11.4}, {16.6, 15}, {3.4, 15}}),
    op::open(0.38, {{9.1, 8.8}, {10.3, 7.9}, {10.3, 12.1}}),
};
// The falling strand is drawn whole, while the rising one stops at (8.4, 11.9) and resumes at
// (11.6, 8.1). Both pieces lie on one straight line, so the strand seems to pass underneath.
constexpr Op SHUFFLE[] = {
    op::open(0.38, {{3.2, 6.2}, {6.8, 6.2}, {13.2, 13.8}, {16.6, 13.8}}),
    op::open(0.38, {{14.2, 11.4}, {16.6, 13.8}, {14.2, 16.2}}),
    op::open(0.38, {{3.2, 13.8}, {6.8, 13.8}, {8.4, 11.9}}),
    op::open(0.38, {{11.6, 8.1}, {13.2, 6.2}, {16.6, 6.2}}),
    op::open(0.38, {{14.2, 3.8}, {16.6, 6.2}, {14.2, 8.6}}),
};
// Each head reaches its stem: centre 5.6 plus radius 2.3 is 7.9, beside the stem at x 8.
constexpr Op MUSIC_NOTES[] = {
    op::open(0.38, {{8, 14}, {8, 4.2}, {16, 3}, {16, 13}}),
    op::seg(8, 7.2, 16, 6),
    op::dot(5.6, 14.5, 2.3),
    op::dot(13.6, 13.5, 2.3),
};
constexpr Op VOLUME_HIGH[] = {
    SPEAKER,
    op::arc_stroke(11.5, 10, 3, -0.8, 0.8, 8),
    op::arc_stroke(11.5, 10, 5.3, -0.8, 0.8, 10),
};
constexpr Op VOLUME_LOW[] = {
    op::closed(0.45, {{4.2, 8}, {7.5, 8}, {11.7, 4.5}, {11.7, 15.5}, {7.5, 12}, {4.2, 12}}),
    op::arc_stroke(12.2, 10, 3.2, -0.85, 0.85, 8),
};
constexpr Op VOLUME_MUTE[] = {
    SPEAKER,
    op::seg(13.5, 7.8, 17.2, 12.2),
    op::seg(17.2, 7.8, 13.5, 12.2),
};
// With y growing downwards, angles from 0 to PI run through the bottom of the circle. The cradle's
// lowest point is 9.2 + 4.8 = 14, where the stand begins.
constexpr Op MICROPHONE[] = {
    op::box_centred(7.4, 2.8, 12.6, 10.8, 2.6),
    op::arc_stroke(10, 9.2, 4.8, 0, PI, 12),
    op::seg(10, 14, 10, 17),
    op::seg(6.8, 17, 13.2, 17),
};
// The outlines are left incomplete around the slash. The cradle, for one, starts at 1.05 instead
// of 0, just beyond the angle of about 0.9 at which the slash would cross it.
constexpr Op MICROPHONE_OFF[] = {
    op::arc_stroke(10, 5.4, 2.6, -2.576106, 0, 8),
    op::seg(12.6, 5.4, 12.6, 9.2),
    op::arc_stroke(10, 8.2, 2.6, 0.55, PI, 8),
    op::arc_stroke(10, 9.2, 4.8, 1.05, PI, 10),
    op::seg(10, 14, 10, 17),
    op::seg(6.8, 17, 13.2, 17),
    op::seg(3.4, 3.4, 16.6, 16.6),
};
// Angles from PI to TWO_PI give the upper half. The band ends at 10 - 6.6 = 3.4 and 10 + 6.6 =
// 16.6, the x values of the side lines.
constexpr Op HEADPHONES[] = {
    op::arc_stroke(10, 10.2, 6.6, PI, TWO_PI, 14),
    op::seg(3.4, 10.2, 3.4, 14),
    op::seg(16.6, 10.2, 16.6, 14),
    op::box_centred(3.4, 10.8, 6.4, 16, 1.4),
    op::box_centred(13.6, 10.8, 16.6, 16, 1.4),
};
constexpr Op LOUDSPEAKER[] = {
    op::box(4.6, 2.6, 15.4, 17.4, 2),
    op::dot(10, 6, 1),
    op::ring(10, 12.2, 3),
    op::dot(10, 12.2, 0.85),
};
// The white keys are 3.8 wide, with lines at 6.2, 10 and 13.8. Each black key is centred on a
// line, as 5.1 to 7.3 is on 6.2, and reaches 0.2 below the line's upper end so that no gap shows.
constexpr Op PIANO_KEYS[] = {
    op::box(2.4, 4.2, 17.6, 15.8, 1.6),    op::seg(6.2, 10.4, 6.2, 15.8),
    op::seg(10, 10.4, 10, 15.8),           op::seg(13.8, 10.4, 13.8, 15.8),
    op::solid(5.1, 4.2, 7.3, 10.6, 0.6),   op::solid(8.9, 4.2, 11.099999, 10.6, 0.6),
    op::solid(12.7, 4.2, 14.9, 10.6, 0.6),
};
// The weight has to lie on the rod: at y 7.9 the rod is at x 13.22, hence the 13.2.
constexpr Op METRONOME[] = {
    op::closed(0.45, {{3.6, 16.6}, {6.8, 3.2}, {13.2, 3.2}, {16.4, 16.6}}),
    op::seg(5.8, 13.4, 14.2, 13.4),
    op::seg(10, 13.4, 14.8, 5.2),
    op::dot(13.2, 7.9, 1.35),
};
constexpr Op LOOP_PLUS[] = {
    op::open(1.8, {{14.4, 8}, {14.4, 3.6}, {3.4, 3.6}, {3.4, 14.6}, {9.2, 14.6}}),
    op::open(0.38, {{6.8, 12.2}, {9.4, 14.6}, {6.8, 17}}),
    op::seg(14.6, 11.2, 14.6, 16.4),
    op::seg(12, 13.8, 17.2, 13.8),
};
constexpr Op TUNING_FORK[] = {
    op::seg(7.2, 3.2, 7.2, 8.6),
    op::seg(12.8, 3.2, 12.8, 8.6),
    op::arc_stroke(10, 8.6, 2.8, 0, PI, 10),
    op::seg(10, 11.4, 10, 16.6),
    op::dot(10, 16.4, 1.05),
};
// The five pins lie 45 degrees apart on the upper half of a circle of radius 4.1 around (10,
// 10.2). The slanting ones are offset by 4.1 times 0.7071, about 2.899, giving x 7.101 and 12.899.
constexpr Op MIDI_CONNECTOR[] = {
    op::ring(10, 10, 7.2),
    op::dot(5.9, 10.2, 0.95),
    op::dot(7.1008625, 7.3008623, 0.95),
    op::dot(10, 6.1, 0.95),
    op::dot(12.8991375, 7.300862, 0.95),
    op::dot(14.1, 10.2, 0.95),
    op::box_centred(8.6, 15.2, 11.4, 17, 0.5),
};
// The parts line up on the diagonal where x and y add up to 20; the thick tip starts at (10.2,
// 9.8), the middle of the body's upper edge.
constexpr Op JACK_PLUG[] = {
    op::seg(3.2, 16.8, 5.8, 14.2),
    op::closed(0.45, {{5.2, 12}, {8, 14.8}, {11.6, 11.2}, {8.8, 8.4}}),
    op::seg(10.2, 9.8, 16.2, 3.8, 1.8),
    op::seg(12.8, 5.8, 14.2, 7.2),
};
constexpr Op VIDEO_CAMERA[] = {
    op::box(2.6, 5.2, 12.8, 14.8, 2),
    op::closed(0.45, {{12.8, 8.2}, {17.4, 5.8}, {17.4, 14.2}, {12.8, 11.8}}),
};
constexpr Op CAMERA[] = {
    op::closed(0.45, {{2.6, 6.4},
                      {6, 6.4},
                      {7.4, 4.2},
                      {12.6, 4.2},
                      {14, 6.4},
                      {17.4, 6.4},
                      {17.4, 16},
                      {2.6, 16}}),
    op::ring(10, 11, 3),
};

// Row position plus 100 is the id: PLAY, at index 4, is 104 and CAMERA, at index 30, is 130. New
// icons have to go at the end to leave existing ids alone.
constexpr IconOps FAMILY_100_ICONS[] = {
    SLIDERS_VERTICAL,
    SLIDERS_HORIZONTAL,
    WAVEFORM,
    LEVEL_BARS,
    PLAY,
    PAUSE,
    STOP,
    RECORD,
    SKIP_TO_START,
    SKIP_TO_END,
    REWIND,
    FAST_FORWARD,
    REPEAT,
    REPEAT_ONE,
    SHUFFLE,
    MUSIC_NOTES,
    VOLUME_HIGH,
    VOLUME_LOW,
    VOLUME_MUTE,
    MICROPHONE,
    MICROPHONE_OFF,
    HEADPHONES,
    LOUDSPEAKER,
    PIANO_KEYS,
    METRONOME,
    LOOP_PLUS,
    TUNING_FORK,
    MIDI_CONNECTOR,
    JACK_PLUG,
    VIDEO_CAMERA,
    CAMERA,
};
static_assert(std::size(FAMILY_100_ICONS) == 31);

} // namespace

// The 100 passed on must stay equal to the id of the table's first row.
bool family_100(Icon icon, IconCanvas& canvas) {
    return draw_family(canvas, icon, 100, FAMILY_100_ICONS);
}

} // namespace kestro_core::icons
