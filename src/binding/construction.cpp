// Construction of `Brennvik`: descriptor, configuration, per-node data and
// derived settings in the init record, then the pipeline and its runner.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "alignment/aligner_module.h"
#include "binding/barcode_setup.h"
#include "binding/brennvik_py.h"
#include "binding/construction_2d.h"
#include "binding/model_settings.h"
#include "binding/network_fit.h"
#include "binding/network_input.h"
#include "binding/read_fields.h"
#include "common/config.h"
#include "common/file_open_error.h"
#include "common/float_mode.h"
#include "common/vector_math.h"
#include "decoding/call_handler_module.h"
#include "framework/module_base.h"
#include "framework/pipeline.h"
#include "workflows/pipeline_builder.h"
#include "workflows/pipeline_runner.h"
#include "workflows/wiring_text.h"

namespace {

// A caller node's model file, as messages name it (ModelFileText), and its
// k-mer length.
struct CallerModel {
    std::string file;
    int kmerLength;
};

// Values that one construction carries from the caller scan to the node
// settings scan. "Last" is last in node-name order.
struct ConstructionRecord {
    std::string modelPath;
    std::string modelPathSetting;  // the setting that gave modelPath, empty when none did
    int kmerLength = 0;      // k-mer length of the last caller's model
    int callerOverlap = 0;   // overlap configured for the last caller's type
    int rounding = 1;        // raw samples per output row of the last network caller's model
    Basecall2D::Callers2D callers;
    std::map<std::string, CallerModel> callerModels;  // by caller node
    std::set<std::string> gettingReads;  // NodesGettingReads
    bool haveCallHandler = false;
    bool fed2dNode = false;  // a 2D node that reads reach
    LoadedTables loaded;
};

void ReadDescriptor(const std::string& desc, Workflows::PipelineBuilder& builder) {
    const std::string fileSuffix = ".jsn";
    if (desc.size() >= fileSuffix.size() &&
        desc.compare(desc.size() - fileSuffix.size(), fileSuffix.size(), fileSuffix) == 0) {
        std::ifstream file(desc);
        // A directory opens as a stream but reads nothing.
        if (!file || std::filesystem::is_directory(desc)) throw std::runtime_error("Could not load file " + desc);
        builder.ReadDesc(file);
    } else {
        std::istringstream text(desc);
        try {
            builder.ReadDesc(text);
        } catch (const Workflows::DescriptorSyntaxError& e) {
            // A descriptor is a JSON object: text without "{" was meant as a
            // file name.
            if (desc.empty() || desc.find('{') != std::string::npos) throw;
            throw std::runtime_error(std::string(e.what()) + " A descriptor file name ends in '" + fileSuffix +
                                     "': '" + desc + "' was read as descriptor text.");
        }
    }
}

// A model file setting the configuration does not give is named as the user
// writes it, with the configuration file.
void RequireModelSetting(const Workflows::PipelineBuilder& builder, const Framework::DataBlock& init,
                         const std::string& node, Framework::StrandSection section) {
    const std::string setting = ModelSettingFor(section).name;
    if (!init.HasField(node + "." + setting)) throw builder.MissingSetting(node, setting);
}

// How reads meet a network caller node's model: its own calls where reads
// reach it, and the 2D node's re-calls where that node takes the networks of
// the 1D callers. A call handler anywhere refuses every caller's model of a
// k-mer length it does not join, with its own message, first.
NetworkUse NetworkUseOf(const std::string& node, const ConstructionRecord& record) {
    NetworkUse use;
    use.calledIn1D = record.gettingReads.count(node) > 0;
    use.runIn2D = record.fed2dNode && record.callers.lastIsNetwork &&
                  (node == record.callers.templateNode || node == record.callers.complementNode);
    use.checkStates = use.calledIn1D && !record.haveCallHandler;
    return use;
}

// Loads every caller's model and writes the strand section of callers and call
// handlers; what loading a model warns of goes to `warnings`.
void CallerScan(const Workflows::PipelineBuilder& builder, const Common::Config& config, Framework::DataBlock& init,
                ConstructionRecord& record, std::vector<std::string>& warnings) {
    for (const auto& [node, type] : builder.nodes) {
        if (type != "basecaller" && type != "basecaller_hmm" && type != "call_handler") continue;
        const Framework::StrandSection section = Framework::SectionFromName(node);
        init[node + ".strand_section"] = section;
        if (type != "call_handler") RequireModelSetting(builder, init, node, section);
        const std::string setting = ModelSettingFor(section).name;
        if (type == "basecaller_hmm") {
            record.modelPath = config.Get("basecaller_hmm.model_path").as<std::string>();
            record.modelPathSetting = "basecaller_hmm.model_path";
            record.kmerLength = BrennvikPy::LoadHmmModel(record.modelPath, node, section, init, record.loaded);
            record.callerModels[node] = {
                ModelFileText(HmmModelFile(record.modelPath, node, section, init), type, setting), record.kmerLength};
            record.callerOverlap = config.Get("basecaller_hmm.overlap").as<int>();
        }
        if (type == "basecaller") {
            record.modelPath = config.Get("basecaller.model_path").as<std::string>();
            record.modelPathSetting = "basecaller.model_path";
            const auto [kmerLength, rounding] = BrennvikPy::LoadRnnModel(record.modelPath, node, section, init, false,
                                                                         NetworkUseOf(node, record), warnings);
            const std::string file = Framework::extract<std::string>(init, node + "." + setting);
            record.callerModels[node] = {ModelFileText(file, type, setting), kmerLength};
            CheckNetworkInput(builder, init, node, setting);
            record.kmerLength = kmerLength;
            record.rounding = rounding;
            record.callerOverlap = config.Get("basecaller.overlap").as<int>();
        }
    }
}

// The 2D node's networks, its own or the 1D callers', run on events.
void CheckNetworks2D(const Workflows::PipelineBuilder& builder, const Framework::DataBlock& init,
                     const std::string& node, const ConstructionRecord& record) {
    const Basecall2D::Callers2D& callers = record.callers;
    if (callers.Hmm()) return;
    CheckEventNetwork(builder, init, node, node + ".network_template",
                      callers.haveCaller ? callers.templateNode : node, "template_model");
    CheckEventNetwork(builder, init, node, node + ".network_complement",
                      callers.haveCaller ? callers.complementNode : node, "complement_model");
}

// The k-mer length of the calls a call handler joins: that of its own caller
// (the last by name of those whose calls reach it), or, with none, of the
// pipeline's last caller.
int CallHandlerKmerLength(const Workflows::PipelineBuilder& builder, const std::string& node,
                          const ConstructionRecord& record) {
    int kmerLength = record.kmerLength;
    for (const std::string& sender : builder.Senders(node)) {
        const auto caller = record.callerModels.find(sender);
        if (caller != record.callerModels.end()) kmerLength = caller->second.kmerLength;
    }
    if (kmerLength == 0) {
        // The callers are the types that make blocks that carry what a call
        // handler reads.
        const auto* handler = Framework::ModuleBase::RegisteredInterface("call_handler");
        std::vector<std::string> callers;
        for (const std::string& kind : Framework::KindsCarrying(handler->FieldsReadOn(node, true, false)))
            for (const std::string& type : Framework::ModuleBase::TypesMaking(kind)) callers.push_back(type);
        throw std::runtime_error("Node '" + node + "' (module type 'call_handler') joins the calls of a caller, but no "
                                 "caller feeds it: the descriptor has no node of module type " +
                                 Workflows::Alternatives(callers) +
                                 ". Link a caller's calls to it, or leave the call handler out.");
    }
    return kmerLength;
}

// The 2D node's HMM re-calls take the template caller's k-mer table for both
// strands, so a complement called at another k-mer length fails each read
// with a complement in the 2D node; reads without one still get their
// template call, so this is said, not refused. (The 2D module compares the
// two networks it takes itself.)
void WarnOfKmerLengths2D(const std::string& node, const ConstructionRecord& record,
                         std::vector<std::string>& warnings) {
    const Basecall2D::Callers2D& callers = record.callers;
    const auto templ = record.callerModels.find(callers.templateNode);
    const auto complement = record.callerModels.find(callers.complementNode);
    if (callers.lastIsNetwork || templ == record.callerModels.end() || complement == record.callerModels.end() ||
        templ->second.kmerLength == complement->second.kmerLength)
        return;
    warnings.push_back("Model file " + complement->second.file + " has k-mer length " +
                       std::to_string(complement->second.kmerLength) + " and model file " + templ->second.file +
                       " k-mer length " + std::to_string(templ->second.kmerLength) + ": node '" + node +
                       "' (module type 'basecaller_2d') calls both strands with the template caller's k-mer table, "
                       "so every read with a complement will fail there. Give both callers models of one k-mer "
                       "length.");
}

// Runs `setup`, whose one file opened by its path alone is the matrix
// `matrix` in the model directory: a missing one is named with the setting
// that gives the directory.
template <typename Setup>
void NamingModelDirectory(const ConstructionRecord& record, const std::string& matrix, Setup setup) {
    try {
        setup();
    } catch (const Common::FileOpenError& e) {
        throw std::runtime_error(std::string(e.what()) + ": " + matrix + " in " +
                                 ModelDirectoryText(record.modelPathSetting, record.modelPath) + ".");
    }
}

// Runs `scan` for one node; a setting of that node it reads that the
// configuration does not give is named as the user writes it, in one line.
template <typename Scan>
void NamingMissingSetting(const Workflows::PipelineBuilder& builder, const std::string& node, Scan scan) {
    try {
        scan();
    } catch (const Framework::MissingField& e) {
        const std::string prefix = node + ".";
        const bool nodeSetting = e.field.size() > prefix.size() && e.field.compare(0, prefix.size(), prefix) == 0;
        const std::string parameter = nodeSetting ? e.field.substr(prefix.size()) : "";
        if (!nodeSetting || !builder.Declares(node, parameter)) throw;
        throw builder.MissingSetting(node, parameter);
    }
}

// Writes a node's settings that no configuration option carries; what
// making them finds worth a warning goes to `warnings`.
void NodeSettings(const Workflows::PipelineBuilder& builder, const Common::Config& config, Framework::DataBlock& init,
                  ConstructionRecord& record, const std::string& node, const std::string& type,
                  bool& kmerLengthsChecked, std::vector<std::string>& warnings) {
    if (type == "data_trimmer") {
        init[node + ".round_samples_out"] = record.rounding;
    } else if (type == "call_handler") {
        if (!kmerLengthsChecked)
            for (const auto& caller : record.callerModels)
                Modules::CallHandler::RequireJoinableKmerLength(caller.second.kmerLength,
                                                                "Error: Model file " + caller.second.file);
        kmerLengthsChecked = true;
        init[node + ".overlap"] = record.callerOverlap;
        init[node + ".labllen"] = CallHandlerKmerLength(builder, node, record);
    } else if (type == "aligner" || type == "calib_detector") {
        init[node + ".align_caller"] = Modules::Aligner::MakeAlignCaller(init, node, warnings);
    } else if (type == "barcode_detector") {
        NamingModelDirectory(record, "the barcode detector's score matrix, which is always "
                                     "4x4_mismatch_matrix.txt (not barcode_detector.score_matrix)",
                             [&] { SetupBarcodeDetector(config, node, record.modelPath, init); });
    } else if (type == "basecaller_2d") {
        if (!record.callers.haveCaller)
            for (const auto section : {Framework::TEMPLATE, Framework::COMPLEMENT})
                RequireModelSetting(builder, init, node, section);
        WarnOfKmerLengths2D(node, record, warnings);
        NamingModelDirectory(record, "the 2D caller's score table, which is always mismatch_matrix.txt (not "
                                     "basecaller_2d.score_matrix)",
                             [&] {
                                 SetupBasecaller2DNode(init, node, record.modelPath, record.callers,
                                                       record.gettingReads.count(node) > 0, record.loaded, warnings);
                             });
        CheckNetworks2D(builder, init, node, record);
    }
}

void NodeSettingsScan(const Workflows::PipelineBuilder& builder, const Common::Config& config,
                      Framework::DataBlock& init, ConstructionRecord& record,
                      std::vector<std::string>& warnings) {
    bool kmerLengthsChecked = false;  // at the first call handler, once for all
    for (const auto& node : builder.nodes)
        NamingMissingSetting(builder, node.first, [&] {
            NodeSettings(builder, config, init, record, node.first, node.second, kmerLengthsChecked, warnings);
        });
}

}  // namespace

BrennvikPy::BrennvikPy(const std::string& desc, const std::string& configFile, int workers) {
    const Common::NumericModeScope numericMode;
    if (workers < 0) throw std::invalid_argument("The number of workers cannot be negative.");
    Common::SetMathThreadsOne();
    const bool threaded = workers != 0;
    const int branches = threaded ? workers : 1;

    Workflows::PipelineBuilder builder;
    ReadDescriptor(desc, builder);

    ConstructionRecord record;
    record.callers = Basecall2D::FindCallers2D(builder.nodes);
    record.gettingReads = NodesGettingReads(builder);
    for (const auto& [node, type] : builder.nodes) {
        record.haveCallHandler = record.haveCallHandler || type == "call_handler";
        record.fed2dNode = record.fed2dNode || (type == "basecaller_2d" && record.gettingReads.count(node) > 0);
    }

    Common::Config config;
    config.configFiles.push_back(configFile);
    builder.AddOptions(config);
    warnings = builder.CheckWiring(ModelSources2D(builder.nodes, record.callers));
    config.Init(0, nullptr);
    builder.CheckSummaryLinks(config);
    const std::vector<std::string> readFields = builder.CheckFields(config);
    warnings.insert(warnings.end(), config.warnings.begin(), config.warnings.end());
    for (std::string& warning : builder.SettingWarnings(config)) warnings.push_back(std::move(warning));

    Framework::DataBlock init;
    init["pipeline_width"] = branches;
    auto channels = std::make_shared<std::vector<int>>(static_cast<size_t>(branches));
    for (int b = 0; b < branches; ++b) (*channels)[static_cast<size_t>(b)] = b + 1;
    init["channel_list"] = channels;
    builder.SetupInitData(config, init);

    CallerScan(builder, config, init, record, warnings);
    if (record.modelPath.empty() && config.Exists("basecaller_2d.model_path")) {
        record.modelPath = config.Get("basecaller_2d.model_path").as<std::string>();
        record.modelPathSetting = "basecaller_2d.model_path";
    }
    NodeSettingsScan(builder, config, init, record, warnings);

    fieldsRead = BPTools::RoadReads(readFields);
    runner = std::make_shared<Workflows::PipelineRunner>(builder.Create(init), threaded);
}
