// FASTQ and summary files of the call handler.

#include <fstream>
#include <iostream>

#include <boost/filesystem.hpp>

#include "common/text_utils.h"
#include "decoding/call_handler_module.h"
#include "decoding/file_locks.h"

namespace Modules {

namespace {

// Characters that would break the record layout of a file become '_'.
std::string safe_field(std::string text, const char* breaking) {
    // Each character is compared with every breaking character; a read id "a\tb" with "\n\r\t"
    // becomes "a_b".
    for (char& c : text)
        for (const char* b = breaking; *b != '\0'; ++b)
            if (c == *b) c = '_';
    return text;
}

void report_unopened(const std::string& file) {
    std::cerr << "CallHandler: could not open '" << file << "' for writing; the record is not written." << std::endl;
}

}  // namespace

// Each placeholder is replaced by the channel number, and the search resumes after the inserted
// text: "reads_%CHANNEL%.fastq" with channel 12 gives "reads_12.fastq". A pattern without the
// placeholder gives an empty string.
std::string CallHandler::Substitute(const std::string& pattern, int channel) {
    static const std::string placeholder = "%CHANNEL%";
    const std::string text = std::to_string(channel);
    std::string result = pattern;
    size_t pos = 0;
    int replaced = 0;
    while (pos < result.size()) {
        const size_t found = result.find(placeholder, pos);
        if (found == std::string::npos) break;
        result.replace(found, placeholder.size(), text);
        ++replaced;
        pos = found + text.size();
    }
    return replaced == 0 ? std::string() : result;
}

void CallHandler::WriteFastq(int channel, float meanQscore, float callScore) {
    const ChannelData& record = channelData[size_t(channelSlots.at(channel))];
    // Scores keep at most two decimals and drop trailing zeros down to one: 7.50 is written "7.5"
    // and 7.0 is written "7.0".
    const std::string header = "@" + recordBase + "_channel_" + std::to_string(channel) + "_" +
                               safe_field(record.readId, "\n\r") + "_qscore_" + Common::encode_float(meanQscore, 2) +
                               "_read_score_" + Common::encode_float(callScore, 2);
    // The same per-file lock as in WriteSummary, so records from different threads do not
    // interleave in one file.
    std::lock_guard<std::mutex> guard(BasecallCommon::file_lock(record.fastqFile));
    std::ofstream out(record.fastqFile, std::ios::out | std::ios::app);
    if (!out) {
        report_unopened(record.fastqFile);
        return;
    }
    // One four-line FASTQ record: header, bases, separator and quality string.
    out << header << "\n" << record.fastqSequence << "\n" << "+\n" << record.fastqQstring << "\n";
}

void CallHandler::WriteSummary(int channel, float meanQscore, float callScore, int numEvents, int sequenceLength,
                               unsigned long duration) {
    const ChannelData& record = channelData[size_t(channelSlots.at(channel))];
    // Sample counts become seconds: 4000 samples at a rate of 4000 give 1.0.
    const float startSeconds = float(record.readStartTime) / record.samplingRate;
    const float durationSeconds = float(duration) / record.samplingRate;
    const std::string row = std::to_string(channel) + "\t" + safe_field(record.readId, "\n\r\t") + "\t" +
                            Framework::printStrandSection(strandSection) + "\t" +
                            Common::encode_float(startSeconds, 8) + "\t" + Common::encode_float(durationSeconds, 8) +
                            "\t" + std::to_string(numEvents) + "\t" + std::to_string(sequenceLength) + "\t" +
                            Common::encode_float(meanQscore, 2) + "\t" + Common::encode_float(callScore, 2) + "\n";

    // The existence test and the header belong to the same critical section
    // as the row, so that exactly one writer creates the table.
    std::lock_guard<std::mutex> guard(BasecallCommon::file_lock(record.summaryFile));
    const bool exists = boost::filesystem::exists(record.summaryFile);
    // A new file is created, and the header is written only then, while the lock is still held.
    std::ofstream out(record.summaryFile, exists ? std::ios::out | std::ios::app : std::ios::out | std::ios::trunc);
    if (!out) {
        report_unopened(record.summaryFile);
        return;
    }
    if (!exists)
        out << "channel\tread\tsection\tstart_time\tduration\tnum_events\tsequence_length\tmean_qscore\tloglike\n";
    out << row;
}

}  // namespace Modules
