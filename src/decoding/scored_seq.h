#pragma once
// A base string with one adjusted qscore per base.

#include <string>
#include <vector>

namespace BasecallCommon {

struct ScoredSeq {
    std::string sequence;
    std::vector<float> qscores;
};

}  // namespace BasecallCommon
