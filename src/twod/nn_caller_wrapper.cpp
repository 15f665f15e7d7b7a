#include "twod/caller_wrappers.h"

#include <cstdint>
#include <cstring>

#include "common/sampling_rate.h"
#include "nn/nn_runner.h"

namespace Basecall2D {

namespace {

// Branch-free over contiguous rows, so that the check vectorises.
bool AllFinite(const float* values, size_t n) {
    uint32_t nonFinite = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        nonFinite |= uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    }
    return nonFinite == 0;
}

// Shrunk posteriors lie in contiguous rows.
bool AllFinite(const Common::MatView<float>& m) {
    for (int64_t i = 0; i < m.rows; ++i)
        if (!AllFinite(m.data + i * m.rowStride, size_t(m.cols))) return false;
    return true;
}

bool AllFinite(const std::vector<float>& v) { return AllFinite(v.data(), v.size()); }

}  // namespace

NNCallerWrapper::NNCallerWrapper(std::shared_ptr<BasecallNN::NNRunner> r, std::vector<float> trans, float samplingRate)
    : runner(std::move(r)), sampling_rate(samplingRate) {
    const BasecallNN::NNCaller* model = runner->GetCaller();
    num_states = model->outputSize - 1;
    transducer = model->transducer;
    transition_probs = std::move(trans);
}

void NNCallerWrapper::Call(Common::EventData<Shallow>& events, Common::LogSource&) {
    // The strand read's own rate, which turns every event's length into its dwell.
    Common::CheckSamplingRate(sampling_rate, "sampling_rate");
    const float r = 1.0f / sampling_rate;
    std::vector<float> dwell(events.size());
    for (size_t i = 0; i < dwell.size(); ++i) dwell[i] = float(events.length[int64_t(i)]) * r;
    Common::VecView<float> dwellView;
    dwellView.view(dwell);
    runner->RunNetwork(events.mean, events.stdv, dwellView);
    // Nothing is removed (start -1), so the chunk's views keep their events.
    Common::EventData<Shallow> evts = events;
    runner->ShrinkPosteriors(evts, -1, -1, true, 1e-5f);
    posteriors = runner->result.posterior;
    weights = runner->result.weight;
    // Features that overflow the network's standardisation (levels or
    // spreads near the float range, infinite levels among too few finite
    // ones to set them apart) give posteriors that are not numbers, which
    // the 2D decode would read as certainty.
    uniform_posteriors = false;
    if (!AllFinite(posteriors) || !AllFinite(weights)) {
        SetUniformPosteriors(events.size());
        return;
    }
    if (!transducer) return;
    // Blend each row with the (already blended) row before it by the event's
    // move probability.
    float* data = const_cast<float*>(posteriors.data);
    for (int64_t i = 1; i < posteriors.rows && size_t(i) < weights.size(); ++i) {
        const float w = weights[size_t(i)];
        float* row = data + i * posteriors.rowStride;
        const float* prev = data + (i - 1) * posteriors.rowStride;
        for (int64_t j = 0; j < posteriors.cols; ++j)
            row[j * posteriors.colStride] = row[j * posteriors.colStride] * w + prev[j * posteriors.colStride] * (1.0f - w);
    }
}

}  // namespace Basecall2D
