/*
 * Checks how a library file is searched for, how it is pinned to its canonical path, size and
 * SHA-256, and how a later change to it is noticed. Most cases use small files in a temporary
 * folder, because finding, identifying and verifying work on plain bytes and need no loadable
 * library. Expected digests come from sha256sum_of at run time instead of being written into the
 * tests.
 */
#include "model_core/onnx/identity.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace identity_test {

using namespace model_core::onnx::identity;
using namespace model_core::testing;
namespace fs = std::filesystem;

namespace {

// Gives the text without the prefix that message() puts before it. An error of another kind is
// marked, so that a comparison fails and shows what came instead.
std::string unavailable_text(const ModelRuntimeError& error) {
    const auto* unavailable = std::get_if<ModelRuntimeError::Unavailable>(&error.value);
    return unavailable != nullptr ? unavailable->text : "(not unavailable) " + error.message();
}

} // namespace

// The order is folder first, then candidate: both places in A come before either place in B.
TEST(ResolveRuntimeLibrary, SearchesEachFolderThenEachCandidateInOrder) {
    TempDir temp;
    const fs::path a = temp / "A";
    const fs::path b = temp / "B";
    fs::create_directories(a / "linux-x64");
    fs::create_directories(b / "linux-x64");
    RuntimeLocation location{{a, b}, std::nullopt};
    // No library file exists yet, so the error lists every place tried, in search order.
    EXPECT_EQ(resolve_runtime_library(location).error(),
              "ONNX Runtime binary was not found. Searched: " +
                  (a / "linux-x64/libonnxruntime.so.1").string() + ", " +
                  (a / "libonnxruntime.so.1").string() + ", " +
                  (b / "linux-x64/libonnxruntime.so.1").string() + ", " +
                  (b / "libonnxruntime.so.1").string());
    // A folder named like the library is no candidate.
    fs::create_directories(a / "libonnxruntime.so.1");
    // From here files are added from the lowest priority to the highest, so each new one must take
    // over from the result before it.
    write_file(b / "libonnxruntime.so.1", "x");
    EXPECT_EQ(resolve_runtime_library(location), b / "libonnxruntime.so.1");
    write_file(b / "linux-x64/libonnxruntime.so.1", "x");
    EXPECT_EQ(resolve_runtime_library(location), b / "linux-x64/libonnxruntime.so.1");
    // Files in B are still there, so this shows that the first folder wins over a match in a later
    // one.
    write_file(a / "linux-x64/libonnxruntime.so.1", "x");
    EXPECT_EQ(resolve_runtime_library(location), a / "linux-x64/libonnxruntime.so.1");
}

TEST(ResolveRuntimeLibrary, NoFoldersAndExplicitPaths) {
    // With no folders there are no places to list, and the message says so instead of ending in an
    // empty list.
    EXPECT_EQ(resolve_runtime_library({}).error(),
              "ONNX Runtime binary was not found. Searched: no supported platform candidates");
    TempDir temp;
    // The path exists but is a folder, and it gets the same refusal as the missing file below.
    EXPECT_EQ(resolve_runtime_library({{}, temp.path()}).error(),
              "explicit ONNX Runtime library is not a file: " + temp.path().string());
    EXPECT_EQ(resolve_runtime_library({{}, temp / "missing.so"}).error(),
              "explicit ONNX Runtime library is not a file: " + (temp / "missing.so").string());
    // Both files exist, so the result depends on which rule comes first and not on what is
    // present.
    write_file(temp / "chosen.so", "x");
    write_file(temp / "libonnxruntime.so.1", "x");
    // An explicit file wins over the folders.
    EXPECT_EQ(resolve_runtime_library({{temp.path()}, temp / "chosen.so"}), temp / "chosen.so");
}

TEST(IdentifyRuntimeLibrary, PinsCanonicalPathSizeAndDigest) {
    TempDir temp;
    // Two chunks and one byte, to cross the reading chunk boundary.
    std::string bytes(2 * 65536 + 1, '\0');
    // Varying bytes, beginning 3, 10, 17, make the digest depend on their positions. The whole
    // file is 131073 bytes long.
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    write_file(temp / "lib.so", bytes);
    // The folder must exist, because the system walks through it before it follows "..".
    fs::create_directories(temp / "sub");
    const auto identity = identify_runtime_library(temp / "sub" / ".." / "lib.so");
    ASSERT_TRUE(identity) << identity.error().message();
    // The path given contains "sub/..", so this holds only if the identity stores the resolved
    // form.
    EXPECT_EQ(identity->path(), fs::canonical(temp / "lib.so"));
    EXPECT_EQ(identity->bytes(), bytes.size());
    EXPECT_EQ(identity->sha256(), sha256sum_of(temp / "lib.so"));
    EXPECT_TRUE(identity->verify());

    // The same pinning has to hold for the real library.
    const auto real = identify_runtime_library(runtime_library());
    ASSERT_TRUE(real) << real.error().message();
    EXPECT_EQ(real->sha256(), sha256sum_of(runtime_library()));
    EXPECT_EQ(real->bytes(), fs::file_size(runtime_library()));
}

TEST(IdentifyRuntimeLibrary, RefusesMissingFoldersAndEmptyFiles) {
    TempDir temp;
    // A missing file already fails while its path is resolved, so the system's reason appears in
    // the text.
    const auto missing = identify_runtime_library(temp / "missing.so");
    ASSERT_FALSE(missing);
    EXPECT_EQ(unavailable_text(missing.error()),
              "exact ONNX Runtime library " + (temp / "missing.so").string() +
                  " cannot be resolved: No such file or directory");
    // A folder does resolve, and is refused one step later for not being a file. That is why its
    // canonical path is in the message.
    const auto folder = identify_runtime_library(temp.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "model runtime unavailable: exact ONNX Runtime library is "
                                        "not a file: " +
                                            fs::canonical(temp.path()).string());
    // An empty file has a digest but a size of zero, and an identity needs a nonzero size.
    write_file(temp / "empty.so", "");
    const auto empty = identify_runtime_library(temp / "empty.so");
    ASSERT_FALSE(empty);
    EXPECT_EQ(unavailable_text(empty.error()),
              "exact ONNX Runtime expectation needs nonzero bytes and lowercase SHA-256");
}

TEST(ExactRuntime, AChangedByteFailsTheIntegrityCheck) {
    TempDir temp;
    const fs::path file = temp / "lib.so";
    write_file(file, "runtime bytes");
    const auto identity = identify_runtime_library(file);
    ASSERT_TRUE(identity);
    const std::string before = sha256sum_of(file);
    // The new text is also 13 bytes long, so the size cannot give the change away and only the
    // digest can.
    write_file(file, "runtime bytez");
    const std::string after = sha256sum_of(file);
    // Guards the test itself: with equal digests the failures expected below would mean nothing.
    ASSERT_NE(before, after);
    const std::string expected = "exact ONNX Runtime integrity failed at " +
                                 identity->path().string() + ": expected 13 bytes/" + before +
                                 ", actual 13 bytes/" + after;
    // The file is read again on each verify, so an identity made before the change now reports
    // both digests.
    const auto verified = identity->verify();
    ASSERT_FALSE(verified);
    EXPECT_EQ(unavailable_text(verified.error()), expected);
    // Binding checks first and loads nothing.
    const auto bound = verify_and_bind(*identity);
    // This bind runs in the test process itself, which works because it has to stop at the check,
    // before the binding slot is touched.
    ASSERT_FALSE(bound);
    EXPECT_EQ(unavailable_text(bound.error()), expected);
    // A file removed since is an input/output failure.
    fs::remove(file);
    const auto gone = identity->verify();
    ASSERT_FALSE(gone);
    // A file that cannot be read is reported as a different kind of error from one that was read
    // and found changed.
    EXPECT_TRUE(std::holds_alternative<ModelRuntimeError::Io>(gone.error().value));
    EXPECT_EQ(gone.error().message(), "model runtime io error: No such file or directory");
}

TEST(FileSha256, MatchesCoreutilsForFilesAndBytesInMemory) {
    TempDir temp;
    // The lengths 0, 3, 65536 and 65537 cover no data, a part of a chunk, exactly one chunk and
    // one byte beyond it.
    for (const std::string& bytes :
         {std::string(), std::string("abc"), std::string(65536, 'z'), std::string(65537, 'y')}) {
        write_file(temp / "f", bytes);
        EXPECT_EQ(file_sha256(temp / "f"), sha256sum_of(temp / "f"));
        // The same bytes are hashed from memory, so both functions have to agree with the external
        // digest.
        const std::vector<uint8_t> memory(bytes.begin(), bytes.end());
        EXPECT_EQ(bytes_sha256(memory), sha256sum_of(temp / "f"));
    }
}

} // namespace identity_test
