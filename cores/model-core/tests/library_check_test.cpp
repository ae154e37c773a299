/*
 * Checks the look at a library's ELF headers that comes before loading, using altered copies of
 * the real library. One case tests the check directly on an open file, the next shows that
 * verify_and_bind reports its finding and leaves the process able to bind. The last covers paths
 * that are no regular files, where opening or reading could wait forever.
 */
#include "model_core/onnx/identity.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace library_check_test {

using namespace model_core::onnx::identity;
using namespace model_core::testing;
namespace fs = std::filesystem;

namespace {

// A string makes cutting and patching simple, and it keeps zero bytes because it is built from a
// range.
std::string as_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The problem the check finds in a file holding `bytes`, or "" when there is none.
std::string problem_of(const TempDir& temp, const std::string& bytes) {
    // The same path is written anew for each case, so the cases must run one after another.
    const fs::path path = temp / "libonnxruntime.so.1";
    write_file(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The check takes an open descriptor and leaves closing it to the caller.
    const auto problem = detail::shared_library_problem(fd);
    ::close(fd);
    return problem.value_or("");
}

} // namespace

TEST(RuntimeLibraryCheck, FindsLibrariesCutShortOrMadeForAnotherMachine) {
    TempDir temp;
    const std::string real = as_text(read_file(runtime_library()));
    // Makes sure that the library is over 1048576 bytes, so half of it still contains the headers
    // and only the missing rest is at fault.
    ASSERT_GT(real.size(), 1u << 20);
    // Overwrites bytes in place and keeps the length, so the patched field is the only thing wrong
    // with the copy.
    const auto patched = [&real](size_t offset, std::string bytes) {
        std::string copy = real;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    // The header fields are little-endian, low byte first: EM_RISCV is 243, which gives the bytes
    // F3 00.
    const auto two_bytes = [](uint16_t value) {
        return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string problem; // a prefix of the problem; "" for none
    };
    // Each entry breaks one property. The header-only case expects 64 bytes because that is the
    // size of Elf64_Ehdr. The damaged signature is split into two literals because E is a hex
    // digit and would otherwise become part of the \x7f escape.
    const std::vector<Case> cases{
        {"the library itself", real, ""},
        {"a copy missing its last byte", real.substr(0, real.size() - 1),
         "the file is " + std::to_string(real.size() - 1) +
             " bytes long, but its headers describe"},
        {"half a copy", real.substr(0, real.size() / 2),
         "the file is " + std::to_string(real.size() / 2) + " bytes long"},
        {"only the ELF header", real.substr(0, sizeof(Elf64_Ehdr)),
         "the file is 64 bytes long, but its headers describe"},
        {"an empty file", "", "the file is not an ELF shared library"},
        {"a text file", "not a shared library\n", "the file is not an ELF shared library"},
        {"a damaged signature",
         patched(0, "\x7f"
                    "ELG"),
         "the file is not an ELF shared library"},
        {"a 32-bit library", patched(EI_CLASS, std::string(1, ELFCLASS32)),
         "the library is built for another kind of machine"},
        {"a library for another processor",
         patched(offsetof(Elf64_Ehdr, e_machine), two_bytes(EM_RISCV)),
         "the library is built for another kind of machine"},
        {"a program rather than a library",
         patched(offsetof(Elf64_Ehdr, e_type), two_bytes(ET_EXEC)),
         "the file is an ELF file but no shared library"},
        {"no program headers", patched(offsetof(Elf64_Ehdr, e_phnum), two_bytes(0)),
         "the library's headers are malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = problem_of(temp, c.bytes);
        // Every string starts with "", so the case without a problem needs a full comparison.
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_TRUE(problem.starts_with(c.problem)) << problem;
        }
    }
}

// Touching a mapped page beyond the end of its file raises SIGBUS, which no error return could
// report. The cut therefore has to be found before the loader maps the file.
TEST(RuntimeBinding, ACopyCutShortFailsToLoadInsteadOfKillingTheProcess) {
    EXPECT_IN_FRESH_PROCESS([]() -> std::string {
        TempDir temp;
        const std::vector<uint8_t> real = read_file(runtime_library());
        const fs::path cut = temp / "libonnxruntime.so.1";
        // Keeps the first three quarters, so the headers survive and describe more than the file
        // holds. A file of 4000 bytes would be cut to 3000.
        write_file(cut, std::string(real.begin(), real.begin() + real.size() * 3 / 4));
        // Identifying succeeds, since it pins whatever bytes are there and does not judge them.
        const auto identity = identify_runtime_library(cut);
        if (!identity) {
            return "identify: " + identity.error().message();
        }
        const auto bound = verify_and_bind(*identity);
        if (bound) {
            return "a library cut short was bound";
        }
        const std::string expected = "model runtime unavailable: ONNX Runtime failed to load exact "
                                     "library " +
                                     identity->path().string() + ": the file is ";
        // The byte counts are left open, but both the beginning and the mention of the cut must be
        // present.
        if (!bound.error().message().starts_with(expected) ||
            bound.error().message().find("it was cut short") == std::string::npos) {
            return "got: " + bound.error().message();
        }
        // Nothing was bound: the whole library still binds.
        const auto whole = identify_runtime_library(runtime_library());
        return whole && verify_and_bind(*whole) ? std::string{} : "the whole library did not bind";
    });
}

TEST(IdentifyRuntimeLibrary, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    TempDir temp;
    const fs::path fifo = temp / "libonnxruntime.so.1";
    // Opening a FIFO for reading normally waits for a writer. None exists here, so code that
    // simply opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto identity = identify_runtime_library(fifo);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().message(),
              "model runtime unavailable: exact ONNX Runtime library is not a file: " +
                  fs::canonical(fifo).string());
    EXPECT_FALSE(file_sha256(fifo));
    // This device never reaches an end, so hashing it must be refused by its file type and not by
    // reading.
    EXPECT_FALSE(file_sha256("/dev/zero"));
}

} // namespace library_check_test
