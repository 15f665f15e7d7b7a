// Score matrix files: the 2D caller's probability table and the 4 x 4
// barcode matrix, each loaded or refused with an exception.

#include <cstdint>
#include <stdexcept>

#include "binding/brennvik_py.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FuzzInput::WriteScratch(data, size);
    try {
        BrennvikPy::LoadMismatchMatrix(path);
    } catch (const std::exception&) {
    }
    try {
        BrennvikPy::Load4x4MismatchMatrix(path);
    } catch (const std::exception&) {
    }
    return 0;
}
