#include "twod/scaling_fit.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "hmm/scaler.h"

namespace Basecall2D {

namespace {
Common::VecView<float> view(const std::vector<float>& v) {
    Common::VecView<float> out;
    out.view(v);
    return out;
}

// With every event given wholly to its called state, the scaler's per-state
// sums are sums over the events called in that state: one pass over the
// events fills them, with no events x states posterior matrix.
template <int N>
BasecallHMM::ScaleObj fit(const Common::EventData<Shallow>& events, const Common::VecView<int>& states,
                          const std::vector<float>& level, const std::vector<float>& sigma,
                          const std::vector<float>& noise, const std::vector<float>& lambda) {
    const auto scaler = std::make_unique<BasecallHMM::Scaler<N>>();
    auto& acc = scaler->acc;
    const int n = int(events.size());
    for (int i = 0; i < n; ++i) {
        const int s = states[i];
        if (s < 0 || s >= N) continue;
        // The scaler's event terms, each rounded to float before it is added.
        const float t = float(events.start[i]), m = events.mean[i], sd = events.stdv[i];
        const float mm = m * m, tt = t * t, tm = t * m, inv = 1.0f / sd;
        acc[0][s] += 1.0f;
        acc[1][s] += m;
        acc[2][s] += mm;
        acc[3][s] += t;
        acc[4][s] += tt;
        acc[5][s] += tm;
        acc[6][s] += sd;
        acc[7][s] += inv;
    }
    return scaler->GetScaling(view(level), view(sigma), view(noise), view(lambda), BasecallHMM::ScaleObj(), 4);
}
}  // namespace

BasecallHMM::ScaleObj FitScaling(const Common::EventData<Shallow>& events, const Common::VecView<int>& states,
                                 const std::vector<float>& level, const std::vector<float>& sigma,
                                 const std::vector<float>& noise, const std::vector<float>& lambda) {
    if (events.size() == 0 || states.size < int64_t(events.size())) return {};
    BasecallHMM::ScaleObj s;
    switch (level.size()) {
        case 1024: s = fit<1024>(events, states, level, sigma, noise, lambda); break;
        case 4096: s = fit<4096>(events, states, level, sigma, noise, lambda); break;
        default: throw std::runtime_error("Unsupported number of states.");
    }
    for (float x : {s.shift, s.scale, s.drift, s.var, s.scale_sd, s.var_sd})
        if (!std::isfinite(x)) return {};
    return s;
}

}  // namespace Basecall2D
