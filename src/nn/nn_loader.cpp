#include "nn/nn_loader.h"

#include <stdexcept>

#include "common/json_syntax.h"
#include "nn/nn_loader_mivora.h"
#include "nn/nn_loader_tolvira.h"

namespace BasecallNN {

void NNLoader::LoadInto(NNCaller& model) {
    if (inputStream == nullptr) throw UnknownModelFormat();
    // istream::read turns a failing read (a directory, say) into the end of
    // the text; the parser then says what is missing.
    std::string text;
    char buffer[1 << 16];
    while (inputStream->read(buffer, sizeof buffer) || inputStream->gcount() > 0)
        text.append(buffer, size_t(inputStream->gcount()));
    rapidjson::Document doc;
    // Iterative parsing: a deeply nested file cannot exhaust the stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    // A text that is not one well-formed JSON value is no model of either format.
    if (doc.HasParseError()) throw UnknownModelFormat(Common::json_syntax_error(text, doc));
    NNLoaderTolvira tolvira(&doc);
    NNLoaderMivora mivora(&doc);
    if (!tolvira.Valid() && !mivora.Valid()) throw UnknownModelFormat();
    try {
        if (tolvira.Valid())
            tolvira.LoadInto(model);
        else
            mivora.LoadInto(model);
    } catch (const std::runtime_error& e) {
        throw ModelContentError(e.what());
    }
}

}  // namespace BasecallNN
