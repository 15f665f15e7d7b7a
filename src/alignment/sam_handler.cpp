#include "alignment/sam_handler.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>

namespace ThirdPartyAlignment {

namespace {

const char* const cigarError = "Currently only supporting HSIDM in SAM cigar string.";

// word without its "XX:" prefix; the prefix itself is not compared.
std::string AfterTag(const std::string& word) {
    if (word.size() < 3) throw std::out_of_range("basic_string::substr");
    return word.substr(3);
}

// Reference lengths of the header. Each header line is read whole, so a
// short line never borrows words from the next one; a missing word counts
// as empty.
std::map<std::string, int> ReadHeader(std::istream& in) {
    std::map<std::string, int> lengths;
    std::string line;
    while (in.peek() == '@' && std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag, name, length;
        words >> tag >> name >> length;
        if (tag != "@SQ") continue;
        const int value = std::stoi(AfterTag(length));
        lengths[AfterTag(name)] = value;
    }
    return lengths;
}

}  // namespace

std::pair<char, int> SamHandler::NextOp(const char*& cursor) {
    int64_t length = 0;
    bool digits = false;
    while (*cursor >= '0' && *cursor <= '9') {
        length = length * 10 + (*cursor - '0');
        if (length > INT_MAX) return {'?', -1};  // not a count any aligner writes
        digits = true;
        ++cursor;
    }
    if (*cursor == '\0' || !digits) return {'?', -1};
    return {*cursor++, static_cast<int>(length)};
}

void SamHandler::ParseCigar(const std::string& cigar, AlignmentResult& result) {
    result.strand_start = 0;
    result.num_insertions = 0;
    result.num_deletions = 0;
    result.num_aligned = 0;
    const char* cursor = cigar.c_str();
    const char* const end = cursor + cigar.size();
    bool first = true;
    while (cursor < end) {
        const auto [op, length] = NextOp(cursor);
        switch (op) {
            case 'H':
            case 'S':
                if (first) result.strand_start = length;
                break;
            case 'I': result.num_insertions += length; break;
            case 'D': result.num_deletions += length; break;
            case 'M': result.num_aligned += length; break;
            default: throw std::runtime_error(cigarError);
        }
        first = false;
    }
}

AlignmentResult SamHandler::Parse(std::string&& sam, int sequenceLength) {
    struct TypeValuePair {
        std::string type;
        std::string value;
    };

    AlignmentResult result;
    result.sam_output = std::move(sam);
    std::istringstream in(result.sam_output);
    const std::map<std::string, int> referenceLengths = ReadHeader(in);

    std::string qname, cigar, rnext, seq, qual;
    int flag = 0, mapq = 0, pnext = 0, tlen = 0;
    if (in >> qname) {
        in >> flag >> result.genome >> result.genome_start >> mapq >> cigar >> rnext >> pnext >> tlen >> seq >> qual;
        if (!in) throw std::runtime_error("SAM alignment line of '" + qname + "' is incomplete or malformed.");
    }
    if (result.genome == "*") {
        AlignmentResult unmapped;
        unmapped.genome = "*";
        unmapped.genome_start = result.genome_start;
        unmapped.sam_output = std::move(result.sam_output);
        return unmapped;
    }

    std::map<std::string, TypeValuePair> optional;
    in.clear();
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof() || c == '\n' || c == '\r') break;
        std::string word;
        in >> word;
        if (word.size() < 5 || word[2] != ':' || word[4] != ':')
            throw std::runtime_error("optional SAM field '" + word + "' could not be parsed.");
        optional[word.substr(0, 2)] = TypeValuePair{word.substr(3, 1), word.substr(5)};
    }

    ParseCigar(cigar, result);

    const auto ref = referenceLengths.find(result.genome);
    const int referenceLength = ref == referenceLengths.end() ? 0 : ref->second;
    result.coverage = float(result.num_aligned) / float(std::min(referenceLength, sequenceLength));

    result.seq_length = static_cast<int>(seq.size());
    result.genome_end = result.genome_start + result.num_aligned + result.num_deletions;
    result.strand_end = result.strand_start + result.num_aligned + result.num_insertions;

    const int nm = std::stoi(optional.at("NM").value);
    const int columns = result.num_aligned + result.num_insertions + result.num_deletions;
    result.num_correct = columns - nm;
    result.identity = float(result.num_correct) / float(result.num_aligned);
    result.accuracy = float(result.num_correct) / float(columns);
    result.score = std::stoi(optional.at("AS").value);

    if (flag & 0x10) result.genome += "_rc";
    return result;
}

}  // namespace ThirdPartyAlignment
