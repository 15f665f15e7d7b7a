#pragma once
// Which module outputs give each summary of the results: an aggregator reads
// the fields of the blocks its module sends, so a summary name on another
// output would fail every read at the harvest.

#include <string>
#include <vector>

namespace Workflows {

struct SummarySource {
    std::vector<std::string> types;    // module types whose outputs give it
    std::vector<std::string> outputs;  // those outputs
};

// The source of a summary name. Null for a name that gives no summary, and
// for the self-test names, whose blocks the caller makes. A name whose source
// has no types is given by no module output.
const SummarySource* SummarySourceOf(const std::string& callbackName);

}  // namespace Workflows
