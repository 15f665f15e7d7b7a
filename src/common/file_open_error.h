#pragma once
// A file that could not be opened for reading. Its text names the path; the
// loaders that know which setting gave the path add that setting.

#include <stdexcept>

namespace Common {

class FileOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Common
