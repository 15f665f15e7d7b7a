// Removal of bucket-class events from a chunk and of the last posterior
// column, with renormalisation of the kept rows under a probability floor.

#include <stdexcept>
#include <string>
#include <vector>

#include "nn/nn_runner.h"

namespace BasecallNN {

template <typename Storage>
void NNRunner::ShrinkPosteriors(Common::EventData<Storage>& events, int start, int end, bool dropLast, float eps) {
    const NNCaller& model = *GetCaller();
    const bool transducer = model.transducer;
    const int n = int(events.size());
    const int cols = model.outputSize;
    const int nS = dropLast ? cols - 1 : cols;
    const int rowStride = nS > 1 ? nS : 1;
    Common::MatView<float>& post = result.posterior;
    float* out = const_cast<float*>(post.data);
    std::vector<int>& states = result.called.state;
    // A transducer's weights come from its caller; a network run alone (the
    // 2D path) leaves them empty, so they are taken from the stay column here.
    const bool transducerWeights = transducer && result.weight.empty();
    if (!transducer) result.weight.clear();
    if (start < 0) end = start;
    if (n > 0 && post.cols < cols)
        throw std::runtime_error("Posterior has " + std::to_string(post.cols) + " columns, but the model's output size is " +
                                 std::to_string(cols) + ".");

    std::vector<int> dropped;
    std::vector<float> row(size_t(cols > 0 ? cols : 0));
    const float floorMass = float(nS) * eps;
    int I = 0;
    for (int K = 0; K < n; ++K) {
        const Common::VecView<float> src = post.row(K);
        if (start <= K && K < end) {
            bool drop;
            if (transducer) {
                drop = size_t(K) < states.size() && states[size_t(K)] < 0;
            } else {
                int best = 0;
                for (int64_t c = 1; c < src.size; ++c)
                    if (src[c] > src[best]) best = int(c);
                drop = best == cols - 1;
            }
            if (drop) {
                dropped.push_back(K);
                continue;
            }
        }
        // Rows are compacted in place, so the source row is read out first.
        for (int c = 0; c < cols; ++c) row[size_t(c)] = src[c];
        float* dst = out + int64_t(I) * rowStride;
        if (transducerWeights) result.weight.push_back(1.0f - row[size_t(cols - 1)]);
        if (dropLast) {
            float V = 0.0f;
            for (int c = 0; c < nS; ++c) V += row[size_t(c)];
            if (!transducer) result.weight.push_back(V);
            const float r = 1.0f / (V + floorMass);
            for (int c = 0; c < nS; ++c) dst[c] = (row[size_t(c)] + eps) * r;
        } else {
            for (int c = 0; c < nS; ++c) dst[c] = row[size_t(c)];
        }
        if (transducer && !states.empty()) states[size_t(I)] = states[size_t(K)];
        ++I;
    }
    events.RemoveEvents(dropped);
    if (events.size() != result.weight.size()) throw std::runtime_error("Weight vector corrupted.");
    post.view(out, I, nS, rowStride, 1);
    result.ResizeFromPosterior();
}

template void NNRunner::ShrinkPosteriors<Deep>(Common::EventData<Deep>&, int, int, bool, float);
template void NNRunner::ShrinkPosteriors<Shallow>(Common::EventData<Shallow>&, int, int, bool, float);

}  // namespace BasecallNN
