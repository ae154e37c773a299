#pragma once

#include <expected>
#include <filesystem>
#include <string>

// The headless self-test: the built-in sample exported as MIDI and MusicXML into a folder,
// with a small JSON report beside them.
namespace tavrin_engine::domain {

// The report text, or the one error text of the first failure.
std::expected<std::string, std::string>
run_acceptance_smoke(const std::filesystem::path& output_dir);

} // namespace tavrin_engine::domain
