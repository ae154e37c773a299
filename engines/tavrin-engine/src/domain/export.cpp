/*
 * Writes a timeline out as a MIDI file or rendered audio as a WAV file, and reduces error text and
 * score notices to plain strings. Both exporters report through SaveFailure, whose kind Written
 * means success, so callers test the kind. Messages from the score and audio libraries are
 * shortened by short_message before they are stored, while I/O errors keep their cause and are
 * worded by save_failure_from_io for the path the caller asked for.
 */
#include "tavrin_engine/domain/export.hpp"

#include "tavrin_engine/domain/save.hpp"

#include "score_audio_core/plan/wav_export.hpp"
#include "score_core/timeline/smf.hpp"

#include "platform_core/dialog/atomic_output_file.hpp"

#include "unicode_text.hpp"

#include "base_core/text.hpp"

#include <array>

namespace tavrin_engine::domain {

// The voice's byte indexes PROGRAMS, so the table must follow the enum's order. A table shorter
// than PLAYBACK_VOICE_COUNT still compiles and gives the last voices program 0.
uint8_t midi_program_of_voice(PlaybackVoice voice) {
    // piano, soft, guitar, plucked, flute, synth.
    constexpr std::array<uint8_t, PLAYBACK_VOICE_COUNT> PROGRAMS{0, 0, 25, 45, 73, 88};
    return PROGRAMS[playback_voice_byte(voice)];
}

SaveFailure export_midi_file(const score_core::timeline::Timeline& timeline, PlaybackVoice voice,
                             const std::filesystem::path& path) {
    auto exported = score_core::smf::export_score(timeline, midi_program_of_voice(voice));
    if (!exported) {
        return SaveFailure::message(short_message(exported.error().user_message()));
    }
    SaveFailure written = write_text_file(
        path, std::string_view(reinterpret_cast<const char*>(exported->bytes.data()),
                               exported->bytes.size()));
    // Conversion notices travel only with a file that was written; a failed write returns its own
    // failure without them.
    if (written.kind == SaveFailure::Written) {
        written.notes = std::move(exported->notices);
    }
    return written;
}

SaveFailure write_wav_file(const score_audio_core::plan::RenderedAudio& audio,
                           const std::filesystem::path& path) {
    using score_audio_core::plan::RenderError;
    auto file = platform_core::dialog::AtomicOutputFile::create(path, true);
    if (!file) {
        return save_failure_from_io(file.error(), path);
    }
    // The writer fills the temporary file by its path; the file is removed unless committed.
    const auto exported = score_audio_core::plan::export_wav(audio, file->temporary_path());
    if (!exported) {
        // An I/O failure is worded for the requested path, because the temporary path in use here
        // would mean nothing to the user.
        if (const auto* io = std::get_if<RenderError::WriteFailedIo>(&exported.error().cause)) {
            return save_failure_from_io(io->error, path);
        }
        return SaveFailure::message(short_message(exported.error().message()));
    }
    if (auto committed = file->commit(); !committed) {
        return save_failure_from_io(committed.error(), path);
    }
    return SaveFailure::written();
}

// Collapses each run of Unicode white space to one space, drops it at both ends, and stops after
// 180 characters rather than bytes, so a multi-byte character is not split. For example "  a \n b
// " becomes "a b", which counts as 3.
std::string short_message(std::string_view text) {
    constexpr size_t MAX_CHARACTERS = 180;
    std::string out;
    size_t characters = 0;
    bool pending_space = false;
    for (size_t i = 0; i < text.size() && characters < MAX_CHARACTERS;) {
        if (const size_t blank = base_core::unicode_white_space_length(text, i); blank > 0) {
            pending_space = !out.empty();
            i += blank;
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
            // The space counts towards the limit too, so the limit is tested again before the
            // character after it is appended.
            if (++characters == MAX_CHARACTERS) {
                break;
            }
        }
        const size_t length = character_length(text, i);
        out.append(text.substr(i, length));
        ++characters;
        i += length;
    }
    return out;
}

std::vector<std::string> notice_messages(const std::vector<score_core::model::ScoreNotice>& notes) {
    std::vector<std::string> messages;
    messages.reserve(notes.size());
    for (const auto& note : notes) {
        messages.push_back(note.message);
    }
    return messages;
}

} // namespace tavrin_engine::domain
