// Construction of `Brennvik`: descriptor, configuration, per-node data and
// derived settings in the init record, then the pipeline and its runner.

#include <filesystem>
#include <fstream>
#include <memory>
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
#include "binding/network_input.h"
#include "binding/read_fields.h"
#include "common/config.h"
#include "common/float_mode.h"
#include "common/vector_math.h"
#include "decoding/call_handler_module.h"
#include "framework/pipeline.h"
#include "workflows/pipeline_builder.h"
#include "workflows/pipeline_runner.h"

namespace {

// Values that one construction carries from the caller scan to the node
// settings scan. "Last" is last in node-name order.
struct ConstructionRecord {
    std::string modelPath;
    int kmerLength = 0;      // k-mer length of the last caller's model
    int callerOverlap = 0;   // overlap configured for the last caller's type
    int rounding = 1;        // raw samples per output row of the last network caller's model
    Callers2D callers;
    // Each network caller's model, as a message names it, and its k-mer length.
    std::vector<std::pair<std::string, int>> networks;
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
    if (!init.HasField(node + "." + setting)) throw builder.MissingSetting(node, setting, node + "." + setting);
}

// Loads every caller's model and writes the strand section of callers and call handlers.
void CallerScan(const Workflows::PipelineBuilder& builder, const Common::Config& config, Framework::DataBlock& init,
                ConstructionRecord& record) {
    for (const auto& [node, type] : builder.nodes) {
        if (type != "basecaller" && type != "basecaller_hmm" && type != "call_handler") continue;
        const Framework::StrandSection section = Framework::SectionFromName(node);
        init[node + ".strand_section"] = section;
        if (type != "call_handler") RequireModelSetting(builder, init, node, section);
        if (type == "basecaller_hmm") {
            record.modelPath = config.Get("basecaller_hmm.model_path").as<std::string>();
            record.kmerLength = BrennvikPy::LoadHmmModel(record.modelPath, node, section, init);
            record.callerOverlap = config.Get("basecaller_hmm.overlap").as<int>();
        }
        if (type == "basecaller") {
            record.modelPath = config.Get("basecaller.model_path").as<std::string>();
            const auto [kmerLength, rounding] = BrennvikPy::LoadRnnModel(record.modelPath, node, section, init, false);
            const std::string setting = ModelSettingFor(section).name;
            const std::string file = Framework::extract<std::string>(init, node + "." + setting);
            record.networks.push_back({"Error: Model file \"" + file + "\" (basecaller." + setting + ")", kmerLength});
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
    const Callers2D& callers = record.callers;
    if (callers.haveCaller && !callers.lastIsNetwork) return;
    CheckEventNetwork(builder, init, node, node + ".network_template",
                      callers.haveCaller ? callers.templateNode : node, "template_model");
    CheckEventNetwork(builder, init, node, node + ".network_complement",
                      callers.haveCaller ? callers.complementNode : node, "complement_model");
}

// Writes the settings that no configuration option carries; what making
// them finds worth a warning goes to `warnings`.
void NodeSettingsScan(const Workflows::PipelineBuilder& builder, const Common::Config& config,
                      Framework::DataBlock& init, const ConstructionRecord& record,
                      std::vector<std::string>& warnings) {
    for (const auto& [node, type] : builder.nodes) {
        if (type == "data_trimmer") {
            init[node + ".round_samples_out"] = record.rounding;
        } else if (type == "call_handler") {
            for (const auto& [model, kmerLength] : record.networks)
                Modules::CallHandler::RequireJoinableKmerLength(kmerLength, model);
            init[node + ".overlap"] = record.callerOverlap;
            init[node + ".labllen"] = record.kmerLength;
        } else if (type == "aligner" || type == "calib_detector") {
            init[node + ".align_caller"] = Modules::Aligner::MakeAlignCaller(init, node, warnings);
        } else if (type == "barcode_detector") {
            SetupBarcodeDetector(config, node, record.modelPath, init);
        } else if (type == "basecaller_2d") {
            if (!record.callers.haveCaller)
                for (const auto section : {Framework::TEMPLATE, Framework::COMPLEMENT})
                    RequireModelSetting(builder, init, node, section);
            SetupBasecaller2DNode(init, node, record.modelPath, record.callers);
            CheckNetworks2D(builder, init, node, record);
        }
    }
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
    record.callers = FindCallers2D(builder.nodes);

    Common::Config config;
    config.configFiles.push_back(configFile);
    builder.AddOptions(config);
    warnings = builder.CheckWiring(ModelSources2D(builder.nodes, record.callers));
    config.Init(0, nullptr);
    warnings.insert(warnings.end(), config.warnings.begin(), config.warnings.end());
    for (std::string& warning : builder.SettingWarnings(config)) warnings.push_back(std::move(warning));

    Framework::DataBlock init;
    init["pipeline_width"] = branches;
    auto channels = std::make_shared<std::vector<int>>(static_cast<size_t>(branches));
    for (int b = 0; b < branches; ++b) (*channels)[static_cast<size_t>(b)] = b + 1;
    init["channel_list"] = channels;
    builder.SetupInitData(config, init);

    CallerScan(builder, config, init, record);
    if (record.modelPath.empty() && config.Exists("basecaller_2d.model_path"))
        record.modelPath = config.Get("basecaller_2d.model_path").as<std::string>();
    NodeSettingsScan(builder, config, init, record, warnings);

    fieldsRead = {BPTools::ReadsSamplingRate(builder.nodes, config), BPTools::ReadsSamples(builder.nodes, config),
                  BPTools::PairColumnsRead(builder.nodes, config)};
    runner = std::make_shared<Workflows::PipelineRunner>(builder.Create(init), threaded);
}
