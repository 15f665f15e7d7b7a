#pragma once
// Which init-record setting names a caller node's model file, by the strand
// section the model serves, the strand word of a 2D node's network field,
// where an HMM caller's k-mer table is read from, and how messages name a
// model file and the model directory.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "framework/data_block.h"
#include "framework/flags.h"

struct ModelSetting {
    const char* name;        // "template_model", "complement_model" or "model"
    const char* strandWord;  // "template" or "complement"
};

inline ModelSetting ModelSettingFor(Framework::StrandSection section) {
    switch (section) {
        case Framework::TEMPLATE: return {"template_model", "template"};
        case Framework::COMPLEMENT: return {"complement_model", "complement"};
        case Framework::ONE_D: return {"model", "template"};
        default: throw std::runtime_error("Could not determine strand section for model loading.");
    }
}

/// The k-mer table of an HMM caller node: always inside the model directory,
/// also when the name exists relative to the working directory.
inline std::string HmmModelFile(const std::string& modelPath, const std::string& node,
                                Framework::StrandSection section, const Framework::DataBlock& init) {
    return modelPath + "/" + Framework::extract<std::string>(init, node + "." + ModelSettingFor(section).name);
}

/// "file" (type.setting): a model file as messages name it, with the setting
/// that names it.
inline std::string ModelFileText(const std::string& file, const std::string& type, const std::string& setting) {
    return "\"" + file + "\" (" + type + "." + setting + ")";
}

/// The model directory as messages name it: the setting that gives it, with
/// its value and, for a relative path, the working directory it is taken
/// from. An empty setting: no setting gave one.
inline std::string ModelDirectoryText(const std::string& setting, const std::string& directory) {
    if (setting.empty())
        return "the model directory, which no setting gives (model_path in the section of the last caller "
               "node's module type, or basecaller_2d.model_path)";
    std::string text = "the model directory " + setting + " = " + directory;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (std::filesystem::path(directory).is_relative() && !error)
        text += " (a relative path, taken from the working directory " + here.string() + ")";
    return text;
}
