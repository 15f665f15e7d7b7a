#pragma once
// A matrix of per-event, per-state values (rows are events) served as an
// emission source, so that a decoder can run over posteriors.

#include <stdexcept>

#include "common/mat_view.h"
#include "hmm/emission.h"

namespace Common {

template <typename T, typename Matrix>
class PostEmission : public EmissionBase<T> {
public:
    PostEmission(const Matrix& posteriors, ProbSpace space) : space(space), posteriors(posteriors) {
        this->event_count = int(posteriors.rows);
        this->state_count = int(posteriors.cols);
    }

    void GetEmissions(int event, VecView<T>& posts, ProbSpace sp) const override {
        GetEmissions(event, posts, sp, 0, -1);
    }

    /// Copies the states [begin, end) of row event into the same positions of
    /// posts; end -1 with begin 0 is the whole row.
    void GetEmissions(int event, VecView<T>& posts, ProbSpace sp, int begin, int end) const override {
        if (int(posts.size) != this->state_count)
            throw std::runtime_error("PostEmission::GetEmissions(): argument 'posts' has wrong size.");
        if (sp != space)
            throw std::runtime_error("PostEmission was constructed in one space (prob or log), but called in different one.");
        // A negative end selects the rest of the row from begin.
        if (end < 0) end = this->state_count;
        const VecView<T> part = posteriors.row(event).slice(begin, end - begin, 1);
        T* out = const_cast<T*>(posts.data);
        for (int64_t k = 0; k < part.size; ++k) out[(begin + k) * posts.stride] = part.data[k * part.stride];
    }

    virtual void AddPosteriors(const Matrix& p) {
        posteriors = p;
        this->event_count = int(p.rows);
        this->state_count = int(p.cols);
    }

private:
    ProbSpace space;
    Matrix posteriors;
};

}  // namespace Common
