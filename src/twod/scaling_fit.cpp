#include "twod/scaling_fit.h"

#include <cmath>

#include "common/level_band.h"
#include "hmm/scaler.h"
#include "hmm/spread_floor.h"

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
    if (events.size() == 0 || states.size < int64_t(events.size())) return {};
    const auto scaler = BasecallHMM::ScalerBase::make_scaler(int(level.size()));
    // As in the HMM call's fit: an event far outside the strand's levels
    // (a glitch sample inside it) would outweigh all the others. The fit
    // starts from scale 1, so the model's levels give the least width as they
    // are.
    std::vector<float> work;
    const Common::LevelBand band =
        Common::level_band(events.mean, work, Common::percentile_width(view(level), work));
    scaler->SetLevelBand(band.lo, band.hi);
    scaler->SetSpreadFloor(BasecallHMM::block_spread_floor(BasecallHMM::spread_floor(view(noise), work), events.stdv));
    scaler->AccumulateCalled(events.start, events.mean, events.stdv, states);
    const BasecallHMM::ScaleObj s =
        scaler->GetScaling(view(level), view(sigma), view(noise), view(lambda), BasecallHMM::ScaleObj(), 4);
    for (float x : {s.shift, s.scale, s.drift, s.var, s.scale_sd, s.var_sd})
        if (!std::isfinite(x)) return {};
    return s;
}

}  // namespace Basecall2D
