#pragma once
// Drives a built pipeline: passes each read into a branch, in the caller's
// thread or as a job on that branch's worker thread, and harvests the results
// of complete reads (and of failed jobs) as per-read summaries. The modules
// always run in the numeric floating-point mode (common/float_mode.h), on
// every thread; the caller's thread keeps its own mode.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/thread_pool.h"
#include "framework/data_block.h"
#include "framework/pipeline.h"
#include "workflows/aggregated_results.h"

namespace Workflows {

class PipelineRunner {
public:
    // One worker's job record: delivers `data` through branch `worker`'s entry
    // link on the worker's thread.
    struct Job {
        Framework::Pipeline* pipeline = nullptr;
        int worker = 0;
        Framework::DataBlock data;

        int Call();
    };

    PipelineRunner(std::shared_ptr<Framework::Pipeline> pipeline, bool threaded);
    ~PipelineRunner();
    PipelineRunner(const PipelineRunner&) = delete;
    PipelineRunner& operator=(const PipelineRunner&) = delete;

    // Hands a read to a worker (-1: the first idle one). Sets the block's
    // "flags" to the combined value. Refuses, before it enters, a read under
    // the empty id or a reserved one ("error", "message", "log") or under the
    // id of a read passed and not yet harvested: its results could not be
    // told apart. A read whose worker thread cannot start is refused too,
    // and leaves nothing in flight.
    void passData(Framework::DataBlock& block, int worker);

    // The summaries of every read completed since the last call, in first-seen
    // order. Failed jobs give the read "error" (the first failure's record),
    // each failed read also comes back under its own id with an "error"
    // record beside what it completed, and a failed branch is reset; a reset
    // that fails is told in that record, and the worker serves again. A read
    // whose summary cannot be made comes back with an "error" record too, and
    // so, with the next call, does every read a call that raised had taken.
    std::vector<AggregatedResults> GetResults();

    // As GetResults(), handing the summaries to `deliver` (the binding turns
    // them into Python values there). A `deliver` that raises makes the call
    // one that raised: every read it had taken comes back with the next call.
    using Delivery = std::function<void(std::vector<AggregatedResults>&)>;
    void GetResults(const Delivery& deliver);

    // Sends the end-of-stream block through every branch and waits for it.
    // The next harvest takes every block still stored (a read that never
    // ended comes back with what it sent), and every read passed before it
    // that has not come back comes back with an "error" record naming the
    // node that took its last block, and its worker's channel is cleared: no
    // read passed is ever left behind, nor sent later.
    void FinishAllJobs();

    // Threaded: waits until no worker is running.
    void Join();

    // Threaded: idle workers as of the last harvest; unthreaded: 1 when a
    // read may be passed, else 0.
    int WorkersReady() const;

    std::shared_ptr<Framework::Pipeline> pipeline;
    Common::ThreadPool pool;
    std::vector<std::string> currentDataId;
    std::vector<Job> jobs;
    bool threaded;
    bool ready = true;

private:
    // A read whose job failed: filed under its own id by the next harvest.
    struct FailedRead {
        std::string readId;
        std::string dataId;
        std::string message;
    };

    // A read passed and not yet harvested.
    struct InFlight {
        std::string dataId;
        int worker;
        unsigned long order;  // passing order
    };

    int Width() const { return int(jobs.size()); }
    void Pass(Framework::DataBlock& block, int worker, const std::string& readId);
    void LoadJob(int worker, const Framework::DataBlock& block, const std::string& dataId, const std::string& readId);
    // Undoes LoadJob for a read whose job could not start.
    void UnloadJob(int worker, const std::string& readId);
    void RunUnthreaded(const std::string& dataId);
    // Clears a failed worker's channel in every module and drops what the
    // reset pass sent. Returns the reset's failure ("Pipeline could not be
    // reset: ..."), or "" when it succeeded.
    std::string ResetChannel(int worker, const std::string& dataId);
    void Harvest(PipelineResults& harvest, std::vector<FailedRead>& failedReads);
    void Take(PipelineResults& harvest, int worker, Framework::DataBlock& block);
    bool Leftover(int worker, const Framework::DataBlock& block) const;
    // After a reset of a worker's channel: a failed one leaves what its steps
    // hold of the read `failedDataId` (empty: none) to be dropped when they
    // send it; one that succeeds cleared everything they held.
    void NoteReset(int worker, const std::string& failedDataId, bool succeeded);
    void HarvestFailed(PipelineResults& harvest, std::vector<FailedRead>& failedReads);
    bool AllIdle() const;
    // The harvest after the end of the stream: every read passed before it
    // that neither came back nor failed comes back as a failed read.
    void AddReadsNotBack(const PipelineResults& harvest, std::vector<FailedRead>& failedReads);
    std::string NotBackMessage(const std::string& readId, int worker) const;
    void KeepLostReads(const PipelineResults& harvest, const std::vector<FailedRead>& failedReads,
                       const std::string& message);
    static std::vector<AggregatedResults> Summarise(const PipelineResults& harvest,
                                                    const std::vector<FailedRead>& failedReads);

    // Per worker: the read id of the block it was given; empty for a block
    // without one (the end-of-stream and reset blocks).
    std::vector<std::string> currentReadId;

    // Per worker: whether its channel is not cleared (its last reset failed),
    // and the data ids of the reads that have come back while its steps may
    // still hold some of them: what they send later of those reads is
    // dropped, until a reset succeeds.
    std::vector<char> channelUnreset;
    std::vector<std::set<std::string>> unresetData;

    // The reads passed and not yet harvested, by read id, and the ids of
    // those of them that the end of the stream leaves to the next harvest,
    // which takes every stored block.
    std::map<std::string, InFlight> readsInFlight;
    unsigned long passCount = 0;
    std::set<std::string> readsBeforeEnd;
    bool streamEnded = false;

    // The reads a harvest that raised had taken, with that failure: the
    // next harvest hands them out as failed reads.
    std::vector<FailedRead> lostReads;

    // What an unthreaded pass that failed left behind (everything its branch
    // had stored, and the failed read), handed out by the next GetResults.
    std::vector<Framework::DataBlock> keptBlocks;
    std::vector<FailedRead> keptFailures;
};

}  // namespace Workflows
