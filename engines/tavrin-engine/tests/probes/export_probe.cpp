// Exports a score file to WAV through the document engine's own "ExportWav" job, as the
// program does after opening the file: the score opened, the process-wide piano bank loaded
// (unless --no-bank), then the job run on this thread. For whole-process timing and peak
// memory of an export (`/usr/bin/time -v tavrin_export_probe ...`).
//
// Usage: tavrin_export_probe [--no-bank] SCORE VOICE OUT.wav
// Prints "bank streamed", "bank resident" or "bank none", then "exported" or the failure.
#include "probe_setup.hpp"
#include "tavrin_engine/domain/jobs.hpp"

#include <cstdio>
#include <string>
#include <variant>

int main(int argc, char** argv) {
    auto input = tavrin_probes::open_probe_input(argc, argv, "tavrin_export_probe");
    if (!input) {
        return input.error();
    }
    using namespace tavrin_engine::domain;
    EngineJob job{EngineJob::ExportWav{input->document.timeline, input->out_path, "probe",
                                       std::nullopt, input->voice}};
    const EngineJobOutcome outcome = dispatch_job(std::move(job));
    if (!std::holds_alternative<EngineJobOutcome::Exported>(outcome.value)) {
        std::fprintf(stderr, "tavrin_export_probe: the export failed\n");
        return 1;
    }
    std::printf("exported\n");
    return 0;
}
