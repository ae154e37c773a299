/*
 * Decides from the ELF headers whether an open file is complete enough to be handed to the loader.
 * It checks the file header first, then that the header tables fit in the file, and only then
 * reads the tables and tests what each entry describes. Each stage relies on the one before it, so
 * the order matters. Reads use explicit offsets, so neither the position left by an earlier digest
 * nor the caller's own position matters or changes.
 */
#include "model_core/onnx/identity.hpp"

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace model_core::onnx::identity::detail {
namespace {

// The machine this program runs on: a library for another cannot be loaded into it.
#if defined(__x86_64__)
constexpr uint16_t NATIVE_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t NATIVE_MACHINE = EM_AARCH64;
#else
#error "the native ELF machine of this target is not known"
#endif

// Loops because pread may return less than asked. End of file before size bytes counts as failure,
// just like a read error.
bool read_exactly(int fd, void* out, size_t size, uint64_t offset) {
    auto* bytes = static_cast<uint8_t*>(out);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Whether [offset, offset + count x size) lies within a file of `length` bytes.
bool within(uint64_t offset, uint64_t count, uint64_t size, uint64_t length) {
    // Dividing first keeps count * size from overflowing below. For a length of 1000 and 3 entries
    // of 56 bytes, 1000 / 56 is 17, so the product is computed.
    if (size != 0 && count > length / size) {
        return false;
    }
    const uint64_t span = count * size;
    // Compares with the space left instead of adding offset and span, which could wrap. Continuing
    // the example, 168 bytes fit at offset 64, where 936 remain, but not at 900, where 100 remain.
    return offset <= length && span <= length - offset;
}

std::string short_by(uint64_t length, uint64_t needed) {
    return "the file is " + std::to_string(length) + " bytes long, but its headers describe " +
           std::to_string(needed) + " bytes: it was cut short";
}

} // namespace

std::optional<std::string> shared_library_problem(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::string("the file cannot be examined: ") + std::strerror(errno);
    }
    const auto length = static_cast<uint64_t>(status.st_size);
    Elf64_Ehdr header{};
    if (length < sizeof header || !read_exactly(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return std::string("the file is not an ELF shared library");
    }
    // The fields read later are taken in native layout, so class and byte order must be settled
    // before any of them is used.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_ident[EI_VERSION] != EV_CURRENT || header.e_machine != NATIVE_MACHINE) {
        return std::string("the library is built for another kind of machine");
    }
    if (header.e_type != ET_DYN) {
        return std::string("the file is an ELF file but no shared library");
    }
    // Entry sizes must equal our structs because the tables are read straight into arrays of them.
    // A library may have no section headers, but it needs at least one program header.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf64_Shdr))) {
        return std::string("the library's headers are malformed");
    }
    // The loader maps every segment from the file: a segment that reaches past the end
    // would fault when it is touched, killing the process instead of failing the load.
    if (!within(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), length)) {
        return short_by(length, header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf64_Phdr));
    }
    if (header.e_shnum != 0 &&
        !within(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr), length)) {
        return short_by(length, header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!read_exactly(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff)) {
        return std::string("the library's headers cannot be read");
    }
    for (const Elf64_Phdr& segment : segments) {
        // p_filesz is the part stored in the file. The memory size may be larger, as zero-filled
        // data takes no file space, so it is not tested.
        if (!within(segment.p_offset, 1, segment.p_filesz, length)) {
            return short_by(length, segment.p_offset + segment.p_filesz);
        }
    }
    if (header.e_shnum != 0) {
        std::vector<Elf64_Shdr> sections(header.e_shnum);
        if (!read_exactly(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr),
                          header.e_shoff)) {
            return std::string("the library's headers cannot be read");
        }
        for (const Elf64_Shdr& section : sections) {
            // SHT_NOBITS sections such as .bss state a size but occupy no bytes in the file.
            if (section.sh_type != SHT_NOBITS &&
                !within(section.sh_offset, 1, section.sh_size, length)) {
                return short_by(length, section.sh_offset + section.sh_size);
            }
        }
    }
    return std::nullopt;
}

} // namespace model_core::onnx::identity::detail
