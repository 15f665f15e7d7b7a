// Throughput of the multi t-test event detector on a long simulated read, in
// the steady state (working arrays and output table reused across calls), for
// the generic and the AVX2 build, whole read and in pipeline-sized chunks;
// then the same read with one glitch sample in every 20,000, which the
// detector mends.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/cpu_dispatch.h"
#include "segmentation/multi_ttest_variants.h"

namespace {

using Detector = void (*)(const float*, int64_t, unsigned long, unsigned long, double, double, double,
                          Common::MultiTTestWorkspace&, Common::EventData<Deep>&);

std::vector<float> simulated_read(size_t n) {
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    std::uniform_real_distribution<float> level(60.0f, 120.0f);
    std::geometric_distribution<int> dwell(0.12);
    std::vector<float> x;
    x.reserve(n);
    while (x.size() < n) {
        const float l = level(rng);
        for (int k = dwell(rng) + 2; k > 0 && x.size() < n; --k) x.push_back(l + noise(rng));
    }
    return x;
}

// Processor time of this thread, so that other load on the machine does not
// count against the detector.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Best of several timed passes over the read, after one warm-up pass.
double samples_per_second(Detector detect, const std::vector<float>& read, size_t chunk, size_t& events) {
    Common::MultiTTestWorkspace ws;
    Common::EventData<Deep> out;
    auto pass = [&] {
        size_t count = 0;
        for (size_t first = 0; first < read.size(); first += chunk) {
            const size_t n = std::min(chunk, read.size() - first);
            detect(read.data() + first, static_cast<int64_t>(n), 3, 6, 1.4, 9.0, 0.2, ws, out);
            count += out.size();
        }
        return count;
    };
    events = pass();
    double best = 1e30;
    for (int rep = 0; rep < 7; ++rep) {
        const double t0 = thread_seconds();
        pass();
        best = std::min(best, thread_seconds() - t0);
    }
    return static_cast<double>(read.size()) / best;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8000000;
    const auto read = simulated_read(n);
    std::printf("multi t-test detector, %zu samples, per core (thread processor time)\n", n);
    struct Variant {
        const char* name;
        Detector detect;
    } variants[] = {{"generic", &Common::detail::event_detect_multi_ttest_generic},
                    {"avx2", &Common::detail::event_detect_multi_ttest_avx2}};
    auto glitched = read;
    for (size_t i = 10000; i < n; i += 20000) glitched[i] = 1e6f;
    const std::vector<float>* inputs[] = {&read, &glitched};
    for (const auto* input : inputs) {
        if (input == &glitched) std::printf("with one glitch sample of 1e6 pA in every 20,000 samples\n");
        for (const auto& v : variants) {
            if (v.detect == &Common::detail::event_detect_multi_ttest_avx2 && !Common::cpu_has_avx2_fma()) continue;
            for (size_t chunk : {size_t(20000), size_t(200000), n}) {
                size_t events = 0;
                const double rate = samples_per_second(v.detect, *input, chunk, events);
                std::printf("  %-8s chunk %9zu: %7.1f million samples/s (%zu events)\n", v.name, chunk,
                            rate / 1e6, events);
            }
        }
    }
    return 0;
}
