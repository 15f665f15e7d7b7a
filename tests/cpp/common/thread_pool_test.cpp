/*
 * Tests ThreadPool's worker bookkeeping: which indices sit in the idle, finished and failed lists
 * as jobs are submitted, run, throw and are reset, and that destroying the pool waits for a
 * running job. GatedJob holds every job at one shared future, so the test decides when they run
 * and the lists can be checked at each step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/thread_pool.h"
#include "error_of.h"

using Common::ThreadPool;

namespace {

// A job that waits for its gate to open, then returns, throws a
// std::runtime_error or throws an int.
struct GatedJob {
    enum Outcome { Return, ThrowStd, ThrowInt };
    std::shared_future<void> gate;
    Outcome outcome = Return;
    int value = 1;
    // Atomic because the worker thread writes it while the test thread reads it.
    std::atomic<bool> done{false};

    explicit GatedJob(std::shared_future<void> g, Outcome o = Return, int v = 1) : gate(g), outcome(o), value(v) {}
    int Call() {
        // All jobs share one gate, so a single set_value releases them together.
        gate.wait();
        done = true;
        if (outcome == ThrowStd) throw std::runtime_error("boom");
        if (outcome == ThrowInt) throw 42;
        return value;
    }
};

// The pool's lists are compared with std::list<int>, so their order counts.
std::list<int> L(std::initializer_list<int> v) { return std::list<int>(v); }

}  // namespace

TEST(ThreadPool, SubmitUpdateReset) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    GatedJob a(gate, GatedJob::Return, 5), b(gate, GatedJob::ThrowStd), c(gate, GatedJob::ThrowInt);

    ThreadPool pool;
    ASSERT_TRUE(pool.SetThreads(3));
    EXPECT_EQ(pool.idle, L({0, 1, 2}));
    // Worker -1 takes the first idle index, here 0, and removes it from idle.
    EXPECT_EQ(pool.Submit(&a, &GatedJob::Call, 7, -1), 0);
    EXPECT_EQ(pool.idle, L({1, 2}));
    EXPECT_EQ(pool.Submit(&b, &GatedJob::Call, 7, -1), -1);  // job id in use
    // Naming a busy worker throws, while asking for any idle worker when none is free returns -1.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { pool.Submit(&b, &GatedJob::Call, 8, 0); }),
              "Attempted to assign job to worker that is not ready.");
    EXPECT_EQ(pool.Submit(&b, &GatedJob::Call, 8, 2), 2);
    EXPECT_EQ(pool.Submit(&c, &GatedJob::Call, 9, -1), 1);
    EXPECT_EQ(pool.Submit(&c, &GatedJob::Call, 10, -1), -1);  // none idle: refused, no exception
    EXPECT_EQ(pool.Submit(&c, &GatedJob::Call, 10, 1), -1);

    pool.Update();  // all still running
    EXPECT_TRUE(pool.idle.empty() && pool.finished.empty() && pool.failed.empty());
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { pool.ResetWorker(0); }),
              "Cannot reset a worker that is still working.");
    // The thread count cannot change while workers hold jobs.
    EXPECT_FALSE(pool.SetThreads(1));

    open.set_value();
    pool.JoinAll();
    EXPECT_EQ(pool.finished, L({0}));
    // Workers 1 and 2 both end in failed, whether their job threw an int or a std::runtime_error.
    EXPECT_EQ(pool.failed, L({1, 2}));
    EXPECT_EQ(pool.workers[0].result.value, 5);
    EXPECT_EQ(pool.workers[2].result.message, "boom");
    // A failed job leaves a result value of 0 along with its message.
    EXPECT_EQ(pool.workers[2].result.value, 0);
    // A job throwing a non-standard type fails its slot instead of leaving it running.
    EXPECT_EQ(pool.workers[1].result.status, 3);
    EXPECT_EQ(pool.workers[1].result.message, "Job ended with an exception of type int.");

    pool.Update();  // outcomes stay until reset
    EXPECT_EQ(pool.finished, L({0}));
    // Finished and failed outcomes still block a resize until reset, so all three workers remain.
    EXPECT_FALSE(pool.SetThreads(1));
    EXPECT_EQ(pool.workers.size(), 3u);

    pool.ResetWorker(2);
    pool.ResetWorker(0);
    // Reset workers join the end of idle in reset order.
    EXPECT_EQ(pool.idle, L({2, 0}));
    EXPECT_EQ(pool.failed, L({1}));
    pool.ResetWorker(0);  // already idle: not listed twice
    EXPECT_EQ(pool.idle, L({2, 0}));
    pool.ResetWorker(1);
    // Job id 7 is free again once worker 0 was reset, and the first idle index is now 2.
    EXPECT_EQ(pool.Submit(&a, &GatedJob::Call, 7, -1), 2);  // job id free again
    pool.JoinAll();
    EXPECT_EQ(pool.finished, L({2}));
    pool.ResetWorker(2);
    // With every worker idle, shrinking to zero succeeds and leaves nothing to submit to.
    EXPECT_TRUE(pool.SetThreads(0));
    EXPECT_EQ(pool.Submit(&a, &GatedJob::Call, 1, -1), -1);
}

TEST(ThreadPool, DestructionWaitsForRunningJobs) {
    std::promise<void> open;
    GatedJob job(open.get_future().share());
    std::thread opener;
    {
        ThreadPool pool;
        pool.SetThreads(1);
        ASSERT_EQ(pool.Submit(&job, &GatedJob::Call, 0, 0), 0);
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            open.set_value();
        });
    }
    // The gate opens only 50 ms after the scope ends, so done is true only if the pool's
    // destructor waited for the job.
    EXPECT_TRUE(job.done);
    opener.join();
}
