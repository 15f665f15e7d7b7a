/*
 * Tests the ReadSlicer module by building it with a slice length and channels 1 and 2, linking its
 * sliced output to a Capture, and feeding read blocks through "accept_entire_read". The cases
 * check how reads are cut and flagged, which blocks pass through whole, how changes made by a
 * receiver reach later slices, the error messages, channel swaps between and within instances, and
 * a long chain of slicers run on a small stack.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

#include "common/thread_stack.h"
#include "error_of.h"
#include "framework/flags.h"
#include "module_helpers.h"
#include "segmentation/read_slicer_module.h"

namespace {

using Framework::DataBlock;
using namespace segtest;

// Sliced output reaches the Capture under "accept_raw_read"; with_length false leaves
// "slice_length" out of the settings entirely.
struct Slicer {
    explicit Slicer(int slice_length, bool with_length = true) {
        DataBlock settings;
        if (with_length) settings["slice_length"] = slice_length;
        settings["channels"] = channels({1, 2});
        module = std::make_unique<Modules::ReadSlicer>(settings);
        module->AddLink("accept_sliced_read", capture, "accept_raw_read");
    }
    std::unique_ptr<Modules::ReadSlicer> module;
    Capture capture;
};

// Sample values 0..n-1 make each slice's first sample equal to its offset in the read, which the
// slicing test compares against.
DataBlock read_block(size_t n, unsigned int flags, unsigned long start_time = 1000) {
    std::vector<float> x(n);
    std::iota(x.begin(), x.end(), 0.0f);
    DataBlock b;
    b["channel"] = 1;
    b["flags"] = flags;
    b["raw"] = samples(x);
    b["start_time"] = start_time;
    b["read_id"] = std::string("r1");
    return b;
}

// Flags split across slices: NEW_READ stays on the first, END_OF_READ and END_OF_STREAM on the
// last, and BAD_READ on every one. For example, 21 samples at length 10 give slices of 10, 10 and
// 1, and the middle slice carries BAD_READ alone.
TEST(ReadSlicer, CutsIntoSlicesWithStartTimesAndFlags) {
    using namespace Framework;
    const unsigned int all = NEW_READ | END_OF_READ | END_OF_STREAM | BAD_READ;
    struct Case {
        size_t n;
        int length;
        std::vector<size_t> sizes;
        std::vector<unsigned int> flags;
    } cases[] = {
        {5, 10, {5}, {all}},
        {20, 10, {10, 10}, {NEW_READ | BAD_READ, END_OF_READ | END_OF_STREAM | BAD_READ}},
        {21, 10, {10, 10, 1}, {NEW_READ | BAD_READ, BAD_READ, END_OF_READ | END_OF_STREAM | BAD_READ}},
        {21, -1, {21}, {all}},
        {0, 10, {0}, {all}},  // an empty read goes on as one empty slice
    };
    for (const auto& c : cases) {
        Slicer s(c.length);
        DataBlock in = read_block(c.n, all);
        s.module->Invoke("accept_entire_read", in);
        const auto out = s.capture.On("accept_raw_read");
        ASSERT_EQ(out.size(), c.sizes.size()) << c.n << "/" << c.length;
        // Running offset into the read: the third slice of 21 samples begins at 20, so its
        // start_time is 1020.
        size_t first = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            const auto x = raw_of(out[k]);
            ASSERT_EQ(x.size(), c.sizes[k]);
            if (!x.empty()) {
                EXPECT_EQ(x.front(), static_cast<float>(first));
            }
            EXPECT_EQ(get<unsigned long>(out[k], "start_time"), 1000 + first);
            EXPECT_EQ(get<unsigned int>(out[k], "flags"), c.flags[k]);
            EXPECT_EQ(get<std::string>(out[k], "read_id"), "r1");
            // Even when a single slice covers the whole read, its raw vector is a different
            // pointer from the input's.
            EXPECT_NE(get<std::shared_ptr<std::vector<float>>>(out[k], "raw"),
                      get<std::shared_ptr<std::vector<float>>>(in, "raw"));
            first += x.size();
        }
        // The input block is left as it came.
        EXPECT_EQ(get<unsigned int>(in, "flags"), all);
        EXPECT_EQ(get<unsigned long>(in, "start_time"), 1000u);
    }
}

// A slice length of 0, no length at all, or NO_DATA or FLUSH flags each pass the input's own raw
// pointer on. Erasing start_time shows that this path never reads it.
TEST(ReadSlicer, ForwardsUnslicedBlocksAsTheyAre) {
    using namespace Framework;
    struct Case {
        int length;
        bool with_length;
        unsigned int flags;
    } cases[] = {
        {0, true, NEW_READ | END_OF_READ},
        {0, false, NEW_READ | END_OF_READ},
        {10, true, NO_DATA | END_OF_STREAM},
        {10, true, RESET_CHANNEL | NO_DATA},
        {10, true, FLUSH},
    };
    for (const auto& c : cases) {
        Slicer s(c.length, c.with_length);
        DataBlock in = read_block(25, c.flags);
        in.erase("start_time");  // not needed when nothing is sliced
        s.module->Invoke("accept_entire_read", in);
        const auto out = s.capture.On("accept_raw_read");
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(get<std::shared_ptr<std::vector<float>>>(out[0], "raw"),
                  get<std::shared_ptr<std::vector<float>>>(in, "raw"));
        EXPECT_EQ(get<unsigned int>(out[0], "flags"), c.flags);
    }
}

// Three slices of 10 are delivered in turn, and the hook marks each block it receives. A count of
// 2 means the second and third slices arrived already carrying the mark the receiver set on the
// slice before.
TEST(ReadSlicer, ReceiverChangesCarryIntoTheNextSlice) {
    Slicer s(10);
    int seen = 0;
    s.capture.hook = [&](DataBlock& b) {
        if (b.HasField("mark")) ++seen;
        b["mark"] = 1;
    };
    DataBlock in = read_block(30, Framework::NEW_READ);
    s.module->Invoke("accept_entire_read", in);
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(in.HasField("mark"));
}

TEST(ReadSlicer, Errors) {
    Slicer s(10);
    DataBlock in = read_block(30, Framework::NO_DATA);
    // Channel 3 is outside the configured set {1, 2}.
    in["channel"] = 3;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { s.module->Invoke("accept_entire_read", in); }),
              "Channel not recognized by ReadSlicer instance.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { s.module->Invoke("accept_read", in); }),
              "Unrecognized function name 'accept_read'.");
    DataBlock settings;
    settings["channels"] = channels({1});
    Modules::ReadSlicer unlinked(settings);
    // The link test comes before the channel test.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { unlinked.Invoke("accept_entire_read", in); }),
              "ReadSlicer has no registered 'accept_sliced_read' link.");
}

TEST(ReadSlicer, SwapChannelData) {
    Slicer a(10), b(10);
    a.module->SwapChannelData(1, 2, *b.module);  // a: {2, 2}, b: {1, 1}
    DataBlock in = read_block(5, Framework::NO_DATA);
    // After the swap, a no longer serves channel 1, while b now does.
    EXPECT_THROW(a.module->Invoke("accept_entire_read", in), std::runtime_error);
    b.module->Invoke("accept_entire_read", in);
    in["channel"] = 2;
    a.module->Invoke("accept_entire_read", in);
    // Swapping channel 1 out of a throws, since a no longer holds it.
    EXPECT_THROW(a.module->SwapChannelData(1, 1, *b.module), std::runtime_error);
    struct Other : Framework::ModuleBase {
        void Invoke(const std::string&, DataBlock&) override {}
    } other;
    // The peer must be a ReadSlicer; any other module type throws std::bad_cast.
    EXPECT_THROW(a.module->SwapChannelData(2, 1, other), std::bad_cast);

    // Within one instance both channels stay served.
    Slicer c(10);
    c.module->SwapChannelData(1, 2, *c.module);
    for (int channel : {1, 2}) {
        in["channel"] = channel;
        c.module->Invoke("accept_entire_read", in);
    }
}

}  // namespace

// Slicers hand each slice on from within their own call, so a chain of them
// nests one call per node: passed in from a thread of 256 KiB, a chain of
// 5,000 (far more than that stack holds, also in a sanitizer build) still
// delivers every slice.
TEST(ReadSlicer, AChainOfSlicersServesAReadFromASmallThread) {
    const int length = 5000;
    std::vector<std::unique_ptr<Slicer>> chain;
    for (int i = 0; i < length; ++i) chain.push_back(std::make_unique<Slicer>(4));
    for (int i = 0; i + 1 < length; ++i) {
        // Each node's link to its own Capture is dropped before it is linked to the next node, so
        // only the last node keeps delivering to its Capture.
        chain[i]->module->outputLinks.clear();
        chain[i]->module->AddLink("accept_sliced_read", *chain[i + 1]->module, "accept_entire_read");
    }
    // With a length of 4, 10 samples give slices of 4, 4 and 2 at the first node; each later node
    // passes them on at the same sizes, so the last Capture sees three slices, the third being {8,
    // 9} at start_time 1008.
    DataBlock in = read_block(10, Framework::NEW_READ | Framework::END_OF_READ);
    ASSERT_EQ(Common::RunOnNewStack(size_t(256) << 10,
                                    [&] { chain.front()->module->Invoke("accept_entire_read", in); }),
              0);
    const auto out = chain.back()->capture.On("accept_raw_read");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(raw_of(out[2]), (std::vector<float>{8, 9}));
    EXPECT_EQ(get<unsigned long>(out[2], "start_time"), 1008u);
}
