#pragma once
// One value of a set by its place in the set's order.

#include <vector>

namespace Common {

/// The value at fraction p of values' ascending order, nearest rank below
/// (index floor(p x (n - 1))), found by selection: values are reordered and
/// must not be empty.
float quantile(std::vector<float>& values, double p);

}  // namespace Common
