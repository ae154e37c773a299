#pragma once

#include "score_audio_core/piano_bank/manifest.hpp"
#include "synth_core/voices/instruments/piano_bank/streamed_bank.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Turns a bank's default program into the streamed piano's bank model: selects its regions,
// loads the attack prefix of each sample file they use and translates every region by its
// category. Paths taken from the manifest never leave the bank's samples folder.
namespace score_audio_core::piano_bank {

using synth_core::instruments::piano::AssetMetadata;
using synth_core::instruments::piano::PianoAsset;
using synth_core::instruments::piano::PianoRegion;
using synth_core::instruments::piano::StreamedPianoBank;
using synth_core::instruments::piano::StreamedPianoConfig;

inline constexpr std::string_view BANK_SAMPLES_FOLDER = "bank";
inline constexpr uint64_t RELEASE_VOICES = 8;
inline constexpr uint64_t RESONANCE_VOICES = 4;
inline constexpr uint64_t PEDAL_VOICES = 2;

// The streaming configuration of every loaded bank: 64 voices, one decoder worker, tail
// rings of 16384 frames, 1024 commands, at most 128 MiB resident.
StreamedPianoConfig bank_streaming_config() noexcept;

// The regular file that `relative` names inside `base`. Refuses empty, rooted and
// backslashed texts and any "..", a leading "." or a NUL ("unsafe relative path: <text>"),
// a symbolic link on the way ("symlink disallowed: <path so far>") and anything but a
// regular file at the end ("not a regular file: <path>"); file system failures give the
// system's description.
std::expected<std::filesystem::path, BankError> join_inside(const std::filesystem::path& base,
                                                            std::string_view relative);

// Ok for a directory that is not a symbolic link; otherwise "not a real directory: <path>"
// or the system's description.
std::expected<void, BankError> check_real_directory(const std::filesystem::path& path);

// The regions whose program and document are the program's, stably sorted by index.
std::vector<RegionDescriptor> default_program_regions(const BankManifest& manifest,
                                                      const ProgramDescriptor& program);

// Files by path; of several with one path the last in manifest order.
using FileTable = std::map<std::string, FileDescriptor, std::less<>>;
// Sample texts to their asset index.
using AssetMap = std::map<std::string, uint64_t, std::less<>>;

FileTable bank_file_table(std::span<const FileDescriptor> files);

struct LoadedAssets {
    std::vector<PianoAsset> assets; // in the sample list's order
    AssetMap asset_map;
};

// Checks each sample's file (inside the folder, its declared size) and decodes its attack
// prefix (the prefixes side by side); the first failure in the list's order is reported.
std::expected<LoadedAssets, BankError> load_bank_assets(const std::filesystem::path& samples_folder,
                                                        std::span<const std::string> sample_list,
                                                        const FileTable& file_table);

// One asset from its resolved path, declared metadata and decoded prefix.
std::expected<PianoAsset, synth_core::engine::OfflineRenderError>
prepare_bank_asset(const std::string& path, const AssetMetadata& metadata,
                   dsp_core::memory::Shared<synth_core::instrument::SampleData> prefix);

// An opcode read as a binary32 number ("+", "-", "inf", "infinity" and "nan" in any case
// accepted), `fallback` when absent, refused when not finite or outside min..=max.
std::expected<float, BankError> region_opcode_number(const RegionDescriptor& region,
                                                     std::string_view name, float fallback,
                                                     float min, float max);
// A required opcode read as a signed 16-bit decimal integer.
std::expected<int16_t, BankError> region_opcode_integer(const RegionDescriptor& region,
                                                        std::string_view name);

// The settings of a "release" or "resonance" region playing asset `asset`.
std::expected<PianoRegion, BankError> release_region_settings(const RegionDescriptor& region,
                                                              uint64_t asset);

std::expected<StreamedPianoBank, BankError>
build_streamed_bank(std::vector<PianoAsset> assets, std::span<const RegionDescriptor> regions,
                    const AssetMap& asset_map);

// The whole loading of one program from the bank's samples folder.
std::expected<StreamedPianoBank, BankError>
load_program_bank(const BankManifest& manifest, const ProgramDescriptor& program,
                  const std::filesystem::path& samples_folder);

} // namespace score_audio_core::piano_bank
