// Loading a network caller node's model file into the init record.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include "binding/brennvik_py.h"
#include "binding/model_settings.h"
#include "binding/network_fit.h"
#include "common/file_open_error.h"
#include "common/setting_checks.h"
#include "nn/nn_caller.h"
#include "nn/nn_loader.h"

namespace {

// Maps the network's output size to the k-mer length returned with the stride; for example, 257
// outputs give 4. Any size other than the four listed gives 0, which the caller receives as it is.
int KmerLengthFromOutputSize(int outputSize) {
    switch (outputSize) {
        case 65: return 3;
        case 257: return 4;
        case 1025: return 5;
        case 4097: return 6;
        default: return 0;
    }
}

}  // namespace

// Resolves the model file named by the section's setting and loads it with the chosen back-end.
// Each loader error becomes a runtime_error naming the setting and the file. The model's warnings
// are then appended and its fit is checked. Finally the model is stored in init and the pair
// {k-mer length, stride} is returned.
std::pair<int, int> BrennvikPy::LoadRnnModel(const std::string& modelPath, const std::string& node,
                                             Framework::StrandSection section, Framework::DataBlock& init,
                                             bool for2d, const NetworkUse& use, std::vector<std::string>& warnings) {
    const ModelSetting setting = ModelSettingFor(section);
    const std::string name = Framework::extract<std::string>(init, node + "." + setting.name);
    std::string file = name;
    // A name that exists as given is used as it is; otherwise it is taken
    // inside the model directory.
    if (!boost::filesystem::exists(boost::filesystem::path(file)))
        file = (boost::filesystem::path(modelPath) / file).string();
    std::string implementation = "auto";
    if (init.HasField(node + ".implementation")) {
        implementation = Framework::extract<std::string>(init, node + ".implementation");
        // The back-ends are named in any letter case, "auto" as written.
        for (const char* backEnd : {"eigen", "cblas"})
            if (boost::algorithm::iequals(implementation, backEnd)) implementation = backEnd;
        Common::RequireOneOf(implementation, {"eigen", "cblas", "auto"}, "basecaller.implementation");
    }
    // With no implementation setting, or with "auto", the cblas back-end is loaded.
    if (implementation == "auto") implementation = "cblas";
    std::shared_ptr<BasecallNN::NNCaller> model;
    try {
        model = BasecallNN::NNCaller::from_file(file, implementation);
    } catch (const BasecallNN::UnknownModelFormat& e) {
        const boost::filesystem::path path(file);
        // These checks run only after parsing has failed. A path that does not exist is neither a
        // directory nor a regular file, so it gets no note.
        const char* what = boost::filesystem::is_directory(path) ? " (a directory)"
                           : boost::filesystem::is_regular_file(path) && boost::filesystem::file_size(path) == 0
                               ? " (an empty file)"
                               : "";
        // A directory or an empty file says enough; another text gets the parser's error.
        const std::string why = *what != '\0' || e.detail.empty() ? "" : ": " + e.detail;
        throw std::runtime_error(node + "." + setting.name + ": Model format not recognised in '" + file + "'" + what +
                                 why + ".");
    } catch (const BasecallNN::ModelContentError& e) {
        throw std::runtime_error(node + "." + setting.name + ": model file '" + file + "': " + e.what());
    } catch (const Common::FileOpenError& e) {
        // A missing file's message names the setting under its section, basecaller_2d or
        // basecaller. It shows the name as it was written rather than the path tried inside the
        // model directory.
        const std::string type = for2d ? "basecaller_2d" : "basecaller";
        throw std::runtime_error(std::string(e.what()) + " " + type + "." + setting.name + " = " + name +
                                 " is looked up as given, then in " +
                                 ModelDirectoryText(type + ".model_path", modelPath) + ".");
    }
    // Warnings are prefixed with the setting and the file and go to the caller's list, so they are
    // reported instead of thrown.
    for (const std::string& warning : model->warnings)
        warnings.push_back(node + "." + setting.name + ": model file '" + file + "': " + warning);
    CheckNetworkFit(*model, std::string(for2d ? "basecaller_2d." : "basecaller.") + setting.name, file, use);
    // A 2D node keys the model by the strand word, so each strand keeps its own network. Any other
    // node has the single key node.network, which a later load for that node overwrites.
    init[for2d ? node + ".network_" + setting.strandWord : node + ".network"] = model;
    return {KmerLengthFromOutputSize(model->outputSize), model->stride};
}
