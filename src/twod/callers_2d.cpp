/*
 * Scans a descriptor's nodes for 1D caller modules, noting whether any exists and which node names
 * serve the template and complement strands.
 */
#include "twod/callers_2d.h"

#include "framework/flags.h"

namespace Basecall2D {

Callers2D FindCallers2D(const std::map<std::string, std::string>& nodes) {
    Callers2D callers{false, false, "", ""};
    for (const auto& [node, type] : nodes) {
        if (type != "basecaller" && type != "basecaller_hmm") continue;
        callers.haveCaller = true;
        // Overwritten by each caller met, so the last in name order decides.
        callers.lastIsNetwork = type == "basecaller";
        const Framework::StrandSection section = Framework::SectionFromName(node);
        if (section == Framework::TEMPLATE) callers.templateNode = node;
        if (section == Framework::COMPLEMENT) callers.complementNode = node;
    }
    return callers;
}

}  // namespace Basecall2D
