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

// The counts of a CIGAR string, summed in 64 bits so that no sum of 32-bit
// lengths can overflow.
struct CigarCounts {
    int64_t leadingClip = 0;  // a clip (S or H) that is the first operation
    int64_t clips = 0;        // every clip: read bases outside the alignment
    int64_t insertions = 0, deletions = 0, aligned = 0;
};

CigarCounts CountCigar(const std::string& cigar) {
    CigarCounts counts;
    const char* cursor = cigar.c_str();
    const char* const end = cursor + cigar.size();
    bool first = true;
    while (cursor < end) {
        const auto [op, length] = SamHandler::NextOp(cursor);
        switch (op) {
            case 'H':
            case 'S':
                if (first) counts.leadingClip = length;
                counts.clips += length;
                break;
            case 'I': counts.insertions += length; break;
            case 'D': counts.deletions += length; break;
            case 'M': counts.aligned += length; break;
            default: throw std::runtime_error(cigarError);
        }
        first = false;
    }
    return counts;
}

// strand_start and the insertion, deletion and match counts of the result.
void SetCounts(const std::string& cigar, const CigarCounts& counts, AlignmentResult& result) {
    for (const int64_t count : {counts.insertions, counts.deletions, counts.aligned,
                                counts.leadingClip + counts.aligned + counts.insertions})
        if (count > INT_MAX) throw std::runtime_error("SAM CIGAR '" + cigar + "' counts overflow 32 bits.");
    result.strand_start = int(counts.leadingClip);
    result.num_insertions = int(counts.insertions);
    result.num_deletions = int(counts.deletions);
    result.num_aligned = int(counts.aligned);
}

// Refuses a mapped record that cannot describe the read: a position before
// the reference's first base, counts beyond 32 bits (the reference end or
// the alignment's columns), a CIGAR with more read bases (M, I and the
// clips) than the read has, and an edit distance NM that the alignment's
// columns cannot hold (each inserted or deleted base is an edit, and there
// is at most one per column). Fewer read bases are a line that describes
// only the aligned part of the read (SEQ that part, no clips written).
void CheckRecord(const std::string& cigar, const CigarCounts& counts, int position, int nm, int sequenceLength) {
    const std::string line =
        "The aligner's SAM line with POS " + std::to_string(position) + " and CIGAR '" + cigar + "'";
    if (position < 1)
        throw std::runtime_error(line + " places the read before the reference's first base (POS counts from 1).");
    const int64_t gaps = counts.insertions + counts.deletions, columns = counts.aligned + gaps;
    if (position + counts.aligned + counts.deletions > INT_MAX || columns > INT_MAX)
        throw std::runtime_error(line + " counts more reference positions or alignment columns than 32 bits hold.");
    const int64_t readBases = counts.aligned + counts.insertions + counts.clips;
    if (readBases > sequenceLength)
        throw std::runtime_error(line + " covers " + std::to_string(readBases) +
                                 " read bases (M, I, S and H), but the read has " + std::to_string(sequenceLength) +
                                 ".");
    if (nm < gaps || nm > columns)
        throw std::runtime_error(line + " gives NM " + std::to_string(nm) + ", but an alignment of " +
                                 std::to_string(gaps) + " inserted and deleted bases in " + std::to_string(columns) +
                                 " columns has an edit distance from " + std::to_string(gaps) + " to " +
                                 std::to_string(columns) + ".");
}

// The value of a required optional field, converted like std::stoi.
int RequiredField(const std::map<std::string, std::string>& fields, const std::string& tag, const char* meaning) {
    const auto field = fields.find(tag);
    if (field == fields.end())
        throw std::runtime_error("The aligner's SAM line has no " + tag + " field (" + meaning +
                                 "), which the alignment figures need.");
    try {
        return std::stoi(field->second);
    } catch (const std::logic_error&) {  // no digits, or beyond the int range
        throw std::runtime_error("The aligner's SAM line gives " + tag + " '" + field->second + "' (" + meaning +
                                 "), which is not a whole number within 32 bits.");
    }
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
    SetCounts(cigar, CountCigar(cigar), result);
}

AlignmentResult SamHandler::Parse(std::string&& sam, int sequenceLength) {
    AlignmentResult result;
    result.sam_output = std::move(sam);
    std::istringstream in(result.sam_output);
    const std::map<std::string, int> referenceLengths = ReadHeader(in);

    std::string qname, cigar, rnext, seq, qual;
    int flag = 0, mapq = 0, pnext = 0, tlen = 0;
    if (!(in >> qname))
        throw std::runtime_error("The aligner's output holds no SAM alignment line (a line not beginning with '@').");
    in >> flag >> result.genome >> result.genome_start >> mapq >> cigar >> rnext >> pnext >> tlen >> seq >> qual;
    if (!in) throw std::runtime_error("SAM alignment line of '" + qname + "' is incomplete or malformed.");
    if (result.genome == "*") {
        AlignmentResult unmapped;
        unmapped.genome = "*";
        unmapped.genome_start = result.genome_start;
        unmapped.sam_output = std::move(result.sam_output);
        return unmapped;
    }

    // Optional fields by tag, each with the value after "XX:T:"; the type
    // letter is not examined. A line end, CRLF included, ends them.
    std::map<std::string, std::string> optional;
    in.clear();
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof() || c == '\n' || c == '\r') break;
        std::string word;
        in >> word;
        if (word.size() < 5 || word[2] != ':' || word[4] != ':')
            throw std::runtime_error("optional SAM field '" + word + "' could not be parsed.");
        optional[word.substr(0, 2)] = word.substr(5);
    }

    const CigarCounts counts = CountCigar(cigar);
    const int nm = RequiredField(optional, "NM", "the edit distance");
    CheckRecord(cigar, counts, result.genome_start, nm, sequenceLength);
    SetCounts(cigar, counts, result);

    const auto ref = referenceLengths.find(result.genome);
    const int referenceLength = ref == referenceLengths.end() ? 0 : ref->second;
    result.coverage = float(result.num_aligned) / float(std::min(referenceLength, sequenceLength));

    result.seq_length = static_cast<int>(seq.size());
    result.genome_end = result.genome_start + result.num_aligned + result.num_deletions;
    result.strand_end = result.strand_start + result.num_aligned + result.num_insertions;

    const int columns = result.num_aligned + result.num_insertions + result.num_deletions;
    result.num_correct = columns - nm;
    result.identity = float(result.num_correct) / float(result.num_aligned);
    result.accuracy = float(result.num_correct) / float(columns);
    result.score = RequiredField(optional, "AS", "the alignment score");

    if (flag & 0x10) result.genome += "_rc";
    return result;
}

}  // namespace ThirdPartyAlignment
