#pragma once
// The message of the exception a call throws, or "" when it throws none: lets
// a table of cases compare whole refusal texts with one EXPECT_EQ each.

#include <exception>
#include <functional>
#include <string>

inline std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}
