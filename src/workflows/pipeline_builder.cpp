// Option declaration, init record and module graph construction of
// PipelineBuilder; the descriptor itself is read in pipeline_descriptor.cpp.

#include "workflows/pipeline_builder.h"

#include <algorithm>
#include <boost/program_options.hpp>
#include <set>
#include <stdexcept>

#include "common/config.h"
#include "framework/data_block.h"
#include "framework/module_base.h"
#include "framework/pipeline.h"
#include "workflows/wiring.h"

namespace Workflows {

namespace po = boost::program_options;
using Framework::DataBlock;

PipelineBuilder::PipelineBuilder() = default;
PipelineBuilder::~PipelineBuilder() = default;

// Throws until ReadDesc has built the index; every check and Create reach the index through here.
const Wiring& PipelineBuilder::LinkIndex() const {
    if (!wiring) throw std::logic_error("The pipeline descriptor has not been read.");
    return *wiring;
}

void PipelineBuilder::AddOptions(Common::Config& config) const {
    config.optionalOptions.add_options()
        ("pipeline.desc_file", po::value<std::string>(), "Path to the pipeline descriptor file.")
        ("pipeline.basecall_type", po::value<std::string>(), "The type of basecall pipeline being built.")
        ("pipeline.log_intermodule_messages", po::value<bool>(), "Turns on log messaging.")
        ("fastq.identifier", po::value<std::string>(), "Template for strand identifier.")
        ("fastq.header", po::value<std::string>(), "Template for FastQ header line (used without barcoding).")
        ("fastq.header_with_barcoding", po::value<std::string>(),
         "Template for FastQ header line (used with barcoding).")
        ("fastq.batch_file_name", po::value<std::string>(),
         "Template for batch file name (used when reads per file is 2 or larger).")
        ("fastq.single_file_name", po::value<std::string>(),
         "Template read file name (used when reads per file is 1).")
        ("fastq.all_file_name", po::value<std::string>(),
         "Template read file name (used when reads per file is 0).")
        ("fast5.basecall_columns", po::value<std::string>(),
         "Columns in the 1D basecall event table which should be written to output fast5 files.")
        ("pipeline.min_qscore_1d", po::value<std::string>(),
         "Minimum qscore for filtering 1D reads into the 'pass' folder")
        ("pipeline.min_qscore_1dsq", po::value<std::string>(),
         "Minimum qscore for filtering 1DSQ reads into the 'pass' folder");

    // Unregistered types are refused first, so the at() lookup below always finds its type.
    CheckModuleTypes();
    std::set<std::string> declared;
    for (const auto& node : nodes) {
        const std::string& type = node.second;
        // Each type declares its options once, however many nodes use it.
        if (declared.insert(type).second) Framework::ModuleBase::moduleList->at(type).first(config);
    }
}

std::vector<std::string> PipelineBuilder::CheckWiring(const std::set<std::string>& modelSources) const {
    std::vector<std::string> warnings;
    // ReadDesc's warnings come first, repeated nodes before repeated callbacks, then those of the
    // checks in the order they run.
    for (const auto& repeated : repeatedNodes) warnings.push_back(repeated.second);
    warnings.insert(warnings.end(), repeatedCallbacks.begin(), repeatedCallbacks.end());
    // A refusal raised inside is told what became of nodes given twice; on a refusal no warnings
    // are returned.
    NamingRepeatedNodes([&] {
        const Wiring& wiring = LinkIndex();
        const StrandMap strands = BlockStrands(wiring);
        // Strands first: a call handler named outside the naming rule is then
        // reported with its caller and the rule, not by the outputs it sends on.
        CheckStrands(wiring, strands);
        CheckOutputs(wiring, warnings);
        CheckMethods(wiring);
        CheckEntryMethod();
        CheckJoinedInputs(wiring, strands);
        CheckServedStrands(wiring, strands);
        CheckSummaries(wiring, warnings);
        CheckNeededInputs(wiring);
        WarnUnfedNodes(wiring, modelSources, warnings);
        WarnJoinsNeverMade(wiring, strands, warnings);
        WarnCallbacks(wiring, strands, warnings);
    });
    return warnings;
}

void PipelineBuilder::SetupInitData(const Common::Config& config, DataBlock& init) {
    // Kept so that Create can tell a missing field the user can set from one no option declares.
    for (const auto& option : config.allOptions.options()) declaredOptions.insert(option->long_name());
    configFiles.clear();
    // Files are quoted and comma-joined, e.g. 'a.cfg', 'b.cfg'; empty names are skipped, and with
    // none ConfigurationText says "the configuration".
    for (const std::string& file : config.configFiles) {
        if (file.empty()) continue;
        configFiles += (configFiles.empty() ? "'" : ", '") + file + "'";
    }
    // Declared among the optional parameters, yet read from every configuration.
    const std::string logKey = "pipeline.log_intermodule_messages";
    if (!config.Exists(logKey))
        throw std::runtime_error("Parameter '" + logKey + "' not found in options: it is missing from " +
                                 ConfigurationText() + ", and every configuration must give it. Add "
                                 "\"log_intermodule_messages = false\" (or true) under [pipeline].");
    logIntermoduleMessages = config.Get(logKey).as<bool>();

    std::map<std::string, std::vector<std::string>> nodesOfType;
    // Type to its nodes, so a configured value reaches every node of its type, e.g. two nodes of
    // one type both get its model setting.
    for (const auto& node : nodes) nodesOfType[node.second].push_back(node.first);

    for (const auto& option : config.values) {
        const std::string& key = option.first;
        // The type is the text before the first dot; the parameter may hold
        // further dots.
        const size_t dot = key.find('.');
        // Keys with no dot, or ending in one, name no parameter and are skipped; e.g. 'a.b.c'
        // gives type 'a' and parameter 'b.c'.
        if (dot == std::string::npos || dot + 1 == key.size()) continue;
        const auto typeNodes = nodesOfType.find(key.substr(0, dot));
        // Values of types no node uses stay out of the init record.
        if (typeNodes == nodesOfType.end()) continue;
        const std::string parameter = key.substr(dot + 1);
        for (const std::string& node : typeNodes->second)
            init[node + "." + parameter] = option.second.value();
    }
}

std::runtime_error PipelineBuilder::MissingSetting(const std::string& node, const std::string& parameter) const {
    // at() throws std::out_of_range for a node the descriptor does not give.
    const std::string& type = nodes.at(node);
    return std::runtime_error("Setting " + type + "." + parameter + " is missing from " + ConfigurationText() +
                              ": add \"" + parameter + " = ...\" under [" + type + "].");
}

bool PipelineBuilder::Declares(const std::string& node, const std::string& parameter) const {
    // Only the type-qualified name is looked up, so every node of one type gets the same answer.
    return declaredOptions.count(nodes.at(node) + "." + parameter) != 0;
}

std::string PipelineBuilder::ConfigurationText() const {
    return configFiles.empty() ? "the configuration" : "configuration file " + configFiles;
}

DataBlock PipelineBuilder::NodeInitData(const std::string& node, DataBlock& init) const {
    DataBlock settings;
    const std::string prefix = node + ".";
    // init is ordered by key, so the node's keys are contiguous from lower_bound and the loop
    // stops at the first key without the prefix. The prefix includes the dot, so node 'a' does not
    // take the keys of node 'ab'.
    for (auto it = init.lower_bound(prefix); it != init.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        settings[it->first.substr(prefix.size())] = it->second;
    }
    // Set after the copy, so the pipeline-wide flag replaces any node's own
    // log_intermodule_messages.
    settings["log_intermodule_messages"] = logIntermoduleMessages;
    return settings;
}

std::shared_ptr<Framework::Pipeline> PipelineBuilder::Create(DataBlock& init) {
    const int width = Framework::extract<int>(init, "pipeline_width");
    const auto channels = Framework::extract<std::shared_ptr<std::vector<int>>>(init, "channel_list");
    // Width is the number of branches, each a full copy of the module graph built below.
    if (width < 1) throw std::runtime_error("The pipeline width must be at least 1.");
    auto pipeline = std::make_shared<Framework::Pipeline>(width, *channels);

    std::map<std::string, int> moduleIndex;
    for (const auto& node : nodes) {
        DataBlock settings = NodeInitData(node.first, init);
        try {
            // The index AddModule returns is used below to find the node's module in each branch's
            // module list.
            moduleIndex[node.first] = pipeline->AddModule(node.second, settings, node.first);
        } catch (const Framework::MissingField& e) {
            // An optional key that this module needs after all.
            if (!Declares(node.first, e.field)) throw;
            throw MissingSetting(node.first, e.field);
        }
    }

    // Links before callbacks: an output routed to both reaches the module first.
    for (const LinkDesc& link : links) {
        // Each link is wired once per branch, between modules of that branch only.
        for (int b = 0; b < width; ++b) {
            auto& branch = pipeline->modules[b];
            branch[moduleIndex.at(link.source)]->AddLink(
                link.name, *branch[moduleIndex.at(link.destination)], link.method);
        }
    }
    for (const LinkDesc& callback : callbacks) {
        for (int b = 0; b < width; ++b) {
            // Callbacks go to the branch's own callback handler, under the callback name held in
            // method.
            pipeline->modules[b][moduleIndex.at(callback.source)]->AddLink(
                callback.name, pipeline->callbackHandlers[b], callback.method);
        }
    }
    // An output no link or callback takes ends a read's blocks at the sink.
    std::set<std::pair<std::string, std::string>> taken;
    // Outputs are matched by source node and output name only; destination and method play no
    // part.
    for (const LinkDesc& link : links) taken.emplace(link.source, link.name);
    for (const LinkDesc& callback : callbacks) taken.emplace(callback.source, callback.name);
    const Wiring& wiring = LinkIndex();
    for (const auto& node : nodes) {
        const std::set<std::string>* sent = wiring.SentNames(node.first);
        // A node for which the index knows no sent names gets no sink links.
        if (!sent) continue;
        for (const std::string& output : *sent) {
            if (taken.count({node.first, output})) continue;
            for (int b = 0; b < width; ++b)
                pipeline->modules[b][moduleIndex.at(node.first)]->AddLink(output, pipeline->readEndSinks[b], output);
        }
    }
    for (int b = 0; b < width; ++b) {
        // Each branch's entry is a raw pointer to that branch's own module for entryNode, called
        // with entryMethod.
        pipeline->entryLinks[b] = std::make_shared<Framework::ModuleLink>(
            pipeline->modules[b][moduleIndex.at(entryNode)].get(), entryMethod);
    }
    return pipeline;
}

}  // namespace Workflows
