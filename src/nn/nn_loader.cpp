#include "nn/nn_loader.h"

#include <stdexcept>

#include <rapidjson/istreamwrapper.h>

#include "nn/nn_loader_mivora.h"
#include "nn/nn_loader_tolvira.h"

namespace BasecallNN {

void NNLoader::LoadInto(NNCaller& model) {
    if (inputStream == nullptr) throw UnknownModelFormat();
    rapidjson::Document doc;
    rapidjson::IStreamWrapper wrapper(*inputStream);
    // Iterative parsing: a deeply nested file cannot exhaust the stack.
    doc.ParseStream<rapidjson::kParseIterativeFlag>(wrapper);
    // A text that is not one well-formed JSON value is no model of either format.
    if (doc.HasParseError()) doc.SetNull();
    NNLoaderTolvira tolvira(&doc);
    NNLoaderMivora mivora(&doc);
    if (tolvira.Valid())
        tolvira.LoadInto(model);
    else if (mivora.Valid())
        mivora.LoadInto(model);
    else
        throw UnknownModelFormat();
}

}  // namespace BasecallNN
