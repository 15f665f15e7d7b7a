#pragma once
// A fresh temporary directory for arrangement and barcode files, removed
// with everything in it when the test ends.

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>

struct BarcodeFiles {
    boost::filesystem::path dir;
    BarcodeFiles()
        : dir(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("bc-%%%%-%%%%-%%%%")) {
        boost::filesystem::create_directories(dir);
    }
    ~BarcodeFiles() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(dir, ignored);
    }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = (dir / name).string();
        std::ofstream(path) << text;
        return path;
    }
};
