#pragma once
// Fuzz targets whose parser reads a file get the input through one scratch
// file per process, rewritten for every input.

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace FuzzInput {

// Memory-backed when the system has /dev/shm: most of a file parser's time
// per input would otherwise go to the file system.
inline const std::string& ScratchDirectory() {
    static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return dir;
}

inline const std::string& ScratchPath() {
    static const std::string path = ScratchDirectory() + "/brennvik_fuzz_" + std::to_string(getpid());
    return path;
}

inline const std::string& WriteScratch(const uint8_t* data, size_t size) {
    std::ofstream file(ScratchPath(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return ScratchPath();
}

}  // namespace FuzzInput
