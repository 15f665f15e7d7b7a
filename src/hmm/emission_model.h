#pragma once
// Model emissions: a k-mer model's level and noise columns mapped onto a read
// by its scaling, precomputed into per-state tables, scoring each event by a
// normal density on its mean and an inverse-Gaussian density on its spread.

#include <vector>

#include "hmm/emission.h"

namespace BasecallHMM {

template <int N, typename T>
class Emission : public EmissionBase<T> {
    static_assert(N == 1024 || N == 4096, "model emissions exist for 1024 and 4096 states");

public:
    using EmissionBase<T>::GetEmissions;
    using EmissionBase<T>::AddModelNoise;
    using EmissionBase<T>::SetEvents;

    /// Fills the level tables from the model and the scaling; the event noise
    /// tables stay as they are until AddModelNoise.
    void SetModel(const Common::VecView<T>& level, const Common::VecView<T>& sigma, T shift, T scale, T var);

    void GetEmissions(int event, Common::VecView<T>& out, Common::ProbSpace space) const override;
    /// The spread tables from the model's noise columns and the read's spread
    /// factors; spreads at or below least_spread (the model's spread_floor)
    /// are scored as none.
    void AddModelNoise(Common::VecView<T> noise, const Common::VecView<T>& lambda, T scale_sd, T var_sd,
                       T least_spread) override;
    void SetEvents(const Common::VecView<T>& means) override;
    void SetEvents(const Common::VecView<T>& means, const Common::VecView<T>& stdvs) override;
    bool UseNoise() const override { return use_noise; }

    // Eight tables of N: level_mu, level_sd, level_lognorm, level_quad, sd_mu,
    // sd_inv_mu, sd_lambda, sd_log_lambda, one block so a kernel takes one pointer.
    alignas(32) T tables[8][N];
    std::vector<T> event_means;
    std::vector<T> event_stdvs;
    bool use_noise = false;
    // Spreads at or below it are scored as none (given to AddModelNoise).
    T spreadFloor = T(0);
};

/// Refits a model emission made by make_emission to a new scaling in place,
/// as make_emission would build it; false when emission is not a model emission.
bool rebuild_emission(EmissionBase<float>& emission, const Common::VecView<float>& level,
                      const Common::VecView<float>& sigma, float shift, float scale, float var);

extern template class Emission<1024, float>;
extern template class Emission<4096, float>;

}  // namespace BasecallHMM
