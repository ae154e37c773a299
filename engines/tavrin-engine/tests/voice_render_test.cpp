// The built-in sample rendered offline with the piano, soft, flute and synth voices through
// their studio chains, written as raw binary32 and with write_wav_file, and heard by
// scripts/check_voice_render.py: level, no clipping, pitch per bar and key.
#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/open.hpp"

#include "score_audio_core/plan/mix_chain.hpp"
#include "score_audio_core/plan/offline.hpp"
#include "score_core/timeline/render_plan.hpp"
#include "synth_core/synth/instrument/contract/factory.hpp"

#include "base_core/testing/python_check.hpp"
#include "synth_core/testing/voice_presets.hpp"

#include "engine_test_files.hpp"

#include <fstream>

using namespace tavrin_engine::domain;
using namespace engine_test;
namespace plan = score_audio_core::plan;
namespace spec = synth_core::instrument::spec;
using synth_core::instrument::InstrumentSpec;

namespace {

// The voices' instruments and mix profiles as the document engine builds them.
struct Voice {
    const char* name;
    InstrumentSpec instrument;
    uint8_t profile;
};

std::vector<Voice> voices() {
    const spec::Additive flute{synth_core::testing::flute_voice_parameters(), 24};
    const spec::Subtractive synth{32, synth_core::testing::synth_voice_parameters()};
    return {
        {"piano",
         InstrumentSpec{spec::Piano{{}, 48, {0.62f, 0.54f, 0.68f, 0.68f, 580.0f, 0.0f, 0.96f}}}, 0},
        {"soft",
         InstrumentSpec{spec::Piano{{}, 48, {0.32f, 0.22f, 0.78f, 0.62f, 940.0f, 0.0f, 0.94f}}}, 1},
        {"flute", InstrumentSpec{flute}, 2},
        {"synth", InstrumentSpec{synth}, 3},
    };
}

class VoiceRender : public FileTest {};

} // namespace

TEST_F(VoiceRender, TheSampleSoundsInTuneWithEveryVoice) {
    if (!base_core::testing::python_imports("numpy, wave")) {
        GTEST_SKIP() << "numpy is not installed";
    }
    auto sample = open_sample_score(0, std::nullopt);
    ASSERT_TRUE(sample.has_value()) << sample.error();
    const uint64_t frames =
        score_core::timeline::build_render_plan(sample->timeline, 0, 48000, 1.0f).total_frames +
        72000;
    std::vector<std::string> arguments = {TAVRIN_SCRIPTS_DIR "/check_voice_render.py",
                                          std::to_string(frames)};
    for (const Voice& voice : voices()) {
        SCOPED_TRACE(voice.name);
        const auto chain = plan::build_mix_chain(voice.profile);
        const auto rendered = plan::render_score_offline(sample->timeline, voice.instrument,
                                                         plan::RenderSettings{}, &chain);
        ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
        const fs::path raw = folder / (std::string(voice.name) + ".f32");
        const fs::path wav = folder / (std::string(voice.name) + ".wav");
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(rendered->audio.samples.data()),
                  static_cast<std::streamsize>(rendered->audio.samples.size() * sizeof(float)));
        out.close();
        ASSERT_TRUE(out.good());
        ASSERT_EQ(write_wav_file(rendered->audio, wav).kind, SaveFailure::Written);
        arguments.insert(arguments.end(), {voice.name, raw.string(), wav.string()});
    }
    const auto run = base_core::testing::run_python(
        folder,
        "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], "
        "run_name='__main__')\n",
        arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    std::printf("%s", run.output.c_str());
}
