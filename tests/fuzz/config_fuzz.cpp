// Configuration file: parsed against the options of every registered module
// type and copied into an init record, or refused with an exception.

#include <cstdint>
#include <stdexcept>

#include "common/config.h"
#include "framework/data_block.h"
#include "framework/module_base.h"
#include "fuzz_input.h"
#include "workflows/pipeline_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FuzzInput::WriteScratch(data, size);
    Workflows::PipelineBuilder builder;
    for (const auto& entry : *Framework::ModuleBase::moduleList) builder.nodes[entry.first] = entry.first;
    try {
        Common::Config config;
        config.configFiles.push_back(path);
        builder.AddOptions(config);
        config.Init(0, nullptr);
        Framework::DataBlock init;
        builder.SetupInitData(config, init);
    } catch (const std::exception&) {
    }
    return 0;
}
