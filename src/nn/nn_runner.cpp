// One chunk through the network and its decoder: a transducer decode, or
// bucket-class removal, a transition estimate and an HMM Viterbi decode.

#include "nn/nn_runner.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/seq_utils.h"
#include "decoding/homopolymer_correction.h"
#include "decoding/moves.h"
#include "hmm/caller.h"
#include "nn/transducer_decode.h"

namespace BasecallNN {

namespace {

// Wraps a vector in a VecView; the decoders write states through the view's data pointer, so the
// vector must not be resized while a view of it is in use.
template <typename T>
Common::VecView<T> View(const std::vector<T>& v) {
    Common::VecView<T> out;
    out.view(v);
    return out;
}

// A total that can scale three values: positive and finite.
bool Usable(float total) { return total > 0.0f && std::isfinite(total); }

}  // namespace

void NNRunner::Call(Common::EventData<Deep>& events, std::vector<float>* raw, float samplingRate, TransProbs& trans,
                    float minProb, int start, int end, bool decode, bool removeBucket, bool homopolymerCorrect) {
    const NNCaller& model = *GetCaller();
    // The last output column is the bucket or stay column, so N counts the state columns: an
    // output size of 1025 gives N = 1024.
    const int N = model.outputSize - 1;
    const int k = Common::kmer_length(N);
    result = BasecallCommon::CallResult<Deep>(k);
    result.score = 0.0f;
    const size_t E = events.size();

    if (model.featureKind == RawSampleFeatures) {
        if (raw == nullptr) throw std::runtime_error("Trying to basecall with raw model, but no raw data provided.");
        const int count = int(raw->size()), stride = model.stride;
        // Each event row covers stride samples, rounded up: 1000 samples at stride 3 need 334
        // events.
        if ((count + stride - 1) / stride != int(E)) {
            char text[200];
            std::snprintf(text, sizeof text, "%lu, events.size() = %lu, eventStride = %d",
                          static_cast<unsigned long>(raw->size()), static_cast<unsigned long>(E), stride);
            throw std::runtime_error(
                std::string("Mismatch between size of raw data and event data: rawSamples.size() = ") + text);
        }
    }
    // The decoders below read N state columns only, which exist once ShrinkPosteriors has dropped
    // the last column.
    if (decode && !removeBucket)
        throw std::runtime_error("Can only extract path from NN posteriors after bucket state removal.");

    if (model.featureKind == RawSampleFeatures) {
        result.posterior = RunNetworkRaw(View(*raw));
    } else {
        // Dwell in seconds: an event of length 8 at 4000 Hz gives 0.002.
        std::vector<float> dwell(E);
        const float r = 1.0f / samplingRate;
        for (size_t i = 0; i < E; ++i) dwell[i] = float(events.length[i]) * r;
        RunNetwork(View(events.mean), View(events.stdv), View(dwell));
    }
    result.ResizeFromPosterior();
    Common::MatView<float>& post = result.posterior;
    const int rows = int(post.rows);

    bool failed = false;
    if (model.transducer && decode) {
        Common::VecView<int> states = View(result.called.state);
        // No rows: nothing to decode, the chunk fails like any undecodable one.
        failed = rows == 0 || !TransducerDecode(post, states, result.move, result.score);
        if (rows > 0) {
            // Tallies stay (0), step (1) and skip (2) moves of the decoded path; values outside 0
            // to 2 are not counted.
            int counts[3] = {0, 0, 0};
            for (signed char m : result.move)
                if (m >= 0 && m <= 2) ++counts[int(m)];
            // Each row's k-mer probabilities take in what stays carry over from the row before.
            float* P = const_cast<float*>(post.data);
            const int64_t rs = post.rowStride, cs = post.colStride, last = post.cols - 1;
            // Row 0 has no row before it, so only its weight is set: a stay column of 0.3 gives
            // weight 0.7; a later row with stay 0.3 adds 0.3 times each previous k-mer value.
            result.weight[0] = 1.0f - P[last * cs];
            for (int j = 1; j < rows; ++j) {
                float* row = P + j * rs;
                const float* prev = row - rs;
                const float s = row[last * cs];
                for (int64_t c = 0; c < last; ++c) row[c * cs] += s * prev[c * cs];
                result.weight[size_t(j)] = 1.0f - s;
            }
            // Fractions of the chunk's events: 50 stays among 200 events give stay 0.25.
            const float rE = 1.0f / float(E);
            trans.stay = float(counts[0]) * rE;
            trans.step = float(counts[1]) * rE;
            trans.skip = float(counts[2]) * rE;
        }
    }

    // Built ahead of the failure checks because both the HMM decode and the quality step below use
    // it.
    const std::shared_ptr<BasecallHMM::CallerBase> hmm =
        BasecallHMM::CallerBase::make_caller(N, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);

    if (!failed) {
        // A chunk whose rows are all dropped as bucket rows fails here.
        ShrinkPosteriors<Deep>(events, start, end, removeBucket, minProb);
        failed = post.rows == 0;
    }
    const int kept = int(post.rows);
    if (!model.transducer && !failed) {
        // One stay, step and skip row per kept event; the estimate writes rows 0 to kept - 2, so
        // the last row stays zero.
        std::vector<float> T(size_t(kept) * 3, 0.0f);
        Common::MatView<float> perEvent;
        perEvent.view(T.data(), kept, 3, 3, 1);
        // The estimate works on a copy; trans is set below from the per-event rows instead.
        TransProbs estimate = trans;
        NNCaller::EstimateTransitionProbs(post, estimate, perEvent);
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
        // Per-event rows are already normalised, so the sums average them: rows (0.5, 0.4, 0.1)
        // and (0.3, 0.6, 0.1) give 0.8, 1.0, 0.2 over 2.0, that is 0.4, 0.5, 0.1.
        for (int t = 0; t < kept; ++t) {
            s0 += T[size_t(t) * 3];
            s1 += T[size_t(t) * 3 + 1];
            s2 += T[size_t(t) * 3 + 2];
        }
        // A chunk of one row has no transition to count: keep what was given.
        const float total = (s0 + s1) + s2;
        if (Usable(total)) {
            const float q = 1.0f / total;
            trans.stay = s0 * q;
            trans.step = s1 * q;
            trans.skip = s2 * q;
        }
        if (decode) {
            Common::VecView<int> states = View(result.called.state);
            const bool ok = simpleDecoding ? hmm->SimpleDecode(post, states, &result.score)
                                           : hmm->Decode(post, states, perEvent, &result.score);
            if (!ok) {
                failed = true;
            } else {
                Common::VecView<signed char> moves = View(result.move);
                // Moves are derived from consecutive k-mer states of length k.
                BasecallCommon::compute_moves(states, moves, k, true);
            }
        }
    }

    if (decode && !failed) {
        result.FillMpFromPosterior();
        Common::MatView<float> Q;
        const int width = 4 * k;
        // Four quality values per base of each kept row's k-mer; the row stride is held at least 1
        // so the view stays well formed.
        Q.view(result.quality_data.data(), kept, width, width > 1 ? width : 1, 1);
        hmm->GetQualityData(post, Q);
        Common::VecView<int> states = View(result.called.state);
        if (homopolymerCorrect)
            BasecallCommon::homopolymerDwellCorrection<unsigned long>(states, events.length, result.move, N);
        // Each called state's probability is read from its own posterior row.
        for (int i = 0; i < kept; ++i) result.called.prob[size_t(i)] = post(i, result.called.state[size_t(i)]);
    }

    // A failed chunk leaves no events and a score of minus infinity, which any real log score
    // exceeds.
    if (failed) {
        events = Common::EventData<Deep>();
        result.score = -std::numeric_limits<float>::infinity();
    }
}

}  // namespace BasecallNN
