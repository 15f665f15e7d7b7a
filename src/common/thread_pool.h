#pragma once
// Worker slots driven by polling from one owner thread. Each accepted job runs
// on a new thread of its own; the slot keeps the job's future and outcome until
// the owner resets it. No queue and no locks: the future is the only
// synchronisation with the job's thread.

#include <chrono>
#include <future>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace Common {

bool statusWrapper(std::future_status status);
bool statusWrapper(bool ready);

class ThreadPool {
public:
    struct Result {
        int status = 0;  // 0 idle, 1 running, 2 finished, 3 failed
        int value = 0;
        std::string message;
    };

    struct Worker {
        std::future<int> future;
        int jobId = -1;
        Result result;

        /// Polls the job without waiting and records its outcome when ready.
        void Update();
    };

    /// Calls a job's int() member function; what the asynchronous task runs.
    template <typename Job, typename Fn>
    struct Helper {
        Job* job;
        Fn fn;
        int operator()() const { return (job->*fn)(); }
    };

    int numThreads = 0;
    std::vector<Worker> workers;
    std::map<int, int> jobWorkers;
    std::list<int> idle;
    std::list<int> finished;
    std::list<int> failed;

    /// Replaces all slots by n idle ones; false (and no change) unless every
    /// slot is idle.
    bool SetThreads(int n);

    /// Starts (job->*fn)() on a new thread in the given idle slot, or in the
    /// first idle one for worker -1. Returns the slot, or -1 when no slot is
    /// idle or jobId is in use. The job must outlive the run.
    template <typename Job, typename Fn>
    int Submit(Job* job, Fn fn, int jobId, int worker);

    /// Polls every slot and rebuilds the idle, finished and failed lists.
    void Update();

    /// Makes a finished or failed slot idle again and frees its job id.
    void ResetWorker(int worker);

    /// Waits for every job that holds a future, then polls.
    void JoinAll();

private:
    int FindIdle(int jobId, int worker) const;
    void Assign(int worker, int jobId, std::future<int> future);
};

template <typename Job, typename Fn>
int ThreadPool::Submit(Job* job, Fn fn, int jobId, int worker) {
    const int w = FindIdle(jobId, worker);
    if (w < 0) return w;
    // The thread is started before the slot is marked, so a failed start
    // leaves the pool as it was.
    std::future<int> future = std::async(std::launch::async, Helper<Job, Fn>{job, fn});
    Assign(w, jobId, std::move(future));
    return w;
}

}  // namespace Common
