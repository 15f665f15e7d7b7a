#include "alignment/sam_header.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "common/text_utils.h"

namespace ThirdPartyAlignment {

namespace {

// The line starting at `start` (without its '\n'); `start` moves behind it.
std::string_view NextLine(std::string_view text, size_t& start) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    return line;
}

// The tab-separated field `index` of a line; empty when the line has fewer.
std::string_view Field(std::string_view line, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = line.find('\t', start);
        if (start == std::string_view::npos) return {};
        ++start;
    }
    return line.substr(start, line.find('\t', start) - start);
}

// Adds the length an "@SQ" line gives (tags SN and LN, in any order). A line
// without a name adds nothing; one whose length is missing or not a positive
// whole number files the name under `unreadable`, with the length text.
void AddSequenceLength(std::string_view line, SequenceLengths& lengths,
                       std::unordered_map<std::string_view, std::string_view>& unreadable) {
    std::string_view name, length;
    for (int i = 1;; ++i) {
        const std::string_view tag = Field(line, i);
        if (tag.empty()) break;
        if (tag.substr(0, 3) == "SN:") name = tag.substr(3);
        if (tag.substr(0, 3) == "LN:") length = tag.substr(3);
    }
    if (name.empty()) return;
    int value = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
    if (error == std::errc() && end == length.data() + length.size() && value > 0)
        lengths[name] = value;
    else
        unreadable[name] = length;
}

}  // namespace

std::string NamedSequenceHeader(std::string_view alignmentLines, const SequenceLengths& lengths) {
    std::string header;
    std::vector<std::string_view> named;
    for (size_t start = 0; start < alignmentLines.size();) {
        const std::string_view rname = Field(NextLine(alignmentLines, start), 2);
        const auto known = lengths.find(rname);
        if (known == lengths.end() || std::find(named.begin(), named.end(), rname) != named.end()) continue;
        named.push_back(rname);
        header += Common::Sprintf("@SQ\tSN:%s\tLN:%d\n", std::string(rname).c_str(), known->second);
    }
    return header;
}

std::string WithNamedSequenceHeader(std::string_view samText) {
    SequenceLengths lengths;
    std::unordered_map<std::string_view, std::string_view> unreadable;
    std::string alignmentLines;
    for (size_t start = 0; start < samText.size();) {
        const size_t lineStart = start;
        const std::string_view line = NextLine(samText, start);
        if (line.substr(0, 4) == "@SQ\t")
            AddSequenceLength(line.substr(0, line.size() - (line.back() == '\r')), lengths, unreadable);
        else if (line.empty() || line[0] != '@')
            alignmentLines.append(samText.substr(lineStart, std::min(start, samText.size()) - lineStart));
    }
    // The read's coverage is measured against the length of the sequence its
    // first alignment line names; without it that alignment would pass any
    // coverage threshold.
    std::string_view firstLine;
    for (size_t start = 0; firstLine.empty() && start < alignmentLines.size();)
        firstLine = NextLine(alignmentLines, start);
    const std::string_view rname = Field(firstLine, 2);
    const auto bad = unreadable.find(rname);
    if (bad != unreadable.end() && !lengths.count(rname))
        throw std::runtime_error("The aligner's @SQ line of reference sequence '" + std::string(rname) + "' gives " +
                                 (bad->second.empty() ? std::string("no length")
                                                      : "length '" + std::string(bad->second) +
                                                            "', which is not a positive whole number") +
                                 ": the alignment cannot be measured.");
    return NamedSequenceHeader(alignmentLines, lengths) + alignmentLines;
}

}  // namespace ThirdPartyAlignment
