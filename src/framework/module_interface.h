#pragma once
// What a module type states where it registers, beside its class: the
// inputs it takes, the outputs it sends on (with the strand of the read their
// blocks belong to and the summaries they give), which inputs join a read's
// blocks, which input it needs with the others, the kind of block each
// output makes, the fields each input reads of the blocks it takes and the
// strands it serves, the settings without which it passes reads through
// untouched, and its own setting warnings. Descriptors, configurations and
// reads are checked against these statements, so that the checks name no
// module type.

#include <boost/any.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/block_kinds.h"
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
        // The kind of its blocks (block_kinds.h); empty: not stated (nothing
        // is judged).
        std::string kind;
        // Its blocks are those the node takes, of their kinds (sliced perhaps).
        bool carriesTaken = false;
    };

    // Fields some inputs read of the blocks they take.
    struct FieldsRead {
        std::vector<std::string> inputs;  // none: every input
        std::vector<std::string> fields;
        // Read only where the block gives them.
        bool whenGiven = false;
    };

    // The strands whose blocks some inputs take; blocks of any other strand
    // fail their read.
    struct StrandsTaken {
        std::vector<std::string> inputs;
        std::vector<StrandSection> strands;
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
    // The kind of the blocks of these outputs (none named: of every output
    // stated so far but "summary", whose blocks are summaries).
    ModuleInterface& Makes(std::string kind, std::vector<std::string> outputs = {});
    // These outputs send on the blocks the node takes, whatever their kind.
    ModuleInterface& CarriesTaken(std::vector<std::string> outputs);
    // Fields these inputs (none named: every input) read of every block
    // with data they take while the node is switched on (SwitchedOnBy): a
    // block without one fails its read. Statements add up.
    ModuleInterface& Reads(std::vector<std::string> fields, std::vector<std::string> inputs = {});
    // Fields these inputs read, while switched on, only where a block gives
    // them.
    ModuleInterface& ReadsWhenGiven(std::vector<std::string> fields, std::vector<std::string> inputs = {});
    // Fields every input reads while the node is switched off; without this
    // statement it reads none.
    ModuleInterface& ReadsSwitchedOff(std::vector<std::string> fields);
    // These inputs take blocks of these strands only.
    ModuleInterface& TakesStrands(std::vector<StrandSection> strands, std::vector<std::string> inputs);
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
    // The fields an input reads in a node switched on or off, of every block
    // with data or (whenGiven) where given.
    std::vector<std::string> FieldsReadOn(const std::string& input, bool switchedOn, bool whenGiven) const;
    // The strands whose blocks an input takes; null: every strand.
    const std::vector<StrandSection>* StrandsTakenOn(const std::string& input) const;
    // Its own outputs that a node of that name sends on (not those passed on).
    std::vector<std::string> OutputsOf(const std::string& node) const;

    std::vector<std::string> inputs;
    std::vector<Output> outputs;
    bool passesOn = false;
    bool joinsEveryInput = false;
    std::vector<std::string> joiningInputs;
    std::vector<Companion> companions;
    std::vector<FieldsRead> fieldsRead;
    std::vector<std::string> switchedOffReads;
    std::vector<StrandsTaken> strandsTaken;
    std::vector<std::string> switchedOnBy;
    SwitchingNumbers switchingNumbers = SwitchingNumbers::AboveZero;
    SettingWarnings settingWarnings;
};

}  // namespace Framework
