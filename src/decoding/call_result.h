#pragma once
// The decoded call of one chunk of events: per-event weights, moves, called and
// most probable states with their probabilities, and per-position base
// probabilities ("quality data"). CallResult<Deep> owns its columns;
// CallResult<Shallow> views storage held elsewhere, so results can be sliced
// and handed on without copying.

#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/mat_view.h"
#include "common/storage.h"
#include "common/vec_view.h"
#include "decoding/mat_view_with_data.h"
#include "decoding/scored_seq.h"

namespace BasecallCommon {

namespace detail {

template <typename Storage>
struct ColumnOf;
template <>
struct ColumnOf<Deep> {
    template <typename T>
    using type = std::vector<T>;
};
template <>
struct ColumnOf<Shallow> {
    template <typename T>
    using type = Common::VecView<T>;
};

template <typename T>
size_t col_size(const std::vector<T>& c) { return c.size(); }
template <typename T>
size_t col_size(const Common::VecView<T>& c) { return size_t(c.size); }

template <typename T>
Common::VecView<T> to_view(const std::vector<T>& c) {
    Common::VecView<T> v;
    if (!c.empty()) v.view(c.data(), int(c.size()), 1);
    return v;
}
template <typename T>
Common::VecView<T> to_view(const Common::VecView<T>& c) { return c; }

template <typename T>
std::vector<T> to_vector(const std::vector<T>& c) { return c; }
template <typename T>
std::vector<T> to_vector(const Common::VecView<T>& c) {
    std::vector<T> out(size_t(c.size));
    for (int64_t i = 0; i < c.size; ++i) out[size_t(i)] = c.data[i * c.stride];
    return out;
}

template <typename T>
void resize_col(std::vector<T>& c, size_t n) { c.resize(n); }
template <typename T>
void resize_col(Common::VecView<T>& c, size_t n) { Shallow::resize(c, n); }

template <typename T>
void clear_col(std::vector<T>& c) { c.clear(); }
template <typename T>
void clear_col(Common::VecView<T>& c) { c = Common::VecView<T>(); }

// A Shallow result writes through its views into the storage they view.
template <typename T>
T& at(std::vector<T>& c, size_t i) { return c[i]; }
template <typename T>
T& at(Common::VecView<T>& c, size_t i) { return const_cast<T&>(c.data[int64_t(i) * c.stride]); }

}  // namespace detail

template <typename Storage>
class CallResult {
public:
    template <typename T>
    using Column = typename detail::ColumnOf<Storage>::template type<T>;

    struct StateWithProb {
        Column<int> state;
        Column<float> prob;
        size_t size() const { return detail::col_size(state); }
    };

    Column<float> weight;
    Column<signed char> move;
    StateWithProb called;
    StateWithProb mp;
    Column<float> quality_data;          // events x 4k, block p = k-mer position p from the last base
    Common::MatView<float> posterior;    // producer's posterior matrix, events x states; never owned
    float score = 0.0f;                  // chunk log-likelihood; minus infinity marks a failed call
    int labllen;

    explicit CallResult(int labllen_ = 0) : labllen(labllen_) {}
    CallResult(const CallResult&) = default;
    CallResult(CallResult&&) = default;
    CallResult& operator=(const CallResult&) = default;

    // Deep: takes over the source's columns, leaving them empty; Shallow:
    // copies the views. The source keeps its posterior, score and labllen.
    CallResult& operator=(CallResult&& other) {
        if (this == &other) return *this;
        weight = std::move(other.weight);
        move = std::move(other.move);
        called = std::move(other.called);
        mp = std::move(other.mp);
        quality_data = std::move(other.quality_data);
        if constexpr (std::is_same<Storage, Deep>::value) other.clear_columns();
        posterior = other.posterior;
        score = other.score;
        labllen = other.labllen;
        return *this;
    }

    size_t size() const { return detail::col_size(weight); }

    void Clear() {
        clear_columns();
        posterior = Common::MatView<float>();
    }

    CallResult<Shallow> ShallowCopy() const {
        CallResult<Shallow> r(labllen);
        r.weight = detail::to_view(weight);
        r.move = detail::to_view(move);
        r.called.state = detail::to_view(called.state);
        r.called.prob = detail::to_view(called.prob);
        r.mp.state = detail::to_view(mp.state);
        r.mp.prob = detail::to_view(mp.prob);
        r.quality_data = detail::to_view(quality_data);
        r.posterior = posterior;
        r.score = score;
        return r;
    }

    CallResult<Deep> DeepCopy() const {
        CallResult<Deep> r(labllen);
        r.weight = detail::to_vector(weight);
        r.move = detail::to_vector(move);
        r.called.state = detail::to_vector(called.state);
        r.called.prob = detail::to_vector(called.prob);
        r.mp.state = detail::to_vector(mp.state);
        r.mp.prob = detail::to_vector(mp.prob);
        r.quality_data = detail::to_vector(quality_data);
        r.posterior = posterior;
        r.score = score;
        return r;
    }

    // Events start .. start + length - 1 as views; nothing is copied.
    CallResult<Shallow> Slice(int start, int length) const {
        CallResult<Shallow> r = ShallowCopy();
        if (r.posterior.data != nullptr)
            r.posterior = r.posterior.submatrix(start, 0, length, int(r.posterior.cols), 1, 1);
        r.weight = r.weight.slice(start, length, 1);
        r.move = r.move.slice(start, length, 1);
        r.called.state = r.called.state.slice(start, length, 1);
        r.called.prob = r.called.prob.slice(start, length, 1);
        r.mp.state = r.mp.state.slice(start, length, 1);
        r.mp.prob = r.mp.prob.slice(start, length, 1);
        const int block = 4 * labllen;
        r.quality_data = r.quality_data.slice(start * block, length * block, 1);
        return r;
    }

    // Sizes every column to the posterior's row count.
    void ResizeFromPosterior() {
        const size_t n = size_t(posterior.rows);
        detail::resize_col(weight, n);
        detail::resize_col(move, n);
        detail::resize_col(called.state, n);
        detail::resize_col(called.prob, n);
        detail::resize_col(mp.state, n);
        detail::resize_col(mp.prob, n);
        detail::resize_col(quality_data, n * 4 * size_t(labllen));
    }

    // mp = per event the first column holding the row's largest value; a NaN
    // never displaces the best so far.
    void FillMpFromPosterior() {
        const int n = int(posterior.rows);
        for (int i = 0; i < n; ++i) {
            const Common::VecView<float> row = posterior.row(i);
            int best = 0;
            float bestVal = row.size > 0 ? row.data[0] : std::numeric_limits<float>::quiet_NaN();
            for (int64_t j = 1; j < row.size; ++j) {
                const float v = row.data[j * row.stride];
                if (v > bestVal) {
                    bestVal = v;
                    best = int(j);
                }
            }
            detail::at(mp.state, size_t(i)) = best;
            detail::at(mp.prob, size_t(i)) = bestVal;
        }
    }

private:
    void clear_columns() {
        detail::clear_col(weight);
        detail::clear_col(move);
        detail::clear_col(called.state);
        detail::clear_col(called.prob);
        detail::clear_col(mp.state);
        detail::clear_col(mp.prob);
        detail::clear_col(quality_data);
    }
};

// Exchanges every member, storage included, without copying.
inline void swap(CallResult<Deep>& a, CallResult<Deep>& b) {
    using std::swap;
    swap(a.weight, b.weight);
    swap(a.move, b.move);
    swap(a.called.state, b.called.state);
    swap(a.called.prob, b.called.prob);
    swap(a.mp.state, b.mp.state);
    swap(a.mp.prob, b.mp.prob);
    swap(a.quality_data, b.quality_data);
    swap(a.posterior, b.posterior);
    swap(a.score, b.score);
    swap(a.labllen, b.labllen);
}

}  // namespace BasecallCommon
