/*
 * Checks the basecall aggregators: CallHandlerResults joins the pieces of a 1D call into one read,
 * and Basecaller2dResults copies the first 2D data block. Piece builds a data block whose event
 * arrays, call result, base probabilities and state labels all have n entries, so a test can alter
 * one part to provoke a mismatch. NoData blocks carry only flags and median fields, showing which
 * values are read from every block. State labels become integers read as base-4 digits with A, C,
 * G, T as 0 to 3; for example "ACG" gives 0*16 + 1*4 + 2 = 6.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "common/event_data.h"
#include "decoding/call_result.h"
#include "error_of.h"
#include "framework/flags.h"
#include "workflows/aggregators_basecall.h"

using Framework::DataBlock;
using Framework::extract;
using Workflows::Basecaller2dResults;
using Workflows::CallHandlerResults;

namespace {

using Labels = std::vector<std::string>;

// Copies out the vector behind a shared_ptr field so assertions compare values.
template <typename T>
std::vector<T> Vec(const DataBlock& block, const std::string& key) {
    return *extract<std::shared_ptr<std::vector<T>>>(block, key);
}

// A call handler piece of n events; event i of the piece has mean base + i.
DataBlock Piece(int n, float base, const std::string& seq, int trim, const Labels& labels) {
    auto events = std::make_shared<Common::EventData<Deep>>();
    auto call = std::make_shared<BasecallCommon::CallResult<Deep>>(5);
    for (int i = 0; i < n; ++i) {
        events->mean.push_back(base + i);
        events->stdv.push_back(1.0f);
        // Starts run base + i, so a piece with base 1000 and 300 events ends at 1299.
        events->start.push_back(static_cast<unsigned long>(base) + i);
        events->length.push_back(2);
        call->weight.push_back(0.5f);
        // Moves alternate -1, 0, -1, ... because i % 2 - 1 is -1 for even i and 0 for odd i.
        call->move.push_back(static_cast<signed char>(i % 2 - 1));
        call->called.state.push_back(0);
        call->called.prob.push_back(0.25f);
        call->mp.state.push_back(0);
        call->mp.prob.push_back(0.75f);
    }
    DataBlock b;
    b["flags"] = Framework::UNSET;
    b["data_id"] = std::string("d");
    b["read_id"] = std::string("r");
    b["channel"] = 3;
    b["read_start_time"] = 10ul;
    b["strand_start_time"] = 20ul;
    b["sampling_rate"] = 4000.0f;
    b["strand_section"] = Framework::ONE_D;
    b["events"] = events;
    b["call_result"] = call;
    // Each base probability vector has n entries to match the events; a different length is
    // refused.
    for (const char* key : {"p_A", "p_C", "p_G", "p_T"})
        b[key] = std::make_shared<std::vector<float>>(size_t(n), 0.1f);
    b["model_state"] = std::make_shared<Labels>(labels);
    b["mp_state"] = std::make_shared<Labels>(labels);
    b["trim"] = trim;
    b["sequence"] = std::make_shared<std::string>(seq);
    b["qstring"] = std::make_shared<std::string>(std::string(seq.size(), '+'));
    b["mean_qscore"] = 0.0f;
    b["call_score"] = 0.0f;
    b["stay_prob"] = 0.1f;
    b["step_prob"] = 0.5f;
    b["skip_prob"] = 0.4f;
    b["median_current"] = 80.0f;
    b["median_sd"] = 2.0f;
    return b;
}

// Carries no events or sequence, only flags and the median fields, which the aggregator still
// reads from it.
DataBlock NoData() {
    DataBlock b;
    b["flags"] = Framework::NO_DATA;
    b["median_current"] = 70.0f;
    b["median_sd"] = 1.0f;
    return b;
}

std::string StoreError(CallHandlerResults& agg, const std::vector<DataBlock>& blocks) {
    return ErrorOf([&] { agg.Store(blocks); });
}

}  // namespace

// Stores a NO_DATA block, then 100 events of "ACGTACGT" and 300 events of "TTT" with trim 3. The
// trim drops 3 trailing bases before appending: "ACGTA" + "TTT" = "ACGTATTT", length 8. stay_prob
// is weighted by events: (100*0.1 + 300*0.3) / 400 = 0.25. mean_qscore comes from the first data
// block; call_score and median_current come from the last.
TEST(CallHandlerResultsTest, JoinsPiecesWithTrimAndWeightedProbabilities) {
    DataBlock first = Piece(100, 0.0f, "ACGTACGT", 0, Labels(100, "AAAAC"));
    DataBlock second = Piece(300, 1000.0f, "TTT", 3, Labels(300, "TTTTT"));
    first["mean_qscore"] = 9.0f;
    second["stay_prob"] = 0.3f;
    second["call_score"] = 2.5f;
    second["median_current"] = 85.0f;

    CallHandlerResults agg("basecall_1d_callback");
    agg.Store({NoData(), first, second});
    const DataBlock& r = agg.results;
    EXPECT_EQ(r.size(), 33u);
    EXPECT_EQ(*extract<std::shared_ptr<std::string>>(r, "sequence"), "ACGTATTT");
    EXPECT_EQ(*extract<std::shared_ptr<std::string>>(r, "qstring"), "++++++++");
    EXPECT_EQ(extract<int>(r, "sequence_length"), 8);
    EXPECT_EQ(extract<int>(r, "called_events"), 400);
    EXPECT_FLOAT_EQ(extract<float>(r, "stay_prob"), 0.25f);
    EXPECT_FLOAT_EQ(extract<float>(r, "mean_qscore"), 9.0f);
    EXPECT_FLOAT_EQ(extract<float>(r, "call_score"), 2.5f);
    EXPECT_FLOAT_EQ(extract<float>(r, "median_current"), 85.0f);
    EXPECT_EQ(extract<int>(r, "label_len"), 5);
    EXPECT_EQ(extract<Framework::StrandSection>(r, "strand_section"), Framework::ONE_D);
    EXPECT_EQ(extract<unsigned long>(r, "strand_start_time"), 20ul);

    // Event arrays are joined in order: index 99 holds the first piece's last mean, index 100 the
    // second piece's first.
    const auto mean = Vec<float>(r, "mean");
    ASSERT_EQ(mean.size(), 400u);
    EXPECT_EQ(mean[99], 99.0f);
    EXPECT_EQ(mean[100], 1000.0f);
    EXPECT_EQ(Vec<unsigned long>(r, "start")[399], 1299ul);
    const auto states = Vec<int>(r, "model_state");
    EXPECT_EQ(states[0], 1);      // AAAAC
    EXPECT_EQ(states[399], 1023);  // TTTTT
    EXPECT_EQ(Vec<int>(r, "mp_state")[100], 1023);
    EXPECT_EQ(Vec<int>(r, "move")[0], -1);
    EXPECT_EQ(Vec<float>(r, "p_mp_state")[250], 0.75f);
    for (const char* key : {"stdv", "weights", "p_model_state", "p_A", "p_T"})
        EXPECT_EQ(Vec<float>(r, key).size(), 400u) << key;
}

// Labels "ACG" and "TTT" read as 6 and 63 and survive though the last piece has none; mean_qscore
// 11.5 comes from the first data block.
TEST(CallHandlerResultsTest, LastValuesAndEdgeBlocks) {
    // A last piece without events resets "label_len"; a negative trim removes nothing.
    DataBlock first = Piece(2, 0.0f, "AC", 0, Labels{"ACG", "TTT"});
    first["mean_qscore"] = 11.5f;
    DataBlock last = Piece(0, 0.0f, "G", -1, Labels{});
    CallHandlerResults agg("basecall_1d_callback");
    agg.Store({first, last});
    EXPECT_EQ(extract<int>(agg.results, "label_len"), 0);
    EXPECT_EQ(*extract<std::shared_ptr<std::string>>(agg.results, "sequence"), "ACG");
    EXPECT_FLOAT_EQ(extract<float>(agg.results, "mean_qscore"), 11.5f);
    EXPECT_EQ(Vec<int>(agg.results, "model_state"), (std::vector<int>{6, 63}));

    // Two NO_DATA blocks give 26 fields, a zero event count and zero step probabilities, while
    // median_current follows the last block (70).
    CallHandlerResults empty("basecall_1d_callback");
    empty.Store({NoData(), NoData()});
    EXPECT_EQ(empty.results.size(), 26u);  // no first-data-block fields
    EXPECT_EQ(extract<int>(empty.results, "called_events"), 0);
    for (const char* key : {"stay_prob", "step_prob", "skip_prob"}) EXPECT_EQ(extract<float>(empty.results, key), 0.0f);
    EXPECT_FLOAT_EQ(extract<float>(empty.results, "median_current"), 70.0f);

    // An empty block list writes nothing at all.
    CallHandlerResults none("basecall_1d_callback");
    none.Store({});
    EXPECT_TRUE(none.results.empty());
}

// Each case makes one part of a two-event piece disagree. A label with a character other than
// uppercase A, C, G, T, or shorter than the others, is refused by name; counts of labels,
// probabilities or call entries that differ from the events give the mismatch message.
TEST(CallHandlerResultsTest, RefusesMalformedPieces) {
    auto withLabels = [](Labels model, Labels mp) {
        DataBlock b = Piece(2, 0.0f, "AC", 0, model);
        b["mp_state"] = std::make_shared<Labels>(mp);
        return b;
    };
    const std::string mismatch =
        "Basecall results of read 'r': a block's call data, base probabilities or state labels do "
        "not match its events.";
    DataBlock longP = Piece(2, 0.0f, "AC", 0, Labels(2, "AAA"));
    longP["p_G"] = std::make_shared<std::vector<float>>(3, 0.1f);
    DataBlock shortCall = Piece(2, 0.0f, "AC", 0, Labels(2, "AAA"));
    extract<std::shared_ptr<BasecallCommon::CallResult<Deep>>>(shortCall, "call_result")->mp.prob.pop_back();
    DataBlock overTrim = Piece(2, 0.0f, "AC", 5, Labels(2, "AAA"));

    struct Case {
        DataBlock block;
        std::string message;
    };
    const Case cases[] = {
        {withLabels({"AAA", "AAN"}, {"AAA", "AAA"}), "Invalid state label 'AAN'."},
        {withLabels({"AAA", "AA"}, {"AAA", "AAA"}), "Invalid state label 'AA'."},
        {withLabels({"AAA", "AAA"}, {"AAA", "aaa"}), "Invalid state label 'aaa'."},
        {withLabels({"AAA", "AAA", "AAA"}, {"AAA", "AAA", "AAA"}), mismatch},
        {withLabels({"AAA", "AAA"}, {"AAA"}), mismatch},
        {longP, mismatch},
        {shortCall, mismatch},
    };
    for (const Case& c : cases) {
        CallHandlerResults agg("basecall_1d_callback");
        EXPECT_EQ(StoreError(agg, {c.block}), c.message);
    }
    // The same aggregator is reused after failures. A trim of 5 on a two-base sequence makes
    // std::string::erase throw, and a missing median_sd fails a map::at lookup.
    CallHandlerResults agg("basecall_1d_callback");
    EXPECT_EQ(StoreError(agg, {overTrim}), "basic_string::erase");
    DataBlock noMedian = Piece(1, 0.0f, "A", 0, Labels{"A"});
    noMedian.erase("median_sd");
    EXPECT_EQ(StoreError(agg, {noMedian}), "map::at");
}

// The NO_DATA block is skipped and the first data block supplies all 11 fields: "AAAAAA" and
// "TTTTTT" give 0 and 4095, label_len is 6 and mean_qscore 7, and the second block is not used.
TEST(Basecaller2dResultsTest, CopiesTheFirstDataBlock) {
    auto block = [](const Labels& labels, float q) {
        DataBlock b;
        b["flags"] = Framework::NEW_READ | Framework::END_OF_READ;
        b["data_id"] = std::string("d");
        b["read_id"] = std::string("r");
        b["channel"] = 1;
        b["read_start_time"] = 3ul;
        b["sequence"] = std::make_shared<std::string>("ACGT");
        b["qstring"] = std::make_shared<std::string>("++++");
        b["alignment"] = std::make_shared<std::vector<std::pair<int, int>>>(2, std::make_pair(0, -1));
        b["movement"] = std::make_shared<std::vector<signed char>>(2, 1);
        b["mean_qscore"] = q;
        b["model_state"] = std::make_shared<Labels>(labels);
        b["strand_section"] = Framework::TWO_D;
        return b;
    };
    DataBlock noData;
    noData["flags"] = Framework::NO_DATA;

    Basecaller2dResults agg("basecall_2d_callback");
    agg.Store({noData, block({"AAAAAA", "TTTTTT"}, 7.0f), block({"CCCCCC"}, 8.0f)});
    EXPECT_EQ(agg.results.size(), 11u);
    EXPECT_EQ(Vec<int>(agg.results, "model_state"), (std::vector<int>{0, 4095}));
    EXPECT_EQ(extract<int>(agg.results, "label_len"), 6);
    EXPECT_FLOAT_EQ(extract<float>(agg.results, "mean_qscore"), 7.0f);

    // With no labels, label_len is 0 and model_state is an empty vector, still within 11 fields; a
    // list of only NO_DATA blocks leaves the results empty.
    Basecaller2dResults empty("basecall_2d_callback");
    empty.Store({block({}, 1.0f)});
    EXPECT_EQ(extract<int>(empty.results, "label_len"), 0);
    EXPECT_TRUE(Vec<int>(empty.results, "model_state").empty());
    EXPECT_EQ(empty.results.size(), 11u);

    Basecaller2dResults nothing("basecall_2d_callback");
    nothing.Store({noData, noData});
    EXPECT_TRUE(nothing.results.empty());
}
