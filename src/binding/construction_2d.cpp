/*
 * Fills in the init settings of a "basecaller_2d" node from the 1D caller nodes or from its own
 * model files. ModelSources2D names the caller nodes whose models the 2D node takes.
 * SetupBasecaller2DNode then picks one of three paths from callers.haveCaller and
 * callers.lastIsNetwork: its own networks, the callers' networks, or the template caller's HMM
 * tables. On every path it stores the mismatch score table, loaded at most once per file path
 * through `loaded`, together with a view of it.
 */
#include "binding/construction_2d.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "binding/brennvik_py.h"
#include "common/mat_view.h"
#include "framework/flags.h"
#include "nn/nn_caller.h"

namespace {

// Copies only when the source key exists, so a missing source leaves any value already under `to`
// untouched.
void CopyEntry(Framework::DataBlock& init, const std::string& from, const std::string& to) {
    const auto it = init.find(from);
    if (it != init.end()) init[to] = it->second;
}

// A strand without a network caller node gets an entry holding no model, so
// the 2D module says that a network is missing.
void CopyNetwork(Framework::DataBlock& init, const std::string& callerNode, const std::string& to) {
    // An empty node name skips the lookup, so a missing caller and a caller without a ".network"
    // entry both get the empty model.
    const auto it = callerNode.empty() ? init.end() : init.find(callerNode + ".network");
    if (it != init.end())
        init[to] = it->second;
    else
        init[to] = std::shared_ptr<BasecallNN::NNCaller>();
}

}  // namespace

std::set<std::string> ModelSources2D(const std::map<std::string, std::string>& nodes,
                                     const Basecall2D::Callers2D& callers) {
    // `nodes` maps node names to their types; without a 1D caller or without any node of type
    // "basecaller_2d", no caller node serves models.
    if (!callers.haveCaller ||
        std::none_of(nodes.begin(), nodes.end(), [](const auto& node) { return node.second == "basecaller_2d"; }))
        return {};
    std::set<std::string> sources;
    if (!callers.templateNode.empty()) sources.insert(callers.templateNode);
    // On the HMM path only the template's tables are copied, so the complement caller is a source
    // only when networks are in use.
    if (callers.lastIsNetwork && !callers.complementNode.empty()) sources.insert(callers.complementNode);
    return sources;
}

void SetupBasecaller2DNode(Framework::DataBlock& init, const std::string& node, const std::string& modelPath,
                           const Basecall2D::Callers2D& callers, bool getsReads, LoadedTables& loaded,
                           std::vector<std::string>& warnings) {
    // With no 1D caller, the node loads both strands' networks itself from modelPath; runIn2D
    // follows getsReads.
    if (!callers.haveCaller) {
        init[node + ".use_neural_network"] = true;
        NetworkUse use;
        use.runIn2D = getsReads;
        BrennvikPy::LoadRnnModel(modelPath, node, Framework::TEMPLATE, init, true, use, warnings);
        BrennvikPy::LoadRnnModel(modelPath, node, Framework::COMPLEMENT, init, true, use, warnings);
    } else if (callers.lastIsNetwork) {
        init[node + ".use_neural_network"] = true;
        CopyNetwork(init, callers.templateNode, node + ".network_template");
        CopyNetwork(init, callers.complementNode, node + ".network_complement");
    } else {
        init[node + ".use_neural_network"] = false;
        // The HMM re-calls use the template caller's model and, unless the 2D
        // section sets its own, its ignored-event settings.
        for (const char* field : {".level", ".sigma", ".noise", ".lambda"})
            CopyEntry(init, callers.templateNode + field, node + field);
        // These two are copied only when the node has no value of its own, unlike the model fields
        // above, which are always overwritten.
        for (const char* field : {".ignore_prob", ".ignore_penalty"})
            if (init.find(node + field) == init.end()) CopyEntry(init, callers.templateNode + field, node + field);
    }
    const std::string file = modelPath + "/mismatch_matrix.txt";
    // A missing key yields a null pointer, so a second 2D node with the same modelPath reuses the
    // table already read.
    auto& table = loaded.scoreTables[file];
    if (!table) table = std::make_shared<std::vector<int>>(BrennvikPy::LoadMismatchMatrix(file));
    Common::MatView<int> scores;
    // The view points into the table's vector without owning it, which is why the table itself is
    // also stored in init.
    scores.view(table->data(), 64, 64, 64, 1);
    init[node + ".score_table"] = table;
    init[node + ".score_matrix"] = scores;
}
