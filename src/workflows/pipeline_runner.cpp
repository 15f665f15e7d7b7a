#include "workflows/pipeline_runner.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/float_mode.h"
#include "framework/flags.h"

namespace Workflows {

using Framework::DataBlock;
using Framework::extract;

namespace {

// The control block that clears a failed worker's channel in every module.
DataBlock ResetBlock(const std::string& dataId) {
    DataBlock reset;
    reset["flags"] = Framework::RESET_CHANNEL | Framework::NO_DATA;
    reset["data_id"] = dataId;
    reset["read_id"] = std::string("message");
    return reset;
}

// The failure record of a failed job, filed under the read id "error".
DataBlock ErrorRecord(const std::string& dataId, const std::string& message) {
    DataBlock error;
    error["data_id"] = dataId;
    error["read_id"] = std::string("error");
    error["error_message"] = message;
    error["callback_name"] = std::string("error");
    return error;
}

std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A failed read's failure, with the failure of the reset after it when
// there was one: both belong in its error record.
std::string WithResetFailure(const std::string& message, const std::string& resetFailure) {
    if (resetFailure.empty()) return message;
    const bool ended = !message.empty() && message.back() == '.';
    return message + (ended ? " " : ". ") + resetFailure;
}

// Every block the runner hands to the modules goes through here, on a
// worker's thread or the caller's: the modules run in the numeric mode,
// whatever mode the thread was in, and the thread gets its own mode back.
void Enter(Framework::Pipeline& pipeline, int worker, DataBlock& block) {
    const Common::NumericModeScope numericMode;
    pipeline.entryLinks[worker]->Call(block);
}

}  // namespace

int PipelineRunner::Job::Call() {
    Enter(*pipeline, worker, data);
    return 1;
}

PipelineRunner::PipelineRunner(std::shared_ptr<Framework::Pipeline> pipeline_, bool threaded_)
    : pipeline(std::move(pipeline_)), threaded(threaded_) {
    const int width = pipeline->branchCount;
    pool.SetThreads(threaded ? width : 0);
    currentDataId.assign(size_t(width), std::string());
    currentReadId.assign(size_t(width), std::string());
    channelUnreset.assign(size_t(width), 0);
    unresetData.resize(size_t(width));
    jobs.resize(size_t(width));
    for (int w = 0; w < width; ++w) {
        jobs[w].pipeline = pipeline.get();
        jobs[w].worker = w;
    }
}

PipelineRunner::~PipelineRunner() {
    // Jobs still running use their job record and their branch: wait for all
    // of them before any member is released.
    try {
        pool.JoinAll();
    } catch (...) {
        // A job's foreign exception surfacing in the final poll changes nothing here.
    }
}

void PipelineRunner::LoadJob(int worker, const DataBlock& block, const std::string& dataId,
                             const std::string& readId) {
    jobs[worker].data = block;
    jobs[worker].data["channel"] = worker + 1;
    currentDataId[worker] = dataId;
    currentReadId[worker] = readId;
    if (!readId.empty()) readsInFlight[readId] = InFlight{dataId, worker, passCount++};
}

void PipelineRunner::passData(DataBlock& block, int worker) {
    const auto it = block.find("read_id");
    const std::string* readId = it == block.end() ? nullptr : boost::any_cast<std::string>(&it->second);
    // The call handler and the runner take the empty id for "no read".
    if (readId && readId->empty())
        throw std::runtime_error("Field 'read_id' is empty: results come back keyed by read id, and the pipeline "
                                 "takes an empty id for no read. Give the read an id.");
    if (readId && (*readId == "error" || *readId == "message" || *readId == "log"))
        throw std::runtime_error("Read id '" + *readId +
                                 "' is reserved: the harvest keeps failures under \"error\" and drops what is sent "
                                 "under \"message\" and \"log\". Give the read another id.");
    // Two reads under one id would come back as one record (their blocks
    // joined into one call).
    if (readId && readsInFlight.count(*readId))
        throw std::runtime_error("Read id '" + *readId +
                                 "' is that of a read passed and not yet harvested. Give each read an id of its own, "
                                 "or pass it again once that read has come back from get_results().");
    Pass(block, worker, readId ? *readId : std::string());
}

// `readId` is empty for the runner's own control blocks, which belong to no read.
void PipelineRunner::Pass(DataBlock& block, int worker, const std::string& readId) {
    const std::string dataId = extract<std::string>(block, "data_id");
    // Unthreaded, a positive index gets its own message below.
    if (worker < -1 || (threaded && worker >= Width())) {
        throw std::runtime_error("Worker " + std::to_string(worker) +
                                 " does not name a pipeline branch.");
    }
    unsigned int flags = worker == -1 ? Framework::NEW_READ | Framework::END_OF_READ : Framework::UNSET;
    if (block.HasField("flags")) flags |= extract<unsigned int>(block, "flags");
    block["flags"] = flags;

    if ((flags & Framework::RESET_CHANNEL) || !threaded) {
        if (!threaded && !ready)
            throw std::runtime_error("Error. Attempted to pass data before getting results from previous pass.");
        if (worker < 1) {
            if (!threaded) {
                worker = 0;
            } else if (worker == -1) {
                throw std::runtime_error("The RESET_CHANNEL flag should only be set by the PipelineRunner itself.");
            }
        } else if (!threaded) {
            throw std::runtime_error("Specified non-zero worker in not-threaded mode.");
        }
        LoadJob(worker, block, dataId, readId);
        if (threaded) {
            Enter(*pipeline, worker, jobs[worker].data);
        } else {
            ready = false;
            RunUnthreaded(dataId);
        }
        if (flags & Framework::RESET_CHANNEL) pipeline->GetCallbacks(worker, false);
        return;
    }

    if (pool.idle.empty())
        throw std::runtime_error("Error. Attempted to pass data to a worker that was not ready.");
    if (worker == -1) {
        worker = pool.idle.front();
    } else if (std::find(pool.idle.begin(), pool.idle.end(), worker) == pool.idle.end()) {
        throw std::runtime_error("Error. Specified a worker to submit to that is not ready.");
    }
    LoadJob(worker, block, dataId, readId);
    try {
        pool.Submit(&jobs[worker], &Job::Call, worker, worker);
    } catch (const std::exception& e) {
        // The read is not taken: nothing of it stays in flight, and it may
        // be passed again.
        UnloadJob(worker, readId);
        throw std::runtime_error("Read '" + readId + "' was not taken: the thread of worker " +
                                 std::to_string(worker) + " that would run it could not start (" +
                                 (dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what()) +
                                 "). Pass it again once threads or memory are free.");
    }
}

void PipelineRunner::UnloadJob(int worker, const std::string& readId) {
    jobs[worker].data = DataBlock();
    currentDataId[worker].clear();
    currentReadId[worker].clear();
    readsInFlight.erase(readId);
}

void PipelineRunner::RunUnthreaded(const std::string& dataId) {
    try {
        Enter(*pipeline, 0, jobs[0].data);
    } catch (...) {
        // The failed read's state would otherwise linger in the channel and
        // come out later as a finished read. Keep everything the branch
        // stored (the failed read's summaries included) and the failure for
        // the next GetResults, clear the channel, and report the original
        // failure whatever the clean-up does; a reset that fails too is told
        // in the read's error record.
        const std::exception_ptr failure = std::current_exception();
        const std::string readId = currentReadId[0];
        // What the branch sent of reads that came back before is left out
        // now: the reset may clear the channel and forget them.
        for (DataBlock& block : pipeline->GetCallbacks(0, false))
            if (!Leftover(0, block)) keptBlocks.push_back(std::move(block));
        const std::string resetFailure = ResetChannel(0, dataId);
        NoteReset(0, readId.empty() ? std::string() : dataId, resetFailure.empty());
        pipeline->readHolders[0].Forget(readId);
        if (!readId.empty())
            keptFailures.push_back({readId, dataId, WithResetFailure(MessageOf(failure), resetFailure)});
        std::rethrow_exception(failure);
    }
}

std::string PipelineRunner::ResetChannel(int worker, const std::string& dataId) {
    std::string failure;
    try {
        LoadJob(worker, ResetBlock(dataId), dataId, std::string());
        Enter(*pipeline, worker, jobs[worker].data);
    } catch (...) {
        failure = "Pipeline could not be reset: " + MessageOf(std::current_exception());
    }
    // Nothing the reset pass produced is reported.
    pipeline->GetCallbacks(worker, false);
    return failure;
}

std::vector<AggregatedResults> PipelineRunner::GetResults() {
    std::vector<AggregatedResults> results;
    GetResults([&results](std::vector<AggregatedResults>& harvested) { results = std::move(harvested); });
    return results;
}

void PipelineRunner::GetResults(const Delivery& deliver) {
    PipelineResults harvest;
    std::vector<FailedRead> failedReads;
    failedReads.swap(lostReads);
    // The end of the stream is settled once no worker runs any more: a
    // worker still running may yet send what it holds.
    bool endOfStream = false;
    try {
        Harvest(harvest, failedReads);
        endOfStream = streamEnded && AllIdle();
        if (endOfStream) AddReadsNotBack(harvest, failedReads);
        std::vector<AggregatedResults> results = Summarise(harvest, failedReads);
        deliver(results);
    } catch (...) {
        KeepLostReads(harvest, failedReads, MessageOf(std::current_exception()));
        throw;
    }
    for (const std::string& readId : harvest.readOrder) readsInFlight.erase(readId);
    for (const FailedRead& failed : failedReads) readsInFlight.erase(failed.readId);
    if (endOfStream) {
        readsBeforeEnd.clear();
        streamEnded = false;
        // Reads noted under ids that never came back as passed (blocks a
        // step sent under an id of its own) are forgotten too.
        for (Framework::ReadHolders& holders : pipeline->readHolders)
            holders.ForgetUnless([this](const std::string& readId) { return readsInFlight.count(readId) != 0; });
    }
}

bool PipelineRunner::AllIdle() const { return !threaded || int(pool.idle.size()) == Width(); }

void PipelineRunner::AddReadsNotBack(const PipelineResults& harvest, std::vector<FailedRead>& failedReads) {
    std::set<std::string> failed;
    for (const FailedRead& read : failedReads) failed.insert(read.readId);
    std::vector<std::pair<unsigned long, std::string>> notBack;
    // A worker that still holds a read passed since the end of the stream
    // keeps its channel as it is.
    std::vector<char> passedSince(size_t(Width()), 0);
    for (const auto& [readId, read] : readsInFlight) {
        if (harvest.reads.count(readId) || failed.count(readId)) continue;
        if (readsBeforeEnd.count(readId))
            notBack.emplace_back(read.order, readId);
        else
            passedSince[size_t(read.worker)] = 1;
    }
    std::sort(notBack.begin(), notBack.end());
    std::vector<std::vector<size_t>> byWorker(static_cast<size_t>(Width()));
    for (const auto& entry : notBack) {
        const InFlight& read = readsInFlight.at(entry.second);
        byWorker[size_t(read.worker)].push_back(failedReads.size());
        failedReads.push_back({entry.second, read.dataId, NotBackMessage(entry.second, read.worker)});
        pipeline->readHolders[read.worker].Forget(entry.second);
    }
    // Such a read is a failed one: its worker's channel is cleared, so that
    // no step holds it any longer, nor sends it later.
    for (int w = 0; w < Width(); ++w) {
        const std::vector<size_t>& reads = byWorker[size_t(w)];
        if (reads.empty()) continue;
        std::string resetFailure;
        if (!passedSince[size_t(w)]) {
            resetFailure = ResetChannel(w, failedReads[reads.back()].dataId);
            NoteReset(w, std::string(), resetFailure.empty());
        }
        for (size_t i : reads) {
            FailedRead& read = failedReads[i];
            read.message = WithResetFailure(read.message, resetFailure);
            if (channelUnreset[size_t(w)] || passedSince[size_t(w)]) unresetData[size_t(w)].insert(read.dataId);
        }
    }
}

std::string PipelineRunner::NotBackMessage(const std::string& readId, int worker) const {
    const std::string notBack = "The read did not come back by the end of the stream: ";
    const int node = pipeline->readHolders[worker].Holder(readId);
    if (node < 0 || node >= int(pipeline->nodeNames.size())) return notBack + "no step took a block of it.";
    const Framework::Pipeline::NodeName& holder = pipeline->nodeNames[size_t(node)];
    return notBack + "node '" + holder.node + "' (module type '" + holder.type +
           "') took its last block and held the read or sent nothing of it on, so nothing of it reached a "
           "callback. Check the links that bring the read to that node and those that take what it sends.";
}

void PipelineRunner::Harvest(PipelineResults& harvest, std::vector<FailedRead>& failedReads) {
    // Once the stream has ended no block will complete a read: take them
    // all, so that none is left behind to join a later read of its id.
    const bool completeOnly = !streamEnded;
    if (!threaded) {
        std::vector<DataBlock> blocks = std::move(keptBlocks);
        keptBlocks.clear();
        std::move(keptFailures.begin(), keptFailures.end(), std::back_inserter(failedReads));
        keptFailures.clear();
        std::vector<DataBlock> stored = pipeline->GetCallbacks(0, completeOnly);
        for (DataBlock& block : blocks) Take(harvest, 0, block);
        for (DataBlock& block : stored) Take(harvest, 0, block);
        ready = true;
        return;
    }
    pool.Update();
    const std::vector<int> finished(pool.finished.begin(), pool.finished.end());
    for (int s : finished) {
        if (pool.workers[s].jobId != s)
            throw std::runtime_error("Thread worker does not match pipeline worker id. Cannot continue.");
        for (DataBlock& block : pipeline->GetCallbacks(s, completeOnly)) Take(harvest, s, block);
    }
    for (int s : finished) pool.ResetWorker(s);
    if (!pool.failed.empty()) HarvestFailed(harvest, failedReads);
}

// A harvest that raises loses what it had taken. Each read passed in still
// comes back once, and frees its id, with the next harvest: a failed read
// with its own failure, any other with the harvest's.
void PipelineRunner::KeepLostReads(const PipelineResults& harvest, const std::vector<FailedRead>& failedReads,
                                   const std::string& message) {
    lostReads = failedReads;
    for (const std::string& readId : harvest.readOrder) {
        const auto passed = readsInFlight.find(readId);
        if (passed == readsInFlight.end()) continue;  // the read "error"
        const bool kept = std::any_of(lostReads.begin(), lostReads.end(),
                                      [&](const FailedRead& lost) { return lost.readId == readId; });
        if (!kept)
            lostReads.push_back({readId, passed->second.dataId,
                                 "The read's results were lost when get_results() failed: " + message});
    }
}

std::vector<AggregatedResults> PipelineRunner::Summarise(const PipelineResults& harvest,
                                                         const std::vector<FailedRead>& failedReads) {
    std::vector<AggregatedResults> results;
    results.reserve(harvest.readOrder.size() + failedReads.size());
    for (const std::string& readId : harvest.readOrder) {
        const ReadResults& read = harvest.reads.at(readId);
        results.emplace_back();
        results.back().readId = readId;
        // A summary that cannot be made is the read's failure, not the
        // harvest's: the read keeps its other summaries and the other reads
        // theirs.
        try {
            results.back().Aggregate(read);
        } catch (...) {
            const DataBlock& first = read.callbacks.at(read.callbackOrder.front()).front();
            results.back().RecordError(extract<std::string>(first, "data_id"), MessageOf(std::current_exception()));
        }
    }
    // A failed read also comes back when it sent nothing before failing.
    for (const FailedRead& failed : failedReads) {
        auto it = std::find_if(results.begin(), results.end(),
                               [&](const AggregatedResults& r) { return r.readId == failed.readId; });
        if (it == results.end()) {
            results.emplace_back();
            results.back().readId = failed.readId;
            it = std::prev(results.end());
        }
        it->RecordError(failed.dataId, failed.message);
    }
    return results;
}

// Called only while `worker` runs no job: its note of holders is the caller's.
void PipelineRunner::Take(PipelineResults& harvest, int worker, DataBlock& block) {
    const auto it = block.find("read_id");
    const std::string* readId = it == block.end() ? nullptr : boost::any_cast<std::string>(&it->second);
    if (readId) pipeline->readHolders[worker].Forget(*readId);
    if (!Leftover(worker, block)) harvest.AddData(block);
}

// What a step whose reset failed still held of a read that has come back
// would bring that read back again. It is told by its data id, so that a
// read passed again under the same id keeps its own blocks only.
bool PipelineRunner::Leftover(int worker, const DataBlock& block) const {
    const std::set<std::string>& unreset = unresetData[worker];
    if (unreset.empty()) return false;
    const auto field = block.find("data_id");
    const std::string* dataId = field == block.end() ? nullptr : boost::any_cast<std::string>(&field->second);
    if (!dataId || !unreset.count(*dataId)) return false;
    // Passed again under its own read and data id, a read cannot be told
    // from what is left of it: it keeps both rather than lose its own.
    const auto it = block.find("read_id");
    const std::string* readId = it == block.end() ? nullptr : boost::any_cast<std::string>(&it->second);
    const auto passed = readId ? readsInFlight.find(*readId) : readsInFlight.end();
    return passed == readsInFlight.end() || passed->second.dataId != *dataId;
}

void PipelineRunner::NoteReset(int worker, const std::string& failedDataId, bool succeeded) {
    channelUnreset[worker] = !succeeded;
    if (succeeded)
        unresetData[worker].clear();
    else if (!failedDataId.empty())
        unresetData[worker].insert(failedDataId);
}

void PipelineRunner::HarvestFailed(PipelineResults& harvest, std::vector<FailedRead>& failedReads) {
    try {
        const std::vector<int> failed(pool.failed.begin(), pool.failed.end());
        for (int s : failed)
            if (pool.workers[s].jobId != s)
                throw std::runtime_error("Thread worker does not match pipeline worker id. Cannot continue.");
        // Each failed worker is idle again whatever its reset does, and its
        // read comes back with this harvest, the reset's failure in its
        // error record.
        for (int s : failed) {
            const std::string dataId = currentDataId[s], readId = currentReadId[s];
            // Taken before the reset, which may clear the channel and forget
            // what its steps held of reads that came back before.
            for (DataBlock& block : pipeline->GetCallbacks(s, false)) Take(harvest, s, block);
            const std::string jobFailure = pool.workers[s].result.message;
            pool.ResetWorker(s);
            const std::string resetFailure = ResetChannel(s, dataId);
            NoteReset(s, readId.empty() ? std::string() : dataId, resetFailure.empty());
            pipeline->readHolders[s].Forget(readId);
            const std::string message = WithResetFailure(jobFailure, resetFailure);
            if (!readId.empty()) failedReads.push_back({readId, dataId, message});
            DataBlock error = ErrorRecord(dataId, message);
            harvest.AddData(error);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Pipeline could not be reset: ") + e.what());
    } catch (...) {
        throw std::runtime_error("Pipeline could not be reset: unknown exception");
    }
}

void PipelineRunner::FinishAllJobs() {
    const int readyCount = threaded ? int(pool.idle.size()) : 1;
    if (readyCount != Width())
        throw std::runtime_error("Call to FinishAllJobs() when not all threads ready.");
    // Whatever the end of the stream flushes comes back with the next
    // harvest; a read that does not never will.
    for (const auto& read : readsInFlight) readsBeforeEnd.insert(read.first);
    streamEnded = true;
    DataBlock endOfStream;
    endOfStream["flags"] = Framework::NO_DATA | Framework::END_OF_STREAM;
    if (threaded) {
        for (int j = 0; j < Width(); ++j) {
            LoadJob(j, endOfStream, std::string(), std::string());
            pool.Submit(&jobs[j], &Job::Call, j, j);
        }
        Join();
    } else {
        LoadJob(0, endOfStream, std::string(), std::string());
        Enter(*pipeline, 0, jobs[0].data);
    }
}

void PipelineRunner::Join() {
    if (!threaded) return;
    for (;;) {
        pool.Update();
        if (int(pool.idle.size() + pool.finished.size() + pool.failed.size()) == Width()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int PipelineRunner::WorkersReady() const {
    if (threaded) return int(pool.idle.size());
    return ready ? 1 : 0;
}

}  // namespace Workflows
