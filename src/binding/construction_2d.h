#pragma once
// The settings of a "basecaller_2d" node that no configuration option carries:
// the 1D callers' models (or its own networks) and the 64 x 64 score table.

#include <string>

#include "framework/data_block.h"

/// Which 1D callers the pipeline has: none, networks or HMMs (the last caller
/// node decides), and the nodes serving the template and the complement.
struct Callers2D {
    bool haveCaller;
    bool lastIsNetwork;
    std::string templateNode;
    std::string complementNode;
};

/// Writes the node's "use_neural_network", networks or HMM tables and
/// "score_matrix" into init. The score table the view points into is kept in
/// init as well, so it lives until the pipeline has been built.
void SetupBasecaller2DNode(Framework::DataBlock& init, const std::string& node, const std::string& modelPath,
                           const Callers2D& callers);
