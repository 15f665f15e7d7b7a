#pragma once
// Re-estimates a read's scaling from a block of events and the HMM's state
// posteriors: posterior-weighted least squares for shift, scale and drift of the
// level means, then the level spread factor and the two inverse-Gaussian factors
// of the event spread (from the events with a spread).

#include <memory>
#include <stdexcept>
#include <vector>

#include "common/mat_view.h"
#include "common/vec_view.h"
#include "decoding/scale_obj.h"

namespace BasecallHMM {

class ScalerBase {
public:
    /// A scaler for 1024 or 4096 states with zeroed accumulators.
    static std::shared_ptr<ScalerBase> make_scaler(int n_states);

    virtual ~ScalerBase() = default;
    /// From now on events whose mean lies outside [lo, hi] (or is not a
    /// number) add nothing to the sums; see the caller for why. Without a
    /// band every event counts.
    void SetLevelBand(float lo, float hi) {
        banded = true;
        bandLo = lo;
        bandHi = hi;
    }
    /// From now on a spread at or below floor counts as none, as 0 does
    /// (spread_floor gives the model's). Without it only 0 and below do.
    void SetSpreadFloor(float floor) { spreadFloor = floor; }
    virtual void Reset() { throw std::runtime_error("Reset() not implemented."); }
    virtual void Accumulate(const Common::VecView<unsigned long>&, const Common::VecView<float>&,
                            const Common::VecView<float>&, const Common::MatView<float>&) {
        throw std::runtime_error("Accumulate() not implemented.");
    }
    virtual void Accumulate(const Common::VecView<float>&, const Common::VecView<float>&, const Common::VecView<float>&,
                            const Common::MatView<float>&) {
        throw std::runtime_error("Accumulate() not implemented.");
    }
    /// Accumulate with every event given wholly to its called state, without
    /// a posterior matrix: one state per event; a state outside the model
    /// counts for nothing.
    virtual void AccumulateCalled(const Common::VecView<unsigned long>&, const Common::VecView<float>&,
                                  const Common::VecView<float>&, const Common::VecView<int>&) {
        throw std::runtime_error("AccumulateCalled() not implemented.");
    }
    /// fixed_mask bits hold parameters at their init values: 1 shift, 2 scale,
    /// 4 drift, 8 var, 16 scale_sd, 32 var_sd.
    virtual ScaleObj GetScaling(const Common::VecView<float>&, const Common::VecView<float>&,
                                const Common::VecView<float>&, const Common::VecView<float>&, ScaleObj, int) {
        throw std::runtime_error("GetScaling() not implemented.");
    }

protected:
    bool banded = false;
    float bandLo = 0.0f, bandHi = 0.0f;
    float spreadFloor = 0.0f;
    bool InBand(float mean) const { return !banded || (mean >= bandLo && mean <= bandHi); }
    // A spread of 0 (a source without per-event spreads), or one no truer,
    // says nothing of the spread factors: such an event adds to the level
    // sums only.
    bool HasSpread(float stdv) const { return stdv > spreadFloor; }
};

template <int N>
class Scaler : public ScalerBase {
    static_assert(N == 1024 || N == 4096, "scalers exist for 1024 and 4096 states");

public:
    Scaler() { Reset(); }
    void Reset() override;
    void Accumulate(const Common::VecView<unsigned long>& starts, const Common::VecView<float>& means,
                    const Common::VecView<float>& stdvs, const Common::MatView<float>& posteriors) override;
    void Accumulate(const Common::VecView<float>& positions, const Common::VecView<float>& means,
                    const Common::VecView<float>& stdvs, const Common::MatView<float>& posteriors) override;
    void AccumulateCalled(const Common::VecView<unsigned long>& starts, const Common::VecView<float>& means,
                          const Common::VecView<float>& stdvs, const Common::VecView<int>& states) override;
    ScaleObj GetScaling(const Common::VecView<float>& level, const Common::VecView<float>& sigma,
                        const Common::VecView<float>& noise, const Common::VecView<float>& lambda, ScaleObj init,
                        int fixed_mask) override;

    // Per state: sum_w, sum_w_mean, sum_w_mean_sq, sum_w_start, sum_w_start_sq,
    // sum_w_start_mean, sum_w_stdv, sum_w_inv_stdv; the last two over the
    // events with a spread.
    alignas(32) float acc[8][N];

private:
    void AddQuiet(int state, const float* posterior);

    // Whether an event without a spread was accumulated, and one with a
    // spread; quietWeight holds sum_w over the events without one (set from
    // the first on), so sum_w less it is that over the events with one. The
    // events without are the fewer in a read with spreads: only their rows
    // are added twice.
    bool spreadless = false, withSpread = false;
    float quietWeight[N];

    template <typename Pos>
    void accumulate(const Common::VecView<Pos>& positions, const Common::VecView<float>& means,
                    const Common::VecView<float>& stdvs, const Common::MatView<float>& posteriors);

    std::vector<float> eventTerms;  // per event: 1, m, m^2, t, t^2, t m, s, 1/s
};

/// Solves the 3 x 3 system m x = b by LU factorisation with partial pivoting
/// (first largest pivot on ties; a zero pivot leaves its column unscaled).
void lu_solve3(float m[3][3], float b[3]);

}  // namespace BasecallHMM
