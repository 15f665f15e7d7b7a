#pragma once
// The read-to-model scaling: maps a k-mer model's levels and spreads onto one
// read. Travels between modules as the block field "scaling".

namespace BasecallHMM {

struct ScaleObj {
    float shift = 0.0f;     // added to the scaled model level
    float scale = 1.0f;     // factor on the model level means
    float drift = 0.0f;     // per-sample change of the level; not used by emissions
    float var = 1.0f;       // factor on the model level spreads
    float scale_sd = 1.0f;  // factor on the model's mean event spread
    float var_sd = 1.0f;    // factor on the inverse-Gaussian shape of the event spread
};

}  // namespace BasecallHMM
