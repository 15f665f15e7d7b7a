#pragma once
// Viterbi decoding of a transducer network's posterior: N k-mer state columns
// followed by one stay column, N = 64, 256, 1024 or 4096.

#include <vector>

#include "common/mat_view.h"
#include "common/vec_view.h"

namespace BasecallNN {

/// Writes one state per row into states (a stay row repeats the previous
/// state), one move per row into moves (which must already hold one entry per
/// row; 1 for the first row, then 0 stay, 1 step or 2 skip) and the log of
/// the best final path's share of all final path scores into score. False,
/// writing nothing, for an unsupported column count, a posterior without rows
/// or a row whose state scores cannot be normalised.
bool TransducerDecode(const Common::MatView<float>& posterior, Common::VecView<int>& states,
                      std::vector<signed char>& moves, float& score);

}  // namespace BasecallNN
