#pragma once
// How far apart two names are, to point at the name a misspelt one was meant
// to be.

#include <cstddef>
#include <string>

namespace Common {

/// The least number of single-character insertions, deletions and
/// substitutions that turn a into b (Levenshtein distance).
size_t edit_distance(const std::string& a, const std::string& b);

}  // namespace Common
