// The built-in sample rendered with all six voices (piano, soft, guitar, plucked, flute, synth)
// as playback and WAV export render it (each voice's instrument and mix chain), written as raw
// binary32 and with write_wav_file, and heard by scripts/check_voice_render.py: level, no
// clipping, pitch per bar and key.
#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "score_core/timeline/render_plan.hpp"

#include "base_core/testing/python_check.hpp"

#include "engine_test_files.hpp"

#include <fstream>

namespace voice_render_test {

using namespace tavrin_engine::domain;
using namespace engine_test;
namespace {

struct Voice {
    // Serves both as the stem of the two output files and as the label passed to the script.
    const char* name;
    PlaybackVoice voice;
};
constexpr Voice VOICES[] = {{"piano", PlaybackVoice::Piano},   {"soft", PlaybackVoice::SoftPiano},
                            {"guitar", PlaybackVoice::Guitar}, {"plucked", PlaybackVoice::Plucked},
                            {"flute", PlaybackVoice::Flute},   {"synth", PlaybackVoice::Synth}};

class VoiceRender : public FileTest {};

} // namespace

TEST_F(VoiceRender, TheSampleSoundsInTuneWithEveryVoice) {
    if (!base_core::testing::python_imports("numpy, wave")) {
        GTEST_SKIP() << "numpy is not installed";
    }
    auto sample = open_sample_score(PlaybackVoice::Piano, std::nullopt);
    ASSERT_TRUE(sample.has_value()) << sample.error();
    // The audio is expected to run 72000 frames, 1.5 s at 48000 Hz, past the end of the plan: a
    // plan of 480000 frames gives 552000.
    const uint64_t frames =
        score_core::timeline::build_render_plan(sample->timeline, 0, 48000, 1.0f).total_frames +
        72000;
    std::vector<std::string> arguments = {TAVRIN_SCRIPTS_DIR "/check_voice_render.py",
                                          std::to_string(frames)};
    for (const Voice& voice : VOICES) {
        SCOPED_TRACE(voice.name);
        // The sample is opened once, with the piano; only the voice passed here changes from one
        // round to the next.
        const auto rendered = render_playback_audio(sample->timeline, 1.0f, 0, voice.voice);
        ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
        const fs::path raw = folder / (std::string(voice.name) + ".f32");
        const fs::path wav = folder / (std::string(voice.name) + ".wav");
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(rendered->samples.data()),
                  static_cast<std::streamsize>(rendered->samples.size() * sizeof(float)));
        // Closing flushes the buffer and records a failure in the stream state, so the check below
        // covers the last bytes too.
        out.close();
        ASSERT_TRUE(out.good());
        ASSERT_EQ(write_wav_file(*rendered, wav).kind, SaveFailure::Written);
        // Each voice adds three arguments, in this order, after the script path and the frame
        // count.
        arguments.insert(arguments.end(), {voice.name, raw.string(), wav.string()});
    }
    // The small launcher drops the first argument, so the script's path becomes sys.argv[0] and
    // the script runs as if it had been started directly.
    const auto run = base_core::testing::run_python(
        folder,
        "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], "
        "run_name='__main__')\n",
        arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    // Printed on success as well, so the measured values can be read in the test log.
    std::printf("%s", run.output.c_str());
}

} // namespace voice_render_test
