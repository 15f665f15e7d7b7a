#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/thread_stack.h"
#include "framework/flags.h"
#include "test_modules.h"
#include "workflows/pipeline_builder.h"
#include "workflows/pipeline_runner.h"
#include "error_of.h"

using Framework::DataBlock;
using Framework::extract;
using Workflows::AggregatedResults;
using Workflows::PipelineRunner;

namespace {

std::shared_ptr<Framework::Pipeline> Build(int width, const std::string& descriptor) {
    Workflows::PipelineBuilder builder;
    std::istringstream in(descriptor);
    builder.ReadDesc(in);
    DataBlock init;
    init["pipeline_width"] = width;
    auto channels = std::make_shared<std::vector<int>>();
    for (int c = 1; c <= width; ++c) channels->push_back(c);
    init["channel_list"] = channels;
    init["s.tag"] = std::string("stage");
    return builder.Create(init);
}

// One stage node whose output goes to the self-test callback, so every read
// comes back as a "module2_output" summary; `firstCallback` names another
// callback of the same output, wired before it.
// With `relays`, a chain of that many relays passes every block on to it.
std::shared_ptr<Framework::Pipeline> MakePipeline(int width, const std::string& firstCallback = "", int relays = 0) {
    const std::string extra = firstCallback.empty() ? "" :
        R"({"link_name": "out", "source": "s", "callback_name": ")" + firstCallback + R"("},)";
    std::string nodes = R"("s": "wf_stage")", links;
    for (int i = 0; i < relays; ++i) {
        const std::string node = "c" + std::to_string(i);
        nodes += ", \"" + node + R"(": "wf_relay")";
        links += std::string(i ? ", " : "") + R"({"name": "out", "source": ")" + node + R"(", "destination": ")" +
                 (i + 1 < relays ? "c" + std::to_string(i + 1) : std::string("s")) + R"(", "method": "accept_read"})";
    }
    return Build(width, R"({"nodes": {)" + nodes + R"(},
        "entry": {"node": ")" + (relays ? "c0" : "s") + R"(", "method": "accept_read"}, "links": [)" + links + R"(],
        "callbacks": [)" + extra + R"({"link_name": "out", "source": "s", "callback_name": "module2_output"}]})");
}

// A relay "c" takes each read and passes it to the stage, which sends on to
// a relay "dead" that sends nothing on; nothing is called back.
std::shared_ptr<Framework::Pipeline> MakeDeadEndPipeline(int width) {
    return Build(width, R"({"nodes": {"c": "wf_relay", "s": "wf_stage", "dead": "wf_relay"},
        "entry": {"node": "c", "method": "accept_read"},
        "links": [{"name": "out", "source": "c", "destination": "s", "method": "accept_read"},
                  {"name": "out", "source": "s", "destination": "dead", "method": "accept_read"}],
        "callbacks": []})");
}

DataBlock Read(const std::string& dataId, bool wait = false) {
    DataBlock block;
    block["data_id"] = dataId;
    block["read_id"] = "r_" + dataId;
    if (wait) block["wait"] = true;
    return block;
}

// read id -> the summary record of `callback`, for reads that have one.
std::map<std::string, DataBlock> Summaries(const std::vector<AggregatedResults>& results,
                                           const std::string& callback) {
    std::map<std::string, DataBlock> out;
    for (const AggregatedResults& r : results) {
        const auto& agg = r.aggregators[r.nameToIndex.at(callback)];
        if (!agg->results.empty()) out[r.readId] = agg->results;
    }
    return out;
}

std::vector<std::string> ReadIds(const std::vector<AggregatedResults>& results) {
    std::vector<std::string> ids;
    for (const AggregatedResults& r : results) ids.push_back(r.readId);
    return ids;
}

// The "error" record of `readId` must carry the failure of data id `dataId`.
void ExpectError(const std::map<std::string, DataBlock>& errors, const std::string& readId,
                 const std::string& dataId, const std::string& message) {
    ASSERT_EQ(errors.count(readId), 1u) << readId;
    const DataBlock& error = errors.at(readId);
    EXPECT_EQ(error.size(), 3u) << readId;
    EXPECT_EQ(extract<std::string>(error, "read_id"), "error");
    EXPECT_EQ(extract<std::string>(error, "data_id"), dataId);
    EXPECT_EQ(extract<std::string>(error, "error_message"), message);
}

class PipelineRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        WfTest::ClearTrace();
        WfTest::gateOpen = true;
        WfTest::failOnReset = false;
        WfTest::failOnEndOfStream = false;
    }
    void TearDown() override { WfTest::gateOpen = true; }
};

}  // namespace

TEST_F(PipelineRunnerTest, UnthreadedPassesOneReadPerHarvest) {
    PipelineRunner runner(MakePipeline(1), false);
    DataBlock bad;
    bad["read_id"] = std::string("x");
    EXPECT_NE(ErrorOf([&] { runner.passData(bad, -1); }).find("Field 'data_id' not found"), std::string::npos);
    EXPECT_EQ(runner.WorkersReady(), 1);

    DataBlock read = Read("d1");
    read["channel"] = 7;
    read["flags"] = Framework::BAD_READ;
    runner.passData(read, -1);
    EXPECT_EQ(extract<unsigned int>(read, "flags"), 7u);
    EXPECT_EQ(runner.WorkersReady(), 0);
    DataBlock second = Read("d2");
    EXPECT_EQ(ErrorOf([&] { runner.passData(second, -1); }),
              "Error. Attempted to pass data before getting results from previous pass.");
    DataBlock wrongFlags = Read("d3");
    wrongFlags["flags"] = 1;
    EXPECT_EQ(ErrorOf([&] { runner.passData(wrongFlags, -1); }),
              "Failed to convert DataBlock field 'flags' using boost::any_cast: requested type is "
              "unsigned int, but actual type is int");

    const auto trace = WfTest::Trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].channel, 1);  // the caller's channel is replaced
    EXPECT_EQ(trace[0].flags, 7u);

    auto results = runner.GetResults();
    EXPECT_EQ(runner.WorkersReady(), 1);
    auto summaries = Summaries(results, "module2_output");
    ASSERT_EQ(summaries.count("r_d1"), 1u);
    EXPECT_EQ(extract<int>(summaries["r_d1"], "final_value"), 1);

    runner.passData(second, -1);
    EXPECT_EQ(ReadIds(runner.GetResults()), std::vector<std::string>{"r_d2"});
    EXPECT_TRUE(runner.GetResults().empty());

    DataBlock toWorker = Read("d4");
    EXPECT_EQ(ErrorOf([&] { runner.passData(toWorker, 1); }),
              "Specified non-zero worker in not-threaded mode.");
}

TEST_F(PipelineRunnerTest, UnthreadedFailureIsRaisedAndTheReadComesBackWithItsError) {
    PipelineRunner runner(MakePipeline(1), false);
    DataBlock hold = Read("hold1");
    runner.passData(hold, -1);
    EXPECT_TRUE(runner.GetResults().empty());  // held back by the stage

    // The stage first completes hold1, then fails on fail1 with state left behind.
    DataBlock fail = Read("fail1");
    EXPECT_EQ(ErrorOf([&] { runner.passData(fail, -1); }), "failed on fail1");
    EXPECT_EQ(runner.WorkersReady(), 0);
    const auto trace = WfTest::Trace();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace.back().flags, Framework::RESET_CHANNEL | Framework::NO_DATA);
    EXPECT_EQ(trace.back().channel, 1);
    EXPECT_EQ(trace.back().dataId, "fail1");

    DataBlock next = Read("crash2");
    EXPECT_EQ(ErrorOf([&] { runner.passData(next, -1); }),
              "Error. Attempted to pass data before getting results from previous pass.");
    // The failed read comes back with what it sent and its error record;
    // without workers there is no read "error" and no report.
    testing::internal::CaptureStderr();
    auto results = runner.GetResults();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadIds(results), (std::vector<std::string>{"r_hold1", "r_fail1"}));
    auto errors = Summaries(results, "error");
    EXPECT_EQ(errors.size(), 1u);
    ExpectError(errors, "r_fail1", "fail1", "failed on fail1");
    EXPECT_EQ(Summaries(results, "module2_output").count("r_fail1"), 1u);

    // A read that fails before sending anything still comes back.
    EXPECT_EQ(ErrorOf([&] { runner.passData(next, -1); }), "crashed on crash2");
    results = runner.GetResults();
    EXPECT_EQ(ReadIds(results), std::vector<std::string>{"r_crash2"});
    ExpectError(Summaries(results, "error"), "r_crash2", "crash2", "crashed on crash2");
    EXPECT_TRUE(Summaries(results, "module2_output").empty());

    runner.FinishAllJobs();
    EXPECT_TRUE(runner.GetResults().empty());  // fail1 is not emitted as a finished read

    // A reset that fails itself never hides the original failure, nor the
    // read, and is told in its error record.
    WfTest::failOnReset = true;
    DataBlock fail2 = Read("fail2");
    EXPECT_EQ(ErrorOf([&] { runner.passData(fail2, -1); }), "failed on fail2");
    ExpectError(Summaries(runner.GetResults(), "error"), "r_fail2", "fail2",
                "failed on fail2. Pipeline could not be reset: reset failed");
}

TEST_F(PipelineRunnerTest, ASummaryThatCannotBeMadeIsTheReadsError) {
    // Both blocks of a held read reach "aligner_summary_1d", whose aggregator
    // takes one block per read; its other summary and the other reads stay.
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        PipelineRunner runner(MakePipeline(1, "aligner_summary_1d"), threaded);
        DataBlock hold = Read("hold1"), good = Read("good");
        runner.passData(hold, -1);
        runner.Join();
        EXPECT_TRUE(runner.GetResults().empty());
        runner.passData(good, -1);
        runner.Join();
        const auto results = runner.GetResults();
        EXPECT_EQ(ReadIds(results), (std::vector<std::string>{"r_hold1", "r_good"}));
        const auto errors = Summaries(results, "error");
        EXPECT_EQ(errors.size(), 1u);
        ExpectError(errors, "r_hold1", "hold1",
                    "Aligner/CalibDetector must only send one summary per read. This read sent 2 under callback name "
                    "'aligner_summary_1d': give each strand its own aligner or calibration detector node, with a "
                    "callback named for its strand.");
        EXPECT_EQ(Summaries(results, "module2_output").size(), 2u);
        EXPECT_EQ(Summaries(results, "aligner_summary_1d").size(), 1u);
        EXPECT_EQ(runner.WorkersReady(), 1);
    }
}

TEST_F(PipelineRunnerTest, ThreadedGivesEachReadAnIdleWorker) {
    PipelineRunner runner(MakePipeline(2), true);
    EXPECT_EQ(runner.WorkersReady(), 2);
    WfTest::gateOpen = false;
    DataBlock a = Read("a", true), b = Read("b", true), c = Read("c");
    runner.passData(a, -1);
    runner.passData(b, -1);
    EXPECT_EQ(runner.WorkersReady(), 0);
    EXPECT_EQ(ErrorOf([&] { runner.passData(c, -1); }),
              "Error. Attempted to pass data to a worker that was not ready.");
    EXPECT_EQ(ErrorOf([&] { runner.FinishAllJobs(); }),
              "Call to FinishAllJobs() when not all threads ready.");
    EXPECT_TRUE(runner.GetResults().empty());
    EXPECT_EQ(runner.WorkersReady(), 0);

    WfTest::gateOpen = true;
    runner.Join();
    EXPECT_EQ(runner.WorkersReady(), 0);  // rises only with a harvest
    auto summaries = Summaries(runner.GetResults(), "module2_output");
    EXPECT_EQ(runner.WorkersReady(), 2);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(extract<int>(summaries["r_a"], "final_value"), 1);
    EXPECT_EQ(extract<int>(summaries["r_b"], "final_value"), 2);

    DataBlock reset = Read("x");
    reset["flags"] = Framework::RESET_CHANNEL;
    EXPECT_EQ(ErrorOf([&] { runner.passData(reset, -1); }),
              "The RESET_CHANNEL flag should only be set by the PipelineRunner itself.");
}

TEST_F(PipelineRunnerTest, FailedJobsGiveTheReadErrorAndEachFailedReadItsOwnRecord) {
    // Three of four workers fail before the same harvest: one read "error"
    // with the first failure and one report for the harvest, and each failed
    // read under its own id with its error record and what it sent before
    // failing (crash2 sent nothing).
    PipelineRunner runner(MakePipeline(4), true);
    DataBlock f1 = Read("fail1"), good = Read("good"), f2 = Read("crash2"), f3 = Read("fail3");
    for (DataBlock* read : {&f1, &good, &f2, &f3}) runner.passData(*read, -1);
    runner.Join();
    testing::internal::CaptureStderr();
    auto results = runner.GetResults();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Aggregating 3 errors.\n");
    EXPECT_EQ(ReadIds(results), (std::vector<std::string>{"r_good", "r_fail1", "error", "r_fail3", "r_crash2"}));
    auto errors = Summaries(results, "error");
    EXPECT_EQ(errors.size(), 4u);
    ExpectError(errors, "error", "fail1", "failed on fail1");
    ExpectError(errors, "r_fail1", "fail1", "failed on fail1");
    ExpectError(errors, "r_crash2", "crash2", "crashed on crash2");
    ExpectError(errors, "r_fail3", "fail3", "failed on fail3");
    auto sent = Summaries(results, "module2_output");
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent.count("r_crash2"), 0u);
    EXPECT_EQ(runner.WorkersReady(), 4);

    const std::map<int, std::string> failedOnChannel = {{1, "fail1"}, {3, "crash2"}, {4, "fail3"}};
    int resets = 0;
    for (const auto& entry : WfTest::Trace()) {
        if (entry.flags == (Framework::RESET_CHANNEL | Framework::NO_DATA)) {
            ++resets;
            EXPECT_EQ(entry.dataId, failedOnChannel.at(entry.channel));
        }
    }
    EXPECT_EQ(resets, 3);

    // The channels were cleared: the end of stream flushes nothing.
    runner.FinishAllJobs();
    EXPECT_TRUE(runner.GetResults().empty());
    EXPECT_EQ(runner.WorkersReady(), 4);
}

TEST_F(PipelineRunnerTest, FinishAllJobsFlushesHeldReadsAndReportsItsFailures) {
    PipelineRunner runner(MakePipeline(2), true);
    DataBlock h = Read("hold1");
    runner.passData(h, -1);
    runner.Join();
    EXPECT_TRUE(runner.GetResults().empty());

    runner.FinishAllJobs();
    EXPECT_EQ(runner.WorkersReady(), 0);
    EXPECT_EQ(ReadIds(runner.GetResults()), std::vector<std::string>{"r_hold1"});
    EXPECT_EQ(runner.WorkersReady(), 2);

    // The end-of-stream block belongs to no read: its failures are the read
    // "error" only.
    WfTest::failOnEndOfStream = true;
    runner.FinishAllJobs();
    testing::internal::CaptureStderr();
    const auto results = runner.GetResults();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Aggregating 2 errors.\n");
    EXPECT_EQ(ReadIds(results), std::vector<std::string>{"error"});
    ExpectError(Summaries(results, "error"), "error", "", "end of stream failed");
}

TEST_F(PipelineRunnerTest, AReadIdIsTakenUntilItsReadComesBack) {
    const auto named = [](const std::string& readId, const std::string& dataId) {
        DataBlock block = Read(dataId);
        block["read_id"] = readId;
        return block;
    };
    const std::string inFlight = "' is that of a read passed and not yet harvested. Give each read an id of its "
                                 "own, or pass it again once that read has come back from get_results().";
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        WfTest::ClearTrace();
        PipelineRunner runner(MakePipeline(1), threaded);
        const auto pass = [&](DataBlock block) {
            const std::string error = ErrorOf([&] { runner.passData(block, -1); });
            runner.Join();
            return error;
        };
        for (const std::string reserved : {"error", "message", "log"})
            EXPECT_EQ(pass(named(reserved, "d0")),
                      "Read id '" + reserved + "' is reserved: the harvest keeps failures under \"error\" and "
                      "drops what is sent under \"message\" and \"log\". Give the read another id.");
        EXPECT_EQ(pass(named("", "d0")), "Field 'read_id' is empty: results come back keyed by read id, and the "
                                         "pipeline takes an empty id for no read. Give the read an id.");
        EXPECT_TRUE(WfTest::Trace().empty());  // nothing reached the pipeline

        // A read held back by the stage keeps its id until it comes back,
        // here with the next read.
        EXPECT_EQ(pass(named("x", "hold1")), "");
        EXPECT_TRUE(runner.GetResults().empty());
        EXPECT_EQ(pass(named("x", "d1")), "Read id 'x" + inFlight);
        EXPECT_EQ(pass(named("y", "d2")), "");
        EXPECT_EQ(ReadIds(runner.GetResults()), (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(pass(named("x", "d3")), "");
        EXPECT_EQ(ReadIds(runner.GetResults()), std::vector<std::string>{"x"});

        // A failed read (raised without workers) keeps it until its error
        // record is harvested.
        EXPECT_EQ(pass(named("f", "fail1")), threaded ? "" : "failed on fail1");
        EXPECT_EQ(pass(named("f", "d4")), "Read id 'f" + inFlight);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Summaries(runner.GetResults(), "error").count("f"), 1u);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(pass(named("f", "d5")), "");
        EXPECT_EQ(ReadIds(runner.GetResults()), std::vector<std::string>{"f"});

        // The end of the stream frees every id with the next harvest.
        EXPECT_EQ(pass(named("h", "hold2")), "");
        EXPECT_TRUE(runner.GetResults().empty());
        runner.FinishAllJobs();
        EXPECT_EQ(pass(named("h", "d6")), "Read id 'h" + inFlight);
        EXPECT_EQ(ReadIds(runner.GetResults()), std::vector<std::string>{"h"});
        EXPECT_EQ(pass(named("h", "d7")), "");
        EXPECT_EQ(ReadIds(runner.GetResults()), std::vector<std::string>{"h"});
    }
}

TEST_F(PipelineRunnerTest, AReadThatNeverEndsComesBackAfterTheEndOfTheStreamAndLeavesNothingBehind) {
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        PipelineRunner runner(MakePipeline(threaded ? 2 : 1), threaded);
        const auto pass = [&](const std::string& dataId) {
            DataBlock block = Read(dataId);
            block["read_id"] = std::string("o");
            runner.passData(block, -1);
            runner.Join();
        };
        pass("open1");  // sends a first block and never ends
        EXPECT_TRUE(runner.GetResults().empty());
        runner.FinishAllJobs();
        auto summaries = Summaries(runner.GetResults(), "module2_output");
        ASSERT_EQ(summaries.count("o"), 1u);
        EXPECT_EQ(extract<std::string>(summaries["o"], "data_id"), "open1");
        // A later read of the id comes back with its own blocks only.
        pass("d2");
        summaries = Summaries(runner.GetResults(), "module2_output");
        ASSERT_EQ(summaries.count("o"), 1u);
        EXPECT_EQ(extract<std::string>(summaries["o"], "data_id"), "d2");
    }
}

// Whatever the wiring, every read passed before the end of the stream comes
// back once with the harvest after it. A read no step sent on to a callback
// comes back with an error record naming the node that took its last block,
// and its channel is cleared: nothing of it comes back later, not even when
// that reset fails. Reads that came back or failed get no such record.
TEST_F(PipelineRunnerTest, AReadNoStepSendsOnComesBackAfterTheEndNamingWhereItStopped) {
    const auto notBack = [](const std::string& node, const std::string& type) {
        return "The read did not come back by the end of the stream: node '" + node + "' (module type '" + type +
               "') took its last block and held the read or sent nothing of it on, so nothing of it reached a "
               "callback. Check the links that bring the read to that node and those that take what it sends.";
    };
    const std::string atStage = notBack("s", "wf_stage"), atDeadEnd = notBack("dead", "wf_relay");
    struct Case {
        int workers;      // 0: the reads run in the caller's thread
        bool deadEnd;     // the stage sends on to a relay that sends nothing, and nothing is called back
        bool resetFails;  // the reset that clears the held read's channel fails
    } cases[] = {
        {0, false, false}, {1, false, false}, {2, false, false}, {0, true, false},
        {2, true, false},  {0, false, true},  {2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers" + (c.deadEnd ? ", dead end" : "") +
                     (c.resetFails ? ", reset fails" : ""));
        WfTest::ClearTrace();
        const bool threaded = c.workers > 0;
        const int width = std::max(c.workers, 1);
        PipelineRunner runner(c.deadEnd ? MakeDeadEndPipeline(width) : MakePipeline(width), threaded);
        std::map<std::string, int> returned;
        std::vector<AggregatedResults> results;
        const auto harvest = [&] {
            runner.Join();
            testing::internal::CaptureStderr();
            for (AggregatedResults& r : runner.GetResults()) {
                if (r.readId == "error") continue;
                ++returned[r.readId];
                results.push_back(std::move(r));
            }
            testing::internal::GetCapturedStderr();
        };
        // crash1 fails; good1 comes back at once, hold1 with the end of the
        // stream (on its own channel, or when keep1 follows it on one
        // channel); keep1 is held past the end, and with 2 workers it is the
        // last read of the other channel.
        for (const std::string dataId : {"crash1", "good1", "hold1", "keep1"}) {
            if (runner.WorkersReady() == 0) harvest();
            DataBlock read = Read(dataId);
            ErrorOf([&] { runner.passData(read, -1); });
            if (!threaded) harvest();
        }
        harvest();
        WfTest::failOnReset = c.resetFails;
        runner.FinishAllJobs();
        harvest();
        WfTest::failOnReset = false;

        EXPECT_EQ(returned, (std::map<std::string, int>{{"r_crash1", 1}, {"r_good1", 1}, {"r_hold1", 1}, {"r_keep1", 1}}));
        const std::string resetFailure = c.resetFails ? " Pipeline could not be reset: reset failed" : "";
        const auto errors = Summaries(results, "error");
        EXPECT_EQ(errors.size(), c.deadEnd ? 4u : 2u);
        ExpectError(errors, "r_crash1", "crash1", "crashed on crash1");
        ExpectError(errors, "r_keep1", "keep1", atStage + resetFailure);
        if (c.deadEnd) {
            ExpectError(errors, "r_good1", "good1", atDeadEnd);
            ExpectError(errors, "r_hold1", "hold1", atDeadEnd);
        } else {
            const auto sent = Summaries(results, "module2_output");
            EXPECT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent.count("r_good1") + sent.count("r_hold1"), 2u);
        }
        size_t resets = 0;
        for (const auto& entry : WfTest::Trace())
            resets += entry.flags == (Framework::RESET_CHANNEL | Framework::NO_DATA) && entry.dataId == "keep1";
        EXPECT_EQ(resets, c.deadEnd ? 2u : 1u);  // the dead end's relay in front of the stage takes it too
        EXPECT_TRUE(runner.GetResults().empty());
        if (c.deadEnd) continue;

        // The ids are free. A read passed again under keep1's id on each
        // channel comes back with its own record only, although the stage
        // still holds keep1 where its reset failed.
        returned.clear();
        results.clear();
        for (int w = 0; w < width; ++w) {
            DataBlock read = Read("again" + std::to_string(w));
            if (w == 0) read["read_id"] = std::string("r_keep1");
            EXPECT_EQ(ErrorOf([&] { runner.passData(read, -1); }), "");
            harvest();
        }
        std::map<std::string, int> again = {{"r_keep1", 1}};
        if (width == 2) again["r_again1"] = 1;
        EXPECT_EQ(returned, again);
        const auto summaries = Summaries(results, "module2_output");
        ASSERT_EQ(summaries.count("r_keep1"), 1u);
        EXPECT_EQ(extract<std::string>(summaries.at("r_keep1"), "data_id"), "again0");
        EXPECT_TRUE(Summaries(results, "error").empty());
    }
}

// Whatever a module raises, in a read's pass or in the reset after it, every
// read passed comes back once, with the harvest that finds it done: a failed
// one with its error record, which tells a failed reset too, beside what it
// sent; the others with their summaries. Every worker is idle afterwards and
// serves the next read.
TEST_F(PipelineRunnerTest, AFailedPassOrResetCostsNoReadAndNoWorker) {
    struct Case {
        int workers;       // 0: the reads run in the caller's thread
        bool resetFails;
        const char* failing;  // "crash...": fails before sending; "fail...": after its first block
    } cases[] = {
        {0, false, "crash1"}, {0, true, "crash1"}, {0, true, "fail1"},
        {3, false, "crash1"}, {3, true, "crash1"}, {3, true, "fail1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + c.failing + (c.resetFails ? ", reset fails" : ""));
        WfTest::ClearTrace();
        WfTest::failOnReset = c.resetFails;
        const bool threaded = c.workers > 0;
        PipelineRunner runner(MakePipeline(std::max(c.workers, 1)), threaded);
        // Without workers each read is harvested before the next is passed;
        // with them the failing read shares its harvest with two good ones.
        const std::vector<std::string> dataIds = {"good1", c.failing, "good2"};
        const std::string jobFailure = std::string(c.failing[0] == 'f' ? "failed on " : "crashed on ") + c.failing;
        std::map<std::string, int> returned;
        std::vector<AggregatedResults> results;
        const auto harvest = [&] {
            testing::internal::CaptureStderr();
            for (AggregatedResults& r : runner.GetResults()) {
                ++returned[r.readId];
                results.push_back(std::move(r));
            }
            testing::internal::GetCapturedStderr();
        };
        for (const std::string& dataId : dataIds) {
            DataBlock read = Read(dataId);
            const std::string raised = ErrorOf([&] { runner.passData(read, -1); });
            EXPECT_EQ(raised, threaded || dataId != c.failing ? "" : jobFailure);
            if (!threaded) harvest();
        }
        runner.Join();
        if (threaded) harvest();

        std::map<std::string, int> once = {{"r_good1", 1}, {std::string("r_") + c.failing, 1}, {"r_good2", 1}};
        if (threaded) once["error"] = 1;
        EXPECT_EQ(returned, once);
        const std::string failure = jobFailure + (c.resetFails ? ". Pipeline could not be reset: reset failed" : "");
        const auto errors = Summaries(results, "error");
        ExpectError(errors, std::string("r_") + c.failing, c.failing, failure);
        if (threaded) ExpectError(errors, "error", c.failing, failure);
        const auto sent = Summaries(results, "module2_output");
        EXPECT_EQ(sent.count("r_good1") + sent.count("r_good2"), 2u);
        EXPECT_EQ(sent.count(std::string("r_") + c.failing), c.failing[0] == 'f' ? 1u : 0u);
        size_t resets = 0;
        for (const auto& entry : WfTest::Trace())
            resets += entry.flags == (Framework::RESET_CHANNEL | Framework::NO_DATA) && entry.dataId == c.failing;
        EXPECT_EQ(resets, 1u);

        // Every worker serves again; what the stage still holds of fail1
        // after a reset that failed, which it sends with the next read of
        // that channel, does not bring fail1 back again.
        EXPECT_EQ(runner.WorkersReady(), std::max(c.workers, 1));
        returned.clear();
        results.clear();
        for (int w = 0; w < std::max(c.workers, 1); ++w) {
            DataBlock read = Read("next" + std::to_string(w));
            EXPECT_EQ(ErrorOf([&] { runner.passData(read, -1); }), "");
            if (!threaded) harvest();
        }
        runner.Join();
        harvest();
        std::map<std::string, int> next;
        for (int w = 0; w < std::max(c.workers, 1); ++w) next["r_next" + std::to_string(w)] = 1;
        EXPECT_EQ(returned, next);
        EXPECT_EQ(Summaries(results, "module2_output").size(), next.size());
        EXPECT_TRUE(Summaries(results, "error").empty());
    }
}

// A step whose reset failed still holds the failed read and sends it with
// the next read of its channel. That read comes back once, also when the next
// read fails too (its reset failing again, or not), and a read passed again
// under its id keeps its own record.
TEST_F(PipelineRunnerTest, AReadComesBackOnceWhenResetsFailInARow) {
    struct Step {
        const char* readId;
        const char* dataId;  // "fail...": sends a block, is held, and fails
        bool resetFails;
        std::vector<std::string> back;  // the reads the harvest after it returns
    };
    const auto failing = [](bool secondResetFails) {
        return std::vector<Step>{{"r_fail1", "fail1", true, {"r_fail1"}},
                                 {"r_fail2", "fail2", secondResetFails, {"r_fail2"}},
                                 {"r_good", "good", false, {"r_good"}}};
    };
    const std::vector<Step> passedAgain = {{"x", "fail1", true, {"x"}}, {"x", "again", false, {"x"}}};
    struct Case {
        int workers;
        std::vector<Step> steps;
    } cases[] = {{0, failing(true)}, {0, failing(false)}, {1, failing(true)}, {1, failing(false)},
                 {0, passedAgain},   {1, passedAgain}};
    for (const Case& c : cases) {
        const bool threaded = c.workers > 0;
        PipelineRunner runner(MakePipeline(1), threaded);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::to_string(c.workers) + " workers, " + step.dataId);
            WfTest::failOnReset = step.resetFails;
            DataBlock read = Read(step.dataId);
            read["read_id"] = std::string(step.readId);
            ErrorOf([&] { runner.passData(read, -1); });
            runner.Join();
            testing::internal::CaptureStderr();
            auto results = runner.GetResults();
            testing::internal::GetCapturedStderr();
            results.erase(std::remove_if(results.begin(), results.end(),
                                         [](const AggregatedResults& r) { return r.readId == "error"; }),
                          results.end());
            EXPECT_EQ(ReadIds(results), step.back);
            const auto errors = Summaries(results, "error");
            const auto sent = Summaries(results, "module2_output");
            const std::string own = step.readId;
            if (step.dataId[0] == 'f') {
                ASSERT_EQ(errors.count(own), 1u);
                EXPECT_EQ(extract<std::string>(errors.at(own), "data_id"), step.dataId);
            } else {
                EXPECT_TRUE(errors.empty());
                ASSERT_EQ(sent.count(own), 1u);
                EXPECT_EQ(extract<std::string>(sent.at(own), "data_id"), step.dataId);
            }
        }
        WfTest::failOnReset = false;
        runner.FinishAllJobs();
        EXPECT_TRUE(runner.GetResults().empty());
    }
}

// The binding converts a harvest while the runner hands it out; a conversion
// that raises costs no read.
TEST_F(PipelineRunnerTest, TheReadsOfAHarvestWhoseDeliveryRaisedComeBackWithTheNext) {
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        PipelineRunner runner(MakePipeline(threaded ? 2 : 1), threaded);
        DataBlock first = Read("a");
        runner.passData(first, -1);
        if (threaded) {
            DataBlock second = Read("b");
            runner.passData(second, -1);
        }
        runner.Join();
        const std::vector<std::string> passed = threaded ? std::vector<std::string>{"r_a", "r_b"}
                                                         : std::vector<std::string>{"r_a"};
        std::vector<std::string> handed;
        EXPECT_EQ(ErrorOf([&] {
                      runner.GetResults([&](std::vector<AggregatedResults>& results) {
                          handed = ReadIds(results);
                          throw std::runtime_error("conversion failed");
                      });
                  }),
                  "conversion failed");
        EXPECT_EQ(handed, passed);
        // Until they come back their ids stay taken.
        DataBlock again = Read("a");
        EXPECT_NE(ErrorOf([&] { runner.passData(again, -1); }).find("not yet harvested"), std::string::npos);

        const auto results = runner.GetResults();
        EXPECT_EQ(ReadIds(results), passed);
        for (const std::string& readId : passed)
            ExpectError(Summaries(results, "error"), readId, readId.substr(2),
                        "The read's results were lost when get_results() failed: conversion failed");
        EXPECT_TRUE(runner.GetResults().empty());  // each came back once
        EXPECT_EQ(ErrorOf([&] { runner.passData(again, -1); }), "");
        runner.Join();
        EXPECT_EQ(ReadIds(runner.GetResults()), std::vector<std::string>{"r_a"});
    }
}

// Sets the caller's floating-point mode for one test and gives the thread
// its earlier mode back however the test ends.
class CallerModeGuard {
public:
    explicit CallerModeGuard(unsigned int mode) : saved(_mm_getcsr()) { _mm_setcsr(mode); }
    ~CallerModeGuard() { _mm_setcsr(saved); }
    CallerModeGuard(const CallerModeGuard&) = delete;
    CallerModeGuard& operator=(const CallerModeGuard&) = delete;

private:
    unsigned int saved;
};

// Every module call runs with flush-to-zero and denormals-are-zero on,
// whatever the mode of the caller's thread, and the caller keeps its mode:
// threaded jobs, the unthreaded run and its clean-up after a failure, the
// channel reset inside GetResults and the end of the stream.
TEST_F(PipelineRunnerTest, ModulesRunInTheNumericModeOnEveryPath) {
    constexpr unsigned int numericBits = 0x8040u, controlBits = 0xFFC0u;  // not the exception flags
    const unsigned int callerMode = _mm_getcsr() & ~numericBits;
    const CallerModeGuard guard(callerMode);
    const auto ownMode = [&] { return _mm_getcsr() & controlBits; };
    struct Case {
        bool threaded;
        const char* dataId;  // "fail...": the read fails and its channel is reset
        size_t calls;        // module calls: the read, any reset, the end of the stream per branch
    } cases[] = {
        {false, "d1", 2},
        {false, "fail1", 3},
        {true, "d1", 3},
        {true, "fail1", 4},
    };
    for (const Case& c : cases) {
        WfTest::ClearTrace();
        PipelineRunner runner(MakePipeline(2 - !c.threaded), c.threaded);
        DataBlock read = Read(c.dataId);
        ErrorOf([&] { runner.passData(read, -1); });
        EXPECT_EQ(ownMode(), callerMode & controlBits) << c.dataId;
        runner.Join();
        runner.GetResults();
        EXPECT_EQ(ownMode(), callerMode & controlBits) << c.dataId;
        runner.FinishAllJobs();
        EXPECT_EQ(ownMode(), callerMode & controlBits) << c.dataId;
        runner.GetResults();
        const auto trace = WfTest::Trace();
        EXPECT_EQ(trace.size(), c.calls) << c.threaded << " " << c.dataId;
        for (const auto& call : trace)
            EXPECT_EQ(call.mxcsr & numericBits, numericBits)
                << c.threaded << " " << c.dataId << ": " << call.function << " flags " << call.flags;
    }
}

// A read runs on the thread that passes it (no workers) or a worker's, and a
// failed read's reset pass on the thread that harvests it: from a thread of
// 256 KiB, a chain longer than any thread's stack holds runs every pass
// through, in the numeric mode, and every read comes back.
TEST_F(PipelineRunnerTest, AChainLongerThanAnyStackServesReadsFromASmallThread) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer records the call stack with every event it keeps, so a
    // deep chain costs it memory that grows with the square of the depth
    // (14 GB for 4,000 relays). A short chain still starts on a new thread
    // at once from this small one.
    const int relays = 300;
#else
    const int relays = 20000;
#endif
    struct Case {
        bool threaded;
        const char* dataId;
        size_t passes;  // through the chain: the read, any reset, the end of the stream per branch
    } cases[] = {{false, "d1", 2}, {false, "fail1", 3}, {true, "fail1", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.threaded ? "2 workers, " : "no workers, ") + c.dataId);
        WfTest::ClearTrace();
        PipelineRunner runner(MakePipeline(2 - !c.threaded, "", relays), c.threaded);
        std::vector<AggregatedResults> results;
        ASSERT_EQ(Common::RunOnNewStack(size_t(256) << 10,
                                        [&] {
                                            DataBlock read = Read(c.dataId);
                                            ErrorOf([&] { runner.passData(read, -1); });
                                            runner.Join();
                                            results = runner.GetResults();
                                            runner.FinishAllJobs();
                                            runner.GetResults();
                                        }),
                  0);
        const std::string readId = std::string("r_") + c.dataId;
        if (c.dataId[0] == 'f')
            EXPECT_EQ(extract<std::string>(Summaries(results, "error").at(readId), "error_message"), "failed on fail1");
        else
            EXPECT_EQ(Summaries(results, "module2_output").count(readId), 1u);
        const auto trace = WfTest::Trace();
        EXPECT_EQ(trace.size(), c.passes * (relays + 1));
        for (const auto& call : trace) ASSERT_EQ(call.mxcsr & 0x8040u, 0x8040u) << call.function;
    }
}

TEST_F(PipelineRunnerTest, DestructionWaitsForRunningJobs) {
    WfTest::gateOpen = false;
    std::thread opener;
    {
        PipelineRunner runner(MakePipeline(2), true);
        DataBlock a = Read("a", true);
        runner.passData(a, -1);
        opener = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            WfTest::gateOpen = true;
        });
    }
    // The job could only end after the gate opened.
    EXPECT_TRUE(WfTest::gateOpen);
    opener.join();
}
