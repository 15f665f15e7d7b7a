// Built as an executable of its own: the replaced operator new would turn off
// the sanitizer's new/delete mismatch checks for every test linked beside it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "scaling_fit_fixture.h"
#include "twod/scaling_fit.h"

// The largest single allocation while a test watches.
namespace {
std::atomic<bool> watching{false};
std::atomic<size_t> largestAllocation{0};
}  // namespace

void* operator new(size_t n) {
    if (watching.load(std::memory_order_relaxed) && n > largestAllocation.load(std::memory_order_relaxed))
        largestAllocation.store(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Not inlined: GCC would then see free() on the result of operator new and
// warn of a mismatch, not knowing that new above is malloc.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

using namespace ScalingFitTest;

TEST(FitScaling, HoldsNoEventsByStatesMatrix) {
    for (const int N : {1024, 4096}) {
        const Model model(N);
        const Strand strand = simulate(model, 3000, unsigned(N));
        watching = true;
        largestAllocation = 0;
        Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(), model.level, model.sigma, model.noise,
                               model.lambda);
        watching = false;
        // An events x states matrix would take 4 x 3000 x N bytes.
        EXPECT_LT(largestAllocation.load(), size_t(N) * 64) << N;
    }
}
