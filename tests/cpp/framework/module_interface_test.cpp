/*
 * Checks how a ModuleInterface built with SwitchedOnBy judges whether a setting value switches its
 * module on, under the default rule and under NotZero. It also checks the text each rule gives for
 * its values, and how SwitchedOn combines several stated settings read through a lookup function.
 */
#include "framework/module_interface.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using Framework::ModuleInterface;

TEST(ModuleInterface, SwitchedOnByEverySettingItStates) {
    const ModuleInterface aboveZero = ModuleInterface().SwitchedOnBy({"n"});
    const ModuleInterface notZero = ModuleInterface().SwitchedOnBy({"n"}, ModuleInterface::SwitchingNumbers::NotZero);
    // Non-empty text, true and any positive value of each numeric type switch on under both rules;
    // 1e-9 shows that any amount above zero counts.
    for (const boost::any& on : {boost::any(std::string("x")), boost::any(true), boost::any(1), boost::any(2u),
                                 boost::any(0.5f), boost::any(1e-9)}) {
        EXPECT_TRUE(aboveZero.SwitchesOn(on)) << on.type().name();
        EXPECT_TRUE(notZero.SwitchesOn(on)) << on.type().name();
    }
    for (const boost::any& off : {boost::any(), boost::any(std::string()), boost::any(false), boost::any(0),
                                  boost::any(0u), boost::any(0.0f)}) {
        EXPECT_FALSE(aboveZero.SwitchesOn(off)) << off.type().name();
        EXPECT_FALSE(notZero.SwitchesOn(off)) << off.type().name();
    }
    // Negative numbers switch on only a type that states it.
    for (const boost::any& negative : {boost::any(-3), boost::any(-1.0)}) {
        EXPECT_FALSE(aboveZero.SwitchesOn(negative)) << negative.type().name();
        EXPECT_TRUE(notZero.SwitchesOn(negative)) << negative.type().name();
    }
    EXPECT_EQ(aboveZero.SwitchingValues(), "a text that is not empty or a number above 0");
    EXPECT_EQ(notZero.SwitchingValues(), "a text that is not empty or a number other than 0");

    const ModuleInterface stated = ModuleInterface().SwitchedOnBy({"reference", "method"});
    std::map<std::string, boost::any> settings{{"reference", std::string("ref.fa")}};
    // A setting missing from the map yields an empty any, which counts as off.
    const auto value = [&settings](const std::string& parameter) {
        const auto found = settings.find(parameter);
        return found == settings.end() ? boost::any() : found->second;
    };
    // Only reference is set, so the interface stays off: every stated setting must switch on.
    EXPECT_FALSE(stated.SwitchedOn(value));
    settings["method"] = std::string("");
    EXPECT_FALSE(stated.SwitchedOn(value));
    settings["method"] = std::string("external_process");
    EXPECT_TRUE(stated.SwitchedOn(value));
    EXPECT_TRUE(ModuleInterface().SwitchedOn(value));  // states none: always on
}
