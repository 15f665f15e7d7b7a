/*
 * Checks Common::EventData in its owning Deep form and in its Shallow form of strided views.
 * Removing events folds their samples into a neighbour, slicing and reversing produce views
 * without copying, and DeepCopy gathers a view back into vectors. Every removal case runs on both
 * forms and the results are compared.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/event_data.h"
#include "error_of.h"

using Common::EventData;

namespace {

// Five contiguous events with lengths 10..50 starting at sample 0.
EventData<Deep> table() {
    // Each start is the sum of the lengths before it, so every merge can be checked against the
    // sample count.
    EventData<Deep> e;
    e.mean = {1, 2, 3, 4, 5};
    e.stdv = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    e.length = {10, 20, 30, 40, 50};
    e.start = {0, 10, 30, 60, 100};
    return e;
}

}  // namespace

TEST(EventData, RemoveEventsTable) {
    // Indices are applied in order while each one is larger than the last and inside the table:
    // {2, 2, 4} removes only 2, {3, 1} only 3, {-1, 2} nothing. A removed length is added to the
    // survivor before it, so removing {1, 2} gives 10 + 20 + 30 = 60.
    struct Case {
        std::vector<int> remove;
        std::vector<unsigned long> lengths, starts;
    } cases[] = {
        {{1, 2}, {60, 40, 50}, {0, 60, 100}},
        {{0, 1}, {30, 40, 50}, {30, 60, 100}},  // a head run is dropped with its samples
        {{3, 4}, {10, 20, 120}, {0, 10, 30}},   // a tail run goes to the last survivor
        {{0, 1, 2, 3, 4}, {}, {}},
        {{}, {10, 20, 30, 40, 50}, {0, 10, 30, 60, 100}},
        {{2, 2, 4}, {10, 50, 40, 50}, {0, 10, 60, 100}},  // removal stops at the duplicate
        {{3, 1}, {10, 20, 70, 50}, {0, 10, 30, 100}},
        {{-1, 2}, {10, 20, 30, 40, 50}, {0, 10, 30, 60, 100}},
        {{7}, {10, 20, 30, 40, 50}, {0, 10, 30, 60, 100}},
    };
    for (const Case& c : cases) {
        EventData<Deep> deep = table();
        deep.RemoveEvents(c.remove);
        EXPECT_EQ(deep.length, c.lengths);
        EXPECT_EQ(deep.start, c.starts);
        EXPECT_EQ(deep.mean.size(), c.lengths.size());

        // The Shallow form gives the same result, written into the viewed memory.
        EventData<Deep> backing = table();
        // The view writes into backing's memory and shrinks itself, while backing's vectors keep
        // all five entries.
        EventData<Shallow> shallow = backing.ShallowCopy();
        shallow.RemoveEvents(c.remove);
        EventData<Deep> copy = shallow.DeepCopy();
        EXPECT_EQ(copy.length, c.lengths);
        EXPECT_EQ(copy.start, c.starts);
        EXPECT_EQ(copy.mean, deep.mean);
        EXPECT_EQ(backing.size(), 5u);
    }
}

TEST(EventData, RemoveEventsOnReversedShallowTable) {
    EventData<Deep> backing = table();
    EventData<Shallow> s = backing.ShallowCopy();
    s.reverse();
    // Reversed, the view reads storage events 4, 3, 2, 1, 0, so lengths 40 and 30 join storage
    // event 4: 50 + 40 + 30 = 120.
    s.RemoveEvents(std::vector<int>{1, 2});  // events 3 and 2 of the storage
    EventData<Deep> d = s.DeepCopy();
    EXPECT_EQ(d.start, (std::vector<unsigned long>{100, 10, 0}));
    EXPECT_EQ(d.length, (std::vector<unsigned long>{120, 20, 10}));
}

TEST(EventData, SliceKeepsStartsAndChecksBounds) {
    EventData<Deep> e = table();
    // A slice keeps the absolute sample starts and does not renumber them from 0.
    EventData<Shallow> s = e.Slice(1, 2);
    EXPECT_EQ(s.start[0], 10u);
    EXPECT_EQ(s.start[1], 30u);
    // A start equal to the size is allowed with length 0. A full slice points at the table's own
    // storage.
    EXPECT_EQ(e.Slice(5, 0).size(), 0u);
    EXPECT_EQ(e.Slice(0, 5).mean.data, e.mean.data());

    EventData<Shallow> rev = e.ShallowCopy();
    rev.reverse();
    // The first two events of a reversed view are the last two events in storage.
    EventData<Deep> tail = rev.Slice(0, 2).DeepCopy();
    EXPECT_EQ(tail.start, (std::vector<unsigned long>{100, 60}));

    // A slice running past the end, a negative start and a negative length each throw their own
    // message.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { e.Slice(3, 5); }), "Slice out of bounds.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { e.Slice(-1, 2); }), "Slice cannot have negative start value -1.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { e.Slice(2, -3); }), "Slice length cannot have negative value -3.");
    e.length.pop_back();  // each column is checked against its own size
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { e.Slice(0, 5); }), "Slice out of bounds.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([] { EventData<Deep>().Slice(0, 1); }), "Slice out of bounds.");
}

TEST(EventData, ShallowReverseAndResize) {
    EventData<Deep> e = table();
    EventData<Shallow> s = e.ShallowCopy();
    s.reverse();
    s.reverse();
    // Reversing twice restores the original pointer and a stride of 1.
    EXPECT_EQ(s.mean.data, e.mean.data());
    EXPECT_EQ(s.mean.stride, 1);

    EventData<Shallow> empty;
    empty.reverse();
    EXPECT_EQ(empty.mean.stride, 1);

    s.reverse();
    s.resize(5);
    EXPECT_EQ(s.size(), 5u);
    // resize can shrink a view but never grow it.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { s.resize(6); }), "Cannot enlarge VecView");
    s.resize(2);
    // Shrinking a reversed view keeps its first entries in view order, which are storage events 4
    // and 3.
    EXPECT_EQ(s.DeepCopy().mean, (std::vector<float>{5, 4}));
    s.resize(0);
    // Resizing to zero sets the pointer to null and the stride back to 1.
    EXPECT_EQ(s.start.data, nullptr);
    EXPECT_EQ(s.length.stride, 1);
}

TEST(EventData, DeepOperations) {
    EventData<Deep> e = table();
    e.reverse();
    EXPECT_EQ(e.start, (std::vector<unsigned long>{100, 60, 30, 10, 0}));
    // The Deep form grows every column with zero-filled entries.
    e.resize(7);
    EXPECT_EQ(e.length.back(), 0u);
    EXPECT_EQ(e.mean.size(), 7u);

    EventData<Deep> target = table();
    target = std::move(e);
    EXPECT_EQ(e.size(), 0u);
    EXPECT_TRUE(e.start.empty());
    EXPECT_EQ(target.size(), 7u);
    EXPECT_EQ(target.start[0], 100u);
}

TEST(EventData, DeepCopyOfStridedShallowTable) {
    std::vector<float> mem(10);
    std::vector<unsigned long> ints(10);
    for (int i = 0; i < 10; ++i) mem[i] = float(i), ints[i] = i;
    EventData<Shallow> s;
    // Two columns may view the same memory. Each takes every second element, and DeepCopy packs
    // those elements into contiguous vectors.
    s.mean.view(mem.data(), 5, 2);
    s.stdv.view(mem.data(), 5, 2);
    s.start.view(ints.data(), 5, 2);
    s.length.view(ints.data(), 5, 2);
    EventData<Deep> d = s.DeepCopy();
    EXPECT_EQ(d.mean, (std::vector<float>{0, 2, 4, 6, 8}));
    EXPECT_EQ(d.length, (std::vector<unsigned long>{0, 2, 4, 6, 8}));
}
