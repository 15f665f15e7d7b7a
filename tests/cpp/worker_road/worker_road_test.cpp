// Many reads through whole pipelines with four workers at once: segmentation,
// both basecallers, the hairpin splitter, the 2D caller, the barcode detector
// and one minimap2 index shared by the aligners of every branch. Every read
// passed in must come back with the summaries of its road and none as an
// error. Built with ThreadSanitizer as well, where it is the check for races
// between branches.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "error_of.h"
#include "framework/data_block.h"
#include "framework/module_base.h"
#include "read_sim.h"
#include "road_setup.h"
#include "workflows/pipeline_builder.h"
#include "workflows/pipeline_runner.h"

using Framework::DataBlock;
using Framework::extract;

namespace {

// Used both as the pipeline width and as the number of distinct channels the HMM road must report.
const int Workers = 4;
// The k of the simulated model and of the network's 4^5 softmax states.
const int K = 5;

// Values are pasted in without escaping, so names must not contain quotes.
std::string Link(const std::string& name, const std::string& source, const std::string& destination,
                 const std::string& method) {
    return R"({"name": ")" + name + R"(", "source": ")" + source + R"(", "destination": ")" + destination +
           R"(", "method": ")" + method + R"("})";
}

std::string Callback(const std::string& link, const std::string& source, const std::string& name) {
    return R"({"link_name": ")" + link + R"(", "source": ")" + source + R"(", "callback_name": ")" + name + R"("})";
}

// Comma-separated; an empty list gives an empty string, leaving an empty JSON array.
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Trimmer and event detector in front of `nodes`, the detector's events
// going to `firstCaller`.
std::string Descriptor(const std::map<std::string, std::string>& nodes, const std::string& firstCaller,
                       std::vector<std::string> links, const std::vector<std::string>& callbacks) {
    std::string nodeList = R"("trimmer": "data_trimmer", "detector": "event_detector")";
    // Nodes follow the map's key order after the fixed trimmer and detector.
    for (const auto& [node, type] : nodes) nodeList += R"(, ")" + node + R"(": ")" + type + R"(")";
    // Prepended, so every road starts trimmer to detector to firstCaller before its own links.
    links.insert(links.begin(), {Link("accept_raw_read", "trimmer", "detector", "accept_raw_read"),
                                 Link("accept_events", "detector", firstCaller, "accept_events")});
    return R"({"nodes": {)" + nodeList + R"(}, "entry": {"node": "trimmer", "method": "accept_raw_read"}, "links": [)" +
           Join(links) + R"(], "callbacks": [)" + Join(callbacks) + "]}";
}

// The text ends in the [event_detector] section, so the "min_events = N" each road appends lands
// in that section.
const char* SegmentationConfig = R"([pipeline]
log_intermodule_messages = false
[data_trimmer]
ev_window = 20
ev_threshold = 2.0
min_events = 3
delta = 2.0
min_samples_out = 3000
[event_detector]
window1 = 3
window2 = 6
threshold1 = 1.4
threshold2 = 9.0
peak_height = 0.2
trim_front = 0
)";

const char* CallHandlerConfig = R"([call_handler]
record_base = road
qscore_adjuster_intercept = 0.0
qscore_adjuster_slope = 1.0
)";

// The model keys follow model_path: one-strand roads give "model", and two-strand roads give
// template_model and complement_model, the keys ModelKey looks for.
std::string HmmConfig(const std::string& modelKeys) {
    return "[basecaller_hmm]\nmodel_path = @DIR@\n" + modelKeys + R"(min_events = 50
max_events = 1000
overlap = 50
min_quality = -1000.0
min_scaling_quality = -1000.0
stay_prob = 0.1
skip_prob = 0.1
slip_prob = 0.0
ignore_prob = 0.0
ignore_penalty = 0.0
iterations = 3
new_channel_iterations = 6
new_read_iterations = 3
use_coarse_scaling = true
reverse_direction = false
u_substitution = false
homopolymer_correct = false
)";
}

// One parameter of the suite: a whole pipeline, its configuration, and the summaries every read
// must return.
struct Road {
    std::string name;
    std::string descriptor;
    std::string config;  // "@DIR@" stands for the fixture directory
    bool hairpin;        // two-strand reads
    std::vector<std::string> callbacks;  // every read has a summary in each
};

// The HMM road with barcode classification and alignment behind the call
// handler, the network caller's road, and the two-strand road with the 2D
// caller.
std::vector<Road> Roads() {
    std::vector<Road> roads;
    // The chain runs caller, handler, barcodes, aligner; each summary callback listed here must
    // also appear in callbacks below.
    roads.push_back(
        {"hmm_barcodes_alignment",
         Descriptor({{"caller", "basecaller_hmm"}, {"handler", "call_handler"}, {"barcodes", "barcode_detector"},
                     {"aligner", "aligner"}},
                    "caller",
                    {Link("accept_basecall", "caller", "handler", "accept_basecall"),
                     Link("accept_fastq", "handler", "barcodes", "accept_fastq"),
                     Link("accept_fastq", "barcodes", "aligner", "accept_fastq")},
                    {Callback("summary", "trimmer", "data_trimmer_summary"),
                     Callback("summary", "detector", "event_detector_summary"),
                     Callback("accept_fastq", "barcodes", "basecall_1d_callback"),
                     Callback("summary", "barcodes", "barcode_summary"),
                     Callback("summary", "aligner", "aligner_summary_1d")}),
         std::string(SegmentationConfig) + "min_events = 500\n" + HmmConfig("model = model.txt\n") +
             CallHandlerConfig + R"([barcode_detector]
arrangements_files = arrangements.cfg
score_matrix = 4x4_mismatch_matrix.txt
start_gap1 = 4
end_gap1 = 4
open_gap1 = 4
extend_gap1 = 4
start_gap2 = 0
end_gap2 = 0
open_gap2 = 4
extend_gap2 = 4
min_score = 7.0
front_window_size = 40
rear_window_size = 40
make_subfolders = false
[aligner]
method = minimap2_library
reference = @DIR@/ref.fa
)",
         false,
         {"data_trimmer_summary", "event_detector_summary", "basecall_1d_callback", "barcode_summary",
          "aligner_summary_1d"}});
    // Only the trimmer summary and the 1D call are required of this road.
    roads.push_back(
        {"network_caller",
         Descriptor({{"caller", "basecaller"}, {"handler", "call_handler"}}, "caller",
                    {Link("accept_basecall", "caller", "handler", "accept_basecall")},
                    {Callback("summary", "trimmer", "data_trimmer_summary"),
                     Callback("accept_fastq", "handler", "basecall_1d_callback")}),
         std::string(SegmentationConfig) + "min_events = 100\n" + R"([basecaller]
model_path = @DIR@
model = network.json
min_events = 20
max_events = 400
overlap = 20
min_quality = -1000.0
min_prob = 1e-5
)" + CallHandlerConfig,
         false,
         {"data_trimmer_summary", "basecall_1d_callback"}});
    // The detector's events go to the splitter first; both call handlers then feed caller_2d,
    // which the splitter notifies separately.
    roads.push_back(
        {"hairpin_split_2d",
         Descriptor({{"splitter", "hairpin_splitter"}, {"caller_template", "basecaller_hmm"},
                     {"caller_complement", "basecaller_hmm"}, {"handler_template", "call_handler"},
                     {"handler_complement", "call_handler"}, {"caller_2d", "basecaller_2d"}},
                    "splitter",
                    {Link("accept_template_events", "splitter", "caller_template", "accept_events"),
                     Link("accept_complement_events", "splitter", "caller_complement", "accept_events"),
                     Link("notify_2d", "splitter", "caller_2d", "confirm_2d"),
                     Link("accept_template_basecall", "caller_template", "handler_template", "accept_basecall"),
                     Link("accept_complement_basecall", "caller_complement", "handler_complement",
                          "accept_basecall"),
                     Link("accept_template_fastq", "handler_template", "caller_2d", "accept_basecall"),
                     Link("accept_complement_fastq", "handler_complement", "caller_2d", "accept_basecall")},
                    {Callback("summary", "splitter", "hairpin_splitter_summary"),
                     Callback("accept_template_fastq", "handler_template", "basecall_template_callback"),
                     Callback("accept_complement_fastq", "handler_complement", "basecall_complement_callback"),
                     Callback("accept_2d_call", "caller_2d", "basecall_2d_callback")}),
         std::string(SegmentationConfig) + "min_events = 1000000\n" + R"([hairpin_splitter]
mode = abasic
min_send_events = 20
min_proc_events = 100
peak_threshold_factor = 4.0
polyt_threshold_factor = -3.0
min_peak_dur_time = 0.005
min_polyt_dur_time = 0.025
max_afterpeak_time = 0.1
max_polyt_search_distance_time = 0.15
)" + HmmConfig("template_model = model.txt\ncomplement_model = model.txt\n") + CallHandlerConfig +
             R"([basecaller_2d]
score_matrix = mismatch_matrix.txt
chunksize = 500
overlap = 30
gap_penalty = 200
start_end_penalty = 1000
band_size = 10
qscore_adjuster_intercept = 0.0
qscore_adjuster_slope = 1.0
1d_iterations = 1
)",
         true,
         {"hairpin_splitter_summary", "basecall_template_callback", "basecall_complement_callback",
          "basecall_2d_callback"}});
    return roads;
}

// The search resumes after the inserted text, so a replacement containing `from` is not rescanned;
// replacing "@DIR@" in "a@DIR@b" with "/t" gives "a/tb".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A feed-forward layer over the twelve event features and a softmax over
// the 5-mer states plus one, with random weights: it calls nothing real,
// but every read takes the whole road.
void WriteNetwork(const std::string& path, std::mt19937& rng) {
    std::normal_distribution<float> w(0.0f, 0.5f);
    // Writes a JSON list of `rows` lists, each holding `cols` normal weights.
    auto matrix = [&](int rows, int cols) {
        std::ostringstream out;
        out << "[";
        for (int r = 0; r < rows; ++r) {
            out << (r ? ", [" : "[");
            for (int c = 0; c < cols; ++c) out << (c ? ", " : "") << w(rng);
            out << "]";
        }
        out << "]";
        return out.str();
    };
    // Drops the outer brackets of a 1 x n matrix, so "[[x, y]]" becomes "[x, y]".
    auto vector = [&](int n) {
        const std::string rows = matrix(1, n);
        return rows.substr(1, rows.size() - 2);
    };
    // The softmax size is 1024 + 1 = 1025, which BuildPipeline maps back to k = 5.
    const int hidden = 8, states = 1 << (2 * K);
    std::ofstream(path) << R"({"type": "serial", "meta": {"feature_function": "studentise", "transducer": true},
        "sublayers": [{"type": "feed-forward", "activation": "tanh", "size": )"
                        << hidden << R"(, "params": {"W": )" << matrix(hidden, 12) << R"(, "b": )" << vector(hidden)
                        << R"(}}, {"type": "softmax", "size": )" << states + 1 << R"(, "params": {"W": )"
                        << matrix(states + 1, hidden) << R"(, "b": )" << vector(states + 1) << "}}]}";
}

// The model, network, barcodes, mismatch matrix, arrangements and reference are written once per
// suite into a unique temporary directory. StatedNames reuses them too.
class WorkerRoad : public ::testing::TestWithParam<Road> {
protected:
    static void SetUpTestSuite() {
        dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("worker_road_%%%%%%%%");
        boost::filesystem::create_directories(dir);
        // Fixed seeds: seed 11 for the model, and one rng seeded 5 drawn in turn for the network,
        // barcodes and reference, so the files repeat on every run.
        model = RoadSim::MakeModel(K, 11);
        model.Write(Path("model.txt"));
        std::mt19937 rng(5);
        WriteNetwork(Path("network.json"), rng);
        // Columns are headed A to T, with +5 on the diagonal and -4 elsewhere.
        std::ofstream(Path("4x4_mismatch_matrix.txt")) << "A\tC\tG\tT\n5\t-4\t-4\t-4\n-4\t5\t-4\t-4\n"
                                                          "-4\t-4\t5\t-4\n-4\t-4\t-4\t5\n";
        std::ofstream fasta(Path("barcodes.fasta"));
        // FASTA names BC01 to BC04 go with barcodes[0] to barcodes[3]; the test later expects
        // barcode_arrangement "BC0" + (index + 1).
        for (int b = 1; b <= 4; ++b) {
            barcodes.push_back(RoadSim::RandomSequence(24, rng));
            fasta << ">BC0" << b << "\n" << barcodes.back() << "\n";
        }
        std::ofstream(Path("arrangements.cfg")) << "[loading_options]\nbarcodes_filename = barcodes.fasta\n"
                                                   "[barcode_arrs_test_%02i]\nkit = TEST\nnormalised_id = BC%02i\n"
                                                   "barcode1 = BC%02i\nbarcode2 = BC%02i\nscoring_function = ADD\n"
                                                   "first_index = 1\nlast_index = 4\n";
        // At 40000 bases, a random start below size - 1000 always leaves room for an 800-base
        // insert.
        reference = RoadSim::RandomSequence(40000, rng);
        std::ofstream(Path("ref.fa")) << ">ref\n" << reference << "\n";
    }
    static void TearDownTestSuite() { boost::filesystem::remove_all(dir); }

    static std::string Path(const std::string& name) { return (dir / name).string(); }

    static boost::filesystem::path dir;
    static RoadSim::KmerModel model;
    static std::vector<std::string> barcodes;
    static std::string reference;
};

boost::filesystem::path WorkerRoad::dir;
RoadSim::KmerModel WorkerRoad::model;
std::vector<std::string> WorkerRoad::barcodes;
std::string WorkerRoad::reference;

// Lets gtest print a Road by name in failure messages.
void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

// barcode is the index into barcodes, 0 to 3.
struct SimRead {
    std::string id;
    int barcode;
    DataBlock block;
};

}  // namespace

TEST_P(WorkerRoad, EveryReadComesBackFromFourWorkers) {
    const Road& road = GetParam();
    const std::string config = Path(road.name + ".cfg");
    // Each road gets its own config file, with "@DIR@" replaced by the fixture directory.
    std::ofstream(config) << Replace(road.config, "@DIR@", dir.string());
    Workflows::PipelineRunner runner(RoadSetup::BuildPipeline(road.descriptor, config, Workers), true);

    // A piece of the reference between a barcode (forward at the front,
    // reverse complemented at the back) and short random flanks.
    RoadSim::Simulator sim(model, 17);
    std::vector<SimRead> reads;
    // i % 4 cycles the barcodes, so each of the four is used by six of the 24 reads.
    for (int i = 0; i < 24; ++i) {
        const int barcode = i % 4;
        const size_t start = sim.Rng()() % (reference.size() - 1000);
        // A one-strand read is 8 + 24 + 800 + 24 + 8 = 864 bases. A two-strand read uses a
        // 500-base insert, 564 bases, and is simulated twice.
        const std::string insert = reference.substr(start, road.hairpin ? 500 : 800);
        const std::string sequence = RoadSim::RandomSequence(8, sim.Rng()) + barcodes[size_t(barcode)] + insert +
                                     RoadSim::ReverseComplement(barcodes[size_t(barcode)]) +
                                     RoadSim::RandomSequence(8, sim.Rng());
        // Ids carry the road name and index, such as "network_caller_3", and are unique within the
        // run.
        SimRead read{road.name + "_" + std::to_string(i), barcode, DataBlock()};
        read.block["read_id"] = read.id;
        read.block["data_id"] = read.id;
        read.block["start_time"] = 0ul;
        read.block["sampling_rate"] = RoadSim::SamplingRate;
        read.block["raw"] = sim.Raw(sequence, road.hairpin);
        reads.push_back(std::move(read));
    }

    std::map<std::string, Workflows::AggregatedResults> results;
    auto harvest = [&] {
        for (Workflows::AggregatedResults& r : runner.GetResults()) {
            // results is keyed by read id, so a duplicate would overwrite; it is caught here
            // first.
            EXPECT_EQ(results.count(r.readId), 0u) << r.readId << " came back twice";
            results[r.readId] = r;
        }
    };
    // A worker stays busy until its finished read is harvested.
    size_t next = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    // Runs until every read is passed in and all workers are ready again. Feeding goes first
    // whenever a worker is free; otherwise results are harvested, freeing workers.
    while (next < reads.size() || runner.WorkersReady() < Workers) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "reads did not come back";
        if (next < reads.size() && runner.WorkersReady() > 0) {
            runner.passData(reads[next++].block, -1);
            continue;
        }
        harvest();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A final harvest collects what the last jobs produced.
    runner.FinishAllJobs();
    harvest();

    // An entry keyed "error" would mean some result came back without a read id of its own.
    ASSERT_EQ(results.count("error"), 0u);
    ASSERT_EQ(results.size(), reads.size());
    std::set<int> channels;
    int aligned = 0, classified = 0;
    for (const SimRead& read : reads) {
        ASSERT_EQ(results.count(read.id), 1u) << read.id << " was lost";
        const Workflows::AggregatedResults& r = results.at(read.id);
        // Every result has an "error" aggregator, and it must be empty.
        const DataBlock& error = r.aggregators[size_t(r.nameToIndex.at("error"))]->results;
        ASSERT_TRUE(error.empty()) << read.id << " failed: " << extract<std::string>(error, "error_message");
        for (const std::string& callback : road.callbacks) {
            const DataBlock& summary = r.aggregators[size_t(r.nameToIndex.at(callback))]->results;
            ASSERT_FALSE(summary.empty()) << read.id << " has no " << callback;
            EXPECT_EQ(extract<std::string>(summary, "read_id"), read.id) << callback;
            // The trimmer summary reports each read's channel; with 4 workers and channels 1 to 4,
            // all four must appear.
            if (callback == "data_trimmer_summary") channels.insert(extract<int>(summary, "channel"));
            // rfind at position 0 tests for the "basecall_" prefix.
            if (callback.rfind("basecall_", 0) == 0) {
                EXPECT_FALSE(extract<std::shared_ptr<std::string>>(summary, "sequence")->empty()) << callback;
            }
            // The comparison adds 1 or 0.
            if (callback == "aligner_summary_1d") aligned += extract<std::string>(summary, "alignment_genome") == "ref";
            if (callback == "barcode_summary")
                classified += extract<std::string>(summary, "barcode_arrangement") ==
                              "BC0" + std::to_string(read.barcode + 1);
        }
    }
    if (road.name == "hmm_barcodes_alignment") {
        // The calls are good enough that nearly all reads find their barcode
        // and their place in the reference, whichever worker called them.
        EXPECT_GE(aligned, 20);
        EXPECT_GE(classified, 20);
        EXPECT_EQ(channels.size(), size_t(Workers));
    }
}

// Test names are the road names.
INSTANTIATE_TEST_SUITE_P(Roads, WorkerRoad, ::testing::ValuesIn(Roads()),
                         [](const ::testing::TestParamInfo<Road>& info) { return info.param.name; });

namespace {

// Two more roads, so that every module type but the 1D-squared preparation
// runs and every output a type states is sent somewhere: the read slicer and
// the calibration strand detector around the HMM road, and the network caller
// on both strands of two-strand reads.
std::vector<Road> NameRoads() {
    // Starts from the three suite roads and borrows the configs of the two-strand road (index 2)
    // and the network road (index 1).
    std::vector<Road> roads = Roads();
    const std::string twoStrandConfig = roads[2].config, networkConfig = roads[1].config;
    // Written by hand because its entry is the slicer rather than the trimmer; no summaries are
    // required of it.
    roads.push_back(
        {"slicer_calib",
         R"({"nodes": {"slicer": "read_slicer", "trimmer": "data_trimmer", "detector": "event_detector",
             "caller": "basecaller_hmm", "handler": "call_handler", "calib": "calib_detector"},
             "entry": {"node": "slicer", "method": "accept_entire_read"}, "links": [)" +
             Join({Link("accept_sliced_read", "slicer", "trimmer", "accept_raw_read"),
                   Link("accept_raw_read", "trimmer", "detector", "accept_raw_read"),
                   Link("accept_events", "detector", "caller", "accept_events"),
                   Link("accept_basecall", "caller", "handler", "accept_basecall"),
                   Link("accept_fastq", "handler", "calib", "accept_fastq")}) +
             R"(], "callbacks": [)" + Callback("accept_fastq", "handler", "basecall_1d_callback") + "]}",
         std::string(SegmentationConfig) + "min_events = 500\n" + HmmConfig("model = model.txt\n") +
             CallHandlerConfig + "[read_slicer]\nslice_length = 4000\n[calib_detector]\nmethod = minimap2_library\n"
                                 "reference = @DIR@/ref.fa\nmin_sequence_length = 100\nmax_sequence_length = 100000\n",
         false,
         {}});
    roads.push_back(
        {"network_two_strands",
         Descriptor({{"splitter", "hairpin_splitter"}, {"caller_template", "basecaller"},
                     {"caller_complement", "basecaller"}, {"handler_template", "call_handler"},
                     {"handler_complement", "call_handler"}},
                    "splitter",
                    {Link("accept_template_events", "splitter", "caller_template", "accept_events"),
                     Link("accept_complement_events", "splitter", "caller_complement", "accept_events"),
                     Link("accept_template_basecall", "caller_template", "handler_template", "accept_basecall"),
                     Link("accept_complement_basecall", "caller_complement", "handler_complement",
                          "accept_basecall")},
                    {Callback("accept_template_fastq", "handler_template", "basecall_template_callback"),
                     Callback("accept_complement_fastq", "handler_complement", "basecall_complement_callback")}),
         twoStrandConfig.substr(0, twoStrandConfig.find("[basecaller_hmm]")) +
             Replace(networkConfig.substr(networkConfig.find("[basecaller]")), "model = network.json",
                     "template_model = network.json\ncomplement_model = network.json"),
         true,
         {}});
    return roads;
}

// What a message log says was sent: (sender, output name) of every message.
std::vector<std::pair<std::string, std::string>> SentMessages(const std::string& log) {
    std::vector<std::pair<std::string, std::string>> sent;
    const std::string start = "Sending message:\n";
    // Finds the line "\n<name>\t" and returns the text after " = " up to the end of that line; a
    // missing name gives an empty string.
    const auto field = [](const std::string& text, const std::string& name) {
        const size_t at = text.find("\n" + name + "\t");
        if (at == std::string::npos) return std::string();
        const size_t value = text.find(" = ", at) + 3;
        return text.substr(value, text.find('\n', value) - value);
    };
    // Each message runs to the next "Sending message:" header, or to the end of the log for the
    // last one.
    for (size_t at = log.find(start); at != std::string::npos;) {
        const size_t next = log.find(start, at + start.size());
        // The leading newline lets a field on the message's first line match.
        const std::string message = "\n" + log.substr(at + start.size(), next - at - start.size());
        sent.emplace_back(field(message, "sender"), field(message, "message"));
        at = next;
    }
    return sent;
}

// Invokes the module's input with an empty block and returns what ErrorOf reports of that call.
std::string InvokeError(Framework::ModuleBase& module, const std::string& input) {
    DataBlock empty;
    return ErrorOf([&] { module.Invoke(input, empty); });
}

// Shares the WorkerRoad fixture's files, without its parameter.
class StatedNames : public WorkerRoad {};

}  // namespace

// The input and output names each module type states where it registers are
// those it takes and sends: run with the message log on, every road's modules
// send only on stated names (for a module that serves a strand, that of its
// node's name; for a module that passes blocks on, also the names of the links
// into it), and over all roads on every stated one; each
// module's Invoke refuses a name its type does not state and serves every one
// it does.
TEST_F(StatedNames, AreTheNamesEachModuleTypeSendsAndTakes) {
    // Collected over every road, for the final check that each stated output was sent somewhere.
    std::map<std::string, std::set<std::string>> sentByType;
    for (const Road& road : NameRoads()) {
        SCOPED_TRACE(road.name);
        const std::string config = Path(road.name + "_log.cfg");
        std::ofstream(config) << Replace(Replace(road.config, "@DIR@", dir.string()),
                                         "log_intermodule_messages = false", "log_intermodule_messages = true");
        // This separate builder gives only the node and link lists; BuildPipeline builds the real
        // pipeline with one worker, so modules[0] is its only branch.
        Workflows::PipelineBuilder builder;
        std::istringstream desc(road.descriptor);
        builder.ReadDesc(desc);
        auto pipeline = RoadSetup::BuildPipeline(road.descriptor, config, 1);

        // Modules are built in node order; a sender is named by its class.
        std::map<std::string, std::string> typeOfSender, nodeOfSender;
        int index = 0;
        for (const auto& [node, type] : builder.nodes) {
            // Pairs modules with nodes by position, relying on the modules being built in node
            // order.
            Framework::ModuleBase& module = *pipeline->modules[0][size_t(index++)];
            typeOfSender[module.Name()] = type;
            nodeOfSender[module.Name()] = node;
            const auto* stated = Framework::ModuleBase::RegisteredInterface(type);
            ASSERT_NE(stated, nullptr) << type;
            const std::string refusal = "Unrecognized function name 'no_such_input'.";
            // A type stating inputs must refuse an unknown name with exactly this message; a type
            // stating none must not give that refusal.
            if (stated->inputs.empty())
                EXPECT_NE(InvokeError(module, "no_such_input"), refusal) << type;
            else
                EXPECT_EQ(InvokeError(module, "no_such_input"), refusal) << type;
            // An empty block may still fail a stated input, but never as an unrecognized name.
            for (const std::string& input : stated->inputs)
                EXPECT_NE(InvokeError(module, input), "Unrecognized function name '" + input + "'.") << type;
        }

        Workflows::PipelineRunner runner(pipeline, false);
        RoadSim::Simulator sim(model, 23);
        // The message log goes to standard output, so it is captured around the run.
        testing::internal::CaptureStdout();
        // Three reads per road, with results drained after each one.
        for (int i = 0; i < 3; ++i) {
            const size_t start = sim.Rng()() % (reference.size() - 1000);
            DataBlock read;
            read["read_id"] = road.name + "_" + std::to_string(i);
            read["data_id"] = road.name + "_" + std::to_string(i);
            read["start_time"] = 0ul;
            read["sampling_rate"] = RoadSim::SamplingRate;
            // Reads here carry only barcode 0 in front of 600 reference bases.
            read["raw"] = sim.Raw(barcodes[0] + reference.substr(start, 600), road.hairpin);
            runner.passData(read, -1);
            runner.GetResults();
        }
        runner.FinishAllJobs();
        runner.GetResults();
        const std::string log = testing::internal::GetCapturedStdout();

        const auto sent = SentMessages(log);
        ASSERT_FALSE(sent.empty());
        for (const auto& [sender, output] : sent) {
            ASSERT_EQ(typeOfSender.count(sender), 1u) << sender;
            const std::string& type = typeOfSender.at(sender);
            const auto* stated = Framework::ModuleBase::RegisteredInterface(type);
            // Outputs stated for this node; per the test's description, a strand module's outputs
            // follow its node name.
            const std::vector<std::string> own = stated->OutputsOf(nodeOfSender.at(sender));
            const std::set<std::string> outputs(own.begin(), own.end());
            if (outputs.count(output)) {
                sentByType[type].insert(output);
                continue;
            }
            // An unstated name is allowed only if the type passes blocks on and some link into
            // this node has that name.
            bool passedOn = false;
            for (const auto& link : builder.links)
                passedOn = passedOn || (stated->passesOn && link.destination == nodeOfSender.at(sender) &&
                                        link.name == output);
            EXPECT_TRUE(passedOn) << type << " sent on '" << output << "', which it does not state";
        }
    }

    // Every registered type's stated outputs must have been sent on some road.
    for (const auto& [type, entry] : *Framework::ModuleBase::moduleList) {
        if (type == "prepare_1dsq") continue;  // takes paired calls, which no road here makes
        const auto* stated = Framework::ModuleBase::RegisteredInterface(type);
        ASSERT_NE(stated, nullptr) << type;
        for (const auto& output : stated->outputs)
            EXPECT_EQ(sentByType[type].count(output.name), 1u) << type << " states '" << output.name
                                                                << "' but never sent it";
    }
}
