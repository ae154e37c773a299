/*
 * Turns the JSON manifest of a piano bank into a BankManifest, or into a BankError that says where
 * the text went wrong. read_bank_manifest loads the bytes and passes them to parse_bank_manifest,
 * which checks the encoding and then lets read_manifest walk the document, with one nested reader
 * for each kind of record. The readers share a single RecordReader, so each must consume exactly
 * its own value before returning. Parsing does not judge which bank it has read:
 * check_bank_identity and find_default_program are separate steps on a parsed manifest.
 */
#include "score_audio_core/piano_bank/manifest.hpp"

#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"
#include "base_core/json_records.hpp"
#include "score_core/musicxml/utf8.hpp"

#include <array>

namespace score_audio_core::piano_bank {
namespace {

using base_core::json::RecordReader;

// A key's position in these tables is the field number its reader's callback receives, so a table
// and its branches must change together. Here 3 stands for "files", and 4, "regions", falls to the
// default branch of read_manifest.
constexpr std::array<std::string_view, 5> MANIFEST_KEYS{"schema", "bank", "programs", "files",
                                                        "regions"};
constexpr std::array<std::string_view, 3> BANK_KEYS{"id", "version", "defaultProgram"};
constexpr std::array<std::string_view, 3> PROGRAM_KEYS{"id", "document", "default"};
constexpr std::array<std::string_view, 5> FILE_KEYS{"path", "bytes", "sampleRate", "channels",
                                                    "frames"};
constexpr std::array<std::string_view, 8> REGION_KEYS{"index",  "program",  "document", "category",
                                                      "sample", "keyRange", "velocity", "opcodes"};
// The optional fields are a bit mask over key positions: keyRange is entry 5 of REGION_KEYS, so
// bit 5 (value 32) is set. Inserting a key before keyRange means moving this bit as well. The
// other records pass 0, which marks no field as optional.
constexpr uint64_t REGION_OPTIONAL = uint64_t{1} << 5; // keyRange
constexpr std::array<std::string_view, 3> KEY_RANGE_KEYS{"low", "high", "root"};
constexpr std::array<std::string_view, 2> VELOCITY_KEYS{"low", "high"};

// The limit handed to the reader is what makes the narrowing cast lossless: 255 fits, and 256 has
// to be refused before it could wrap to 0.
uint8_t read_u8(RecordReader& reader) {
    return static_cast<uint8_t>(reader.read_unsigned(UINT8_MAX, "u8"));
}

BankDescriptor read_bank(RecordReader& reader) {
    BankDescriptor bank;
    reader.read_record("BankDescriptor", BANK_KEYS, 0, [&](size_t field) {
        // The pointers stand in the order of BANK_KEYS, so field 2 writes default_program.
        std::string* const fields[] = {&bank.id, &bank.version, &bank.default_program};
        *fields[field] = reader.read_string();
    });
    return bank;
}

ProgramDescriptor read_program(RecordReader& reader) {
    ProgramDescriptor program;
    reader.read_record("ProgramDescriptor", PROGRAM_KEYS, 0, [&](size_t field) {
        if (field == 2) {
            program.is_default = reader.read_bool();
        } else {
            (field == 0 ? program.id : program.document) = reader.read_string();
        }
    });
    return program;
}

FileDescriptor read_file(RecordReader& reader) {
    FileDescriptor file;
    reader.read_record("FileDescriptor", FILE_KEYS, 0, [&](size_t field) {
        switch (field) {
        case 0:
            file.path = reader.read_string();
            break;
        case 1:
            file.bytes = reader.read_u64();
            break;
        case 2:
            file.sample_rate = static_cast<uint32_t>(reader.read_unsigned(UINT32_MAX, "u32"));
            break;
        case 3:
            file.channels = static_cast<uint16_t>(reader.read_unsigned(UINT16_MAX, "u16"));
            break;
        default:
            file.frames = reader.read_u64();
        }
    });
    return file;
}

std::optional<KeyRange> read_key_range(RecordReader& reader) {
    // An explicit null gives an empty range here. When the key is left out altogether, this
    // function is not called and the region's key_range keeps its initial state.
    if (reader.read_null()) {
        return std::nullopt;
    }
    KeyRange range;
    reader.read_record("KeyRange", KEY_RANGE_KEYS, 0, [&](size_t field) {
        uint8_t* const fields[] = {&range.low, &range.high, &range.root};
        *fields[field] = read_u8(reader);
    });
    return range;
}

VelocityRange read_velocity(RecordReader& reader) {
    VelocityRange range;
    reader.read_record("VelocityRange", VELOCITY_KEYS, 0, [&](size_t field) {
        (field == 0 ? range.low : range.high) = read_u8(reader);
    });
    return range;
}

RegionDescriptor read_region(RecordReader& reader) {
    RegionDescriptor region;
    reader.read_record("RegionDescriptor", REGION_KEYS, REGION_OPTIONAL, [&](size_t field) {
        switch (field) {
        case 0:
            region.index = reader.read_u64();
            break;
        case 1:
            region.program = reader.read_string();
            break;
        case 2:
            region.document = reader.read_string();
            break;
        case 3:
            region.category = reader.read_string();
            break;
        case 4:
            region.sample = reader.read_string();
            break;
        case 5:
            region.key_range = read_key_range(reader);
            break;
        case 6:
            region.velocity = read_velocity(reader);
            break;
        default:
            // A name given twice keeps its later value.
            reader.read_map([&](std::string name) {
                region.opcodes.insert_or_assign(std::move(name), reader.read_string());
            });
        }
    });
    return region;
}

BankManifest read_manifest(RecordReader& reader) {
    BankManifest manifest;
    reader.read_record("BankManifest", MANIFEST_KEYS, 0, [&](size_t field) {
        switch (field) {
        case 0:
            manifest.schema = reader.read_string();
            break;
        case 1:
            manifest.bank = read_bank(reader);
            break;
        case 2:
            reader.read_array([&] { manifest.programs.push_back(read_program(reader)); });
            break;
        case 3:
            reader.read_array([&] { manifest.files.push_back(read_file(reader)); });
            break;
        default:
            reader.read_array([&] { manifest.regions.push_back(read_region(reader)); });
        }
    });
    return manifest;
}

// The offset counts bytes from the start of the same text that was parsed; position_of needs that
// text to turn it into a line and column.
BankError invalid_manifest(std::string_view bytes, const std::string& reason, size_t offset) {
    const auto position = base_core::json::position_of(bytes, offset);
    return BankError{"invalid piano bank manifest: " + reason + " at line " +
                     std::to_string(position.line) + " column " + std::to_string(position.column)};
}

} // namespace

std::expected<BankManifest, BankError> parse_bank_manifest(std::string_view bytes) {
    // The encoding is checked over the whole input before any JSON is read, so a bad byte near the
    // end is reported ahead of a syntax error near the start. The valid_up_to offset is the length
    // of the good prefix, which points at the first bad byte.
    if (const auto invalid = score_core::musicxml::find_utf8_error(bytes)) {
        return std::unexpected(
            invalid_manifest(bytes, "invalid unicode code point", invalid->valid_up_to));
    }
    BankManifest manifest;
    // The manifest is filled through the callback while success is reported separately. After a
    // failure it may be half filled, so it is dropped and only the error is returned.
    const auto read = RecordReader::read_document(
        bytes, [&](RecordReader& reader) { manifest = read_manifest(reader); });
    if (!read) {
        return std::unexpected(invalid_manifest(bytes, read.error().reason, read.error().offset));
    }
    return manifest;
}

std::expected<BankManifest, BankError> read_bank_manifest(const std::filesystem::path& path) {
    // Opened without waiting, and only as a regular file within the manifest's size limit.
    const auto bytes =
        base_core::input_file::read_input(path, base_core::input_limits::BANK_MANIFEST_BYTES);
    if (!bytes) {
        return std::unexpected(BankError{"cannot read manifest: " + bytes.error().message()});
    }
    // The temporary string lives until the parse call has returned, so the manifest has to own its
    // strings and must not keep views into this text.
    return parse_bank_manifest(std::string(bytes->begin(), bytes->end()));
}

std::expected<void, BankError> check_bank_identity(const BankManifest& manifest) {
    // Schema, id and version must each match exactly; there is no range of accepted versions, so a
    // new bank version needs a new BANK_VERSION.
    if (manifest.schema != BANK_SCHEMA || manifest.bank.id != BANK_ID ||
        manifest.bank.version != BANK_VERSION) {
        return std::unexpected(BankError{"unsupported piano bank identity"});
    }
    return {};
}

std::expected<ProgramDescriptor, BankError> find_default_program(const BankManifest& manifest) {
    for (const ProgramDescriptor& program : manifest.programs) {
        // Both marks have to agree: a program flagged as default under another id is passed over,
        // and so is one with the right id but no flag. If several qualify, the first in manifest
        // order wins, and an empty program list ends in the error below.
        if (program.is_default && program.id == manifest.bank.default_program) {
            return program;
        }
    }
    return std::unexpected(BankError{"missing default program in piano bank"});
}

} // namespace score_audio_core::piano_bank
