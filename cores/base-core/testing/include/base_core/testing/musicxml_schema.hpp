#pragma once

#include <filesystem>
#include <optional>

// The MusicXML 3.1 schema that tests check written scores against with xmllint. It is not
// part of the repository: the build looks for it in the folder "shared" beside the checkout.
// Where it is missing, a test leaves out only the schema check and prints a line starting with
// "skip: " naming the test and the reason, which ./test.sh gathers after the run.
namespace base_core::testing {

std::optional<std::filesystem::path> musicxml_schema();

} // namespace base_core::testing
