/*
 * Both forms offer the same operations, so code templated on Storage runs on either. A Deep table
 * hands out Shallow views of its own vectors, and its Slice goes through such a view. A Shallow
 * table's DeepCopy turns the viewed columns back into owned vectors. Removal on either form runs
 * the one compaction in detail::removeEvents, and on a Shallow table it writes into the memory the
 * view points at.
 */
#pragma once
// Event table: one row per event (mean, stdv, start sample, sample count).
// EventData<Deep> owns its four columns; EventData<Shallow> views columns held
// elsewhere, so slicing and reversing cost no copy.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/storage.h"
#include "common/vec_view.h"

namespace Common {

template <typename Storage>
struct EventData;

namespace detail {
// Removes the listed events in place (strictly ascending positions). The
// samples of each removed run are credited to the surviving event before it,
// so contiguous tables stay contiguous. Returns the surviving count.
template <typename Mean, typename Count, typename Container>
size_t removeEvents(Mean& mean, Mean& stdv, Count& start, Count& length, size_t n, const Container& indices) {
    auto cursor = std::begin(indices);
    const auto last = std::end(indices);
    size_t kept = 0;
    unsigned long pending = 0;
    bool pendingRun = false;
    // Example: lengths [10,20,30,40,50] with indices {1,2}: rows 1 and 2 add 50 to pending, row 3
    // moves to slot 1, and slot 0 becomes 60. Rows 4 moves to slot 2, the result is [60,40,50]
    // with 3 kept, and the total of 150 samples is unchanged.
    for (size_t i = 0; i < n; ++i) {
        // The cursor moves only on a match, so a negative, repeated or out-of-order entry is never
        // passed, and no entry after it is removed.
        if (cursor != last && *cursor >= 0 && static_cast<size_t>(*cursor) == i) {
            ++cursor;
            pending += length[i];
            pendingRun = true;
            continue;
        }
        // Until the first removal kept equals i and nothing moves.
        if (kept != i) {
            mean[kept] = mean[i];
            stdv[kept] = stdv[i];
            start[kept] = start[i];
            length[kept] = length[i];
        }
        // The survivor is already at kept, so kept - 1 is the survivor before the run. A run at
        // the very start has none, and its samples are dropped.
        if (pendingRun) {
            if (kept > 0) length[kept - 1] += pending;
            pending = 0;
            pendingRun = false;
        }
        ++kept;
    }
    // A run that ends the table goes to the last survivor. If every event is removed, 0 is
    // returned.
    if (pendingRun && kept > 0) length[kept - 1] += pending;
    return kept;
}

// Writable element i of a column view: the views hold const pointers, but a
// Shallow table edits the memory of the table it views in place.
template <typename T>
struct MutableColumn {
    Common::VecView<T>& v;
    // The index is made signed before it is multiplied by the stride, so a reversed view with a
    // negative stride writes the right element.
    T& operator[](size_t i) const { return const_cast<T&>(v.data[static_cast<int64_t>(i) * v.stride]); }
};
}  // namespace detail

template <>
struct EventData<Shallow> {
    VecView<float> mean;
    VecView<float> stdv;
    VecView<unsigned long> start;
    VecView<unsigned long> length;

    // The four columns are kept the same length, so the mean column gives the row count.
    size_t size() const { return static_cast<size_t>(mean.size); }

    void resize(size_t n) {
        Shallow::resize(mean, n);
        Shallow::resize(stdv, n);
        Shallow::resize(start, n);
        Shallow::resize(length, n);
    }

    void reverse() {
        reverseView(mean);
        reverseView(stdv);
        reverseView(start);
        reverseView(length);
    }

    EventData<Shallow> ShallowCopy() const { return *this; }

    inline EventData<Deep> DeepCopy() const;

    // All four columns take the same first, count and step, so their rows stay aligned.
    EventData<Shallow> Slice(int first, int count) const {
        EventData<Shallow> out;
        out.mean = mean.slice(first, count, 1);
        out.stdv = stdv.slice(first, count, 1);
        out.start = start.slice(first, count, 1);
        out.length = length.slice(first, count, 1);
        return out;
    }

    template <typename Container>
    void RemoveEvents(const Container& indices) {
        // An empty list leaves the views untouched, with no resize.
        if (std::begin(indices) == std::end(indices)) return;
        detail::MutableColumn<float> m{mean}, s{stdv};
        detail::MutableColumn<unsigned long> st{start}, l{length};
        resize(detail::removeEvents(m, s, st, l, size(), indices));
    }

private:
    template <typename T>
    static void reverseView(VecView<T>& v) {
        // With size 0, (size - 1) * stride would move data before the first element.
        if (v.data == nullptr || v.size == 0) return;
        // Example: with size 4 and stride 1, data moves to element 3 and the stride becomes -1, so
        // element i reads what was element 3 - i, with no copy.
        v.data += (v.size - 1) * v.stride;
        v.stride = -v.stride;
    }
};

template <>
struct EventData<Deep> {
    std::vector<float> mean;
    std::vector<float> stdv;
    std::vector<unsigned long> start;
    std::vector<unsigned long> length;

    EventData() = default;
    EventData(const EventData&) = default;
    EventData& operator=(const EventData&) = default;
    EventData(EventData&&) = default;
    // The source is cleared so that its size() is 0 after the move, rather than left in the
    // unspecified state of a moved-from vector.
    EventData& operator=(EventData&& other) noexcept {
        mean = std::move(other.mean);
        stdv = std::move(other.stdv);
        start = std::move(other.start);
        length = std::move(other.length);
        other.mean.clear();
        other.stdv.clear();
        other.start.clear();
        other.length.clear();
        return *this;
    }

    size_t size() const { return mean.size(); }

    void resize(size_t n) {
        mean.resize(n);
        stdv.resize(n);
        start.resize(n);
        length.resize(n);
    }

    void reverse() {
        std::reverse(mean.begin(), mean.end());
        std::reverse(stdv.begin(), stdv.end());
        std::reverse(start.begin(), start.end());
        std::reverse(length.begin(), length.end());
    }

    EventData<Shallow> ShallowCopy() const {
        EventData<Shallow> out;
        out.mean.view(mean);
        out.stdv.view(stdv);
        out.start.view(start);
        out.length.view(length);
        return out;
    }

    EventData<Deep> DeepCopy() const { return *this; }

    // The result views this table's vectors.
    EventData<Shallow> Slice(int first, int count) const { return ShallowCopy().Slice(first, count); }

    template <typename Container>
    void RemoveEvents(const Container& indices) {
        if (std::begin(indices) == std::end(indices)) return;
        resize(detail::removeEvents(mean, stdv, start, length, size(), indices));
    }
};

// This is defined here because it returns EventData<Deep> by value, which must be a complete type.
inline EventData<Deep> EventData<Shallow>::DeepCopy() const {
    EventData<Deep> out;
    mean.write_to(out.mean);
    stdv.write_to(out.stdv);
    start.write_to(out.start);
    length.write_to(out.length);
    return out;
}

}  // namespace Common
