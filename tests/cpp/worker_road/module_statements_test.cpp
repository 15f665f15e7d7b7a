// What the module types state where they register, checked against the
// summary table. (That the code reading the statements names no module type,
// input or output is checked by scripts/check_layers.py.)

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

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
