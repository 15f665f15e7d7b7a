// Pipeline descriptor text: parsed, or refused with an exception.

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "workflows/pipeline_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    Workflows::PipelineBuilder builder;
    try {
        builder.ReadDesc(text);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
