// Throughput of the hairpin splitter: the abasic detector alone over a long
// event table, and the module's whole read flow (median and m.a.d., search,
// buffering and sends) for reads arriving as one block or in blocks of 500
// events (the block copies the benchmark makes count too). Figures are events
// per second of this thread's processor time.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/flags.h"
#include "strands/abasic_hairpin_detector.h"
#include "strands/hairpin_splitter_module.h"

namespace {

using Events = Modules::HairpinSplitter::Events;

double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Strand events around 100 pA, a hairpin signature in the middle, strand again.
Events two_strand_read(size_t strand_events) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level(60.0f, 140.0f);
    std::geometric_distribution<int> dwell(0.15);
    Events e;
    unsigned long start = 0;
    auto add = [&](float mean, unsigned long length) {
        e.mean.push_back(mean);
        e.stdv.push_back(1.0f);
        e.start.push_back(start);
        e.length.push_back(length);
        start += length;
    };
    for (size_t i = 0; i < strand_events; ++i) add(level(rng), static_cast<unsigned long>(dwell(rng) + 3));
    add(250.0f, 60);
    add(120.0f, 20);
    add(10.0f, 240);
    add(120.0f, 20);
    add(250.0f, 60);
    for (size_t i = 0; i < strand_events; ++i) add(level(rng), static_cast<unsigned long>(dwell(rng) + 3));
    return e;
}

class Sink : public Framework::ModuleBase {
public:
    void Invoke(const std::string&, Framework::DataBlock&) override { ++blocks; }
    size_t blocks = 0;
};

template <typename F>
double best_seconds(F&& run) {
    run();
    double best = 1e30;
    for (int rep = 0; rep < 7; ++rep) {
        const double t0 = thread_seconds();
        run();
        best = std::min(best, thread_seconds() - t0);
    }
    return best;
}

void bench_splitter(const Events& read, size_t block_events) {
    Framework::DataBlock settings;
    settings["min_send_events"] = 50;
    settings["min_proc_events"] = 100;
    settings["channels"] = std::make_shared<std::vector<int>>(std::vector<int>{1});
    settings["peak_threshold_factor"] = 4.0f;
    settings["polyt_threshold_factor"] = -3.0f;
    settings["min_peak_dur_time"] = 0.005f;
    settings["min_polyt_dur_time"] = 0.025f;
    settings["max_polyt_search_distance_time"] = 0.15f;
    Modules::HairpinSplitter splitter(settings);
    Sink sink;
    for (const char* out : {"accept_template_events", "accept_complement_events", "notify_2d", "summary"})
        splitter.AddLink(out, sink, "in");
    const double s = best_seconds([&] {
        for (size_t first = 0; first < read.size(); first += block_events) {
            const size_t last = std::min(read.size(), first + block_events);
            auto part = std::make_shared<Events>();
            part->mean.assign(read.mean.begin() + first, read.mean.begin() + last);
            part->stdv.assign(read.stdv.begin() + first, read.stdv.begin() + last);
            part->start.assign(read.start.begin() + first, read.start.begin() + last);
            part->length.assign(read.length.begin() + first, read.length.begin() + last);
            Framework::DataBlock b;
            b["channel"] = 1;
            b["flags"] = (first == 0 ? Framework::NEW_READ : 0u) | (last == read.size() ? Framework::END_OF_READ : 0u);
            b["read_id"] = std::string("r");
            b["data_id"] = std::string("d");
            b["read_start_time"] = 0UL;
            b["sampling_rate"] = 4000.0f;
            b["events"] = part;
            splitter.Invoke("accept_events", b);
        }
    });
    std::printf("splitter, blocks of %6zu events: %8.2f M events/s\n", block_events,
                static_cast<double>(read.size()) / s * 1e-6);
}

}  // namespace

int main() {
    const Events read = two_strand_read(200000);
    const Common::AbasicHairpinDetector::Parameters p{180.0f, 40.0f, 20, 100, 600};
    Common::AbasicHairpinDetector detector(p, read.mean, read.length);
    Common::AbasicHairpinDetector::Results r;
    const double s = best_seconds([&] { r = detector.DetectFirstHairpin(0, static_cast<int>(read.size())); });
    // The search stops at the hairpin's end (a few events of the third-peak
    // scan aside): count the events up to it.
    const double scanned = static_cast<double>(r.startIndex + r.durEvts);
    std::printf("abasic detector, hairpin at event %d: %8.2f M events/s\n", r.startIndex, scanned / s * 1e-6);
    bench_splitter(read, read.size());
    bench_splitter(read, 500);
    return 0;
}
