/*
 * Joins a read's basecall blocks into one summary, and takes the 2D call's summary from the block
 * FirstDataBlock picks. CallHandlerResults makes two passes over the blocks. The first copies
 * identity fields from the first data block and totals the events to size every column. The second
 * checks each block with Piece, copies its columns at a running offset, turns state labels into
 * indices with LabelToState, and joins the sequence and quality strings after trimming. Blocks
 * flagged NO_DATA are skipped in both passes.
 */
#include "workflows/aggregators_basecall.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/event_data.h"
#include "common/storage.h"
#include "decoding/call_result.h"
#include "workflows/first_data_block.h"

namespace Workflows {

using Framework::DataBlock;
using Framework::extract;

namespace {

using Labels = std::shared_ptr<std::vector<std::string>>;
using FloatVec = std::shared_ptr<std::vector<float>>;

// k-mer label to state index: base-4 digits, first base most significant,
// A = 0, C = 1, G = 2, T = 3. A label of another length or with any other
// character is refused. Computed directly instead of through a table of all
// 4^k labels; the indices are the same.
class LabelToState {
public:
    // k is the length every label must have.
    explicit LabelToState(int k) : k(k) {}

    // Example with k = 3: "CGT" gives ((1)·4 + 2)·4 + 3 = 27.
    int operator()(const std::string& label) const {
        // Beyond 15 bases a state index no longer fits an int.
        if (int(label.size()) != k || k > 15) Invalid(label);
        int state = 0;
        for (char c : label) {
            int digit;
            switch (c) {
                case 'A': digit = 0; break;
                case 'C': digit = 1; break;
                case 'G': digit = 2; break;
                case 'T': digit = 3; break;
                // Invalid never returns, so digit is never read unset.
                default: Invalid(label);
            }
            state = state * 4 + digit;
        }
        return state;
    }

private:
    [[noreturn]] static void Invalid(const std::string& label) {
        throw std::runtime_error("Invalid state label '" + label + "'.");
    }

    int k;
};

// True unless the NO_DATA bit is set in the block's unsigned flags.
bool IsDataBlock(const DataBlock& block) {
    return !(extract<unsigned int>(block, "flags") & Framework::NO_DATA);
}

// Withdrawing more characters than were joined is refused with the text the
// standard erase uses, without its position details.
void WithdrawLast(std::string& text) {
    // An empty text throws out_of_range, so a trim larger than the joined text fails the whole
    // Store.
    if (text.empty()) throw std::out_of_range("basic_string::erase");
    text.pop_back();
}

template <typename T, typename U>
void CopyAt(const std::vector<T>& from, std::vector<U>& to, size_t offset) {
    // The destination must already hold offset + from.size() entries, because std::copy does not
    // grow it; Piece checks the sizes and Store checks the running offset.
    std::copy(from.begin(), from.end(), to.begin() + offset);
}

// One data block's call pieces, checked to match its event table so that
// copying them at the running offset stays inside the result columns.
struct Piece {
    std::shared_ptr<Common::EventData<Deep>> events;
    std::shared_ptr<BasecallCommon::CallResult<Deep>> call;
    FloatVec p[4];
    Labels modelState;
    Labels mpState;

    explicit Piece(const DataBlock& block) {
        events = extract<std::shared_ptr<Common::EventData<Deep>>>(block, "events");
        call = extract<std::shared_ptr<BasecallCommon::CallResult<Deep>>>(block, "call_result");
        p[0] = extract<FloatVec>(block, "p_A");
        p[1] = extract<FloatVec>(block, "p_C");
        p[2] = extract<FloatVec>(block, "p_G");
        p[3] = extract<FloatVec>(block, "p_T");
        modelState = extract<Labels>(block, "model_state");
        mpState = extract<Labels>(block, "mp_state");

        // Every column must have one entry per event, since Store copies them all at the same
        // offset; mp_state may be longer, because only its first n labels are read.
        const size_t n = events->size();
        bool ok = events->stdv.size() == n && events->start.size() == n &&
                  events->length.size() == n && call->weight.size() == n &&
                  call->move.size() == n && call->called.prob.size() == n &&
                  call->mp.prob.size() == n && modelState->size() == n &&
                  mpState->size() >= modelState->size();
        for (const FloatVec& v : p) ok = ok && v->size() == n;
        if (!ok) {
            throw std::runtime_error(
                "Basecall results of read '" + block.get<std::string>("read_id", std::string()) +
                "': a block's call data, base probabilities or state labels do not match its "
                "events.");
        }
    }
};

}  // namespace

void CallHandlerResults::Store(const std::vector<DataBlock>& blocks) {
    if (blocks.empty()) return;

    // The first pass only sizes the columns: total counts events across the data blocks, so each
    // output vector is allocated once.
    int total = 0;
    bool first = true;
    for (const DataBlock& block : blocks) {
        if (!IsDataBlock(block)) continue;
        // Identity fields come from the first data block, not the first block, since no-data
        // blocks are skipped.
        if (first) {
            for (const char* key : {"data_id", "read_id", "channel", "read_start_time",
                                    "strand_start_time", "sampling_rate", "strand_section"})
                CopyField(block, key);
            first = false;
        }
        total += int(extract<std::shared_ptr<Common::EventData<Deep>>>(block, "events")->size());
    }

    const size_t n = size_t(total);
    auto mean = std::make_shared<std::vector<float>>(n);
    auto stdv = std::make_shared<std::vector<float>>(n);
    auto start = std::make_shared<std::vector<unsigned long>>(n);
    auto length = std::make_shared<std::vector<unsigned long>>(n);
    auto weights = std::make_shared<std::vector<float>>(n);
    auto move = std::make_shared<std::vector<int>>(n);
    auto modelState = std::make_shared<std::vector<int>>(n);
    auto pModelState = std::make_shared<std::vector<float>>(n);
    auto mpState = std::make_shared<std::vector<int>>(n);
    auto pMpState = std::make_shared<std::vector<float>>(n);
    FloatVec p[4];
    for (FloatVec& v : p) v = std::make_shared<std::vector<float>>(n);
    auto sequence = std::make_shared<std::string>();
    auto qstring = std::make_shared<std::string>();
    // Running sums of each transition probability, weighted by the block's call size and averaged
    // per event at the end.
    float stay = 0.0f, step = 0.0f, skip = 0.0f;
    float meanQscore = 0.0f, callScore = 0.0f;
    int labelLen = 0;
    // Where the next data block's columns begin in the joined arrays.
    size_t offset = 0;

    for (const DataBlock& block : blocks) {
        if (!IsDataBlock(block)) continue;
        const Piece piece(block);
        const size_t count = piece.events->size();
        if (offset + count > n) {
            // Only a block that changed between the two passes gets here.
            throw std::runtime_error("Basecall results: event tables changed while being joined.");
        }

        CopyAt(piece.events->mean, *mean, offset);
        CopyAt(piece.events->stdv, *stdv, offset);
        CopyAt(piece.events->start, *start, offset);
        CopyAt(piece.events->length, *length, offset);
        CopyAt(piece.call->weight, *weights, offset);
        CopyAt(piece.call->move, *move, offset);
        CopyAt(piece.call->called.prob, *pModelState, offset);
        CopyAt(piece.call->mp.prob, *pMpState, offset);
        for (int b = 0; b < 4; ++b) CopyAt(*piece.p[b], *p[b], offset);

        const std::vector<std::string>& labels = *piece.modelState;
        // Label length follows the last data block; a block with no labels resets it to 0 and
        // leaves its state slots at 0.
        if (labels.empty()) {
            labelLen = 0;
        } else {
            labelLen = int(labels.front().size());
            if (labelLen > 0) {
                // One converter per block, built from its first label's length, so a block whose
                // labels differ in length is refused.
                const LabelToState toState(labelLen);
                for (size_t i = 0; i < labels.size(); ++i) {
                    (*modelState)[offset + i] = toState(labels[i]);
                    (*mpState)[offset + i] = toState((*piece.mpState)[i]);
                }
            }
        }
        offset += count;

        const int trim = extract<int>(block, "trim");
        // trim takes back characters joined from earlier blocks before this block's text is
        // appended; for example, sequence "ACGT" with trim 2 and block text "TTA" gives "ACTTA".
        for (int t = 0; t < trim; ++t) {
            WithdrawLast(*sequence);
            WithdrawLast(*qstring);
        }
        sequence->append(*extract<std::shared_ptr<std::string>>(block, "sequence"));
        qstring->append(*extract<std::shared_ptr<std::string>>(block, "qstring"));

        const float q = extract<float>(block, "mean_qscore");
        // Zero counts as absent, so the last block with a nonzero score sets it.
        if (q != 0.0f) meanQscore = q;
        const float s = extract<float>(block, "call_score");
        if (s != 0.0f) callScore = s;

        // Example: blocks with call sizes 10 and 30, stay 0.2 and 0.6, and 40 events in all give
        // stay_prob (2 + 18) / 40 = 0.5.
        const float weight = float(piece.call->size());
        stay += weight * extract<float>(block, "stay_prob");
        step += weight * extract<float>(block, "step_prob");
        skip += weight * extract<float>(block, "skip_prob");
    }

    results["mean_qscore"] = meanQscore;
    results["call_score"] = callScore;
    results["called_events"] = total;
    results["sequence_length"] = int(sequence->size());
    results["sequence"] = sequence;
    results["qstring"] = qstring;
    // A read without events has no transitions: 0, not 0 / 0.
    const auto perEvent = [total](float sum) { return total > 0 ? sum / float(total) : 0.0f; };
    results["stay_prob"] = perEvent(stay);
    results["step_prob"] = perEvent(step);
    results["skip_prob"] = perEvent(skip);
    results["mean"] = mean;
    results["stdv"] = stdv;
    results["start"] = start;
    results["length"] = length;
    results["weights"] = weights;
    results["move"] = move;
    results["model_state"] = modelState;
    results["p_model_state"] = pModelState;
    results["mp_state"] = mpState;
    results["p_mp_state"] = pMpState;
    results["p_A"] = p[0];
    results["p_C"] = p[1];
    results["p_G"] = p[2];
    results["p_T"] = p[3];
    results["label_len"] = labelLen;
    // The median fields come from the last block, whether it is a data block or not.
    CopyField(blocks.back(), "median_current");
    CopyField(blocks.back(), "median_sd");
}

void Basecaller2dResults::Store(const std::vector<DataBlock>& blocks) {
    // A null result from FirstDataBlock leaves results as they were.
    const DataBlock* chosen = FirstDataBlock(blocks);
    if (!chosen) return;

    // States are converted as in the call handler's summary: label length from the first label,
    // and 0 when there are no labels or the first label is empty.
    const Labels labels = extract<Labels>(*chosen, "model_state");
    auto states = std::make_shared<std::vector<int>>(labels->size());
    int labelLen = 0;
    if (!labels->empty()) {
        labelLen = int(labels->front().size());
        if (labelLen > 0) {
            const LabelToState toState(labelLen);
            for (size_t j = 0; j < labels->size(); ++j) (*states)[j] = toState((*labels)[j]);
        }
    }

    // Unlike the call handler's summary, sequence and qstring are copied as held, not rebuilt.
    for (const char* key : {"data_id", "read_id", "channel", "read_start_time", "sequence", "qstring",
                            "alignment", "movement", "mean_qscore"})
        CopyField(*chosen, key);
    results["model_state"] = states;
    results["label_len"] = labelLen;
}

}  // namespace Workflows
