#include "tavrin_engine/domain/acceptance.hpp"

#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/save.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tavrin_engine::domain {

namespace fs = std::filesystem;

namespace {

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

// A plain whole-file write, replacing what is there.
std::error_code write_whole_file(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    std::error_code error;
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? std::error_code(errno, std::generic_category())
                                : std::make_error_code(std::errc::io_error);
            break;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    if (::close(fd) != 0 && !error) {
        error = {errno, std::generic_category()};
    }
    return error;
}

} // namespace

std::expected<std::string, std::string> run_acceptance_smoke(const fs::path& output_dir) {
    std::error_code error;
    if (!fs::is_directory(output_dir, error)) {
        return std::unexpected("output directory does not exist: " + output_dir.string());
    }
    auto document = open_sample_score(0, std::nullopt);
    if (!document) {
        return std::unexpected(document.error());
    }
    if (document->bar_spans.empty() || document->note_count == 0) {
        return std::unexpected(std::string("bundled MusicXML sample produced no playable notes"));
    }
    const fs::path midi_path = output_dir / "score.mid";
    const fs::path musicxml_path = output_dir / "score.musicxml";

    SaveFailure midi = export_midi_file(document->timeline, 0, midi_path);
    if (midi.kind != SaveFailure::Written) {
        return std::unexpected(midi.text());
    }
    // The export's notes (a cut score, a meter MIDI cannot store) have no reader here.

    SaveFailure musicxml = save_corrected_score(document->score, std::nullopt, musicxml_path);
    if (musicxml.kind != SaveFailure::Written) {
        return std::unexpected(musicxml.text());
    }

    const uint64_t midi_bytes = fs::file_size(midi_path, error);
    if (error) {
        return std::unexpected("failed to inspect MIDI export: " + error.message());
    }
    const uint64_t musicxml_bytes = fs::file_size(musicxml_path, error);
    if (error) {
        return std::unexpected("failed to inspect MusicXML export: " + error.message());
    }
    if (midi_bytes == 0 || musicxml_bytes == 0) {
        return std::unexpected(std::string("exported acceptance artifacts were empty"));
    }
    std::string report =
        format_report(document->bar_spans.size(), document->note_count, midi_bytes, musicxml_bytes);
    if (const std::error_code written = write_whole_file(output_dir / "report.json", report)) {
        return std::unexpected("failed to write acceptance report: " + written.message());
    }
    return report;
}

} // namespace tavrin_engine::domain
