// Module types that state their interface in forms a reader of the source
// text could miss: statements on a variable, on an interface made with
// braces, a chain continued on a helper's result, one through an alias of
// the class, and one that states kinds of block, fields read and settings. Built with tools/interfaces/list_interfaces.cpp into
// list_interfaces_forms, which tests/python/test_check_layers.py runs.

#include <string>

#include "framework/module_base.h"

namespace {

class Fake : public Framework::ModuleBase {
public:
    explicit Fake(Framework::DataBlock&) {}
    static void AddOptions(Common::Config&) {}
    void Invoke(const std::string&, Framework::DataBlock&) override {}
};

Framework::ModuleInterface OnAVariable() {
    Framework::ModuleInterface stated;
    stated.Takes({"variable_in"});
    stated.Sends("variable_out");
    return stated;
}

Framework::ModuleInterface Helper() { return Framework::ModuleInterface().Takes({"helper_in"}); }

using Alias = Framework::ModuleInterface;

const Framework::ModuleBase::RegisterModule<Fake> variable("variable_type", OnAVariable());
const Framework::ModuleBase::RegisterModule<Fake> braces(
    "braces_type", Framework::ModuleInterface{}.Takes({"braces_in"}).Sends("braces_out").Joins({"braces_joined"}));
const Framework::ModuleBase::RegisterModule<Fake> helper(
    "helper_type", Helper().Sends("helper_out").Needs("helper_companion", "helper_feed", "reads fail"));
const Framework::ModuleBase::RegisterModule<Fake> alias("alias_type", Alias().Takes({"alias_in"}).Sends("alias_out"));
const Framework::ModuleBase::RegisterModule<Fake> bare("bare_type");
const Framework::ModuleBase::RegisterModule<Fake> kinds(
    "kinds_type", Framework::ModuleInterface()
                      .Takes({"kinds_in"})
                      .Sends("kinds_out")
                      .Sends("kinds_carrier")
                      .Makes(Framework::kEventsKind)
                      .CarriesTaken({"kinds_carrier"})
                      .Reads({"kinds_field"}, {"kinds_in"})
                      .TakesStrands({Framework::TEMPLATE}, {"kinds_stranded"})
                      .SwitchedOnBy({"kinds_setting"})
                      .ReadsSwitchedOff({"kinds_passed"}));

}  // namespace
