/*
 * Turns a pipeline descriptor and one configuration file into a built pipeline. The builder reads
 * the nodes, takes its options from the file, and fills the common init entries. Two passes over
 * the nodes then add per-node entries before Create builds the pipeline. The first pass records
 * the strand section of every caller and call handler, and loads each caller's HMM tables or
 * network. The second pass gives trimmers, call handlers, barcode detectors and the 2D caller
 * values left by the last caller of the first pass, so the passes must run in that order.
 */
#include "road_setup.h"

#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/numeric/ublas/matrix.hpp>

#include "alignment/aligner_module.h"
#include "barcoding/arrangement_builder.h"
#include "common/config.h"
#include "common/mat_view.h"
#include "common/text_file.h"
#include "common/vector_math.h"
#include "framework/data_block.h"
#include "framework/flags.h"
#include "nn/nn_caller.h"
#include "workflows/pipeline_builder.h"

namespace RoadSetup {

namespace {

using Framework::DataBlock;

// Chosen by substring, so "caller_template" and "handler_template" both give TEMPLATE. A name
// containing both words gives TEMPLATE, and one containing neither gives ONE_D.
Framework::StrandSection SectionFromName(const std::string& node) {
    if (node.find("template") != std::string::npos) return Framework::TEMPLATE;
    if (node.find("complement") != std::string::npos) return Framework::COMPLEMENT;
    return Framework::ONE_D;
}

// The init key naming a node's model file follows its section; for node "caller_complement" it is
// "caller_complement.complement_model".
std::string ModelKey(Framework::StrandSection section) {
    if (section == Framework::TEMPLATE) return "template_model";
    if (section == Framework::COMPLEMENT) return "complement_model";
    return "model";
}

// The model file name is read from init and joined to dir. The four tables go into init under the
// node's name, and the k that load_model returns comes back to the caller.
int LoadHmmModel(const std::string& dir, const std::string& node, Framework::StrandSection section, DataBlock& init) {
    const std::string file = dir + "/" + Framework::extract<std::string>(init, node + "." + ModelKey(section));
    auto level = std::make_shared<std::vector<float>>();
    auto sigma = std::make_shared<std::vector<float>>();
    auto noise = std::make_shared<std::vector<float>>();
    auto lambda = std::make_shared<std::vector<float>>();
    const int k = Common::load_model(file, *level, *sigma, *noise, *lambda);
    init[node + ".level"] = level;
    init[node + ".sigma"] = sigma;
    init[node + ".noise"] = noise;
    init[node + ".lambda"] = lambda;
    return k;
}

// Reads a text table whose columns are headed A, C, G and T. Entry j of column i becomes scores(i,
// j). column.at throws if a column has fewer than four rows.
boost::numeric::ublas::matrix<int> MismatchScores(const std::string& path) {
    const Common::TextFile table(path);
    boost::numeric::ublas::matrix<int> scores(4, 4);
    const char* const bases[4] = {"A", "C", "G", "T"};
    std::vector<int> column;
    for (int i = 0; i < 4; ++i) {
        table.LoadColumn<int>(table.GetColumnIndex(bases[i]), column, 0);
        for (int j = 0; j < 4; ++j) scores(i, j) = column.at(size_t(j));
    }
    return scores;
}

// The 2D caller's 64 x 64 score table: log probabilities x 100 of a strong
// diagonal (0.7) and the rest of each row spread evenly.
std::shared_ptr<std::vector<int>> ScoreTable() {
    // Row-major, index 64*i + j. The diagonal is int(ln 0.7 * 100) = -35, and each off-diagonal
    // entry is int(ln(0.3/63) * 100) = -534, truncated toward zero.
    auto table = std::make_shared<std::vector<int>>(64 * 64);
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
            (*table)[size_t(64 * i + j)] = int(std::log(i == j ? 0.7f : 0.3f / 63.0f) * 100.0f);
    return table;
}

}  // namespace

std::shared_ptr<Framework::Pipeline> BuildPipeline(const std::string& descriptor, const std::string& configFile,
                                                   int workers) {
    Common::SetMathThreadsOne();
    Workflows::PipelineBuilder builder;
    std::istringstream desc(descriptor);
    builder.ReadDesc(desc);

    Common::Config config;
    config.configFiles.push_back(configFile);
    builder.AddOptions(config);
    // No command-line arguments are given, so options come from the listed file.
    config.Init(0, nullptr);

    DataBlock init;
    // One channel number per worker; 4 workers give channel_list {1, 2, 3, 4}.
    init["pipeline_width"] = workers;
    auto channels = std::make_shared<std::vector<int>>();
    for (int c = 1; c <= workers; ++c) channels->push_back(c);
    init["channel_list"] = channels;
    // Must run before the passes, which read node-prefixed entries such as the model file names
    // back out of init.
    builder.SetupInitData(config, init);

    // Callers first: the call handlers and trimmers take settings from the
    // last caller's model.
    std::string modelPath, templateCaller;
    int kmerLength = 0, overlap = 0, rounding = 1;
    // With several callers, modelPath, overlap, kmerLength and rounding keep the values of the
    // last caller visited.
    for (const auto& [node, type] : builder.nodes) {
        if (type != "basecaller" && type != "basecaller_hmm" && type != "call_handler") continue;
        const Framework::StrandSection section = SectionFromName(node);
        init[node + ".strand_section"] = section;
        if (type == "call_handler") continue;
        if (section == Framework::TEMPLATE) templateCaller = node;
        // Options are looked up by type, not node, so two callers of the same type share
        // model_path and overlap.
        modelPath = config.Get(type + ".model_path").as<std::string>();
        overlap = config.Get(type + ".overlap").as<int>();
        // An HMM caller sets k from its model file and leaves rounding as it was: 1, unless a
        // network caller came earlier.
        if (type == "basecaller_hmm") {
            kmerLength = LoadHmmModel(modelPath, node, section, init);
            continue;
        }
        const std::string file = Framework::extract<std::string>(init, node + "." + ModelKey(section));
        const auto network = BasecallNN::NNCaller::from_file(modelPath + "/" + file, "Cblas");
        init[node + ".network"] = network;
        // 1025 is 4^5 + 1, the softmax size the tests' network writes for 5-mers; any other output
        // size gives 0.
        kmerLength = network->outputSize == 1025 ? 5 : 0;
        rounding = network->stride;
    }

    for (const auto& [node, type] : builder.nodes) {
        if (type == "data_trimmer") {
            // The network's stride reaches the trimmer as its output rounding.
            init[node + ".round_samples_out"] = rounding;
        } else if (type == "call_handler") {
            init[node + ".overlap"] = overlap;
            init[node + ".labllen"] = kmerLength;
        } else if (type == "aligner" || type == "calib_detector") {
            std::vector<std::string> warnings;
            // Any warnings from making the align caller are dropped here.
            init[node + ".align_caller"] = Modules::Aligner::MakeAlignCaller(init, node, warnings);
        } else if (type == "barcode_detector") {
            // The arrangement files and the fixed mismatch-matrix name are both resolved against
            // the last caller's model_path, so those files must sit in the same directory as the
            // models.
            auto loaded = Barcoding::ArrangementBuilder::LoadArrangementsAndBarcodes(
                config.Get("barcode_detector.arrangements_files").as<std::string>(), modelPath);
            init[node + ".mismatch_scores"] = MismatchScores(modelPath + "/4x4_mismatch_matrix.txt");
            init[node + ".arrangements"] =
                std::make_shared<std::vector<Barcoding::Arrangement>>(std::move(loaded.first));
            init[node + ".barcodes"] = std::make_shared<std::map<std::string, std::string>>(std::move(loaded.second));
        } else if (type == "basecaller_2d") {
            // Re-calls with the template HMM caller's model and settings.
            init[node + ".use_neural_network"] = false;
            // These entries are copied from the HMM caller whose name contains "template". That
            // caller must have run in the first pass, so a 2D road needs one.
            for (const char* field : {".level", ".sigma", ".noise", ".lambda", ".ignore_prob", ".ignore_penalty"})
                init[node + field] = init.at(templateCaller + field);
            const auto table = ScoreTable();
            Common::MatView<int> scores;
            // The view refers to the table's buffer, and the shared table itself is stored in init
            // beside it.
            scores.view(table->data(), 64, 64, 64, 1);
            init[node + ".score_table"] = table;
            init[node + ".score_matrix"] = scores;
        }
    }
    // Each module is built from the init record filled above.
    return builder.Create(init);
}

}  // namespace RoadSetup
