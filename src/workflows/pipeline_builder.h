#pragma once
// Reads the pipeline descriptor and turns it, with the configuration, into the
// per-branch module graphs of a Framework::Pipeline. Lives only while the
// pipeline is being constructed.

#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Common {
class Config;
}

namespace Framework {
class DataBlock;
class ModuleInterface;
class Pipeline;
}  // namespace Framework

namespace Workflows {

class Wiring;

// The descriptor text is not JSON; says where the parser stopped and why.
class DescriptorSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PipelineBuilder {
public:
    // A descriptor link. A callback is held with an empty destination and its
    // callback name in `method`.
    struct LinkDesc {
        std::string name;
        std::string source;
        std::string destination;
        std::string method;
    };

    PipelineBuilder();
    ~PipelineBuilder();
    // The link index points into the builder's own links.
    PipelineBuilder(const PipelineBuilder&) = delete;
    PipelineBuilder& operator=(const PipelineBuilder&) = delete;

    // Reads the whole stream as the JSON descriptor; throws std::runtime_error
    // on the first problem found, a link given twice, a callback given twice
    // whose summary joins, adds up or takes only one of a read's blocks, and
    // links that lead from a node back to itself among them (but for a link
    // that carries nothing, Wiring::Carries). A callback
    // given twice otherwise is taken once, and a node name given again makes
    // one node of the later type, each with a warning; a refusal of the
    // checks below that names such a node says so. Indexes the links once
    // (LinkIndex) for every check that follows.
    void ReadDesc(std::istream& in);

    // The descriptor's links indexed by node, made by ReadDesc; every check
    // of the descriptor and the binding's checks of a node's inputs use it.
    const Wiring& LinkIndex() const;

    // Declares the pipeline's own options and those of every module type
    // used; refuses a node of an unregistered module type.
    void AddOptions(Common::Config& config) const;

    // After AddOptions: checks the wiring against what each module type
    // states where it registers and returns the warnings of the wiring.
    // Refused, as every read would be lost or fail or be called wrong: a
    // caller linked to a call handler of another strand, a link that brings
    // an input blocks of none of the strands it takes, a link or entry method
    // its destination does not take, the entry at an input that takes
    // notices only, two links that bring the same strand of a read to an
    // input that joins a read's blocks, and a node that serves a strand
    // given two strands of a read, or the other strand of a two-strand read,
    // where it joins a read's blocks (but for summary links, which
    // CheckSummaryLinks judges), a summary name on an output that does not
    // give it, or on two outputs where the summary joins, sums or cannot take
    // two blocks, and a node without an input it needs with the others.
    // Links that carry nothing (Wiring::Carries) are refused by none of
    // these. Warned of, as a mistake is likely: a node name given twice or a
    // callback given twice in the descriptor, a link or callback on an output
    // its node never sends on (of its type, or of another strand than its
    // node's: it carries nothing), a node that nothing feeds (but for one of
    // `modelSources`, nodes whose model another node takes, linked to
    // nothing) or only a cycle of links that no read enters, a node that
    // joins strands of a read and never gets one of them, or whose notices of
    // a read all come after the read's blocks, a callback name that gives no
    // summary, a summary of one strand on blocks of another, and a summary
    // that keeps one block on two outputs.
    std::vector<std::string> CheckWiring(const std::set<std::string>& modelSources) const;

    // After the configuration is parsed: refuses a summary output linked to
    // an input that reads the read's data in the blocks it takes, alone or
    // beside a data link: every input but one that takes notices only
    // (ModuleInterface::Needs) and those of a node that passes blocks on and
    // that the configuration switches off.
    void CheckSummaryLinks(const Common::Config& config) const;

    // After CheckSummaryLinks: refuses the entry or a link that brings an
    // input blocks without a field it reads of every block (as the module
    // types state what their outputs make, which fields each kind of block
    // carries and which fields each input reads; a node the configuration
    // switches off reads what its type states for that), a summary into an
    // input that takes notices of blocks still to come, a callback whose
    // self-test summary copies fields its blocks lack, and the blocks of one
    // output that reach one input by two paths (but for an input that takes
    // notices only, ModuleInterface::Needs). Returns the fields of a read
    // passed in that the steps read, through the kinds of block that carry
    // the read's own fields: those pass_data checks.
    std::vector<std::string> CheckFields(const Common::Config& config) const;

    // The nodes whose own outputs reach `node` through links, directly or
    // through nodes that pass blocks on.
    std::set<std::string> Senders(const std::string& node) const;

    // Warnings on the parsed configuration: each used module type's own,
    // each node that passes every read through untouched because a setting
    // that would switch it on is not given (one given as empty, 0 or false
    // switches it off as meant), with those settings, and each node switched
    // on whose work nothing takes (WarnWorkTakenByNothing).
    std::vector<std::string> SettingWarnings(const Common::Config& config) const;

    // Copies every configured value of a used module type into the init record
    // under each node of that type. Refuses a configuration without
    // pipeline.log_intermodule_messages, naming its file.
    void SetupInitData(const Common::Config& config, Framework::DataBlock& init);

    // The error for a setting a node needs that the configuration does not
    // give, named as the user writes it (module type, dot, parameter) with the
    // configuration file and where to add it.
    std::runtime_error MissingSetting(const std::string& node, const std::string& parameter) const;
    // Whether the configuration declares the parameter for the node's type
    // (after SetupInitData).
    bool Declares(const std::string& node, const std::string& parameter) const;

    // The settings record of one node: its init keys without the node prefix.
    Framework::DataBlock NodeInitData(const std::string& node, Framework::DataBlock& init) const;

    // Builds the modules of every branch and wires links, callbacks and
    // entries; an output that no link or callback takes goes to the branch's
    // read end sink, so that a read ending there still comes back.
    std::shared_ptr<Framework::Pipeline> Create(Framework::DataBlock& init);

    std::string entryNode;
    std::string entryMethod;
    std::map<std::string, std::string> nodes;  // node name -> module type
    std::vector<LinkDesc> links;
    std::vector<LinkDesc> callbacks;
    bool logIntermoduleMessages = false;

private:
    // (node, output) -> the strands of a read (bit 1 << StrandSection) whose
    // blocks leave the node on that output; absent: none.
    using StrandMap = std::map<std::pair<std::string, std::string>, unsigned>;

    // What a module type states where it registers; null when not stated.
    static const Framework::ModuleInterface* Stated(const std::string& type);

    // Follows the entry's 1D reads through every link that carries something.
    StrandMap BlockStrands(const Wiring& wiring) const;
    void CheckModuleTypes() const;
    void CheckCycles() const;
    void CheckStrands(const Wiring& wiring, const StrandMap& strands) const;
    void CheckOutputs(const Wiring& wiring, std::vector<std::string>& warnings) const;
    void CheckMethods(const Wiring& wiring) const;
    void CheckEntryMethod() const;
    void CheckJoinedInputs(const Wiring& wiring, const StrandMap& strands) const;
    void CheckServedStrands(const Wiring& wiring, const StrandMap& strands) const;
    void CheckSummaries(const Wiring& wiring, std::vector<std::string>& warnings) const;
    void CheckNeededInputs(const Wiring& wiring) const;
    void WarnUnfedNodes(const Wiring& wiring, const std::set<std::string>& modelSources,
                        std::vector<std::string>& warnings) const;
    void WarnJoinsNeverMade(const Wiring& wiring, const StrandMap& strands, std::vector<std::string>& warnings) const;
    void WarnCallbacks(const Wiring& wiring, const StrandMap& strands, std::vector<std::string>& warnings) const;
    // A node switched on that passes blocks on, none of whose own outputs
    // has a link or callback, and that gets blocks under a name on which it
    // passes them to nothing either: with the names and outputs to link.
    void WarnWorkTakenByNothing(const Common::Config& config, std::vector<std::string>& warnings) const;

    // Runs `check`; a WiringRefusal it raises that concerns a node the
    // descriptor gives more than once ends with what became of that node.
    void NamingRepeatedNodes(const std::function<void()>& check) const;
    // A refusal's text followed by what became of each of `named` that the
    // descriptor gives more than once.
    std::string WithRepeatedNodes(const std::string& refusal, const std::vector<std::string>& named) const;

    // Node given more than once -> what became of it; said by ReadDesc, and
    // CheckWiring returns them first.
    std::map<std::string, std::string> repeatedNodes;
    // What ReadDesc says of callbacks given twice that it takes once;
    // CheckWiring returns them after repeatedNodes.
    std::vector<std::string> repeatedCallbacks;
    // "configuration file 'name'", or "the configuration" without a file.
    std::string ConfigurationText() const;

    // Kept from the configuration to name a setting a module misses.
    std::set<std::string> declaredOptions;
    std::string configFiles;

    std::unique_ptr<const Wiring> wiring;
};

}  // namespace Workflows
