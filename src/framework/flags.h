#pragma once
// Read flags carried in the block field "flags", the strand section carried in
// "strand_section", and their texts.

#include <iosfwd>
#include <string>

namespace Framework {

const unsigned int UNSET = 0;
const unsigned int NEW_READ = 0x1;
const unsigned int END_OF_READ = 0x2;
const unsigned int BAD_READ = 0x4;
const unsigned int RESET_CHANNEL = 0x8;
const unsigned int NO_DATA = 0x10;
const unsigned int END_OF_STREAM = 0x20;
const unsigned int FLUSH = 0x40;

// Which strand of a read a block or a module serves.
enum StrandSection : int { TEMPLATE = 0, COMPLEMENT = 1, ONE_D = 2, TWO_D = 3, UNKNOWN = 4 };

// The strand a caller or call handler node serves, from its name: TEMPLATE
// when it holds "template", else COMPLEMENT when it holds "complement", else
// ONE_D.
StrandSection SectionFromName(const std::string& node);

// The names of the set flags joined by " | "; "UNSET" for 0, and all unnamed
// bits together as one "more flags".
std::string printFlags(unsigned int flags);

// "template", "complement", "1d", "2d" or "unknown"; throws for any other value.
std::string printStrandSection(StrandSection section);

// Writes the value part of a string field's dump entry: ids and messages in
// full, any other string with its length and capacity, cut to 50 characters.
void write_string(std::ostream& os, const std::string& name, const std::string& value);

}  // namespace Framework
