#pragma once
// The settings of a "basecaller_2d" node that no configuration option carries:
// the 1D callers' models (or its own networks) and the 64 x 64 score table.

#include <map>
#include <set>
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

/// The callers among a descriptor's nodes (node name -> module type), visited
/// in name order.
Callers2D FindCallers2D(const std::map<std::string, std::string>& nodes);

/// The caller nodes whose models a "basecaller_2d" node among `nodes` takes:
/// the template's k-mer tables, or both strands' networks. Such a node serves
/// the 2D node without taking reads.
std::set<std::string> ModelSources2D(const std::map<std::string, std::string>& nodes, const Callers2D& callers);

/// Writes the node's "use_neural_network", networks or HMM tables and
/// "score_matrix" into init. The score table the view points into is kept in
/// init as well, so it lives until the pipeline has been built.
void SetupBasecaller2DNode(Framework::DataBlock& init, const std::string& node, const std::string& modelPath,
                           const Callers2D& callers);
