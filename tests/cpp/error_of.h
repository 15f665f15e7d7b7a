#pragma once
// The message of the exception a call throws, or "" when it throws none: lets
// a table of cases compare whole refusal texts with one EXPECT_EQ each. E
// names the type the call must throw (any std::exception by default); one of
// another type passes through and fails the test.

#include <exception>
#include <functional>
#include <string>

template <typename E = std::exception>
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}
