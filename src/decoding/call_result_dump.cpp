// The block dump of a call result field, entered into framework's dump.

#include <ostream>
#include <string>
#include <vector>

#include "common/debug_output.h"
#include "decoding/call_result.h"
#include "framework/block_dump.h"

namespace BasecallCommon {

namespace {

// Every state row of the dump goes through this one helper, so the called and most-probable paths
// print with the same label length and printer options.
std::string statesText(const std::vector<int>& states, int labllen) {
    return Common::debugPrintStates(states, labllen, false, 2);
}

// Writes the size in brackets, then one indented line per column; the last line has no trailing
// newline.
void writeCallResult(std::ostream& os, const CallResult<Deep>& result) {
    using Framework::vectorText;
    os << " [" << result.size() << "]\n"
       << "    weight: " << vectorText(result.weight) << '\n'
       << "    move: " << vectorText(result.move) << '\n'
       << "    called.state: " << statesText(result.called.state, result.labllen) << '\n'
       << "    called.prob:  " << vectorText(result.called.prob) << '\n'
       << "    mp.state:     " << statesText(result.mp.state, result.labllen) << '\n'
       << "    mp.prob:      " << vectorText(result.mp.prob);
}

// The writer is registered during static initialisation of this translation unit; the flag exists
// only to run that call.
[[maybe_unused]] const bool registered = Framework::addSharedFieldWriter<CallResult<Deep>>(writeCallResult);

}  // namespace

}  // namespace BasecallCommon
