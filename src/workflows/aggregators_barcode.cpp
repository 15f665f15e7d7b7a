/*
 * Summarises a read's barcode classification from its last block only, copying the arrangement
 * details and each end's hit details only when that part is not "[none]".
 */
#include "workflows/aggregators_barcode.h"

#include <string>

namespace Workflows {

using Framework::DataBlock;

namespace {
// The barcode classification's marker for "nothing found".
const std::string kNone = "[none]";
}  // namespace

void BarcodeSummary::Store(const std::vector<DataBlock>& blocks) {
    if (blocks.empty()) return;
    const DataBlock& last = blocks.back();
    // A last block without a classification leaves results untouched, even what an earlier Store
    // wrote.
    if (!last.HasField("barcode_arrangement")) return;

    CopyField(last, "data_id");
    CopyField(last, "read_id");
    CopyField(last, "channel");
    CopyField(last, "barcode_arrangement");
    if (Framework::extract<std::string>(results, "barcode_arrangement") != kNone) {
        for (const char* key : {"barcode_full_arrangement", "barcode_kit", "barcode_variant",
                                "barcode_score"})
            CopyField(last, key);
    }

    // A missing front id is recorded as "[none]", which then skips the front details; for example,
    // no barcode_front_id gives barcode_front_id = "[none]" and no front score fields.
    results["barcode_front_id"] = last.get<std::string>("barcode_front_id", kNone);
    if (Framework::extract<std::string>(results, "barcode_front_id") != kNone) {
        for (const char* key : {"barcode_front_score", "barcode_front_refseq", "barcode_front_foundseq",
                                "barcode_front_foundseq_length", "barcode_front_begin_index"})
            CopyField(last, key);
    }

    // The rear side copies its end index where the front copies its begin index.
    results["barcode_rear_id"] = last.get<std::string>("barcode_rear_id", kNone);
    if (Framework::extract<std::string>(results, "barcode_rear_id") != kNone) {
        for (const char* key : {"barcode_rear_score", "barcode_rear_refseq", "barcode_rear_foundseq",
                                "barcode_rear_foundseq_length", "barcode_rear_end_index"})
            CopyField(last, key);
    }
}

}  // namespace Workflows
