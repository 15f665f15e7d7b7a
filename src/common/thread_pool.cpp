/*
 * Tracks job slots for one owner thread that polls them. Submit starts a job with std::async in an
 * idle slot and records its id in jobWorkers; Update polls every slot without blocking and sorts
 * the slot numbers into idle, finished and failed; ResetWorker returns a finished or failed slot
 * to idle. A slot keeps its recorded outcome until it is reset, and SetThreads rebuilds the slots
 * only when none is busy or awaiting reset.
 */
#include "common/thread_pool.h"

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "common/text_utils.h"

namespace Common {

// Lets the result of wait_for be tested whether it is a future_status or a bool.
bool statusWrapper(std::future_status status) { return status == std::future_status::ready; }
bool statusWrapper(bool ready) { return ready; }

void ThreadPool::Worker::Update() {
    // An empty slot, or one whose future was already read, keeps its recorded result.
    if (!future.valid()) return;
    if (!statusWrapper(future.wait_for(std::chrono::seconds(0)))) {
        result = Result{1, 0, std::string()};
        return;
    }
    try {
        // get() rethrows what the job threw and leaves the future invalid, so later polls return
        // early.
        const int value = future.get();
        result = Result{2, value, std::string()};
    } catch (const std::exception& e) {
        result = Result{3, 0, e.what()};
    } catch (...) {
        // Any other thrown type still ends the job: report it as a failure
        // rather than leaving the slot running for ever.
        const std::type_info* type = abi::__cxa_current_exception_type();
        result = Result{3, 0, "Job ended with an exception of type " + (type ? demangle(type->name()) : "unknown") + "."};
    }
}

bool ThreadPool::SetThreads(int n) {
    if (n < 0) throw std::runtime_error("Thread count cannot be negative.");
    for (Worker& w : workers) {
        w.Update();
        // A finished or failed slot that has not been reset also blocks the change.
        if (w.result.status != 0) return false;
    }
    workers.clear();
    numThreads = n;
    workers.resize(static_cast<size_t>(n));
    idle.clear();
    for (int i = 0; i < n; ++i) idle.push_back(i);
    return true;
}

int ThreadPool::FindIdle(int jobId, int worker) const {
    if (idle.empty()) return -1;
    // A job id already held by a slot is refused, so each id maps to one slot.
    if (jobWorkers.count(jobId)) return -1;
    if (worker == -1) return idle.front();
    if (std::find(idle.begin(), idle.end(), worker) == idle.end())
        throw std::runtime_error("Attempted to assign job to worker that is not ready.");
    return worker;
}

void ThreadPool::Assign(int worker, int jobId, std::future<int> future) {
    idle.erase(std::find(idle.begin(), idle.end(), worker));
    jobWorkers[jobId] = worker;
    Worker& slot = workers[static_cast<size_t>(worker)];
    slot.jobId = jobId;
    slot.result = Result{1, 0, std::string()};
    slot.future = std::move(future);
}

void ThreadPool::Update() {
    idle.clear();
    finished.clear();
    failed.clear();
    for (int i = 0; i < numThreads; ++i) {
        Worker& w = workers[static_cast<size_t>(i)];
        w.Update();
        switch (w.result.status) {
            case 0: idle.push_back(i); break;
            case 2: finished.push_back(i); break;
            case 3: failed.push_back(i); break;
            default: break;
        }
    }
}

void ThreadPool::ResetWorker(int worker) {
    Worker& slot = workers.at(static_cast<size_t>(worker));
    // The stored status is used, not a fresh poll: a job that ended after the last Update still
    // counts as running here.
    if (slot.result.status == 1) throw std::runtime_error("Cannot reset a worker that is still working.");
    jobWorkers.erase(slot.jobId);
    auto f = std::find(finished.begin(), finished.end(), worker);
    if (f != finished.end()) finished.erase(f);
    auto g = std::find(failed.begin(), failed.end(), worker);
    if (g != failed.end()) failed.erase(g);
    if (slot.result.status != 0) {
        idle.push_back(worker);
        slot.jobId = -1;
        slot.result = Result();
    }
}

void ThreadPool::JoinAll() {
    for (Worker& w : workers)
        if (w.future.valid()) w.future.wait();
    Update();
}

}  // namespace Common
