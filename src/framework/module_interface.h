#pragma once
// What a module type states where it registers, beside its class: the
// inputs it takes, the outputs it sends on (with the strand of the read their
// blocks belong to and the summaries they give), which inputs join a read's
// blocks, which input it needs with the others, what its blocks are where
// another type takes only those, the read fields it reads, the settings
// without which it passes reads through untouched, and its own setting
// warnings. Descriptors, configurations and reads are checked against
// these statements, so that the checks name no module type.

#include <boost/any.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/flags.h"

namespace Common {
class Config;
}

namespace Framework {

// The output on which a module reports on a read (its work, counts and
// results): its blocks hold none of the read's data. The framework adds the
// work statistics to every block sent on it.
inline constexpr char kSummaryOutput[] = "summary";

class ModuleInterface {
public:
    struct Output {
        std::string name;
        // The strand of the read its blocks belong to; UNKNOWN: that of the
        // blocks the node takes in.
        StrandSection strand = UNKNOWN;
        // Sent only by a node whose name selects `strand` (SectionFromName).
        bool onNodeStrand = false;
        // The summary names a callback on it may take (see the summary table
        // of the results).
        std::vector<std::string> summaries;
    };

    // One strand's output of a node that serves one strand, with the
    // summaries of that strand.
    struct StrandOutput {
        StrandOutput(std::string output, std::vector<std::string> given = {})
            : name(std::move(output)), summaries(std::move(given)) {}
        std::string name;
        std::vector<std::string> summaries;
    };

    // An input a node needs whenever it takes reads on another, the output
    // that feeds it, and what goes wrong without it. It takes notices of
    // what comes on the other input: of a block it reads only the read's id
    // and channel, which every block carries.
    struct Companion {
        std::string input;
        std::string fedBy;
        std::string without;
    };

    using SettingWarnings = std::function<std::vector<std::string>(const Common::Config&)>;

    // The statements, each returning the interface so that they chain.

    // The input names Invoke serves; never stated: every name.
    ModuleInterface& Takes(std::vector<std::string> names);
    // An output whose blocks are of the strand of what came in.
    ModuleInterface& Sends(const std::string& name, std::vector<std::string> summaries = {});
    // An output whose blocks are of one strand, whatever came in.
    ModuleInterface& SendsStrand(const std::string& name, StrandSection strand,
                                 std::vector<std::string> summaries = {});
    // One output per strand; a node sends only on the one its name selects.
    ModuleInterface& SendsNodeStrand(StrandOutput oneD, StrandOutput templ, StrandOutput complement);
    // Each block goes on under the name of the link it arrived on.
    ModuleInterface& PassesOn();
    // These inputs (none named: every input) join the blocks of each read
    // into one, per channel: two links bringing the same strand of a read
    // there would join it with itself.
    ModuleInterface& Joins(std::vector<std::string> inputs = {});
    ModuleInterface& Needs(const std::string& input, const std::string& fedBy, const std::string& without);
    // What the blocks of its outputs but "summary" are ("calls"), for a type
    // that takes only such blocks.
    ModuleInterface& Makes(std::string kind);
    // Every input takes only blocks that a type which Makes `kind` sends on
    // (also when passed on); any other block fails the read.
    ModuleInterface& TakesOnly(std::string kind);
    // Fields of a read passed in that a node of this type reads while it is
    // switched on (SwitchedOnBy); a module that takes only other modules'
    // blocks, which carry their own, states none.
    ModuleInterface& Reads(std::vector<std::string> fields);
    // The values of a SwitchedOnBy setting that switch a node on: a text that
    // is not empty, true, and a number above 0 or, for a type that works with
    // negative numbers too, any number but 0.
    enum class SwitchingNumbers { AboveZero, NotZero };
    // Settings (parameter names) that must all switch a node on (SwitchesOn),
    // or it passes every read through untouched.
    ModuleInterface& SwitchedOnBy(std::vector<std::string> settings,
                                  SwitchingNumbers numbers = SwitchingNumbers::AboveZero);
    ModuleInterface& Warns(SettingWarnings warnings);

    // Whether a setting's value switches a node on. An empty value (a
    // setting not given) does not.
    bool SwitchesOn(const boost::any& value) const;
    // The values that do, as a warning names them.
    std::string SwitchingValues() const;
    // Whether every SwitchedOnBy setting does; `value` gives a setting's
    // value by its parameter name.
    bool SwitchedOn(const std::function<boost::any(const std::string& parameter)>& value) const;
    // The same for a node of module type `type` under a configuration.
    bool SwitchedOn(const Common::Config& config, const std::string& type) const;

    bool ServesStrand() const;
    bool TakesEveryName() const { return inputs.empty(); }
    bool JoinsAt(const std::string& input) const;
    // The output of that name, on whichever strand; null when never sent.
    const Output* Find(const std::string& output) const;
    // Whether a callback on `output` may take `summary`: the output gives it,
    // or the output is one strand's of a node that serves one strand and
    // another strand's output gives it (a summary of the wrong strand, which
    // is warned of, not refused).
    bool TakesSummary(const Output& output, const std::string& summary) const;
    // Its own outputs that a node of that name sends on (not those passed on).
    std::vector<std::string> OutputsOf(const std::string& node) const;

    std::vector<std::string> inputs;
    std::vector<Output> outputs;
    bool passesOn = false;
    bool joinsEveryInput = false;
    std::vector<std::string> joiningInputs;
    std::vector<Companion> companions;
    std::string makes;
    std::string takesOnly;  // empty: every block
    std::vector<std::string> readFields;
    std::vector<std::string> switchedOnBy;
    SwitchingNumbers switchingNumbers = SwitchingNumbers::AboveZero;
    SettingWarnings settingWarnings;
};

}  // namespace Framework
