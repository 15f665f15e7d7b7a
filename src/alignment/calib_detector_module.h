#pragma once
// The module "calib_detector": an aligner against the calibration strand's
// reference that aligns only reads of a set length range and marks every
// read that aligns BAD_READ, so that later modules drop it while its summary
// still reports the hit.

#include "alignment/aligner_module.h"

namespace Modules {

class CalibDetector : public Aligner {
public:
    explicit CalibDetector(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);

    bool PreCheck(Framework::DataBlock& read, std::string& sequence) override;
    void PostCheck(Framework::DataBlock& summary, Framework::DataBlock& read) override;

    bool discardDataOnSuccess = true;  // the option's documented default
    unsigned long minSequenceLength = 0;
    unsigned long maxSequenceLength = 0;
};

}  // namespace Modules

int _check_unit_calib_detector();
