/*
 * Checks that a process binds one exact ONNX Runtime library, refuses another, and can still bind
 * after a failed attempt. The cases identify a file, hand the identity to verify_and_bind and look
 * at the result or its error text. Each body returns an empty string when it holds and otherwise a
 * description of what went wrong.
 */
#include "model_core/onnx/identity.hpp"
#include "model_core/onnx/session.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace binding_test {

using namespace model_core::onnx::identity;
using namespace model_core::testing;
namespace fs = std::filesystem;

// Each case runs in a freshly started process, where the binding slot is still empty.

namespace {

// A bind that succeeds gets its own text, so a case expecting a refusal shows it as a plain
// mismatch.
std::string text_of(const std::expected<void, ModelRuntimeError>& result) {
    return result ? std::string("(bound)") : result.error().detail();
}

// Follows the convention of the case bodies: empty for a match, otherwise both texts.
std::string expect_equal(const std::string& actual, const std::string& expected) {
    return actual == expected ? std::string{} : "got: " + actual + "\nexpected: " + expected;
}

} // namespace

TEST(RuntimeBinding, BindsTheRealLibraryOnceForTheProcess) {
    EXPECT_IN_FRESH_PROCESS([]() -> std::string {
        // Without a runtime there must be neither a version nor options. This also makes the
        // error() calls below valid, since session_options has just been seen to fail.
        if (bound_version() || session_options(2)) {
            return "a runtime is bound before the first bind";
        }
        if (session_options(2).error() != "ONNX Runtime is not bound") {
            return "unexpected text before the bind: " + session_options(2).error();
        }
        const auto identity = identify_runtime_library(runtime_library());
        if (!identity) {
            return identity.error().message();
        }
        if (auto bound = verify_and_bind(*identity); !bound) {
            return bound.error().message();
        }
        // The test library has to report exactly this version, so changing the library means
        // changing this text. An empty version compares unequal as well.
        if (bound_version() != "1.30.0") {
            return "version " + bound_version().value_or("(none)");
        }
        // The same identity again: success without loading again.
        const auto again = identify_runtime_library(runtime_library());
        if (!again || !verify_and_bind(*again)) {
            return "the second bind of the same library failed";
        }
        // Counts over both binds, so one load shows that the second bind reused the first.
        if (detail::library_loads() != 1) {
            return "loaded " + std::to_string(detail::library_loads()) + " times";
        }
        return {};
    });
}

TEST(RuntimeBinding, RefusesADifferentLibraryOnceBound) {
    EXPECT_IN_FRESH_PROCESS([]() -> std::string {
        TempDir temp;
        // The copy has the same bytes and therefore the same size and digest. Only its path
        // differs, and that alone must be enough for a refusal.
        fs::copy_file(runtime_library(), temp / "libonnxruntime.so.1");
        const auto first = identify_runtime_library(runtime_library());
        const auto second = identify_runtime_library(temp / "libonnxruntime.so.1");
        if (!first || !second || !verify_and_bind(*first)) {
            return "the first bind failed";
        }
        const std::string refused = text_of(verify_and_bind(*second));
        const std::string failure = expect_equal(
            refused, "ONNX Runtime is already bound to " + first->path().string() +
                         "; refusing different exact library " + second->path().string());
        if (!failure.empty()) {
            return failure;
        }
        // The first stays bound.
        return verify_and_bind(*first) ? std::string{} : "the first library lost its binding";
    });
}

TEST(RuntimeBinding, ReportsAFileThatIsNoLibrary) {
    EXPECT_IN_FRESH_PROCESS([]() -> std::string {
        TempDir temp;
        // The file is not empty, so identifying it succeeds and the failure comes from the bind.
        write_file(temp / "libonnxruntime.so.1", "not a shared library\n");
        const auto identity = identify_runtime_library(temp / "libonnxruntime.so.1");
        if (!identity) {
            return identity.error().message();
        }
        const std::string text = text_of(verify_and_bind(*identity));
        const std::string prefix =
            "ONNX Runtime failed to load exact library " + identity->path().string() + ": ";
        // The detail after the prefix is left open, but some detail has to follow it.
        if (!text.starts_with(prefix) || text.size() == prefix.size()) {
            return "got: " + text;
        }
        // Nothing was bound: the real library still binds.
        const auto real = identify_runtime_library(runtime_library());
        return real && verify_and_bind(*real) ? std::string{} : "the real library did not bind";
    });
}

TEST(RuntimeBinding, RefusesARuntimeLoadedOutsideTheBinding) {
    EXPECT_IN_FRESH_PROCESS([]() -> std::string {
        // The handle is not closed, so the library is still loaded when the bind is tried. The
        // bind must notice this even though the file is the right one.
        if (::dlopen(runtime_library().c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            return "the library could not be loaded directly";
        }
        const auto identity = identify_runtime_library(runtime_library());
        if (!identity) {
            return identity.error().message();
        }
        return expect_equal(text_of(verify_and_bind(*identity)),
                            "ONNX Runtime was initialized outside the exact runtime boundary "
                            "before " +
                                identity->path().string());
    });
}

} // namespace binding_test
