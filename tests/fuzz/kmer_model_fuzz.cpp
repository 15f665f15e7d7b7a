// k-mer model file: loaded, or refused with an exception.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/text_file.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FuzzInput::WriteScratch(data, size);
    std::vector<float> level, sigma, noise, lambda;
    try {
        Common::load_model(path, level, sigma, noise, lambda);
    } catch (const std::exception&) {
    }
    return 0;
}
