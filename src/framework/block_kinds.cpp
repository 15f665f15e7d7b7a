/*
 * Describes the kinds of block that modules send and answers questions about their fields from one
 * static table. BlockKinds builds the table once. FindKind and KindsCarrying search it linearly,
 * while each BlockKind's checks search its own name lists. The strand helpers map a block field to
 * the prefixed read field that a Stranded kind takes it from, and back again. LinkStamps and
 * ReadCanGive decide which fields a read passed in can supply, and KindsCarrying counts those
 * fields for the read kind.
 */
#include "framework/block_kinds.h"

#include <algorithm>
#include <utility>

namespace Framework {

namespace {

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool BlockKind::Carries(const std::string& field) const { return Has(fields, field); }

bool BlockKind::MakesFromRead(const std::string& field) const { return Has(madeFromRead, field); }

bool BlockKind::ReplacedFromRead(const std::string& field) const {
    // Only Stranded kinds take read fields over their own, and names in setOverRead are kept: for
    // the pair strand, "mean" is replaced from the strand's read field but "channel" and "events"
    // are not.
    return readFields == ReadFields::Stranded && !Has(setOverRead, field);
}

const std::vector<BlockKind>& BlockKinds() {
    // What each module puts in the blocks it makes; "channel" is every
    // block's, and "flags" that of every block but notices and summaries.
    const auto kind = [](const char* name, std::vector<std::string> fields, ReadFields readFields = ReadFields::None,
                         std::vector<std::string> madeFromRead = {}, std::vector<std::string> setOverRead = {}) {
        // The defaults give a kind with no read fields and empty made and set-over lists, as most
        // entries below use.
        return BlockKind{name, std::move(fields), readFields, std::move(madeFromRead), std::move(setOverRead)};
    };
    // A function-local static, so the table is built once, thread-safely, and pointers into it
    // stay valid for the rest of the program.
    static const std::vector<BlockKind> kinds = {
        kind(kReadKind, {"channel", "flags", "read_id", "data_id", "start_time"}, ReadFields::Same),
        kind(kTrimmedReadKind,
             {"channel", "flags", "read_id", "data_id", "read_start_time", "chunk_start_time", "sampling_rate", "raw"}),
        kind(kEventsKind, {"channel", "flags", "read_id", "data_id", "read_start_time", "sampling_rate", "events"}),
        kind(kCallsKind,
             {"channel", "flags", "read_id", "data_id", "read_start_time", "strand_start_time", "strand_section",
              "duration", "sampling_rate", "events", "call_result", "score", "stay_prob", "step_prob", "skip_prob"}),
        kind(kCalledReadKind,
             {"channel", "flags", "read_id", "data_id", "read_start_time", "strand_start_time", "strand_section",
              "duration", "sampling_rate", "events", "call_result", "sequence", "qstring", "trim", "mean_qscore",
              "call_score", "model_state", "mp_state", "p_A", "p_C", "p_G", "p_T", "stay_prob", "step_prob",
              "skip_prob", "median_current", "median_sd", "range"}),
        kind(k2DCallKind,
             {"channel", "flags", "read_id", "data_id", "read_start_time", "strand_section", "model_state",
              "quality_data", "sequence", "qstring", "alignment", "movement", "mean_qscore"}),
        // The pair's k-mer states become the strand's labels; its events are
        // built from the pair's columns, and it runs on the pair's channel.
        kind(kPairStrandKind,
             {"channel", "flags", "read_id", "data_id", "read_start_time", "sampling_rate", "strand_section", "events"},
             ReadFields::Stranded, {"model_state"}, {"channel", "events"}),
        kind(kNoticeKind, {"channel", "read_id", "data_id"}),
        kind(kSummaryKind, {"channel", "read_id", "data_id"}),
    };
    return kinds;
}

const BlockKind* FindKind(const std::string& name) {
    const auto& kinds = BlockKinds();
    const auto it = std::find_if(kinds.begin(), kinds.end(), [&](const BlockKind& k) { return k.name == name; });
    // The pointer is into the static table, so it stays valid after the call.
    return it == kinds.end() ? nullptr : &*it;
}

std::vector<std::string> KindsCarrying(const std::vector<std::string>& fields) {
    std::vector<std::string> names;
    for (const BlockKind& kind : BlockKinds()) {
        // Example: fields "read_id" and "raw" pass for "read", since raw is not in ReadCanGive's
        // list, and for "trimmed read", which carries both; an empty list passes every kind.
        const bool all = std::all_of(fields.begin(), fields.end(), [&](const std::string& field) {
            return kind.Carries(field) || IsLinkStamp(field) ||
                   (kind.readFields == ReadFields::Same && ReadCanGive(field));
        });
        if (all) names.push_back(kind.name);
    }
    return names;
}

std::string ReadFieldFor(const BlockKind& kind, StrandSection strand, const std::string& field) {
    // Example: "mean" on a complement strand of the pair-strand kind becomes "complement_mean";
    // other kinds use the name as it is.
    if (kind.readFields != ReadFields::Stranded) return field;
    return StrandFieldPrefix(strand) + field;
}

const std::string& StrandFieldPrefix(StrandSection strand) {
    static const std::string templatePrefix = "template_", complementPrefix = "complement_";
    // Any strand other than TEMPLATE gets the complement prefix.
    return strand == TEMPLATE ? templatePrefix : complementPrefix;
}

std::string StrandFieldSuffix(const std::string& field) {
    for (const StrandSection strand : {TEMPLATE, COMPLEMENT}) {
        const std::string& prefix = StrandFieldPrefix(strand);
        // The strict size check makes a bare "template_" or "complement_" give an empty suffix
        // too.
        if (field.size() > prefix.size() && field.compare(0, prefix.size(), prefix) == 0)
            return field.substr(prefix.size());
    }
    return "";
}

const std::vector<std::string>& LinkStamps() {
    static const std::vector<std::string> stamps = {"sender", "message", "timestamp", "curr_mem_usage",
                                                    "max_mem_usage"};
    return stamps;
}

bool IsLinkStamp(const std::string& field) { return Has(LinkStamps(), field); }

bool ReadCanGive(const std::string& field) {
    static const std::vector<std::string> made = {
        "flags",             // set by the runner; a read's int would not convert
        "start_time",        // widened by the binding from the read's own int only
        "read_start_time",   "chunk_start_time", "strand_start_time", "duration",  // unsigned sample counts
        "strand_section",    "events",           "call_result",       "scaling",   "sequence", "qstring",
        "model_state",       "mp_state",         "alignment",         "movement",  "quality_data",
    };
    // Example: "raw" and "read_id" give true; "sender", a stamp, and "events", in the list, give
    // false.
    return !IsLinkStamp(field) && !Has(made, field);
}

}  // namespace Framework
