#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The manifest of an installed piano sample bank ("quillon.bank.v1.json"): its records, the
// strict reading of the file, the identity check and the choice of the default program.
namespace score_audio_core::piano_bank {

inline constexpr std::string_view BANK_MANIFEST_FILE = "quillon.bank.v1.json";
inline constexpr std::string_view BANK_SCHEMA = "quillon.bank.v1";
inline constexpr std::string_view BANK_ID = "salamander-grand-v3";
inline constexpr std::string_view BANK_VERSION = "3";

// Why finding or loading a bank failed, as the loader's lower-case text.
struct BankError {
    std::string text;

    const std::string& message() const noexcept { return text; }
    bool operator==(const BankError&) const = default;
};

struct BankDescriptor {
    std::string id;
    std::string version;
    std::string default_program; // key "defaultProgram"

    bool operator==(const BankDescriptor&) const = default;
};

struct ProgramDescriptor {
    std::string id;
    std::string document;
    bool is_default = false; // key "default"

    bool operator==(const ProgramDescriptor&) const = default;
};

struct FileDescriptor {
    std::string path; // relative to the bank's samples folder, "/" between names
    uint64_t bytes = 0;
    uint32_t sample_rate = 0; // key "sampleRate"
    uint16_t channels = 0;
    uint64_t frames = 0;

    bool operator==(const FileDescriptor&) const = default;
};

struct KeyRange {
    uint8_t low = 0;
    uint8_t high = 0;
    uint8_t root = 0;

    bool operator==(const KeyRange&) const = default;
};

struct VelocityRange {
    uint8_t low = 0;
    uint8_t high = 0;

    bool operator==(const VelocityRange&) const = default;
};

struct RegionDescriptor {
    uint64_t index = 0;
    std::string program;
    std::string document;
    std::string category;              // "sustain", "release", "resonance" or "pedal"
    std::string sample;                // the path of a FileDescriptor
    std::optional<KeyRange> key_range; // key "keyRange": absent and null are none
    VelocityRange velocity;
    std::map<std::string, std::string> opcodes; // opcode name to value text

    bool operator==(const RegionDescriptor&) const = default;
};

struct BankManifest {
    std::string schema;
    BankDescriptor bank;
    std::vector<ProgramDescriptor> programs;
    std::vector<FileDescriptor> files;
    std::vector<RegionDescriptor> regions;

    bool operator==(const BankManifest&) const = default;
};

// Parses manifest text: "invalid piano bank manifest: <reason> at line L column C".
std::expected<BankManifest, BankError> parse_bank_manifest(std::string_view bytes);

// Reads and parses the whole file; a read failure is "cannot read manifest: <reason>".
std::expected<BankManifest, BankError> read_bank_manifest(const std::filesystem::path& path);

// "unsupported piano bank identity" unless schema, id and version are the expected texts.
std::expected<void, BankError> check_bank_identity(const BankManifest& manifest);

// The first program marked default whose id is the bank's default program; otherwise
// "missing default program in piano bank".
std::expected<ProgramDescriptor, BankError> find_default_program(const BankManifest& manifest);

} // namespace score_audio_core::piano_bank
