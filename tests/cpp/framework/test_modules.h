#pragma once
// Small modules registered only by the framework tests.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/module_base.h"

namespace FrameworkTest {

// Records every block it receives (a copy, with the input name) and sends it
// on under "out" when it has such a link. Keeps the settings it was built from.
class Recorder : public Framework::ModuleBase {
public:
    explicit Recorder(Framework::DataBlock& settings) : settings(settings) {
        if (settings.HasField("fail")) throw std::runtime_error("Recorder refused its settings.");
    }
    static void AddOptions(Common::Config&) {}

    void Invoke(const std::string& function, Framework::DataBlock& block) override {
        received.emplace_back(function, block);
        if (CheckLink("out")) CallLink("out", block);
    }

    void SwapChannelData(int channel, int otherChannel, ModuleBase& other) override {
        swaps.push_back({channel, otherChannel, &other});
    }

    struct Swap {
        int channel;
        int otherChannel;
        ModuleBase* other;
    };

    Framework::DataBlock settings;
    std::vector<std::pair<std::string, Framework::DataBlock>> received;
    std::vector<Swap> swaps;
};

}  // namespace FrameworkTest
