#pragma once
// Refusal at construction of a network model that no read could be called
// with where the pipeline runs it: output rows that do not fit its chunks,
// or a state count the network caller does not decode.

#include <set>
#include <string>

#include "nn/nn_caller.h"

namespace Workflows {
class PipelineBuilder;
}

/// Where reads meet a network.
struct NetworkUse {
    bool calledIn1D = false;  // a 1D network caller that gets reads calls every chunk with it
    bool runIn2D = false;     // a 2D node that gets reads runs it on its strands' events
    bool checkStates = false; // calledIn1D, and no call handler refuses its k-mer length first
};

/// The nodes reads reach: the entry, and every node a link that carries
/// something leads to.
std::set<std::string> NodesGettingReads(const Workflows::PipelineBuilder& builder);

/// Refuses `model`, loaded from `file` by the setting `setting` (as
/// "basecaller.template_model"), when every read it is used on would fail:
/// fewer output rows than a chunk's, on any road; more rows, in a 1D caller
/// of a transducer network (whose decoder takes every row as a chunk's; other
/// networks' callers read the first rows); a state count other than 64, 1024
/// or 4096, in a 1D caller (the 2D node decodes 256 states too).
void CheckNetworkFit(const BasecallNN::NNCaller& model, const std::string& setting, const std::string& file,
                     const NetworkUse& use);
