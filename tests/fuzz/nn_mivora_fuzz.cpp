// Network model files of the Mivora format: loaded with both back-ends and run
// over a few rows, or refused with an exception.

#include "nn_model_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput::LoadNetworkModel(data, size);
    return 0;
}
