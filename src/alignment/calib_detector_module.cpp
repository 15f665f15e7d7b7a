/*
 * Registers "calib_detector" under the aligner's interface and narrows the aligner through its two
 * hooks. Only reads whose joined length lies within the configured bounds are aligned. After a
 * hit, PostCheck sets BAD_READ on the read block, which the aligner forwards afterwards, so later
 * modules see the flag while the summary keeps the alignment.
 */
#include "alignment/calib_detector_module.h"

#include "common/config.h"
#include "common/setting_checks.h"
#include "framework/flags.h"

namespace Modules {

namespace {
// What the aligner states holds for the calibration detector too.
const Framework::ModuleBase::RegisterModule<CalibDetector> registration("calib_detector", Aligner::Interface());
}  // namespace

CalibDetector::CalibDetector(Framework::DataBlock& settings) : Aligner(settings) {
    using Framework::extract;
    // Without a back end PreCheck is never reached, so the lengths stay 0 unread.
    if (!alignCaller) return;
    minSequenceLength = extract<unsigned long>(settings, "min_sequence_length");
    maxSequenceLength = extract<unsigned long>(settings, "max_sequence_length");
    // The configuration reader turns "-5" into 2^64 - 5: no length comes near
    // 2^63, so such a value was written negative.
    Common::RequireCount(static_cast<long>(minSequenceLength), "calib_detector.min_sequence_length");
    Common::RequireCount(static_cast<long>(maxSequenceLength), "calib_detector.max_sequence_length");
    // On by default, matching the option's help text.
    discardDataOnSuccess = settings.get<bool>("discard_data_on_success", true);
}

void CalibDetector::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    AddOptionsInternal(config, "calib_detector");
    config.optionalOptions.add_options()  //
        ("calib_detector.discard_data_on_success", po::value<bool>(),
         "data will not be output to further modules of the pipeline (default: true)")  //
        ("calib_detector.min_sequence_length", po::value<unsigned long>(),
         "no detection will be performed if sequence is shorter than this parameter")  //
        ("calib_detector.max_sequence_length", po::value<unsigned long>(),
         "no detection will be performed if sequence is longer than this parameter");
}

bool CalibDetector::PreCheck(Framework::DataBlock&, std::string& sequence) {
    // Bounds are inclusive: with 3000 and 8000 a 3000-base read is aligned and an 8001-base read
    // becomes "filtered_out"; a maximum below the minimum filters every read.
    return minSequenceLength <= sequence.size() && sequence.size() <= maxSequenceLength;
}

void CalibDetector::PostCheck(Framework::DataBlock& summary, Framework::DataBlock& read) {
    // Changes only the read's flags; the summary is sent unchanged.
    if (!discardDataOnSuccess || !summary.HasField("accuracy")) return;
    // Any accuracy but the no-match value -1 (NaN included) is a hit.
    if (Framework::extract<float>(summary, "accuracy") != -1.0f)
        read["flags"] = Framework::extract<unsigned int>(read, "flags") | Framework::BAD_READ;
}

}  // namespace Modules

int _check_unit_calib_detector() { return 0; }
