#pragma once
// The summary table: each callback name with an aggregator, the aggregator
// that makes its summary, how that summary takes several blocks of a read,
// and the strand it belongs to. Which module outputs give each summary their
// module types state where they register.

#include <memory>
#include <string>
#include <vector>

#include "framework/flags.h"
#include "workflows/aggregators_base.h"

namespace Workflows {

struct SummaryKind {
    // How the summary takes a read's blocks when it gets several.
    enum class Several {
        Join,       // joins them into one call
        Sum,        // adds up their counts
        OneOnly,    // fails the read at the harvest
        KeepFirst,  // keeps the first block with data
        KeepLast,   // keeps the last block
    };
    // Who sends the blocks it is made from.
    enum class Source {
        Module,    // module outputs, as their types state
        Failures,  // the harvest's records of failed reads: no callback may take it
        SelfTest,  // the conversion self-test's own blocks
    };

    std::string name;
    std::shared_ptr<AggregatorBase> (*make)(const std::string& name);
    Several several;
    Source source;
    // The strand whose blocks it summarises; UNKNOWN: any.
    Framework::StrandSection strand;
    // The self-test's: the fields it copies of a read's blocks, as they hold
    // them.
    const std::vector<std::string>* fieldsCopied = nullptr;
};

// Every summary, in the order of a read's aggregators.
const std::vector<SummaryKind>& SummaryTable();

// The entry of a callback name; null for a name without a summary.
const SummaryKind* FindSummary(const std::string& callbackName);

}  // namespace Workflows
