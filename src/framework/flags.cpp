/*
 * Turns node names, flag words and strand sections into the values and texts declared in the
 * header, walking the named flag bits from lowest to highest.
 */
#include "framework/flags.h"

#include <stdexcept>

namespace Framework {

StrandSection SectionFromName(const std::string& node) {
    // Tested before complement, so a name holding both words counts as TEMPLATE.
    if (node.find("template") != std::string::npos) return TEMPLATE;
    if (node.find("complement") != std::string::npos) return COMPLEMENT;
    return ONE_D;
}

std::string printFlags(unsigned int flags) {
    if (flags == UNSET) return "UNSET";
    static const char* const names[] = {"NEW_READ",      "END_OF_READ",   "BAD_READ", "RESET_CHANNEL",
                                        "NO_DATA",       "END_OF_STREAM", "FLUSH"};
    std::string text;
    for (unsigned int bit = 0; bit < 7; ++bit) {
        if (flags & (1u << bit)) {
            if (!text.empty()) text += " | ";
            // names follows the bit order of the flag constants, from bit 0 (NEW_READ, 0x1) to bit
            // 6 (FLUSH, 0x40); for example, 0x5 gives "NEW_READ | BAD_READ".
            text += names[bit];
        }
    }
    // Every bit from 0x80 up is reported together as one entry; for example, 0x81 gives "NEW_READ
    // | more flags".
    if (flags >= 0x80) {
        if (!text.empty()) text += " | ";
        text += "more flags";
    }
    return text;
}

std::string printStrandSection(StrandSection section) {
    static const char* const names[] = {"template", "complement", "1d", "2d", "unknown"};
    // Compared as unsigned so that negative values fall out of range too.
    const unsigned int index = static_cast<unsigned int>(section);
    if (index > 4) throw std::runtime_error("unknown StrandSection value");
    return names[index];
}

}  // namespace Framework
