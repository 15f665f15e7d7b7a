#include "twod/scaling_fit.h"

#include <cmath>

#include "common/mat_view.h"
#include "hmm/scaler.h"

namespace Basecall2D {

namespace {
Common::VecView<float> view(const std::vector<float>& v) {
    Common::VecView<float> out;
    out.view(v);
    return out;
}
}  // namespace

BasecallHMM::ScaleObj FitScaling(const Common::EventData<Shallow>& events, const Common::VecView<int>& states,
                                 const std::vector<float>& level, const std::vector<float>& sigma,
                                 const std::vector<float>& noise, const std::vector<float>& lambda) {
    const int N = int(level.size());
    const int n = int(events.size());
    if (n == 0 || states.size < n) return {};
    std::vector<float> posterior(size_t(n) * size_t(N), 0.0f);
    for (int i = 0; i < n; ++i)
        if (states[i] >= 0 && states[i] < N) posterior[size_t(i) * size_t(N) + size_t(states[i])] = 1.0f;
    Common::MatView<float> post;
    post.view(posterior.data(), n, N);
    const auto scaler = BasecallHMM::ScalerBase::make_scaler(N);
    scaler->Accumulate(events.start, events.mean, events.stdv, post);
    const BasecallHMM::ScaleObj s =
        scaler->GetScaling(view(level), view(sigma), view(noise), view(lambda), BasecallHMM::ScaleObj(), 4);
    for (float x : {s.shift, s.scale, s.drift, s.var, s.scale_sd, s.var_sd})
        if (!std::isfinite(x)) return {};
    return s;
}

}  // namespace Basecall2D
