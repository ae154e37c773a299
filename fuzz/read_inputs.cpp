// Reads each file named on the command line as the program would, and prints what came of
// it, how long it took and the most memory this process and its children held. Used by
// fuzz/measure_memory.sh to show, under `ulimit -v`, that no reader goes past its budget on
// hostile files. Kind by name: .pdf .png .jpg are page files, .so a runtime library, any
// other a score (read, checked, compiled and written fresh, as opening and saving do).
#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"
#include "model_core/onnx/identity.hpp"
#include "page_core/normalize/intake.hpp"
#include "score_core/model/score.hpp"
#include "score_core/musicxml/score_file.hpp"
#include "score_core/musicxml/writer.hpp"
#include "score_core/timeline/compile.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

namespace {

namespace limits = base_core::input_limits;

std::string read_page_file(const std::string& path) {
    const auto bytes = base_core::input_file::read_input(path, limits::PAGE_FILE_BYTES);
    if (!bytes) {
        return "refused: " + bytes.error().message();
    }
    const auto batch =
        page_core::read_page_set(*bytes, 2400, 420, 40, 60'000'000, page_core::StopFlag::make(), {});
    if (!batch) {
        return "refused: " + batch.error().text();
    }
    std::string out = std::to_string(batch->pages.size()) + " page(s)";
    for (const auto& issue : batch->issues) {
        out += "; " + page_core::PageIssue::text(issue.kind, issue.page + 1);
    }
    return out;
}

std::string read_runtime_library(const std::string& path) {
    namespace identity = model_core::onnx::identity;
    const auto pinned = identity::identify_runtime_library(path);
    if (!pinned) {
        return "refused: " + pinned.error().message();
    }
    const auto bound = identity::verify_and_bind(*pinned);
    return bound ? std::string("bound") : "refused: " + bound.error().message();
}

std::string read_score_file(const std::string& path) {
    const auto bytes = base_core::input_file::read_input(path, limits::SCORE_FILE_BYTES);
    if (!bytes) {
        return "refused: " + bytes.error().message();
    }
    const auto opened = score_core::musicxml::read_score(*bytes);
    if (!opened) {
        return "refused: " + opened.error().to_score_error().user_message();
    }
    const auto& score = opened->score;
    uint64_t overlaps = 0;
    for (const auto& part : score.parts) {
        for (const auto& bar : part.bars) {
            overlaps += bar.count_voice_overlaps();
        }
    }
    const auto timeline = score_core::timeline::compile(score, 480);
    const std::string fresh = score_core::musicxml::write_partwise(score);
    return std::to_string(score.note_count()) + " notes, " + std::to_string(overlaps) +
           " overlapping voices, " + std::to_string(timeline.tracks.size()) + " tracks, " +
           std::to_string(fresh.size()) + " bytes written fresh";
}

bool ends_with(const std::string& text, const char* tail) {
    return text.size() >= std::char_traits<char>::length(tail) &&
           text.compare(text.size() - std::char_traits<char>::length(tail), std::string::npos,
                        tail) == 0;
}

long peak_kilobytes(int who) {
    struct rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const auto start = std::chrono::steady_clock::now();
        std::string result;
        try {
            if (ends_with(path, ".pdf") || ends_with(path, ".png") || ends_with(path, ".jpg")) {
                result = read_page_file(path);
            } else if (ends_with(path, ".so") || ends_with(path, ".so.1")) {
                result = read_runtime_library(path);
            } else {
                result = read_score_file(path);
            }
        } catch (const std::bad_alloc&) {
            result = "OUT OF MEMORY";
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s\t%.1f s\tpeak %ld MB (self) %ld MB (page children)\t%s\n", path.c_str(),
                    seconds, peak_kilobytes(RUSAGE_SELF) / 1024,
                    peak_kilobytes(RUSAGE_CHILDREN) / 1024, result.c_str());
        std::fflush(stdout);
    }
    return 0;
}
