#pragma once
// The header both back ends put before a read's alignment lines: one "@SQ"
// line for each reference sequence the lines name, so that the coverage test
// finds that sequence's length, and no other (a reference of many sequences
// would otherwise put all of them into every read's SAM text).

#include <string>
#include <string_view>
#include <unordered_map>

namespace ThirdPartyAlignment {

/// Reference sequence lengths by name.
using SequenceLengths = std::unordered_map<std::string_view, int>;

/// "@SQ\tSN:name\tLN:length" lines for the reference names (RNAME) of the
/// alignment lines, each once, in the order first named. A name without a
/// length in `lengths` ("*" among them) gets no line.
std::string NamedSequenceHeader(std::string_view alignmentLines, const SequenceLengths& lengths);

/// An aligner program's SAM text with its header replaced by the one above,
/// the lengths taken from its own "@SQ" lines.
std::string WithNamedSequenceHeader(std::string_view samText);

}  // namespace ThirdPartyAlignment
