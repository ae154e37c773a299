#pragma once

#include "score_audio_core/piano_bank/manifest.hpp"
#include "synth_core/voices/instruments/piano/piano_bank.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finds the installed piano sample bank and loads it. The search looks at a short list of
// folders and loads only the first that exists; every failure gives the empty bank, silently.
namespace score_audio_core::piano_bank {

using synth_core::instruments::piano::PianoBank;
using synth_core::instruments::piano::StreamedPianoBank;

inline constexpr std::string_view RESOURCE_DIR_VARIABLE = "QUILLON_RESOURCE_DIR";
inline constexpr std::string_view APP_DIR_VARIABLE = "APPDIR";
inline constexpr std::string_view BANK_FOLDER = "salamander-grand-v3";
inline constexpr std::string_view BANKS_FOLDER = "piano-banks";
inline constexpr std::string_view PACKAGED_BANKS = "usr/share/quillon/piano-banks";
inline constexpr std::string_view BESIDE_EXECUTABLE_BANKS = "resources/piano-banks";
inline constexpr std::string_view BUNDLE_BANKS = "../Resources/piano-banks";
inline constexpr std::string_view SYSTEM_BANKS = "/usr/share/quillon/piano-banks";
inline constexpr std::string_view BUILD_TREE_BANKS = "target/model-assets/quillon";

// What the search reads of the process: the two variables (set, even to "", or not), the
// running executable's path when known, and the folder of this core's sources in the build
// tree (compiled in).
struct BankEnvironment {
    std::optional<std::string> resource_dir;
    std::optional<std::string> app_dir;
    std::optional<std::filesystem::path> executable;
    std::filesystem::path core_source_folder;

    // The running process's: its environment, /proc/self/exe and the compiled-in folder.
    static BankEnvironment of_process();
};

// The folders to look at, in order.
std::vector<std::filesystem::path> bank_folder_candidates(const BankEnvironment& environment);

// Loads the bank in one folder: a real directory holding the manifest and a real "bank"
// folder, the manifest of the expected identity with a default program.
std::expected<StreamedPianoBank, BankError> load_bank_folder(const std::filesystem::path& folder);

// The first existing candidate's bank, or the empty bank; never fails and never reports.
PianoBank resolve_piano_bank(const BankEnvironment& environment);
PianoBank resolve_piano_bank();

} // namespace score_audio_core::piano_bank
