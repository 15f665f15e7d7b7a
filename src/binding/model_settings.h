#pragma once
// Which init-record setting names a caller node's model file, by the strand
// section the model serves, and the strand word of a 2D node's network field.

#include <stdexcept>
#include <string>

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
