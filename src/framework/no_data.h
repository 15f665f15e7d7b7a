#pragma once
// What a block flagged NO_DATA asks of a module that holds reads per channel.

#include <map>

#include "framework/flags.h"

namespace Framework {

/// For a block flagged NO_DATA: with RESET_CHANNEL, resetAll() drops what
/// every channel holds; else with END_OF_STREAM, endRead(channel, slot) ends
/// the read held on every channel of channels (channel -> slot, in channel
/// order), as no block will come to end them; else with NEW_READ or
/// END_OF_READ, it ends the one held on the block's channel, which must be one
/// of channels. Forwarding the block is left to the module.
template <typename ResetAll, typename EndRead>
void HandleNoData(unsigned int flags, int channel, const std::map<int, int>& channels, ResetAll resetAll,
                  EndRead endRead) {
    if ((flags & RESET_CHANNEL) != 0) {
        resetAll();
    } else if ((flags & END_OF_STREAM) != 0) {
        for (const auto& entry : channels) endRead(entry.first, entry.second);
    } else if ((flags & (NEW_READ | END_OF_READ)) != 0) {
        endRead(channel, channels.at(channel));
    }
}

}  // namespace Framework
