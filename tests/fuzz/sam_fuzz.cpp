// Aligner answers in SAM: parsed into an alignment result, or refused with an
// exception. The first four bytes choose the read length used for coverage.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "alignment/sam_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t length = 0;
    if (size >= sizeof length) {
        std::memcpy(&length, data, sizeof length);
        data += sizeof length;
        size -= sizeof length;
    }
    try {
        ThirdPartyAlignment::SamHandler::Parse(std::string(reinterpret_cast<const char*>(data), size), length);
    } catch (const std::exception&) {
    }
    return 0;
}
