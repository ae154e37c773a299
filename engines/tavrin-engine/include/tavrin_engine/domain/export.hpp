#pragma once

#include "tavrin_engine/domain/notice.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include "score_audio_core/plan/offline.hpp"
#include "score_core/timeline/timeline.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The MIDI and WAV exports of the open score.
namespace tavrin_engine::domain {

// The General MIDI program (from 0) that each voice choice exports with.
uint8_t midi_program_of_voice(PlaybackVoice voice);

// Writes the timeline as a Standard MIDI File with the voice's program on every track. A
// success carries the writer's export notes.
SaveFailure export_midi_file(const score_core::timeline::Timeline& timeline, PlaybackVoice voice,
                             const std::filesystem::path& path);

// Writes rendered audio as a 16-bit WAV file, atomically: the target is replaced only by
// the complete file. A file-system failure gives its kind, any other failure its short
// message (kind 13); success is kind 14.
SaveFailure write_wav_file(const score_audio_core::plan::RenderedAudio& audio,
                           const std::filesystem::path& path);

// The text on one line: runs of white space become one space, none at either end, and at
// most 180 characters.
std::string short_message(std::string_view text);

// The message of each notice, in order.
std::vector<std::string> notice_messages(const std::vector<score_core::model::ScoreNotice>& notes);

} // namespace tavrin_engine::domain
