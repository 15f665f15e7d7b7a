// Making a network model from a model file and the name of a back-end.

#include <fstream>
#include <stdexcept>

#include <boost/algorithm/string/compare.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "common/file_open_error.h"
#include "nn/nn_caller.h"
#include "nn/nn_loader.h"
#include "nn_engine/nn_caller_cblas.h"
#include "nn_engine/nn_caller_eigen.h"

namespace BasecallNN {

namespace {

// Matching ignores case, so names such as "Eigen" or "CBLAS" are accepted.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return boost::algorithm::equals(a, b, boost::algorithm::is_iequal());
}

std::ifstream Open(const std::string& path) {
    std::ifstream file(path);
    // A file that cannot be opened throws FileOpenError before any parsing starts.
    if (file.fail()) throw Common::FileOpenError("File " + path + " could not be opened.");
    return file;
}

}  // namespace

std::shared_ptr<NNCaller> NNCaller::from_file(const std::string& path, const std::string& implementation) {
    std::ifstream file = Open(path);
    return from_stream(file, implementation);
}

std::shared_ptr<NNCaller> NNCaller::from_stream(std::istream& in, const std::string& implementation) {
    std::shared_ptr<NNCaller> model;
    // An unknown back-end name throws before anything is read from the stream.
    if (EqualsIgnoringCase(implementation, "eigen"))
        model = std::make_shared<NNCallerEigen>();
    else if (EqualsIgnoringCase(implementation, "cblas"))
        model = std::make_shared<NNCallerCblas>();
    else
        throw std::runtime_error("Unrecognised NNCaller implementation: " + implementation);
    // The loader fills the freshly made model, and any loading error propagates before the model
    // is returned.
    NNLoader(in).LoadInto(*model);
    return model;
}

void NNCaller::LoadModelFile(const std::string& path) {
    // Loads into this already constructed model, whatever its back-end, instead of making a new
    // one.
    std::ifstream file = Open(path);
    NNLoader(file).LoadInto(*this);
}

}  // namespace BasecallNN
