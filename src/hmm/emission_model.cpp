/*
 * Builds model emissions for 1024 or 4096 states, refits them in place and scores events against
 * them. make_emission picks the Emission size from the length of the level column, and
 * rebuild_emission refits an existing one; both fill its tables through SetModel. The calls run in
 * order: SetModel, then AddModelNoise for the spread tables, then SetEvents for the event means
 * and spreads. GetEmissions then hands one event to the emission_row kernel, choosing the AVX2/FMA
 * kernel or the generic one by what the CPU supports.
 */
#include "hmm/emission_model.h"

#include <cmath>
#include <string>

#include "common/cpu_dispatch.h"
#include "hmm/kernels.h"

namespace BasecallHMM {

template <>
std::shared_ptr<EmissionBase<float>> EmissionBase<float>::make_emission(const Common::VecView<float>& level,
                                                                        const Common::VecView<float>& sigma,
                                                                        float shift, float scale, float var) {
    // The length of level alone picks the size; SetModel reads N entries of sigma as well. A level
    // column of 64 entries throws "Unsupported number of states (64)".
    const int n = int(level.size);
    if (n == 1024) {
        auto e = std::make_shared<Emission<1024, float>>();
        e->SetModel(level, sigma, shift, scale, var);
        return e;
    }
    if (n == 4096) {
        auto e = std::make_shared<Emission<4096, float>>();
        e->SetModel(level, sigma, shift, scale, var);
        return e;
    }
    throw std::runtime_error("Unsupported number of states (" + std::to_string(n) + ").");
}

bool rebuild_emission(EmissionBase<float>& emission, const Common::VecView<float>& level,
                      const Common::VecView<float>& sigma, float shift, float scale, float var) {
    // If the emission is of neither size, this returns false and the caller builds a new one with
    // make_emission.
    if (auto* e = dynamic_cast<Emission<1024, float>*>(&emission)) {
        e->SetModel(level, sigma, shift, scale, var);
        return true;
    }
    if (auto* e = dynamic_cast<Emission<4096, float>*>(&emission)) {
        e->SetModel(level, sigma, shift, scale, var);
        return true;
    }
    return false;
}

template <int N, typename T>
void Emission<N, T>::SetModel(const Common::VecView<T>& level, const Common::VecView<T>& sigma, T shift, T scale,
                              T var) {
    // A state's mean is level x scale + shift: level 80, scale 1.2 and shift 5 give 101. Tables 2
    // and 3 are the constant term and the d² coefficient that emission_row adds as quad x d² +
    // lognorm, so each event costs one fused multiply-add per state.
    for (int i = 0; i < N; ++i) {
        const T sd = sigma[i] * var;
        tables[0][i] = level[i] * scale + shift;
        tables[1][i] = sd;
        tables[2][i] = -(std::log(2.5066283f * sd) * 1.442695f);
        tables[3][i] = -0.7213475f / (sd * sd);
    }
    // Only state_count is set here; event_count comes from SetEvents.
    this->state_count = N;
}

template <int N, typename T>
void Emission<N, T>::AddModelNoise(Common::VecView<T> noise, const Common::VecView<T>& lambda, T scale_sd, T var_sd,
                                   T least_spread) {
    // use_noise is never cleared once set, so every later GetEmissions needs per-event spreads
    // from the two-argument SetEvents.
    use_noise = true;
    spreadFloor = least_spread;
    for (int i = 0; i < N; ++i) {
        tables[4][i] = noise[i] * scale_sd;
        // The inverse mean and the log of lambda are stored so the kernel multiplies and adds
        // instead of dividing or taking logs for each state.
        tables[5][i] = 1.0f / tables[4][i];
        tables[6][i] = lambda[i] * var_sd;
        tables[7][i] = std::log(tables[6][i]);
    }
}

template <int N, typename T>
void Emission<N, T>::SetEvents(const Common::VecView<T>& means) {
    this->event_count = int(means.size);
    event_means.assign(means.begin(), means.end());
}

template <int N, typename T>
void Emission<N, T>::SetEvents(const Common::VecView<T>& means, const Common::VecView<T>& stdvs) {
    // stdvs is read for as many entries as means has, so it must be at least that long.
    SetEvents(means);
    event_stdvs.resize(size_t(this->event_count));
    for (int i = 0; i < this->event_count; ++i) event_stdvs[size_t(i)] = stdvs[i];
}

template <int N, typename T>
void Emission<N, T>::GetEmissions(int event, Common::VecView<T>& out, Common::ProbSpace space) const {
    if (event < 0 || event >= this->event_count)
        throw std::runtime_error("Invalid event index (" + std::to_string(event) + " from len " +
                                 std::to_string(this->event_count) + ") in GetEmissions() method.");
    if (out.size != N) throw std::runtime_error("Emission vector does not match number of states.");
    // Calling SetEvents(means) alone after AddModelNoise leaves event_stdvs short, and this
    // throws.
    if (use_noise && size_t(event) >= event_stdvs.size())
        throw std::runtime_error("Event standard deviations not set for event " + std::to_string(event) + ".");

    const T stdv = use_noise ? event_stdvs[size_t(event)] : T(1);
    // A spread of 0 is what a source without per-event spreads gives, and one
    // at or below the floor is no truer (spread_floor): neither says anything
    // of the k-mer, and the event is scored on its mean alone.
    const bool spread = use_noise && stdv > spreadFloor;
    T* dst = const_cast<T*>(out.data);
    alignas(32) T local[N];
    // The kernel stores whole contiguous vectors, so a strided view is filled through the aligned
    // stack row and then scattered. For 4096 states that row takes 16 KiB of stack.
    T* row = out.stride == 1 ? dst : local;
    const bool logSpace = space != Common::PROB_SPACE;
    if (Common::cpu_has_avx2_fma())
        Kernels::Avx2::emission_row(N, &tables[0][0], event_means[size_t(event)], stdv, spread, logSpace, row);
    else
        Kernels::Generic::emission_row(N, &tables[0][0], event_means[size_t(event)], stdv, spread, logSpace, row);
    if (row == local)
        for (int i = 0; i < N; ++i) dst[i * out.stride] = local[i];
}

template class Emission<1024, float>;
template class Emission<4096, float>;

}  // namespace BasecallHMM
