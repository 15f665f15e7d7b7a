#pragma once
// Refusal at construction of a network model that would be fed the wrong
// input: a raw-sample model given events, or an event model given raw samples.

#include <string>

#include "framework/data_block.h"

namespace Workflows {
class PipelineBuilder;
}

/// A network caller node runs its model on events on "accept_events" and on
/// raw samples on "accept_raw_read": every link into the node must deliver
/// what its model takes (the entry there is refused with the kinds of block).
/// `setting` is the model file setting the node's model came from.
void CheckNetworkInput(const Workflows::PipelineBuilder& builder, const Framework::DataBlock& init,
                       const std::string& node, const std::string& setting);

/// A 2D node runs its template and complement networks on the strands'
/// events. `modelNode` and `setting` say where the model in `field` came
/// from: the 2D node's own setting or a 1D caller node's.
void CheckEventNetwork(const Workflows::PipelineBuilder& builder, const Framework::DataBlock& init,
                       const std::string& node2d, const std::string& field, const std::string& modelNode,
                       const std::string& setting);
