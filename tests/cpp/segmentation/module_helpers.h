#pragma once
// Driving a segmentation module directly: a capture module that records what
// it receives, and builders for settings and read blocks.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/data_block.h"
#include "framework/module_base.h"

namespace segtest {

// Records a copy of every block delivered to it, with the input name, and can
// run a hook on the delivered block itself.
class Capture : public Framework::ModuleBase {
public:
    void Invoke(const std::string& function, Framework::DataBlock& block) override {
        if (hook) hook(block);
        received.emplace_back(function, block);
    }
    std::vector<Framework::DataBlock> On(const std::string& function) const {
        std::vector<Framework::DataBlock> out;
        for (const auto& [f, b] : received)
            if (f == function) out.push_back(b);
        return out;
    }

    std::vector<std::pair<std::string, Framework::DataBlock>> received;
    std::function<void(Framework::DataBlock&)> hook;
};

inline std::shared_ptr<std::vector<int>> channels(std::vector<int> list) {
    return std::make_shared<std::vector<int>>(std::move(list));
}

inline std::shared_ptr<std::vector<float>> samples(std::vector<float> x) {
    return std::make_shared<std::vector<float>>(std::move(x));
}

template <typename T>
T get(const Framework::DataBlock& block, const std::string& key) {
    return Framework::extract<T>(block, key);
}

inline std::vector<float> raw_of(const Framework::DataBlock& block) {
    return *get<std::shared_ptr<std::vector<float>>>(block, "raw");
}

// Levels held for `dwell` samples each, cycling through the given values.
inline std::vector<float> staircase(size_t n, size_t dwell, const std::vector<float>& levels) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = levels[(i / dwell) % levels.size()];
    return x;
}

}  // namespace segtest
