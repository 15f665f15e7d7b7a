#pragma once
// The settings of a "basecaller_2d" node that no configuration option carries:
// the 1D callers' models (or its own networks) and the 64 x 64 score table.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "binding/loaded_tables.h"
#include "framework/data_block.h"
#include "twod/callers_2d.h"

/// The caller nodes whose models a "basecaller_2d" node among `nodes` takes:
/// the template's k-mer tables, or both strands' networks. Such a node serves
/// the 2D node without taking reads.
std::set<std::string> ModelSources2D(const std::map<std::string, std::string>& nodes,
                                     const Basecall2D::Callers2D& callers);

/// Writes the node's "use_neural_network", networks or HMM tables and
/// "score_matrix" into init; what loading its own networks warns of goes
/// to `warnings`. The score table the view points into is kept in
/// init as well, so it lives until the pipeline has been built; it is read
/// once per file (`loaded`). `getsReads`: reads reach the node, so its own
/// networks must serve them.
void SetupBasecaller2DNode(Framework::DataBlock& init, const std::string& node, const std::string& modelPath,
                           const Basecall2D::Callers2D& callers, bool getsReads, LoadedTables& loaded,
                           std::vector<std::string>& warnings);
