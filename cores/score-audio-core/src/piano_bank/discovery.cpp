/*
 * Looks for an installed piano bank in an ordered list of places and loads the first one that
 * exists. The process's environment variables, executable path and source folder are gathered into
 * a BankEnvironment, which bank_folder_candidates turns into folders without loading any of them.
 * load_bank_folder then runs the checks of manifest, identity and program before the costly sample
 * loading. The resolver turns every reported failure into an empty PianoBank, so the error text
 * ends here.
 */
#include "score_audio_core/piano_bank/discovery.hpp"

#include "score_audio_core/piano_bank/loading.hpp"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace score_audio_core::piano_bank {
namespace {

// Copying the view gives getenv the terminated text it needs. A variable set to empty text counts
// as present; only an unset one gives nothing.
std::optional<std::string> variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Whether the path names an entry of any kind, links followed.
bool entry_exists(const std::filesystem::path& path) {
    struct stat entry {};
    return ::stat(path.c_str(), &entry) == 0;
}

bool names_regular_file(const std::filesystem::path& path) {
    struct stat entry {};
    return ::stat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode);
}

} // namespace

BankEnvironment BankEnvironment::of_process() {
    BankEnvironment environment;
    environment.resource_dir = variable(RESOURCE_DIR_VARIABLE);
    environment.app_dir = variable(APP_DIR_VARIABLE);
    // With an error code the read does not throw; when it fails, the executable stays absent and
    // its two candidates drop out.
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        environment.executable = std::move(executable);
    }
    environment.core_source_folder = TAVRIN_SCORE_AUDIO_CORE_SOURCE_DIR;
    return environment;
}

std::vector<std::filesystem::path> bank_folder_candidates(const BankEnvironment& environment) {
    std::vector<std::filesystem::path> candidates;
    if (environment.resource_dir) {
        const std::filesystem::path root(*environment.resource_dir);
        const auto nested = root / BANKS_FOLDER / BANK_FOLDER;
        // A manifest lying directly in the root wins over a nested bank folder. With neither, the
        // root itself is still listed, so an existing root without a bank stops the search with an
        // empty bank instead of falling through to later places.
        if (names_regular_file(root / BANK_MANIFEST_FILE)) {
            candidates.push_back(root);
        } else if (entry_exists(nested)) {
            candidates.push_back(nested);
        } else {
            candidates.push_back(root);
        }
    }
    if (environment.app_dir) {
        candidates.push_back(std::filesystem::path(*environment.app_dir) / PACKAGED_BANKS /
                             BANK_FOLDER);
    }
    if (environment.executable && environment.executable->has_parent_path()) {
        const auto folder = environment.executable->parent_path();
        candidates.push_back(folder / BESIDE_EXECUTABLE_BANKS / BANK_FOLDER);
        candidates.push_back(folder / BUNDLE_BANKS / BANK_FOLDER);
    }
    // These last two are listed whatever the environment holds, so the list is never empty, and
    // the build tree comes after the system folder.
    candidates.push_back(std::filesystem::path(SYSTEM_BANKS) / BANK_FOLDER);
    candidates.push_back(environment.core_source_folder / "../.." / BUILD_TREE_BANKS / BANK_FOLDER);
    return candidates;
}

std::expected<StreamedPianoBank, BankError> load_bank_folder(const std::filesystem::path& folder) {
    if (auto real = check_real_directory(folder); !real) {
        return std::unexpected(std::move(real.error()));
    }
    const auto manifest_path = join_inside(folder, BANK_MANIFEST_FILE);
    if (!manifest_path) {
        return std::unexpected(manifest_path.error());
    }
    const auto manifest = read_bank_manifest(*manifest_path);
    if (!manifest) {
        return std::unexpected(manifest.error());
    }
    // The identity is settled before the program is looked up, so a foreign manifest is reported
    // as such and not as one missing its default program.
    if (auto identity = check_bank_identity(*manifest); !identity) {
        return std::unexpected(std::move(identity.error()));
    }
    const auto program = find_default_program(*manifest);
    if (!program) {
        return std::unexpected(program.error());
    }
    const auto samples = folder / BANK_SAMPLES_FOLDER;
    if (auto real = check_real_directory(samples); !real) {
        return std::unexpected(std::move(real.error()));
    }
    return load_program_bank(*manifest, *program, samples);
}

PianoBank resolve_piano_bank(const BankEnvironment& environment) {
    for (const auto& candidate : bank_folder_candidates(environment)) {
        // An entry that stat cannot reach, such as a dangling link, counts as absent and the
        // search goes on.
        if (!entry_exists(candidate)) {
            continue;
        }
        // Only the first existing candidate is loaded; its failure is the empty bank.
        auto bank = load_bank_folder(candidate);
        if (!bank) {
            return PianoBank{};
        }
        return PianoBank{std::make_shared<const StreamedPianoBank>(std::move(*bank))};
    }
    return PianoBank{};
}

PianoBank resolve_piano_bank() {
    return resolve_piano_bank(BankEnvironment::of_process());
}

} // namespace score_audio_core::piano_bank
