// Hearing a score: the built-in sample and a four-part quartet rendered with the "Piano"
// voice through its studio chain, written with write_wav_file and checked with soxi and
// numpy; and the write's failures.
#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "score_audio_core/plan/mix_chain.hpp"
#include "score_audio_core/plan/offline.hpp"
#include "score_core/timeline/render_plan.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"

#include "base_core/testing/python_check.hpp"

#include "engine_test_files.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace wav_export_test {

using namespace tavrin_engine::domain;
using namespace engine_test;
namespace plan = score_audio_core::plan;

namespace {

// Voice 0 as the document engine builds it: its preset without a bank, its studio chain,
// default render settings at 48000 Hz.
std::expected<plan::RenderedScore, plan::RenderError>
render_piano(const score_core::timeline::Timeline& timeline) {
    // A named local, because the renderer takes the chain by address and it must exist for the
    // whole call.
    const auto chain = voice_mix_chain(PlaybackVoice::Piano);
    return plan::render_score_offline(timeline,
                                      voice_instrument_spec(PlaybackVoice::Piano, PianoBank{}),
                                      plan::RenderSettings{}, &chain);
}

// The length of the score from its start at normal speed, without the 72000 frames that the
// rendered file has beyond it.
uint64_t plan_frames(const score_core::timeline::Timeline& timeline) {
    return score_core::timeline::build_render_plan(timeline, 0, 48000, 1.0f).total_frames;
}

class WavFileExport : public FileTest {};

} // namespace

TEST_F(WavFileExport, TheSampleAndAQuartetSoundRight) {
    if (!base_core::testing::python_imports("numpy, wave, subprocess")) {
        GTEST_SKIP() << "numpy is not installed";
    }
    auto sample = open_sample_score(PlaybackVoice::Piano, std::nullopt);
    ASSERT_TRUE(sample.has_value()) << sample.error();
    auto quartet = open_score_file(fs::path(TAVRIN_SCORE_CORPUS_DIR) / "string_quartet.musicxml",
                                   std::nullopt, PlaybackVoice::Piano);
    ASSERT_TRUE(quartet.has_value());
    // Makes sure that the second score really exercises several parts at once, one track for each.
    ASSERT_EQ(quartet->timeline.tracks.size(), 4u);
    // The sample must stay first, since the script checks pitch only for the first file. The
    // pointers refer into the two results above, which outlive the loop.
    const std::pair<const char*, const ScoreDocument*> scores[] = {{"sample", &*sample},
                                                                   {"quartet", &*quartet}};
    std::vector<std::string> arguments;
    for (const auto& [name, document] : scores) {
        const auto rendered = render_piano(document->timeline);
        ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
        const fs::path path = folder / (std::string(name) + ".wav");
        ASSERT_EQ(write_wav_file(rendered->audio, path).kind, SaveFailure::Written);
        arguments.push_back(path.string());
        // Arguments alternate between path and expected frame count; the script takes them apart
        // with steps of two.
        arguments.push_back(std::to_string(plan_frames(document->timeline) + 72000));
        // Set to a folder, this variable keeps the files for listening after the test. An empty
        // value counts as unset. Overwriting has to be allowed, or a second run would fail on the
        // files of the first.
        if (const char* keep = std::getenv("TAVRIN_KEEP_TEST_OUTPUT"); keep && *keep) {
            fs::create_directories(keep);
            fs::copy_file(path, fs::path(keep) / path.filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
    // The level is measured without the last 72000 frames, so the ending cannot pull the average
    // down, while the peak covers the whole file. The pitch check takes the strongest line,
    // leaving out the constant part, and measures its distance to D, F sharp and A in any octave.
    // A line at MIDI 62 gives (62 - 2) * 100 + 600 = 6600, which is 600 modulo 1200, so 0 cents
    // off. An E at 64 is 200 cents from both D and F sharp and fails.
    const std::string script = R"(
import subprocess, sys, wave
import numpy as np

def soxi(flag, path):
    return subprocess.run(['soxi', flag, path], check=True, capture_output=True,
                          text=True).stdout.strip()

failures = []
for k, (path, frames) in enumerate(zip(sys.argv[1::2], map(int, sys.argv[2::2]))):
    name = path.rsplit('/', 1)[-1]
    if (soxi('-r', path), soxi('-c', path), soxi('-b', path), soxi('-s', path)) != \
            ('48000', '2', '16', str(frames)):
        failures.append('%s: soxi reads %s Hz, %s channels, %s bits, %s frames (want %d)' % (
            name, soxi('-r', path), soxi('-c', path), soxi('-b', path), soxi('-s', path), frames))
    with wave.open(path, 'rb') as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').reshape(-1, 2)
    x = data.astype(np.float64) / 32767.0
    music = x[:frames - 72000]
    rms = np.sqrt(np.mean(music ** 2))
    if 20 * np.log10(rms) < -40:
        failures.append('%s: the music is at %.1f dBFS' % (name, 20 * np.log10(rms)))
    peak = np.abs(x).max()
    if peak > 0.64 + 1e-4:
        failures.append('%s: a sample reaches %.3f of full scale' % (name, peak))
    if k == 0:
        # The sample is in D major: its first 0.8 s sound D, F sharp or A most strongly.
        mono = x[:38400].mean(axis=1)
        spectrum = np.abs(np.fft.rfft(mono * np.hanning(len(mono))))
        freqs = np.fft.rfftfreq(len(mono), 1 / 48000)
        strongest = freqs[1:][np.argmax(spectrum[1:])]
        midi = 69 + 12 * np.log2(strongest / 440)
        cents = min(abs(((midi - pc) * 100 + 600) % 1200 - 600) for pc in (2, 6, 9))
        if cents > 50:
            failures.append('sample: the strongest line %.1f Hz is %.0f cents off D, F# and A' % (
                strongest, cents))
print('\n'.join(failures) if failures else 'ok')
sys.exit(1 if failures else 0)
)";
    // The script gathers its findings over both files before it exits with 1, so one run's output
    // names each problem found.
    const auto run = base_core::testing::run_python(folder, script, arguments);
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(WavFileExport, FailuresLeaveTheTargetAlone) {
    plan::RenderedAudio audio;
    audio.samples = {0.1f, -0.1f, 0.2f, -0.2f};
    audio.sample_rate = 48000;
    // A read-only target: kind 1, the old bytes kept, no temporary file left.
    const fs::path locked = write("locked.wav", "old");
    // The folder stays writable, and on POSIX a rename could then replace even a read-only file,
    // so this checks that the target's own mode is respected.
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    EXPECT_EQ(write_wav_file(audio, locked).kind, SaveFailure::ReadOnlyFile);
    EXPECT_EQ(read(locked), "old");
    // A refused export: its message, shortened, as kind 13; nothing written.
    plan::RenderedAudio three = audio;
    three.layout = pcm_core::layout::conversion::LayoutKind::Channels;
    three.channel_count = 3;
    // Six samples make two whole frames of three channels, so the channel count is the reason for
    // the refusal and not a broken frame.
    three.samples.resize(6);
    const SaveFailure refused = write_wav_file(three, folder / "three.wav");
    EXPECT_EQ(refused.kind, SaveFailure::Message);
    EXPECT_EQ(refused.detail, "the audio file could not be written: unsupported channel layout: "
                              "Only mono and stereo are supported for WAV export");
    EXPECT_FALSE(fs::exists(folder / "three.wav"));
    // A missing folder: its own kind.
    EXPECT_EQ(write_wav_file(audio, folder / "gone" / "x.wav").kind, SaveFailure::FolderMissing);
    // Runs after all three failures and before the successful write, so a leftover temporary file
    // here can only come from a failed one.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".output-")) << entry.path();
    }
    // Success replaces the target whole.
    const fs::path target = write("take.wav", "older");
    EXPECT_EQ(write_wav_file(audio, target).kind, SaveFailure::Written);
    // A 44-byte header and four samples of 2 bytes each. The exact size also shows that nothing of
    // the old content remains behind the new.
    EXPECT_EQ(fs::file_size(target), 44u + 8u);
}

} // namespace wav_export_test
