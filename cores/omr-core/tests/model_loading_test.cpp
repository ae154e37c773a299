#include "omr_core/engine/lumerra/engine/models.hpp"

#include "model_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace model_loading_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::engine;
using namespace omr_core::lumerra::testing;
using model_core::testing::read_file;
using model_core::testing::write_file;
using omr_core::lumerra::metadata::Metadata;

// The runtime library keeps one small block from creating its environment that it never
// frees. It is loaded through its verified descriptor, so its frames carry that name; leaks
// found only there are not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its unmangled name and matches the pattern against the
    // function, module and source names in a leak's stack.
    return "leak:/proc/self/fd/\n";
}

namespace {

// The success branch yields a placeholder because calling error() on a result that holds a value
// is undefined; a load that wrongly succeeds then shows up as a plain text difference.
std::string failure_of(const auto& result) {
    return result ? std::string("(no failure)") : result.error().message();
}

bool is_failed(const LumerraError& error) {
    return std::holds_alternative<LumerraError::Failed>(error.value);
}

// Takes the wording from the standard library, so the expected messages don't hard-code what the
// platform says for an error number.
std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Flips a single bit, so the size stays the same and only the digest can tell. A second call at
// the same offset restores the file: 0x61 becomes 0x41, then 0x61 again. An offset past the end
// throws.
void change_one_byte(const fs::path& path, size_t at) {
    std::vector<uint8_t> bytes = read_file(path);
    bytes.at(at) ^= 0x20;
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// A mismatch names the bare file, whereas system errors and refused entries carry the full path.
const std::string TRUNK_MISMATCH = "lumerra-2m-trunk.onnx does not match the pinned Lumerra export";

} // namespace

TEST(ReadModelFile, AcceptsOnlyTheExactPinnedBytes) {
    TempDir temp;
    const std::string content = "the trunk's bytes, pinned";
    write_file(temp / TRUNK_MODEL_FILE, content);
    // Taken once from the original content and never renewed, so each rewrite below is judged
    // against these 25 bytes.
    const ModelFileSpec pin = pin_of(temp.path(), TRUNK_MODEL_FILE);
    const auto read = read_model_file(temp.path(), pin);
    ASSERT_TRUE(read) << failure_of(read);
    EXPECT_EQ(std::string(read->begin(), read->end()), content);

    // Turns the "n" of "trunk" into "o" and keeps the length at 25, so this case passes a size
    // check and must fail on the digest.
    std::string changed = content;
    changed[7] ^= 1;
    const std::pair<const char*, std::string> cases[] = {
        {"one byte longer", content + "!"},
        {"one byte changed", changed},
        {"one byte shorter", content.substr(0, content.size() - 1)},
        {"empty", ""},
    };
    // Wrong size and wrong digest must give the same text; the cases are 26, 25, 24 and 0 bytes
    // long.
    for (const auto& [what, bytes] : cases) {
        write_file(temp / TRUNK_MODEL_FILE, bytes);
        const auto refused = read_model_file(temp.path(), pin);
        ASSERT_FALSE(refused) << what;
        EXPECT_TRUE(is_failed(refused.error())) << what;
        EXPECT_EQ(refused.error().message(), TRUNK_MISMATCH) << what;
    }
}

TEST(ReadModelFile, RefusesFoldersLinksAndOtherEntriesByTheirPath) {
    TempDir temp;
    write_file(temp / "real.json", "{}");
    // The pin fits real.json exactly (2 is the length of "{}"), so the refusals below can only
    // come from the kind of entry found at the path.
    const ModelFileSpec pin{METADATA_FILE, 2,
                            model_core::testing::sha256sum_of(temp / "real.json")};
    const fs::path path = temp / METADATA_FILE;
    const std::string refusal = path.string() + " is not a model file";

    fs::create_directory(path);
    EXPECT_EQ(failure_of(read_model_file(temp.path(), pin)), refusal) << "a folder";
    // Each entry has to go before the next is made, since all of them use the one pinned name.
    fs::remove(path);
    // A link to a file that would match the pin is refused all the same.
    fs::create_symlink(temp / "real.json", path);
    EXPECT_EQ(failure_of(read_model_file(temp.path(), pin)), refusal) << "a link";
    fs::remove(path);
    // A FIFO is refused without being opened (opening it would wait for a writer).
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(failure_of(read_model_file(temp.path(), pin)), refusal) << "a FIFO";
    fs::remove(path);
    // Moving the real file into place proves the pin was right all along.
    fs::rename(temp / "real.json", path);
    EXPECT_TRUE(read_model_file(temp.path(), pin));
}

TEST(ReadModelFile, NamesThePathAndTheSystemErrorOfAMissingFile) {
    TempDir temp;
    // The size and digest are arbitrary: a missing file is reported before either could matter.
    const auto missing = read_model_file(temp.path(), {CONTEXT_MODEL_FILE, 3, "x"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_failed(missing.error()));
    EXPECT_EQ(missing.error().message(),
              (temp / CONTEXT_MODEL_FILE).string() + ": " + system_text(ENOENT));
    // With the whole folder missing, the message still names the file's path, not the folder's.
    EXPECT_EQ(failure_of(read_model_file(temp / "no-folder", {CONTEXT_MODEL_FILE, 3, "x"})),
              (temp / "no-folder" / CONTEXT_MODEL_FILE).string() + ": " + system_text(ENOENT));
}

TEST(ReadModelFile, TheBuiltInPinsNameTheFourFilesAndRefuseAnyOtherFile) {
    const ModelPins& pins = built_in_pins();
    EXPECT_EQ(pins.context.file_name, "lumerra-evidence.onnx");
    EXPECT_EQ(pins.metadata.file_name, "lumerra-meta.json");
    EXPECT_EQ(pins.trunk.file_name, "lumerra-2m-trunk.onnx");
    EXPECT_EQ(pins.verifier.file_name, "lumerra-2m-verifier.onnx");
    TempDir temp;
    ASSERT_TRUE(write_standins(temp.path()));
    // Stand-ins are never the models a build ships.
    for (const ModelFileSpec* spec : {&pins.context, &pins.metadata, &pins.trunk, &pins.verifier}) {
        EXPECT_EQ(failure_of(read_model_file(temp.path(), *spec)),
                  spec->file_name + " does not match the pinned Lumerra export");
    }
}

namespace {

// The stand-in models in a fresh folder, pinned as written, with the runtime bound.
class ModelLoading : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_.emplace(bind_runtime());
        // A fatal failure here returns before the pins are taken and keeps the test body from
        // running. Pinning needs the files to exist, because file_size throws on a missing one.
        ASSERT_TRUE(write_standins(temp_.path()));
        pins_ = pins_of(temp_.path());
    }

    // Replaces a file's content and pins the new content.
    void rewrite(const std::string& name, const std::string& bytes) {
        write_file(temp_ / name, bytes);
        // Pins all four files again, not just the one written, so every one must still exist.
        // Tests that also delete a file call this first.
        pins_ = pins_of(temp_.path());
    }

    // Uses the pins as they stand: a file changed without pinning again fails as a mismatch.
    std::expected<LumerraModels, LumerraError> load() {
        return load_models(*runtime_, temp_.path(), pins_);
    }

    TempDir temp_;
    std::optional<model_core::onnx::identity::ExactRuntime> runtime_;
    ModelPins pins_;
};

} // namespace

TEST_F(ModelLoading, LoadsTheStandInsAndChecksAllFourFilesOnEveryLoad) {
    auto models = load();
    ASSERT_TRUE(models) << failure_of(models);
    const std::vector<uint8_t> meta = read_file(temp_ / METADATA_FILE);
    const auto parsed = Metadata::from_json(std::string(meta.begin(), meta.end()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(models->metadata(), *parsed);
    {
        // The enclosing block releases both locks before the models are moved from further down.
        auto detector = models->lock_detector();
        ASSERT_TRUE(detector) << failure_of(detector);
        EXPECT_NE((*detector)->trunk, nullptr);
        EXPECT_NE((*detector)->verifier, nullptr);
        auto context = models->lock_context(); // inside the detector lock, as a page takes them
        ASSERT_TRUE(context) << failure_of(context);
        EXPECT_NE((*context)->session, nullptr);
        EXPECT_EQ((*context)->max_tokens, 256u);
        // Fatal, so that the loop below can't index past the end of a shorter table.
        ASSERT_EQ((*context)->class_table.size(), parsed->classes.size());
        for (size_t i = 0; i < parsed->classes.size(); ++i) {
            EXPECT_EQ((*context)->class_table[i], context::class_entry(parsed->classes[i]));
        }
    }

    // Moving the models leaves the metadata where detections may view it.
    const Metadata* where = &models->metadata();
    LumerraModels moved = std::move(*models);
    EXPECT_EQ(&moved.metadata(), where);

    // A second load reads every file again: a byte changed since fails it.
    change_one_byte(temp_ / VERIFIER_MODEL_FILE, 20);
    EXPECT_EQ(failure_of(load()),
              "lumerra-2m-verifier.onnx does not match the pinned Lumerra export");
    // Flipping the same bit back restores the pinned content, so the next load succeeds with the
    // old pins.
    change_one_byte(temp_ / VERIFIER_MODEL_FILE, 20);
    EXPECT_TRUE(load());
    change_one_byte(temp_ / METADATA_FILE, 3);
    EXPECT_EQ(failure_of(load()), "lumerra-meta.json does not match the pinned Lumerra export");
}

TEST(ContextModel, TablesEachClassByItsValue) {
    struct Case {
        const char* name;
        context::ClassEntry entry;
    };
    // Lengths are in ticks at 480 to a quarter, so a half is 960 and an eighth 240. Notes have
    // category 0 and rests 1; a measure rest has its own category, 2, and no fixed length, and the
    // clef and measure classes share 3 with length 0.
    const Case cases[] = {
        {"note_quarter", {0, 480}}, {"note_half", {0, 960}}, {"rest_eighth", {1, 240}},
        {"mRest_measure", {2, 0}},  {"clef_G2", {3, 0}},     {"measure", {3, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(context::class_entry(c.name), c.entry) << c.name;
    }
}

TEST_F(ModelLoading, AMissingContextModelIsTheFirstAndOnlyFailure) {
    // Three files are spoiled at once, yet only the context model's failure may be reported.
    fs::remove(temp_ / CONTEXT_MODEL_FILE);
    write_file(temp_ / METADATA_FILE, "{ broken");
    fs::remove(temp_ / TRUNK_MODEL_FILE);
    EXPECT_EQ(failure_of(load()),
              (temp_ / CONTEXT_MODEL_FILE).string() + ": " + system_text(ENOENT));
}

TEST_F(ModelLoading, ReportsEachLaterFailureInFileOrder) {
    // The metadata's own reader's text.
    const std::string bad_json = R"({"classes": ["measure"], "maxTokens": -1})";
    // Pinned as written, so the bad JSON passes the digest check and is refused by the parser.
    // This must come before the trunk is removed, as pinning measures all four files.
    rewrite(METADATA_FILE, bad_json);
    fs::remove(temp_ / TRUNK_MODEL_FILE);
    EXPECT_EQ(failure_of(load()), Metadata::from_json(bad_json).error().message());

    // Then the trunk.
    TempDir fresh;
    ASSERT_TRUE(write_standins(fresh.path()));
    fs::copy_file(fresh / METADATA_FILE, temp_ / METADATA_FILE,
                  fs::copy_options::overwrite_existing);
    // Only this pin is renewed: the trunk is gone, and pinning the whole folder would throw.
    pins_.metadata = pin_of(temp_.path(), METADATA_FILE);
    EXPECT_EQ(failure_of(load()), (temp_ / TRUNK_MODEL_FILE).string() + ": " + system_text(ENOENT));
}

TEST_F(ModelLoading, RefusesMetadataWhoseVocabularyIsShorterThanItsAttribute) {
    // The attribute "dots" claims 4 values but its vocabulary lists 3, which gives the "3 of its
    // 4" in the message.
    const std::string json = R"({"classes": ["measure", "note_quarter"], "maxTokens": 8,
        "attrs": [{"name": "dots", "offset": 0, "size": 4, "vocab": ["0", "1", "2"]}],
        "detectors": {"2m": {"stride": 8, "kInfer": 64}}})";
    rewrite(METADATA_FILE, json);
    const auto refused = load();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_failed(refused.error()));
    EXPECT_EQ(refused.error().message(), "Lumerra attribute dots names 3 of its 4 values");
}

TEST_F(ModelLoading, ACorruptContextModelFailsWithTheRuntimesText) {
    const std::string corrupt = "this is not an ONNX model at all";
    rewrite(CONTEXT_MODEL_FILE, corrupt);
    auto options = model_core::onnx::identity::session_options(2);
    ASSERT_TRUE(options);
    const std::vector<uint8_t> bytes(corrupt.begin(), corrupt.end());
    // Opening the same bytes directly obtains the runtime's own message, so the test doesn't
    // depend on its wording. The fixture has already bound the runtime this call needs.
    const auto runtime_refusal = model_core::onnx::session_from_memory(*options, bytes);
    ASSERT_FALSE(runtime_refusal);
    EXPECT_EQ(failure_of(load()), runtime_refusal.error());

    // A corrupt detector model the same way.
    TempDir fresh;
    ASSERT_TRUE(write_standins(fresh.path()));
    // A good context model goes back first, or its failure would hide the verifier's. The rewrite
    // that follows then pins both files.
    fs::copy_file(fresh / CONTEXT_MODEL_FILE, temp_ / CONTEXT_MODEL_FILE,
                  fs::copy_options::overwrite_existing);
    rewrite(VERIFIER_MODEL_FILE, corrupt);
    EXPECT_EQ(failure_of(load()), runtime_refusal.error());
}

TEST_F(ModelLoading, BindsTheRuntimeAfterReadingTheFilesAndPassesItsRefusalOn) {
    // This process is bound to the real library; a copy of it is another file and is refused.
    const fs::path copy = temp_ / "libonnxruntime.so.1";
    fs::copy_file(model_core::testing::runtime_library(), copy);
    const auto other = model_core::onnx::identity::identify_runtime_library(copy);
    ASSERT_TRUE(other) << other.error().message();
    // The refusal is taken straight from the binding step, then expected unchanged from
    // load_models.
    const auto refusal = model_core::onnx::identity::verify_and_bind(*other);
    ASSERT_FALSE(refusal);
    EXPECT_EQ(failure_of(load_models(*other, temp_.path(), pins_)), refusal.error().message());
    // A file failure comes first.
    fs::remove(temp_ / VERIFIER_MODEL_FILE);
    // The same refused runtime is passed again, but now the missing verifier is reported, which
    // shows that the files are read before binding.
    EXPECT_EQ(failure_of(load_models(*other, temp_.path(), pins_)),
              (temp_ / VERIFIER_MODEL_FILE).string() + ": " + system_text(ENOENT));
}

TEST_F(ModelLoading, ALockLeftByAnExceptionFailsItsNextHolder) {
    auto models = load();
    ASSERT_TRUE(models) << failure_of(models);
    try {
        // The guard must live inside the try block, so that the exception destroys it while
        // unwinding; that is what poisons the lock.
        auto detector = models->lock_detector();
        ASSERT_TRUE(detector);
        throw std::runtime_error("a page failed inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(models->lock_detector().error(),
              LumerraError::failed("poisoned lock: another task failed inside"));
    // The two locks are poisoned separately, so the context model stays usable after a failure
    // under the detector's lock.
    EXPECT_TRUE(models->lock_context());
}

} // namespace model_loading_test
