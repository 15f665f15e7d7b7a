/*
 * Gathers a read's events and states chunk by chunk, keeping for each chunk its event count and
 * its stay, step and skip probabilities. Append adds the four event columns and the states,
 * records a chunk, then CheckSizes throws unless the chunk counts sum to both the event and state
 * counts. TrimBack cuts events from the end and takes them off the last chunk. TransitionProbs
 * averages the chunks' probabilities weighted by event count.
 */
#include "twod/read_stitcher_2d.h"

#include <stdexcept>
#include <string>

namespace Basecall2D {

namespace {
// Reads entries 0 .. n - 1 of the column, with n taken from the event count.
template <typename Column, typename T>
void appendColumn(std::vector<T>& to, const Column& from, size_t n) {
    for (size_t i = 0; i < n; ++i) to.push_back(from[i]);
}
}  // namespace

template <typename T>
void ReadStitcher2D::Append(const Common::EventData<T>& evts, const std::vector<int>& sts, TransProbs trans,
                            std::shared_ptr<BasecallHMM::ScaleObj> scale) {
    const size_t n = evts.size();
    appendColumn(events.mean, evts.mean, n);
    appendColumn(events.stdv, evts.stdv, n);
    appendColumn(events.start, evts.start, n);
    appendColumn(events.length, evts.length, n);
    states.insert(states.end(), sts.begin(), sts.end());
    // If sts has a different length than evts, the CheckSizes call after this throws.
    chunks.push_back({static_cast<int32_t>(n), trans.stay, trans.step, trans.skip});
    CheckSizes();
    // Only the first non-null scale is kept; later ones are ignored until Clear.
    if (scale && !scaling) scaling = std::move(scale);
}

template void ReadStitcher2D::Append<Deep>(const Common::EventData<Deep>&, const std::vector<int>&, TransProbs,
                                           std::shared_ptr<BasecallHMM::ScaleObj>);
template void ReadStitcher2D::Append<Shallow>(const Common::EventData<Shallow>&, const std::vector<int>&, TransProbs,
                                              std::shared_ptr<BasecallHMM::ScaleObj>);

void ReadStitcher2D::TrimBack(int n) {
    if (n < 0) throw std::runtime_error("ReadStitcher2D: cannot trim a negative number of events (" + std::to_string(n) + ").");
    CheckSizes();
    if (int(events.size()) < n) throw std::runtime_error("ReadStitcher2D: Attemp to trim more events than currently stored.");
    const size_t keep = events.size() - size_t(n);
    events.mean.resize(keep);
    events.stdv.resize(keep);
    events.start.resize(keep);
    events.length.resize(keep);
    states.resize(keep);
    // Trimming zero leaves the chunks unchanged, so it also works when there are none.
    if (n == 0) return;
    if (chunks.empty()) throw std::runtime_error("Cannot trim non-existing chunk.");
    if (n > chunks.back().numEvents) throw std::runtime_error("Cannot trim more than size of previous chunk.");
    // Only the last chunk shrinks: chunks of 5 and 3 events trimmed by 2 become 5 and 1.
    chunks.back().numEvents -= n;
}

// Returns sum(v w) / sum(w): values 0.2 and 0.4 with weights 1 and 3 give 1.4 / 4 = 0.35. A total
// weight of zero gives 0 / 0.
float ReadStitcher2D::WeightedAverage(const std::vector<float>& values, const std::vector<int>& weights) {
    float sum = 0.0f, total = 0.0f;
    for (size_t i = 0; i < values.size(); ++i) {
        sum += values[i] * float(weights[i]);
        total += float(weights[i]);
    }
    return sum / total;
}

TransProbs ReadStitcher2D::TransitionProbs() const {
    std::vector<float> stay, step, skip;
    std::vector<int> weights;
    for (const auto& c : chunks) {
        stay.push_back(c.stay);
        step.push_back(c.step);
        skip.push_back(c.skip);
        weights.push_back(c.numEvents);
    }
    return {WeightedAverage(stay, weights), WeightedAverage(step, weights), WeightedAverage(skip, weights)};
}

Common::VecView<int> ReadStitcher2D::States() const {
    Common::VecView<int> v;
    v.view(states);
    return v;
}

void ReadStitcher2D::CheckSizes() const {
    int sum = 0;
    for (const auto& c : chunks) sum += c.numEvents;
    if (size_t(sum) != events.size() || states.size() != size_t(sum)) throw std::runtime_error("Data corruption in ReadStitcher2D.");
}

// Also drops the scale, so the next Append can set a new one.
void ReadStitcher2D::Clear() {
    events = Common::EventData<Deep>();
    states = std::vector<int>();
    chunks.clear();
    scaling.reset();
}

}  // namespace Basecall2D
