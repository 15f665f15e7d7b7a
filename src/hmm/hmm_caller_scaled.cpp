/*
 * Runs the fit-and-call loop for one block of events. Each iteration rebuilds the model emission
 * from the current scaling and runs forward-backward. The posteriors then go to the scaler for a
 * new scaling, and the HMM re-estimates the transitions. Before the last iteration, low-weight
 * events can be removed, which only Deep storage allows. After the last iteration, a Viterbi pass
 * over the posteriors gives states and moves, and their counts are checked for sense. The
 * emission, hmm, scaler and posterior buffer are members kept across calls, rebuilt only when the
 * state count changes. Every failure gives a score of -infinity.
 */
#include "hmm/hmm_caller_scaled.h"

#include <cmath>
#include <limits>

#include "common/cpu_dispatch.h"
#include "common/level_band.h"
#include "common/seq_utils.h"
#include "decoding/moves.h"
#include "hmm/emission_model.h"
#include "hmm/kernels.h"
#include "hmm/spread_floor.h"
#include "hmm/work_buffer.h"

namespace BasecallHMM {

namespace {

// A Shallow view of the event columns: Deep storage goes through ShallowCopy, and Shallow is
// returned as it is.
Common::EventData<Shallow> columns(Common::EventData<Deep>& events) { return events.ShallowCopy(); }
Common::EventData<Shallow> columns(Common::EventData<Shallow>& events) { return events; }

// Used by the fail path in Call so that a failed block leaves no events behind.
void empty_events(Common::EventData<Deep>& events) { events = Common::EventData<Deep>(); }
void empty_events(Common::EventData<Shallow>& events) { events = Common::EventData<Shallow>(); }

// All six fields must be finite for a new scaling to replace the old one.
bool finite(const ScaleObj& s) {
    return std::isfinite(s.shift) && std::isfinite(s.scale) && std::isfinite(s.drift) && std::isfinite(s.var) &&
           std::isfinite(s.scale_sd) && std::isfinite(s.var_sd);
}

bool finite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

// levelSpread and spreadFloor depend only on the model columns, so they are worked out once here.
// bandWork is scratch space for both.
HMMCallerScaled::HMMCallerScaled(Common::VecView<float> level, Common::VecView<float> sigma,
                                 Common::VecView<float> noise, Common::VecView<float> lambda, float ignore_prob,
                                 float ignore_penalty)
    : level(level), sigma(sigma), noise(noise), lambda(lambda), ignore_prob(ignore_prob),
      ignore_penalty(ignore_penalty), levelSpread(Common::percentile_width(level, bandWork)),
      spreadFloor(spread_floor(noise, bandWork)) {}

template <>
void HMMCallerScaled::EventRemoval(Common::EventData<Deep>& events, const Common::VecView<float>& weights, int start) {
    // Weights are indexed by event before any removal. With ignore_prob 0.5, weights [0.9, 0.3,
    // 0.8] and start 0, only event 1 is removed. A negative start counts as 0.
    const int size = int(events.size());
    removed.clear();
    for (int i = start < 0 ? 0 : start; i < size; ++i)
        if (weights[i] < ignore_prob) removed.push_back(i);
    events.RemoveEvents(removed);
}

template <>
void HMMCallerScaled::EventRemoval(Common::EventData<Shallow>&, const Common::VecView<float>&, int) {
    throw std::runtime_error("Event removal not possible for VecView data.");
}

bool HMMCallerScaled::DecodePosteriors(const Common::MatView<float>& posterior, const std::vector<float>& trans,
                                       Common::VecView<int>& states) {
    // The posterior columns must match the HMM's state count, and trans must hold at least four
    // values.
    if (!hmm || hmm->NumStates() != int(posterior.cols)) return false;
    hmm->SetTrans(trans[0], trans[1], trans[2], trans[3]);
    // The posteriors are the decode's emissions, read where they are.
    return hmm->Decode(posterior, states, Common::MatView<float>(), nullptr);
}

template <typename Storage>
BasecallCommon::CallResult<Deep> HMMCallerScaled::Call(Common::EventData<Storage>& events, ScaleObj& scaling,
                                                       std::vector<float>& trans, int iterations, int removal_start,
                                                       bool decode, bool weight_posteriors, CallDetail detail) {
    // The count before any removal; the check after decoding compares the remaining rows against
    // it.
    const int nGiven = int(events.size());
    const int N = int(level.size);
    const int k = Common::kmer_length(N);
    BasecallCommon::CallResult<Deep> result(k);
    constexpr float minusInf = -std::numeric_limits<float>::infinity();
    const bool full = detail == CallDetail::Full;
    auto fail = [&]() {
        empty_events(events);
        result.score = minusInf;
        return result;
    };

    // The fit is least squares: one event far outside the block's levels,
    // such as one made by a single glitch sample of thousands of pA, pulls
    // shift and scale and multiplies the level spread factor, and the read's
    // later blocks start from that. Such an event gets a flat emission and so
    // no say in the call; it gets none in the fit either. Events off the
    // model that a pore does give (an untrimmed stall, a hairpin's peaks and
    // poly-T) lie within the band and keep pulling as before: the basecaller
    // module judges a fit they drew away. The band is never narrower than the
    // model's levels mapped onto the read.
    float blockFloor = spreadFloor;
    // The scaler is remade whenever the hmm is missing or has a different size. The band is never
    // narrower than |scale| x levelSpread, and the spread floor is set from this block's event
    // spreads.
    if (nGiven > 0) {
        if (!scaler || !hmm || hmm->NumStates() != N) scaler = ScalerBase::make_scaler(N);
        const Common::EventData<Shallow> given = columns(events);
        const Common::LevelBand band =
            Common::level_band(given.mean, bandWork, std::fabs(scaling.scale) * levelSpread);
        scaler->SetLevelBand(band.lo, band.hi);
        blockFloor = block_spread_floor(spreadFloor, given.stdv);
        scaler->SetSpreadFloor(blockFloor);
    }
    bool lastDone = false;
    for (int it = 0; it < iterations; ++it) {
        const int n = int(events.size());
        // If no events remain, lastDone stays false and the score is -infinity, but the events are
        // not cleared.
        if (n == 0) break;
        scaler->Reset();
        // Short-circuiting means an in-place rebuild is tried only on an existing emission that
        // already has N states.
        if (!emission || emission->state_count != N ||
            !rebuild_emission(*emission, level, sigma, scaling.shift, scaling.scale, scaling.var))
            emission = EmissionBase<float>::make_emission(level, sigma, scaling.shift, scaling.scale, scaling.var);
        // The spread tables are rebuilt every iteration because scale_sd and var_sd change with
        // each fit.
        emission->AddModelNoise(noise, lambda, scaling.scale_sd, scaling.var_sd, blockFloor);
        if (hmm && hmm->NumStates() == N)
            hmm->SetTrans(trans[0], trans[1], trans[2], trans[3]);
        else
            hmm = CallerBase::make_caller(N, trans[0], trans[1], trans[2], trans[3], ignore_prob, ignore_penalty);

        resize_work_buffer(posterior_buffer, size_t(N) * size_t(n));
        result.posterior.view(posterior_buffer.data(), n, N, N > 1 ? N : 1, 1);
        // InitTransitions clears the counts that ForwardBackward adds to; FinalizeTransitions
        // below turns them into the new trans.
        hmm->InitTransitions();
        const Common::EventData<Shallow> ev = columns(events);
        emission->SetEvents(ev.mean, ev.stdv);
        if (!hmm->ForwardBackward(*emission, result.posterior)) return fail();

        const Common::VecView<float> w = hmm->GetWeights();
        // Each posterior row is multiplied by its event's weight, so events taken as ignored count
        // for less in the scaler fit and in the decode.
        if (weight_posteriors) {
            if (Common::cpu_has_avx2_fma())
                Kernels::Avx2::scale_rows(n, N, N, posterior_buffer.data(), w.data, w.stride);
            else
                Kernels::Generic::scale_rows(n, N, N, posterior_buffer.data(), w.data, w.stride);
        }
        scaler->Accumulate(ev.start, ev.mean, ev.stdv, result.posterior);
        // A degenerate block can give non-finite estimates; they would poison
        // every later iteration and block, so the previous values are kept.
        const ScaleObj newScaling = scaler->GetScaling(level, sigma, noise, lambda, ScaleObj(), 4);
        if (finite(newScaling)) scaling = newScaling;
        std::vector<float> newTrans = hmm->FinalizeTransitions();
        if (finite(newTrans)) trans = std::move(newTrans);

        // Only the last iteration fills the result. In Full detail, the buffers are sized from the
        // posterior and the quality data is filled when decoding.
        if (it == iterations - 1) {
            if (full) {
                result.ResizeFromPosterior();
            } else {
                result.weight.resize(size_t(n));
                result.move.resize(size_t(n));
                result.called.state.resize(size_t(n));
            }
            for (int i = 0; i < n; ++i) result.weight[size_t(i)] = w[i];
            if (decode && full) {
                Common::MatView<float> q;
                q.view(result.quality_data.data(), n, 4 * k, 4 * k > 1 ? 4 * k : 1, 1);
                hmm->GetQualityData(result.posterior, q);
            }
            result.score = hmm->GetLogLikelihood();
            lastDone = true;
        } else if (it == iterations - 2 && removal_start >= 0) {
            EventRemoval(events, w, removal_start);
        }
    }

    if (!lastDone) {
        result.score = minusInf;
        return result;
    }
    if (!decode) return result;

    Common::VecView<int> states;
    states.view(result.called.state);
    // The posteriors act as emissions for Viterbi, using the latest re-estimated transitions.
    if (!DecodePosteriors(result.posterior, trans, states)) return fail();
    Common::VecView<signed char> moves;
    moves.view(result.move);
    const int bases = BasecallCommon::compute_moves(states, moves, k, true);
    const double rows = double(result.posterior.rows);
    // With nGiven 100 and 60 rows left, the call passes only if it has between 24 and 90 bases;
    // fewer than 50 rows fail at once.
    if (rows < 0.5 * nGiven || bases < 0.4 * rows || bases > 1.5 * rows) return fail();
    if (!full) return result;
    // Each event's called probability is the posterior of the state Viterbi chose for it.
    for (int64_t i = 0; i < result.posterior.rows; ++i)
        result.called.prob[size_t(i)] = result.posterior(i, result.called.state[size_t(i)]);
    result.FillMpFromPosterior();
    return result;
}

template BasecallCommon::CallResult<Deep> HMMCallerScaled::Call(Common::EventData<Deep>&, ScaleObj&,
                                                                std::vector<float>&, int, int, bool, bool,
                                                                CallDetail);
template BasecallCommon::CallResult<Deep> HMMCallerScaled::Call(Common::EventData<Shallow>&, ScaleObj&,
                                                                std::vector<float>&, int, int, bool, bool,
                                                                CallDetail);

}  // namespace BasecallHMM
