#pragma once
// A refusal of a descriptor's wiring with the nodes it names, so that what
// became of a node the descriptor gives more than once can be said with it.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Workflows {

class WiringRefusal : public std::runtime_error {
public:
    WiringRefusal(const std::string& text, std::vector<std::string> named)
        : std::runtime_error(text), nodes(std::move(named)) {}

    std::vector<std::string> nodes;
};

}  // namespace Workflows
