#pragma once
// Which 1D callers a "basecaller_2d" node re-calls its strands with: the
// descriptor's caller nodes decide between HMMs and networks.

#include <map>
#include <string>

namespace Basecall2D {

/// Which 1D callers the pipeline has: none, networks or HMMs (the last caller
/// node decides), and the nodes serving the template and the complement.
struct Callers2D {
    bool haveCaller;
    bool lastIsNetwork;
    std::string templateNode;
    std::string complementNode;
    /// The re-calls are the HMM's: the 2D node reads the HMM settings.
    bool Hmm() const { return haveCaller && !lastIsNetwork; }
};

/// The callers among a descriptor's nodes (node name -> module type), visited
/// in name order.
Callers2D FindCallers2D(const std::map<std::string, std::string>& nodes);

}  // namespace Basecall2D
