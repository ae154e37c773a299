/*
 * Finds the schema file at the path the build supplies, or prints why the check is left out and
 * returns none.
 */
#include "base_core/testing/musicxml_schema.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace base_core::testing {

std::optional<std::filesystem::path> musicxml_schema() {
    const std::filesystem::path schema = TAVRIN_MUSICXML_SCHEMA;
    std::error_code error;
    // The overload with an error code reports a missing or unreadable path as false instead of
    // throwing.
    if (!schema.empty() && std::filesystem::is_regular_file(schema, error)) {
        return schema;
    }
    // Null when no test is running; the printed name is then empty.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::cout << "skip: " << (test ? std::string(test->test_suite_name()) + "." + test->name() : "")
              << ": the schema check of the written MusicXML (no MusicXML 3.1 schema: "
              << "../shared/musicxml-3.1 is not beside the checkout)\n";
    return std::nullopt;
}

} // namespace base_core::testing
