#pragma once
// What a module type states where it registers, beside its class: the
// inputs it takes, the outputs it sends on (with the strand of the read their
// blocks belong to and the summaries they give), which inputs join a read's
// blocks, which input it needs with the others, the kind of block each
// output makes and each input takes, the read fields it reads, the settings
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

// The kinds of block, named by what their blocks hold; a node fails every
// read whose blocks are of a kind its input does not take.
inline constexpr char kReadKind[] = "read";                  // a read as passed in: raw samples, start_time
inline constexpr char kTrimmedReadKind[] = "trimmed read";   // the strand's samples, read_start_time
inline constexpr char kEventsKind[] = "events";              // a read's or strand's events
inline constexpr char kCallsKind[] = "calls";                // a caller's calls of event chunks
inline constexpr char kCalledReadKind[] = "called read";     // a strand's or 2D call, sequence and qualities
inline constexpr char kPairStrandKind[] = "pair strand";     // a 1D-squared pair's strand: events, states
inline constexpr char kNoticeKind[] = "2D notice";           // a read's id and channel: both strands follow
inline constexpr char kSummaryKind[] = "summary";            // a report on a read, none of its data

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
        // The kind of its blocks; empty: not stated (nothing is judged).
        std::string kind;
        // Its blocks are those the node takes, of their kinds (sliced perhaps).
        bool carriesTaken = false;
    };

    // The kinds of block some inputs take.
    struct KindsTaken {
        std::vector<std::string> inputs;  // none: every input
        std::vector<std::string> kinds;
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
    // These inputs (none named: every input) take only blocks of these kinds
    // (also when passed on), while the node is switched on; any other block
    // fails the read. An input of no such statement takes every kind.
    ModuleInterface& TakesOnly(std::vector<std::string> kinds, std::vector<std::string> inputs = {});
    // A node switched off (SwitchedOnBy) passes on only blocks of these
    // kinds; without this statement it passes on every kind untouched.
    ModuleInterface& SwitchedOffTakes(std::vector<std::string> kinds);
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
    // The kinds an input takes in a node switched on or off; null: every kind.
    const std::vector<std::string>* KindsTakenOn(const std::string& input, bool switchedOn) const;
    // Its own outputs that a node of that name sends on (not those passed on).
    std::vector<std::string> OutputsOf(const std::string& node) const;

    std::vector<std::string> inputs;
    std::vector<Output> outputs;
    bool passesOn = false;
    bool joinsEveryInput = false;
    std::vector<std::string> joiningInputs;
    std::vector<Companion> companions;
    std::vector<KindsTaken> kindsTaken;
    bool switchedOffTakesEvery = true;
    std::vector<std::string> switchedOffKinds;
    std::vector<std::string> readFields;
    std::vector<std::string> switchedOnBy;
    SwitchingNumbers switchingNumbers = SwitchingNumbers::AboveZero;
    SettingWarnings settingWarnings;
};

}  // namespace Framework
