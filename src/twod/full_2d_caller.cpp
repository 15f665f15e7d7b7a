/*
 * Builds the consensus call of one read from its template and complement events and their 1D state
 * paths. The constructor checks the score matrix against the callers' state count and picks the
 * shared reverse-complement tables for that k-mer length. Call works in three steps. First it
 * turns the complement path into template orientation and reduces both paths to the score matrix's
 * k-mer length. Then it roughly aligns the two paths, swapping the workspace's step table in and
 * out of the aligner around that step. Last, a Chunker2D walks the read chunk by chunk: each chunk
 * gets posteriors from a 1D re-call of both strands and a banded Viterbi2D decode, and the next
 * chunk's prior is tied to the last joined state.
 */
#include "twod/full_2d_caller.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <map>
#include <stdexcept>
#include <string>

#include "common/cpu_dispatch.h"
#include "common/seq_utils.h"
#include "twod/chunker_2d.h"
#include "twod/reverse_complement_kernel.h"
#include "twod/viterbi_2d.h"

namespace Basecall2D {

namespace {
// Eight penalties in a fixed layout: the start/end penalty at indices 0, 1, 4 and 5, and the gap
// penalty at 2, 3, 6 and 7.
std::vector<int> penaltiesFor(int gap, int startEnd) {
    return {startEnd, startEnd, gap, gap, startEnd, startEnd, gap, gap};
}

// State j of k-mer length k maps to permutation[k][j], its reverse complement.
struct ReverseComplementTables {
    std::vector<int> permutation;
    RowTranspose transpose;
};
// Built on the first call as a function-local static, for k from 0 to 6. Below 3 the permutation
// is empty. For larger k, entry j is the index of the reverse complement of label j. A k outside
// 0..6 would index past the table.
const ReverseComplementTables& reverseComplementTables(int k) {
    static const std::vector<ReverseComplementTables> tables = [] {
        std::vector<ReverseComplementTables> all;
        for (int kk = 0; kk <= 6; ++kk) {
            std::vector<int> permutation;
            if (kk >= 3) {
                std::vector<std::string> labels;
                std::map<std::string, int> index;
                Common::build_labls(labels, index, kk);
                for (const std::string& label : labels)
                    permutation.push_back(index.at(Common::reverse_complement_strand(label)));
            }
            RowTranspose transpose(permutation);
            all.push_back({std::move(permutation), std::move(transpose)});
        }
        return all;
    }();
    return tables[size_t(k)];
}

// Runs the shape check inside the constructor's initializer list, so the aligner is never built
// from a matrix that fails it.
const boost::numeric::ublas::matrix<int>& checkedScores(const boost::numeric::ublas::matrix<int>& m,
                                                        int numStates) {
    Full2DCaller::CheckShapes(m, numStates);
    return m;
}

// The rough alignment's piece length, ten chunks.
int pieceLength(int chunkSize) {
    // Multiplied in 64 bits so that an overflow is caught, not wrapped: chunkSize 214748364 gives
    // 2147483640, which fits, while 214748365 is refused.
    const int64_t piece = int64_t(chunkSize) * 10;
    if (piece > INT_MAX)
        throw std::runtime_error("Full2DCaller: chunk size " + std::to_string(chunkSize) + " is above the largest taken, " +
                                 std::to_string(Full2DCaller::kMaxChunkSize) + ".");
    return int(piece);
}
}  // namespace

// kmer_length gives 0 for any count it does not accept. A score matrix with shorter k-mers than
// the callers' passes the check, because Call reduces the states to score_k before aligning.
void Full2DCaller::CheckShapes(const boost::numeric::ublas::matrix<int>& m, int numStates) {
    const int k = Common::kmer_length(numStates);
    if (k == 0)
        throw std::runtime_error("Full2DCaller: the 1D callers must have 64, 256, 1024 or 4096 states, got " +
                                 std::to_string(numStates) + ".");
    if (m.size1() != m.size2() || Common::kmer_length(int(m.size1())) == 0)
        throw std::runtime_error("Full2DCaller: the score matrix must be square with 64, 256, 1024 or 4096 rows, got " +
                                 std::to_string(m.size1()) + " x " + std::to_string(m.size2()) + ".");
    if (Common::kmer_length(int(m.size1())) > k)
        throw std::runtime_error("Full2DCaller: the score matrix has longer k-mers than the 1D callers.");
}

// aligner is declared before template_caller, so it is initialized while templateCaller still
// holds the pointer and can supply num_states. The complement's state count is checked only after
// the aligner is built.
Full2DCaller::Full2DCaller(std::shared_ptr<CallerWrapperBase> templateCaller,
                           std::shared_ptr<CallerWrapperBase> complementCaller,
                           const boost::numeric::ublas::matrix<int>& scoreMatrix, int gapPenalty, int startEndPenalty,
                           int chunkSize, int overlap_, int bandSize, BasecallCommon::QScoreAdjuster adjuster,
                           std::shared_ptr<Viterbi2D::Workspace> workspace_)
    : aligner(checkedScores(scoreMatrix, templateCaller->num_states), penaltiesFor(gapPenalty, startEndPenalty),
              pieceLength(chunkSize), overlap_),
      template_caller(std::move(templateCaller)), complement_caller(std::move(complementCaller)),
      chunk_size(chunkSize), overlap(overlap_), band_size(bandSize), qscore_adjuster(adjuster) {
    workspace = workspace_ ? std::move(workspace_) : std::make_shared<Viterbi2D::Workspace>();
    num_states = template_caller->num_states;
    score_k = Common::kmer_length(int(scoreMatrix.size1()));
    const int k = Common::kmer_length(num_states);
    if (complement_caller->num_states != num_states)
        throw std::runtime_error("Full2DCaller: template and complement callers have different state counts.");
    const ReverseComplementTables& tables = reverseComplementTables(k);
    rc_permutation = &tables.permutation;
    rc_transpose = &tables.transpose;
}

// The path is reversed as it is mapped: path [a, b, c] becomes [rc(c), rc(b), rc(a)]. Each state
// must lie in [0, num_states), which Call checks before calling this.
std::vector<int> Full2DCaller::ReverseComplementStates(const Common::VecView<int>& path, int /*k*/) const {
    const std::vector<int>& perm = *rc_permutation;
    const size_t n = size_t(path.size);
    std::vector<int> out(n);
    for (size_t i = 0; i < n; ++i) out[n - 1 - i] = perm[size_t(path[int64_t(i)])];
    return out;
}

void Full2DCaller::ReverseComplementPosteriors(Common::MatView<float>& post) const {
    const std::vector<int>& perm = *rc_permutation;
    if (post.cols != int64_t(perm.size()))
        throw std::runtime_error("Full2DCaller: posterior columns do not match the state count.");
    // The matrix is the wrapped caller's own working memory. Rows r and
    // rows - 1 - r are exchanged, their columns permuted, in one pass
    // through copies of both (the middle row of an odd count pairs with itself).
    float* data = const_cast<float*>(post.data);
    const int64_t rows = post.rows, cols = post.cols, rs = post.rowStride, cs = post.colStride;
    // The AVX-512 path needs contiguous columns, rows that do not overlap (rs >= cols), a
    // transpose with blocks, and CPU support.
    if (cs == 1 && rs >= cols && rc_transpose->blocks > 0 && Common::cpu_has_avx512()) {
        // Each pair of rows goes through one copy: row r is saved, row
        // rows - 1 - r permuted into it, then the copy into that row.
        std::vector<float> saved(static_cast<size_t>(cols));
        for (int64_t r = 0; r < (rows + 1) / 2; ++r) {
            float* a = data + r * rs;
            float* b = data + (rows - 1 - r) * rs;
            std::copy(a, a + cols, saved.data());
            // For the middle row of an odd count, b equals a. The row is then permuted only once,
            // from its saved copy.
            if (b != a) Kernels::Avx512::transpose_row(*rc_transpose, b, a);
            Kernels::Avx512::transpose_row(*rc_transpose, saved.data(), b);
        }
        return;
    }
    // Both rows are copied before either is written, so the exchange holds. When a equals b, the
    // middle row is permuted twice from the same copy, with the same result.
    std::vector<float> scratch(size_t(2 * cols));
    float* first = scratch.data();
    float* last = first + cols;
    const int* p = perm.data();
    for (int64_t r = 0; r < (rows + 1) / 2; ++r) {
        float* a = data + r * rs;
        float* b = data + (rows - 1 - r) * rs;
        if (cs == 1) {
            std::copy(a, a + cols, first);
            std::copy(b, b + cols, last);
            // Column j of row b lands in column perm[j] of row a.
            for (int64_t j = 0; j < cols; ++j) a[p[j]] = last[j];
            for (int64_t j = 0; j < cols; ++j) b[p[j]] = first[j];
            continue;
        }
        // Strided layout: the same exchange, with column j at offset j * cs.
        for (int64_t j = 0; j < cols; ++j) first[j] = a[j * cs];
        for (int64_t j = 0; j < cols; ++j) last[j] = b[j * cs];
        for (int64_t j = 0; j < cols; ++j) a[p[j] * cs] = last[j];
        for (int64_t j = 0; j < cols; ++j) b[p[j] * cs] = first[j];
    }
}

// Every gap-filling read below stays in bounds, because the first and last kept columns have both
// positions. Example: the path (0,0), (1,-1), (-1,1), (2,2) gives (0,0), (1,1), (1,1), (2,2).
std::vector<std::pair<int, int>> Full2DCaller::RoughAlignment(const std::vector<PairAlignment::AlignPos>& path) {
    int first = -1, last = -1;
    for (int i = 0; i < int(path.size()); ++i)
        if (path[size_t(i)].pos1 != -1 && path[size_t(i)].pos2 != -1) {
            if (first < 0) first = i;
            last = i;
        }
    std::vector<std::pair<int, int>> rough;
    if (first < 0) return rough;
    const int n = last - first + 1;
    rough.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const int t = path[size_t(first + i)].pos1;
        rough[size_t(i)].first = t != -1 ? t : rough[size_t(i - 1)].first;
    }
    for (int i = n - 1; i >= 0; --i) {
        const int c = path[size_t(first + i)].pos2;
        rough[size_t(i)].second = c != -1 ? c : rough[size_t(i + 1)].second;
    }
    return rough;
}

namespace {
// Requires one posterior row per event and one column per state.
void checkPosteriors(const CallerWrapperBase& caller, size_t events, const char* strand) {
    if (size_t(caller.posteriors.rows) != events || caller.posteriors.cols != caller.num_states)
        throw std::runtime_error(std::string("Full2DCaller: the ") + strand +
                                 " 1D re-call gave no posterior row per event.");
}
}  // namespace

void Full2DCaller::Call(Common::EventData<Shallow> templateEvents, Common::EventData<Shallow> complementEvents,
                        const Common::VecView<int>& templateStates, const Common::VecView<int>& complementStates,
                        std::vector<int>& states, std::vector<float>& qualityData, std::vector<signed char>& moves,
                        std::vector<std::pair<int, int>>& alignment, BasecallCommon::ScoredSeq& scoredSeq,
                        bool homopolymerCorrect) {
    const int k = Common::kmer_length(num_states);
    if (size_t(templateStates.size) != templateEvents.size() || size_t(complementStates.size) != complementEvents.size())
        throw std::runtime_error("Inputs to Full2DCaller::Call() have non-matching size.");
    // The paths index the state tables of the callers' k-mer length.
    for (const Common::VecView<int>* path : {&templateStates, &complementStates})
        for (int64_t i = 0; i < path->size; ++i)
            if ((*path)[i] < 0 || (*path)[i] >= num_states)
                throw std::runtime_error("Full2DCaller: state " + std::to_string((*path)[i]) + " of a 1D path lies outside the " +
                                         std::to_string(num_states) + " states of the callers.");
    // Reset on each call, so UninformedChunks reports the last call only.
    uninformed_chunks = 0;
    // The complement is put into template orientation: its states are reverse-complemented and its
    // events reversed, before any alignment.
    std::vector<int> complementPath = ReverseComplementStates(complementStates, k);
    complementEvents.reverse();

    std::vector<int> reducedT(size_t(templateStates.size));
    // The aligner scores states of score_k length. Template and complement pass different last
    // arguments to reduce_state.
    for (size_t i = 0; i < reducedT.size(); ++i) reducedT[i] = Common::reduce_state(templateStates[int64_t(i)], k, score_k, true);
    for (int& s : complementPath) s = Common::reduce_state(s, k, score_k, false);
    Common::VecView<int> viewT, viewC;
    viewT.view(reducedT);
    viewC.view(complementPath);
    std::vector<PairAlignment::AlignPos> path;
    // The workspace's step table is lent to the aligner. It is swapped back after Align, or before
    // rethrowing on bad_alloc, so the workspace keeps the buffer for later calls.
    aligner.SwapStepTable(workspace->alignmentSteps);
    try {
        aligner.Align(viewT, viewC, path);
    } catch (const std::bad_alloc&) {
        aligner.SwapStepTable(workspace->alignmentSteps);
        // The step table of a piece takes two bits per pair of positions.
        throw std::runtime_error("Basecaller2D: the rough alignment of " + std::to_string(viewT.size) + " template and " +
                                 std::to_string(viewC.size) + " complement states in pieces of up to " +
                                 std::to_string(int64_t(chunk_size) * 10) +
                                 " positions could not be allocated; basecaller_2d.chunksize = " +
                                 std::to_string(chunk_size) + " sets the pieces' length.");
    }
    aligner.SwapStepTable(workspace->alignmentSteps);

    Chunker2D chunker(templateEvents, complementEvents, RoughAlignment(path), qscore_adjuster, chunk_size, overlap, k,
                      homopolymerCorrect);
    chunker.band_size = band_size;
    // All-zero prior: the first chunk's first state is unconstrained.
    std::vector<int> prior(size_t(num_states), 0);
    std::vector<int> bandStart, bandEnd;
    std::vector<float> stayT, stayC;
    std::vector<int16_t> states2D;
    Chunker2DIter it = chunker.begin();
    const Chunker2DIter end = chunker.end();
    while (it != end) {
        Chunk2D& chunk = *it;
        const int nT = int(chunk.template_events.size()), nC = int(chunk.complement_events.size());
        template_caller->Call(chunk.template_events, log_source);
        checkPosteriors(*template_caller, size_t(nT), "template");
        // The chunk holds a view of the template caller's posteriors, not a copy.
        chunk.template_posteriors = template_caller->posteriors;
        const std::vector<float> transT = template_caller->transition_probs;

        Common::EventData<Shallow> readOrder = chunk.complement_events;
        // The complement caller is given its events back in read order. Its posteriors are then
        // flipped in place into template orientation and reverse-complement states.
        readOrder.reverse();
        complement_caller->Call(readOrder, log_source);
        checkPosteriors(*complement_caller, size_t(nC), "complement");
        chunk.complement_posteriors = complement_caller->posteriors;
        const std::vector<float> transC = complement_caller->transition_probs;
        ReverseComplementPosteriors(chunk.complement_posteriors);
        if (template_caller->uniform_posteriors && complement_caller->uniform_posteriors) ++uninformed_chunks;

        bandStart.clear();
        bandEnd.clear();
        Viterbi2D::MakeBand(chunk.alignment, band_size, bandStart, bandEnd);
        int64_t cells = 0;
        // A band column whose end lies before its start adds no cells.
        for (size_t c = 0; c < bandStart.size(); ++c) cells += std::max(bandEnd[c] - bandStart[c] + 1, 0);
        // The decode keeps a byte per band cell and state: a wide band over a
        // long chunk can ask for more than the machine has, and the read
        // fails by name instead of with a bare allocation error.
        const auto tooLarge = [&] {
            return std::runtime_error(
                "Basecaller2D: the 2D decode of a chunk of " + std::to_string(nT) + " template and " +
                std::to_string(nC) + " complement events needs " + std::to_string(cells) + " band cells of " +
                std::to_string(num_states) + " states, " + std::to_string((cells + 1) * num_states) +
                " bytes, which could not be allocated; basecaller_2d.band_size = " + std::to_string(band_size) +
                " and basecaller_2d.chunksize = " + std::to_string(chunk_size) + " set the band's size.");
        };
        // The cell count plus one is passed to Viterbi2D as an int.
        if (cells + 1 > INT_MAX) throw tooLarge();
        std::unique_ptr<Viterbi2D> decoder;
        try {
            // at(2) throws when a caller gives fewer than three transition probabilities.
            decoder = std::make_unique<Viterbi2D>(int(cells + 1), std::max(nT, nC), num_states, transT.at(2),
                                                  transC.at(2), workspace);
        } catch (const std::bad_alloc&) {
            throw tooLarge();
        } catch (const std::length_error&) {
            throw tooLarge();
        }
        Viterbi2D& viterbi = *decoder;

        // By default every event's stay value is transition entry 0.
        stayT.assign(size_t(nT), transT.at(0));
        stayC.assign(size_t(nC), transC.at(0));
        if (template_caller->transducer) {
            const auto& wT = template_caller->weights;
            const auto& wC = complement_caller->weights;
            for (int i = 0; i < nT && size_t(i) < wT.size(); ++i) stayT[size_t(i)] = 1.0f - wT[size_t(i)];
            if (nC > 0) stayC[0] = 0.0f;
            // Complement weights are in read order, so reversed event i takes weight nC - i. For
            // nC = 4: stayC[1] = 1 - wC[3], stayC[2] = 1 - wC[2], stayC[3] = 1 - wC[1]. stayC[0]
            // is set to 0.
            for (int i = 1; i < nC && size_t(nC - i) < wC.size(); ++i) stayC[size_t(i)] = 1.0f - wC[size_t(nC - i)];
        }
        Common::VecView<float> stayViewT, stayViewC;
        stayViewT.view(stayT);
        stayViewC.view(stayC);
        // The decode overwrites chunk.alignment, which held the rough piece, with the chunk's 2D
        // path, and fills states2D.
        viterbi.Call(chunk.template_posteriors, chunk.complement_posteriors, stayViewT, stayViewC, bandStart, bandEnd,
                     prior, chunk.alignment, states2D);

        // Positions after the last one that pairs both strands are dropped.
        size_t keep = 0;
        // Example: a path ending (7,5), (8,-1), (-1,6) keeps everything up to (7,5). With no pair
        // at all, keep stays 0 and the chunk comes back empty.
        for (size_t i = chunk.alignment.size(); i > 0; --i)
            if (chunk.alignment[i - 1].first != -1 && chunk.alignment[i - 1].second != -1) {
                keep = i;
                break;
            }
        chunk.alignment.resize(keep);
        chunk.states.assign(states2D.begin(), states2D.begin() + long(keep));
        chunk.moves.assign(viterbi.moves.begin(), viterbi.moves.begin() + long(keep));
        // Advancing hands the trimmed chunk to the chunker, which joins it, then fetches the next
        // chunk. The trimming must happen first.
        ++it;
        // The next chunk starts right after the last joined position, so its
        // first state follows the last joined state.
        if (!chunker.states.empty()) {
            // Log-score prior: only the last joined state may start the next chunk. While nothing
            // has been joined, the prior stays as it was.
            std::fill(prior.begin(), prior.end(), kMinusInfinity);
            prior[size_t(chunker.states.back())] = 0;
        }
    }
    // Results are copied out of the chunker in read indices; the quality data comes from its
    // storage.
    states = chunker.states;
    qualityData = chunker.quality_data.storage;
    alignment = chunker.alignment;
    moves = chunker.moves;
    scoredSeq.sequence = chunker.scored_seq.sequence;
    scoredSeq.qscores = chunker.scored_seq.qscores;
}

}  // namespace Basecall2D
