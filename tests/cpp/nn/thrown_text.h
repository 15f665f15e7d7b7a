#pragma once
// The text of the error a call throws, for tests that check which error it is.

#include <string>

/// what() of the E that call throws; empty when it throws nothing. An error
/// of another type passes through and fails the test.
template <typename E, typename F>
std::string ThrownText(F&& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}
