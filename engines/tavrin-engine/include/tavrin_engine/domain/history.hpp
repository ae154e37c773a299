#pragma once

#include "score_core/validate/proofread.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// The step of the correction history that a running edit job carries out, and the keys by
// which dismissed proofreading findings are remembered.
namespace tavrin_engine::domain {

enum class HistoryStep : uint8_t { Undo = 0, Redo = 1, None = 2 };

using Finding = score_core::validate::proofread::Finding;

// The name of a notice category (0..8); "Unknown" past the last.
std::string_view category_name(uint8_t category);

// "{part}:{measure}:{note}:{trimmed message}:{category name}", absent numbers written as 0,
// the largest u64 and 0.
std::string finding_key(const Finding& finding);

} // namespace tavrin_engine::domain
