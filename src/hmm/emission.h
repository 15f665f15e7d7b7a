#pragma once
// Sources of per-event, per-state emission values for the k-mer HMM decoders,
// and the interface of the model emissions built from a k-mer model and a
// read's scaling.

#include <memory>
#include <stdexcept>

#include "common/mat_view.h"
#include "common/vec_view.h"

namespace Common {

/// The scale of emission values.
enum ProbSpace { PROB_SPACE = 0, LOG_SPACE = 1 };

/// Root of every emission source: event_count events of state_count values.
template <typename T>
class EmissionBase {
public:
    virtual ~EmissionBase() = default;

    /// Writes the value of every state of one event into out.
    virtual void GetEmissions(int event, VecView<T>& out, ProbSpace space) const = 0;

    /// Writes the values of the states [begin, end) of one event.
    virtual void GetEmissions(int, VecView<T>&, ProbSpace, int, int) const {
        throw std::runtime_error("GetEmissions(..., begin, end) not implemented.");
    }

    int event_count = 0;
    int state_count = 0;
};

}  // namespace Common

namespace BasecallHMM {

/// Emissions computed from a k-mer model; made by make_emission.
template <typename T>
class EmissionBase : public Common::EmissionBase<T> {
public:
    using Common::EmissionBase<T>::GetEmissions;

    /// A model emission for 1024 or 4096 states with the level means and
    /// spreads mapped onto a read by shift, scale and var.
    static std::shared_ptr<EmissionBase<T>> make_emission(const Common::VecView<T>& level, const Common::VecView<T>& sigma,
                                                          T shift, T scale, T var);

    void GetEmissions(int, Common::VecView<T>&, Common::ProbSpace) const override {
        throw std::runtime_error("GetEmissions() not implemented.");
    }
    virtual void AddModelNoise(Common::VecView<T>, const Common::VecView<T>&, T, T, T) {
        throw std::runtime_error("AddModelNoise() not implemented.");
    }
    virtual void AddModelNoise(const Common::VecView<T>&, const Common::VecView<T>&, const Common::VecView<T>&,
                               const Common::VecView<T>&) {
        throw std::runtime_error("AddModelNoise() not implemented.");
    }
    virtual void SetEvents(const Common::VecView<T>&) { throw std::runtime_error("SetEvents() not implemented."); }
    virtual void SetEvents(const Common::VecView<T>&, const Common::VecView<T>&) {
        throw std::runtime_error("SetEvents() not implemented.");
    }
    virtual void AddPosteriors(const Common::MatView<T>&) { throw std::runtime_error("AddPosteriors() not implemented."); }
    virtual void AddAlignedData(const Common::VecView<int>&, const Common::VecView<int>&, const Common::VecView<T>&,
                                const Common::VecView<T>&) {
        throw std::runtime_error("AddAlignedData() not implemented.");
    }
    virtual void AddAlignedData(const Common::VecView<int>&, const Common::VecView<int>&, const Common::VecView<T>&,
                                const Common::VecView<T>&, const Common::VecView<T>&, const Common::VecView<T>&) {
        throw std::runtime_error("AddAlignedData() not implemented.");
    }
    virtual bool UseNoise() const { throw std::runtime_error("UseNoise() not implemented."); }
};

template <>
std::shared_ptr<EmissionBase<float>> EmissionBase<float>::make_emission(const Common::VecView<float>& level,
                                                                        const Common::VecView<float>& sigma,
                                                                        float shift, float scale, float var);

}  // namespace BasecallHMM
