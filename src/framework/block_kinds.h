#pragma once
// The kinds of block, named by what their blocks hold, with the fields each
// kind's blocks carry. A module input reads some fields of every block it
// takes (ModuleInterface::Reads): a node fails every read whose blocks lack
// one, which the descriptor checks find by comparing the two.

#include <string>
#include <vector>

#include "framework/flags.h"

namespace Framework {

inline constexpr char kReadKind[] = "read";                  // a read as passed in: raw samples, start_time
inline constexpr char kTrimmedReadKind[] = "trimmed read";   // the strand's samples, read_start_time
inline constexpr char kEventsKind[] = "events";              // a read's or strand's events
inline constexpr char kCallsKind[] = "calls";                // a caller's calls of event chunks
inline constexpr char kCalledReadKind[] = "called read";     // a strand's call, sequence and qualities
inline constexpr char k2DCallKind[] = "2D call";             // the 2D call of a read's two strands
inline constexpr char kPairStrandKind[] = "pair strand";     // a 1D-squared pair's strand: events, states
inline constexpr char kNoticeKind[] = "2D notice";           // a read's id and channel: both strands follow
inline constexpr char kSummaryKind[] = "summary";            // a report on a read, none of its data

// How a kind's blocks carry the fields of the read passed in that they
// come from, beside the fields the kind states.
enum class ReadFields {
    None,      // none
    Same,      // every field the read gives, under its own name
    Stranded,  // the read's fields of the block's strand, under the rest of their name ("template_mean" as
               // "mean"); each replaces the field of that name the block carries
};

struct BlockKind {
    std::string name;
    // Carried by every block of the kind that holds data.
    std::vector<std::string> fields;
    ReadFields readFields = ReadFields::None;
    // Carried when the read gives the field they are made from (its name
    // under the strand's prefix), of a type no read holds as it is.
    std::vector<std::string> madeFromRead;
    // Set by the kind's maker over what the read gives under the strand's
    // prefix: the read's field never reaches the block.
    std::vector<std::string> setOverRead;

    bool Carries(const std::string& field) const;
    bool MakesFromRead(const std::string& field) const;
    // Whether the read's field of that name (under the strand's prefix)
    // replaces the block's own (ReadFields::Stranded).
    bool ReplacedFromRead(const std::string& field) const;
};

// The kind of that name; null for a name no kind has.
const BlockKind* FindKind(const std::string& name);
// Every kind, in the order of the constants above.
const std::vector<BlockKind>& BlockKinds();

// The kinds whose blocks, sent on a link, carry every one of `fields`: of
// their own, or (the read's kind) as the read gives them.
std::vector<std::string> KindsCarrying(const std::vector<std::string>& fields);

// The read field that gives a block of `kind` on a `strand` output its
// `field`: the field itself, or its name under the strand's prefix.
std::string ReadFieldFor(const BlockKind& kind, StrandSection strand, const std::string& field);

// The prefix of a strand's read fields (ReadFields::Stranded): "template_"
// for the template, "complement_" for the complement.
const std::string& StrandFieldPrefix(StrandSection strand);
// The rest of a strand's read field after its strand's prefix; empty for a
// name under neither prefix.
std::string StrandFieldSuffix(const std::string& field);

// The fields every block sent on a link carries (ModuleBase::CallLink
// stamps them); a read the entry takes carries none of them.
const std::vector<std::string>& LinkStamps();
bool IsLinkStamp(const std::string& field);

// Whether a read passed in can give `field` in the type the modules read it
// as: not a stamp, nor a field the runner sets, nor one that modules hold as
// a type no Python value converts to (an unsigned sample count, a strand
// section, an event table, a call, a shared string or list of labels).
bool ReadCanGive(const std::string& field);

}  // namespace Framework
