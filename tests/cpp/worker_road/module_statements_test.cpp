// What the module types state where they register, checked against the
// summary table and against the code that reads the statements.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/module_base.h"
#include "workflows/summary_table.h"

namespace {

using Framework::ModuleBase;

// Every registered module type with its statement.
std::map<std::string, const Framework::ModuleInterface*> Statements() {
    std::map<std::string, const Framework::ModuleInterface*> stated;
    for (const auto& entry : *ModuleBase::moduleList)
        stated[entry.first] = ModuleBase::RegisteredInterface(entry.first);
    return stated;
}

}  // namespace

// A summary a module output gives has an aggregator, and every summary made
// from module outputs is given by one.
TEST(ModuleStatements, TieEverySummaryToItsAggregator) {
    std::set<std::string> given;
    for (const auto& [type, stated] : Statements()) {
        ASSERT_NE(stated, nullptr) << type << " registers no statement";
        for (const auto& output : stated->outputs)
            for (const std::string& summary : output.summaries) {
                const Workflows::SummaryKind* kind = Workflows::FindSummary(summary);
                ASSERT_NE(kind, nullptr) << type << " states summary '" << summary << "', which has no aggregator";
                EXPECT_EQ(kind->source, Workflows::SummaryKind::Source::Module) << summary;
                given.insert(summary);
            }
    }
    for (const auto& kind : Workflows::SummaryTable())
        if (kind.source == Workflows::SummaryKind::Source::Module) {
            EXPECT_EQ(given.count(kind.name), 1u) << kind.name << " is given by no module output";
        }
}

// The checks read the statements: the descriptor checks (src/workflows) and
// the binding's read-field check name no module type, input or output.
TEST(ModuleStatements, AreWhatTheChecksRead) {
    std::set<std::string> names;
    for (const auto& [type, stated] : Statements()) {
        names.insert(type);
        names.insert(stated->inputs.begin(), stated->inputs.end());
        for (const auto& output : stated->outputs) names.insert(output.name);
    }
    // This file is tests/cpp/worker_road/ in the source tree.
    const std::filesystem::path src =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "src";
    std::vector<std::filesystem::path> files{src / "binding" / "read_fields.cpp"};
    for (const auto& entry : std::filesystem::directory_iterator(src / "workflows")) files.push_back(entry.path());
    for (const auto& file : files) {
        std::ifstream in(file);
        ASSERT_TRUE(in) << file;
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const std::string& name : names)
            EXPECT_EQ(text.find('"' + name + '"'), std::string::npos) << file.filename() << " names '" << name << "'";
    }
}
