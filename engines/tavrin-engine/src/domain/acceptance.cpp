/*
 * Runs the chain from opening to saving once on the built-in sample score: it opens the score,
 * exports MIDI, saves MusicXML, measures both files and writes a JSON report beside them. Each
 * step returns its error text at once, and files already written by then are left in the output
 * directory. On success the caller gets the same text that went into report.json.
 */
#include "tavrin_engine/domain/acceptance.hpp"

#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/save.hpp"

#include <system_error>

namespace tavrin_engine::domain {

namespace fs = std::filesystem;

namespace {

// Plain concatenation is enough for valid JSON because only unsigned integers are inserted; a text
// value added here would need escaping.
std::string format_report(uint64_t measures, uint64_t notes, uint64_t midi_bytes,
                          uint64_t musicxml_bytes) {
    return "{\n"
           "  \"schema\": \"tavrin.acceptance-smoke.v1\",\n"
           "  \"product\": \"tavrin\",\n"
           "  \"version\": \"0.1.3\",\n"
           "  \"measures\": " +
           std::to_string(measures) + ",\n  \"notes\": " + std::to_string(notes) +
           ",\n  \"midiBytes\": " + std::to_string(midi_bytes) +
           ",\n  \"musicxmlBytes\": " + std::to_string(musicxml_bytes) + "\n}\n";
}

} // namespace

std::expected<std::string, std::string> run_acceptance_smoke(const fs::path& output_dir) {
    std::error_code error;
    // The error_code overload answers false where the other would throw, so a path that cannot be
    // looked up ends with the same message as a missing one.
    if (!fs::is_directory(output_dir, error)) {
        return std::unexpected("output directory does not exist: " + output_dir.string());
    }
    auto document = open_sample_score(PlaybackVoice::Piano, std::nullopt);
    if (!document) {
        return std::unexpected(document.error());
    }
    if (document->bar_spans.empty() || document->note_count == 0) {
        return std::unexpected(std::string("bundled MusicXML sample produced no playable notes"));
    }
    const fs::path midi_path = output_dir / "score.mid";
    const fs::path musicxml_path = output_dir / "score.musicxml";

    SaveFailure midi = export_midi_file(document->timeline, PlaybackVoice::Piano, midi_path);
    if (midi.kind != SaveFailure::Written) {
        return std::unexpected(midi.text());
    }
    // The export's notes (a cut score, a meter MIDI cannot store) have no reader here.

    SaveFailure musicxml = save_corrected_score(document->score, std::nullopt, musicxml_path);
    if (musicxml.kind != SaveFailure::Written) {
        return std::unexpected(musicxml.text());
    }

    // A successful file_size clears the error code, so one variable serves both lookups and an
    // earlier error cannot leak into a later test.
    const uint64_t midi_bytes = fs::file_size(midi_path, error);
    if (error) {
        return std::unexpected("failed to inspect MIDI export: " + error.message());
    }
    const uint64_t musicxml_bytes = fs::file_size(musicxml_path, error);
    if (error) {
        return std::unexpected("failed to inspect MusicXML export: " + error.message());
    }
    // Checked on the sizes found on disk, since a result of Written says nothing about how many
    // bytes the file holds.
    if (midi_bytes == 0 || musicxml_bytes == 0) {
        return std::unexpected(std::string("exported acceptance artifacts were empty"));
    }
    std::string report =
        format_report(document->bar_spans.size(), document->note_count, midi_bytes, musicxml_bytes);
    // The report goes through the same atomic output as every save: a link planted in a
    // shared folder or a FIFO of that name is refused, never written or waited on.
    const SaveFailure written = write_text_file(output_dir / "report.json", report);
    if (written.kind != SaveFailure::Written) {
        return std::unexpected("failed to write acceptance report: " + written.text());
    }
    return report;
}

} // namespace tavrin_engine::domain
