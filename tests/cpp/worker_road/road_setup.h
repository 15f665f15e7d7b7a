#pragma once
// Builds a pipeline from a descriptor and a configuration file the way the
// extension module's constructor does, without Python: the configured values
// and the loaded models, barcode tables and aligner go into the init record,
// one branch per worker.

#include <memory>
#include <string>

#include "framework/pipeline.h"

namespace RoadSetup {

std::shared_ptr<Framework::Pipeline> BuildPipeline(const std::string& descriptor, const std::string& configFile,
                                                   int workers);

}  // namespace RoadSetup
