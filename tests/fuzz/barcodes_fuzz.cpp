// Barcode arrangement files and barcode files. The input is split at its
// first line "=====": before it, the arrangement file; after it, the barcode
// file it may name as "barcodes.fa". Both are loaded, or refused with an
// exception.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "barcoding/arrangement_builder.h"
#include "fuzz_input.h"

namespace {

const std::string& Directory() {
    static const std::string dir = [] {
        std::string path = FuzzInput::ScratchDirectory() + "/brennvik_fuzz_barcodes_" + std::to_string(getpid());
        mkdir(path.c_str(), 0700);
        return path;
    }();
    return dir;
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string separator = "\n=====\n";
    const size_t cut = input.find(separator);
    Write(Directory() + "/arrangement.ini", input.substr(0, cut));
    Write(Directory() + "/barcodes.fa", cut == std::string::npos ? "" : input.substr(cut + separator.size()));
    try {
        Barcoding::ArrangementBuilder::LoadArrangementsAndBarcodes("arrangement.ini", Directory());
    } catch (const std::exception&) {
    }
    return 0;
}
