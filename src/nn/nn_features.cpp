// Network input: four standardised features per event seen through the
// model's window, or raw samples centred on their median and scaled by their
// median absolute deviation; and the two network entry points.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/level_band.h"
#include "nn/nn_runner.h"

namespace BasecallNN {

namespace {

float* Mutable(const Common::VecView<float>& v) { return const_cast<float*>(v.data); }

Common::VecView<float> Column(std::vector<float>& table, int rows, int offset, int col) {
    Common::VecView<float> v;
    if (rows > 0) v.view(table.data() + size_t(offset) * 4 + size_t(col), rows, 4);
    return v;
}

// Value of rank n/2 (the upper middle for even n), partially ordering work.
float UpperMiddle(float* work, int n) {
    std::nth_element(work, work + n / 2, work + n);
    return work[n / 2];
}

// An event outside the chunk's level band (see Common::level_band) is given
// the level and spread of the nearest event before it (after it at the
// chunk's start): one such event would otherwise set the mean and spread that
// standardise every feature of the chunk, and reach the network as an input
// thousands of deviations wide. A network holds no table of levels, so the
// band's least width is the chunk's middle level: a pore's levels lie closer
// to each other than that. Returns false, leaving the outputs untouched, when
// every event lies within the band.
bool RepairOutliers(const Common::VecView<float>& mean, const Common::VecView<float>& stdv,
                    std::vector<float>& meanOut, std::vector<float>& stdvOut) {
    const int n = int(mean.size);
    std::vector<float> work;
    for (int i = 0; i < n; ++i)
        if (std::isfinite(mean[i])) work.push_back(mean[i]);
    const float middle = work.empty() ? 0.0f : std::fabs(UpperMiddle(work.data(), int(work.size())));
    const Common::LevelBand band = Common::level_band(mean, work, middle);
    const auto inBand = [&](int i) { return band.contains(mean[i]); };
    int outside = 0, source = -1;  // source: the first event within the band
    for (int i = 0; i < n; ++i) {
        if (!inBand(i))
            ++outside;
        else if (source < 0)
            source = i;
    }
    if (outside == 0 || source < 0) return false;
    meanOut.resize(size_t(n));
    stdvOut.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        if (inBand(i)) source = i;
        meanOut[size_t(i)] = mean[source];
        stdvOut[size_t(i)] = stdv[source];
    }
    return true;
}

}  // namespace

void NNRunner::ScaleArray(Common::VecView<float> in, Common::VecView<float> out, bool center, float start,
                          float end) {
    const int64_t n = in.size;
    const int64_t s = int64_t(start * float(n)), e = int64_t(end * float(n));
    const float q = 1.0f / float(e - s);
    // The statistics never read outside the column, whatever the region.
    const int64_t lo = std::max<int64_t>(s, 0), hi = std::min<int64_t>(e, n);
    float sum = 0.0f;
    for (int64_t i = lo; i < hi; ++i) sum += in[i];
    const float m = sum * q;
    float sq = 0.0f;
    for (int64_t i = lo; i < hi; ++i) {
        const float d = in[i] - m;
        sq += d * d;
    }
    const float d = std::sqrt(sq * q);
    const float scale = d == 0.0f ? 1.0f : 1.0f / d;
    const float c = center ? m : 0.0f;
    float* o = Mutable(out);
    for (int64_t i = 0; i < n; ++i) o[i * out.stride] = (in[i] - c) * scale;
    if (!center) return;
    // Float rounding leaves the region's mean slightly off zero; remove it.
    float r = 0.0f;
    for (int64_t i = lo; i < hi; ++i) r += o[i * out.stride];
    if (std::fabs(r) > 1e-30f) {
        const float shift = r * q;
        for (int64_t i = 0; i < n; ++i) o[i * out.stride] -= shift;
    }
}

void NNRunner::ComputeFeatures(const NNCaller& model, const Common::VecView<float>& mean,
                               const Common::VecView<float>& stdv, const Common::VecView<float>& dwell, float start,
                               float end, Common::MatView<float>& out) {
    const int n = int(mean.size);
    if (n < 1) return;
    std::vector<float> repairedMean, repairedStdv;
    Common::VecView<float> level = mean, spread = stdv;
    if (RepairOutliers(mean, stdv, repairedMean, repairedStdv)) {
        level.view(repairedMean);
        spread.view(repairedStdv);
    }
    const int left = model.leftContext;
    std::vector<float> W(size_t(left + n + model.rightContext) * 4, 0.0f);
    ScaleArray(level, Column(W, n, left, 0), true, start, end);
    ScaleArray(spread, Column(W, n, left, 1), true, start, end);
    ScaleArray(dwell, Column(W, n, left, 2), true, start, end);
    float* row0 = W.data() + size_t(left) * 4;
    if (model.featureKind == UnstatedFeatures) {
        row0[3] = 0.0f;
        for (int i = 1; i < n; ++i) row0[size_t(i) * 4 + 3] = row0[size_t(i) * 4] - row0[size_t(i - 1) * 4];
        const Common::VecView<float> d = Column(W, n, left, 3);
        ScaleArray(d, d, false, start, end);
    } else if (model.featureKind == EventFeatures) {
        for (int i = 0; i + 1 < n; ++i) row0[size_t(i) * 4 + 3] = std::fabs(level[i + 1] - level[i]);
        row0[size_t(n - 1) * 4 + 3] = 0.0f;
        const Common::VecView<float> d = Column(W, n, left, 3);
        ScaleArray(d, d, true, start, end);
    }
    float* o = const_cast<float*>(out.data);
    const size_t windows = model.windowOffsets.size();
    for (int i = 0; i < n; ++i) {
        float* dst = o + int64_t(i) * out.rowStride;
        for (size_t k = 0; k < windows; ++k) {
            const float* src = W.data() + size_t(left + i + model.windowOffsets[k]) * 4;
            for (int f = 0; f < 4; ++f) dst[int64_t(4 * k + size_t(f)) * out.colStride] = src[f];
        }
    }
}

void NNRunner::ComputeFeaturesRaw(const Common::VecView<float>& raw, Common::MatView<float>& out) {
    const int n = int(raw.size);
    if (n < 1) return;
    if (out.data == nullptr) throw std::runtime_error("Cannot view nullptr with size > 0");
    float* o = const_cast<float*>(out.data);
    // The output column serves as work space when it is contiguous.
    std::vector<float> own;
    float* work = o;
    if (out.rowStride != 1) {
        own.resize(size_t(n));
        work = own.data();
    }
    for (int i = 0; i < n; ++i) work[i] = raw[i];
    const float median = UpperMiddle(work, n);
    for (int i = 0; i < n; ++i) work[i] = std::fabs(work[i] - median);
    const float mad = UpperMiddle(work, n);
    const float scale = 1.0f / (1.4826f * mad);
    for (int i = 0; i < n; ++i) o[int64_t(i) * out.rowStride] = (raw[i] - median) * scale;
}

Common::MatView<float> NNRunner::RunNetwork(const Common::VecView<float>& mean, const Common::VecView<float>& stdv,
                                            const Common::VecView<float>& dwell) {
    const NNCaller& model = *GetCaller();
    if (model.featureKind == RawSampleFeatures)
        throw std::runtime_error("Trying to run raw model with event data.");
    const int n = int(mean.size);
    // An empty chunk leaves an empty result: the posterior shrink after it
    // must not find the previous chunk's weights.
    if (n < 1) {
        result.Clear();
        return Common::MatView<float>();
    }
    if (stdv.size < n || dwell.size < n)
        throw std::runtime_error("Event columns of unequal length: " + std::to_string(n) + " means, " +
                                 std::to_string(stdv.size) + " spreads, " + std::to_string(dwell.size) + " dwells.");
    ReserveMemory(n);
    Common::MatView<float> features = GetFeaturesView();
    ComputeFeatures(model, mean, stdv, dwell, scalingStart, scalingEnd, features);
    result.Clear();
    const Common::MatView<float> posterior = Run(n);
    result.posterior = posterior;
    return posterior;
}

Common::MatView<float> NNRunner::RunNetworkRaw(const Common::VecView<float>& raw) {
    if (GetCaller()->featureKind != RawSampleFeatures)
        throw std::runtime_error("Trying to run event model with raw data.");
    const int n = int(raw.size);
    if (n < 1) return Common::MatView<float>();
    ReserveMemory(n);
    Common::MatView<float> features = GetFeaturesView();
    ComputeFeaturesRaw(raw, features);
    return Run(n);
}

}  // namespace BasecallNN
