/*
 * Registers the "aligner" module and builds its alignment back end from a node's settings,
 * checking them while the pipeline is built and adding warnings for settings that are likely
 * mistakes. Each Aligner instance copies the back end it finds under "align_caller" and keeps one
 * sequence buffer per channel, found through channelIndex. AcceptBasecall joins each channel's
 * pieces, applying trims, until END_OF_READ. It then asks PreCheck, aligns the whole read through
 * AlignRead and PostCheck, and sends one summary per finished read. Every block is forwarded after
 * that, so changes made by PostCheck travel on; without a back end, Invoke only forwards.
 */
#include "alignment/aligner_module.h"

#include <cstdint>
#include <stdexcept>

#include "alignment/align_caller_checks.h"
#include "alignment/ext_align_process_caller.h"
#include "alignment/minimap2_caller.h"
#include "common/config.h"
#include "common/setting_checks.h"
#include "common/text_utils.h"
#include "framework/flags.h"

namespace Modules {

namespace {

const Framework::ModuleBase::RegisterModule<Aligner> registration("aligner", Aligner::Interface());

const char* const unknownChannel = "Channel not recognized by Aligner instance.";

// Reference bases aligned per second; false when a span is empty.
bool AlignedSpeed(int genomeSpan, int strandSpan, int sequenceLength, unsigned long duration, float samplingRate,
                  float& speed) {
    if (genomeSpan <= 0 || strandSpan <= 0) return false;
    // The read's duration scaled by the aligned share of the read: a 500-base span of a 1000-base
    // read lasting 4000 samples gives 2000 samples.
    const float samples = float(strandSpan) / float(sequenceLength) * float(duration);
    // Truncated to whole samples; a count beyond the 64-bit range (only from
    // a strand span longer than the read) is clamped instead of overflowing.
    const auto wholeSamples = samples < 18446744073709551616.0f ? static_cast<uint64_t>(samples) : UINT64_MAX;
    // Example: genome span 900, strand span 1000 of a 1000-base read, duration 4000, sampling rate
    // 4000 gives 4000 whole samples and a speed of 4000 * 900 / 4000 = 900 bases per second.
    speed = (samplingRate * float(genomeSpan)) / float(wholeSamples);
    return true;
}

// Only warns: the value is kept and used as given.
void WarnMinCoverage(float minCoverage, const std::string& node, std::vector<std::string>& warnings) {
    // A coverage is at most 1 (the aligned bases are at most the shorter of
    // read and reference); equal fails the test.
    if (minCoverage >= 1.0f)
        warnings.push_back("Node '" + node + "' has min_coverage = " + Common::Sprintf("%g", minCoverage) +
                           ": an alignment is reported only when its coverage exceeds it, and a coverage is at most "
                           "1, so every read it aligns comes back as \"no_match\".");
}

}  // namespace

Framework::ModuleInterface Aligner::Interface() {
    // Every input name is served: the block goes on under the name it was
    // sent on, which a link stamps on it. The read is aligned only with both
    // a reference and a method; its strand, duration and sampling rate only
    // add to the summary, which says when they are missing.
    return Framework::ModuleInterface()
        .PassesOn()
        .Sends("summary", {"aligner_summary_1d", "aligner_summary_template", "aligner_summary_complement",
                           "aligner_summary_2d", "calib_detector_summary_1d", "calib_detector_summary_template",
                           "calib_detector_summary_complement", "calib_detector_summary_2d"})
        .Joins()
        .Reads({"message", "channel", "flags", "read_id", "data_id", "sequence"})
        .SwitchedOnBy({"reference", "method"})
        .ReadsSwitchedOff({"message"});
}

// The caller returned here is a prototype: each Aligner constructor makes its own copy of the
// caller passed to it under "align_caller".
std::shared_ptr<ThirdPartyAlignment::ExtAlignCaller> Aligner::MakeAlignCaller(Framework::DataBlock& init,
                                                                              std::string node,
                                                                              std::vector<std::string>& warnings) {
    using Framework::extract;
    // Without what the interface states, the node only passes reads on.
    if (!Interface().SwitchedOn([&init, &node](const std::string& parameter) {
            // An absent key yields an empty boost::any, so the interface sees that parameter as
            // not given.
            const auto found = init.find(node + "." + parameter);
            return found == init.end() ? boost::any() : found->second;
        }))
        return nullptr;
    const auto reference = extract<std::string>(init, node + ".reference");
    // min_coverage is optional here; nothing is checked when it is absent.
    if (init.count(node + ".min_coverage")) WarnMinCoverage(extract<float>(init, node + ".min_coverage"), node, warnings);
    const auto method = extract<std::string>(init, node + ".method");
    if (method == "external_process") {
        const auto executable = extract<std::string>(init, node + ".executable");
        const auto command = extract<std::string>(init, node + ".align_command");
        const auto add = [&warnings](std::vector<std::string>&& more) {
            warnings.insert(warnings.end(), more.begin(), more.end());
        };
        // The template is checked first, so a broken template throws before the executable or
        // reference is looked at.
        add(ThirdPartyAlignment::CheckCommandTemplate(command, node + ".align_command"));
        // A value joined into a longer word is only part of a path or an
        // option: nothing can be told about it here. Given to another program
        // (nice, env, an interpreter), a bare name may be one it looks up.
        if (ThirdPartyAlignment::StandsFirst(command, "{executable}"))
            ThirdPartyAlignment::CheckExecutable(executable, node + ".executable");
        else if (ThirdPartyAlignment::StandsAsWord(command, "{executable}") &&
                 executable.find('/') != std::string::npos)
            add(ThirdPartyAlignment::CheckProcessPath(executable, node + ".executable", "executable"));
        // The reference is judged only as a word of its own; joined into a longer word it is only
        // part of a path.
        if (ThirdPartyAlignment::StandsAsWord(command, "{reference}"))
            add(ThirdPartyAlignment::CheckProcessPath(reference, node + ".reference", "reference"));
        // Reached only after every check above passed without throwing.
        return std::make_shared<ThirdPartyAlignment::ExtAlignProcessCaller>(reference, executable, command);
    }
    if (method == "minimap2_library") {
        // The library loads the index only at the first read; a reference it
        // cannot load would otherwise turn every read into a failed alignment.
        ThirdPartyAlignment::CheckLibraryReference(reference, node + ".reference");
        return std::make_shared<ThirdPartyAlignment::Minimap2Caller>(reference);
    }
    // Any other method is refused, naming every value a user may give (an
    // empty one switches the node off).
    Common::RequireOneOf(method, {"external_process", "minimap2_library", ""}, node + ".method");
    // A null caller leaves the node forwarding blocks only, as the constructor returns early
    // without one.
    return nullptr;
}

// Without a caller the instance keeps an empty channel table, and Invoke never reaches
// AcceptBasecall, so "channels" is read only when a back end exists.
Aligner::Aligner(Framework::DataBlock& settings) {
    using Framework::extract;
    const auto prototype =
        settings.get<std::shared_ptr<ThirdPartyAlignment::ExtAlignCaller>>("align_caller", nullptr);
    if (!prototype) return;
    // Each instance gets its own copy so that instances do not share the back end's state, such as
    // a process caller's launcher and the output it captures.
    alignCaller = prototype->Copy();
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    channelData.resize(channels->size());
    // Maps each channel number to its slot in channelData: channels {5, 9} give 5 to slot 0 and 9
    // to slot 1; a repeated number keeps its last slot.
    for (size_t i = 0; i < channels->size(); ++i) channelIndex[(*channels)[i]] = static_cast<int>(i);
    // Any number has a meaning: below -1 even an unmapped read, of coverage
    // -1, is reported as the aligner gave it (MakeAlignCaller warns of values
    // that no alignment passes).
    minCoverage = settings.get<float>("min_coverage", 0.0f);
    reverseDirection = settings.get<bool>("reverse_direction", false);
}

void Aligner::AddOptions(Common::Config& config) { AddOptionsInternal(config, "aligner"); }

// The aligner and calib_detector share these options under different prefixes.
void Aligner::AddOptionsInternal(Common::Config& config, std::string prefix) {
    namespace po = boost::program_options;
    prefix += ".";
    config.optionalOptions.add_options()                                                                    //
        ((prefix + "method").c_str(), po::value<std::string>(), "Either 'external_process' or 'minimap2_library'.")  //
        ((prefix + "reference").c_str(), po::value<std::string>(), "File name of (indexed) reference.")     //
        ((prefix + "executable").c_str(), po::value<std::string>(), "Path to aligner executable.")          //
        ((prefix + "align_command").c_str(), po::value<std::string>(),
         "template for alignment command. The values for {executable}, {reference} and {strand} are inserted "
         "quoted for the shell, so write the placeholders unquoted; the values are taken literally (~ and $VAR "
         "in them are not expanded).")  //
        ((prefix + "unload_command").c_str(), po::value<std::string>(),
         "command to unload reference after pipeline has finished.")  //
        ((prefix + "min_coverage").c_str(), po::value<float>(), "Minimum coverage of strand/ref required for alignment")  //
        ((prefix + "reverse_direction").c_str(), po::value<bool>(), "Reverse the sequence to align 3'->5' strands");
}

// The base aligner aligns every finished read.
bool Aligner::PreCheck(Framework::DataBlock&, std::string&) { return true; }

void Aligner::PostCheck(Framework::DataBlock&, Framework::DataBlock&) {}

// A channel missing from the table configured at construction throws instead of creating a record.
Aligner::ChannelData& Aligner::Record(int channel) {
    const auto it = channelIndex.find(channel);
    if (it == channelIndex.end()) throw std::runtime_error(unknownChannel);
    return channelData[static_cast<size_t>(it->second)];
}

// Only the stored sequences trade places; badRead stays in its slot. The index is then re-keyed:
// if channel 3 is in slot 0 here and channel 7 is in slot 2 of the peer, afterwards 7 maps to slot
// 0 here and 3 maps to slot 2 there. The reference dynamic_cast throws std::bad_cast when other is
// not an Aligner.
void Aligner::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) {
    Aligner& peer = dynamic_cast<Aligner&>(other);
    const auto mine = channelIndex.find(channel);
    const auto theirs = peer.channelIndex.find(otherChannel);
    if (mine == channelIndex.end() || theirs == peer.channelIndex.end()) throw std::runtime_error(unknownChannel);
    const int i = mine->second, j = theirs->second;
    std::swap(channelData[static_cast<size_t>(i)].storedSequence, peer.channelData[static_cast<size_t>(j)].storedSequence);
    // With equal channel numbers each index already names the right slot.
    if (channel == otherChannel) return;
    channelIndex.erase(channel);
    channelIndex[otherChannel] = i;
    peer.channelIndex.erase(otherChannel);
    peer.channelIndex[channel] = j;
}

// Works on a copy: flags set by PostCheck and the forwarded block are the copy's, while the block
// passed in stays as it was.
void Aligner::Invoke(const std::string&, Framework::DataBlock& block) {
    Framework::DataBlock copy = block;
    const auto message = Framework::extract<std::string>(copy, "message");
    if (alignCaller) {
        AcceptBasecall(copy);
    } else if (CheckLink(message)) {
        CallLink(message, copy);
    }
}

void Aligner::AlignRead(Framework::DataBlock& block, const std::string& sequence, Framework::DataBlock& summary) {
    using Framework::extract;
    const auto section = extract<Framework::StrandSection>(block, "strand_section");
    AnnounceStartWorking(block, 0, 0, sequence.size());
    const ThirdPartyAlignment::AlignmentResult result =
        alignCaller->Align(sequence, "{identifier}", minCoverage, reverseDirection);
    // Speed is reported only when the block has a duration, which then also needs a sampling rate.
    if (block.HasField("duration")) {
        const auto samplingRate = extract<float>(block, "sampling_rate");
        const auto duration = extract<unsigned long>(block, "duration");
        float speed = 0.0f;
        if (AlignedSpeed(result.genome_end - result.genome_start, result.strand_end - result.strand_start,
                         static_cast<int>(sequence.size()), duration, samplingRate, speed))
            summary["aligned_speed_bps"] = speed;
    }
    summary["strand_section"] = section;
    summary["genome"] = result.genome;
    summary["genome_start"] = result.genome_start;
    summary["genome_end"] = result.genome_end;
    summary["strand_start"] = result.strand_start;
    summary["strand_end"] = result.strand_end;
    summary["num_insertions"] = result.num_insertions;
    summary["num_deletions"] = result.num_deletions;
    summary["num_aligned"] = result.num_aligned;
    summary["num_correct"] = result.num_correct;
    summary["sam_output"] = std::make_shared<std::string>(result.sam_output);
    summary["identity"] = result.identity;
    summary["accuracy"] = result.accuracy;
    summary["score"] = result.score;
    // Runs inside AcceptBasecall's try block, so an exception from PostCheck also turns the read
    // into "alignment_failed".
    PostCheck(summary, block);
}

// Blocks of one channel must arrive in order: NEW_READ starts a buffer, pieces are appended, and
// END_OF_READ aligns the buffer and empties it.
void Aligner::AcceptBasecall(Framework::DataBlock& block) {
    using Framework::extract;
    const auto message = extract<std::string>(block, "message");
    const bool forward = CheckLink(message);
    const bool sendSummary = CheckLink("summary");
    if (!forward && !sendSummary)
        throw std::runtime_error("Aligner has neither 'summary' nor '" + message + "' output registered.");
    const int channel = extract<int>(block, "channel");
    ChannelData& record = Record(channel);
    const auto flags = extract<unsigned int>(block, "flags");

    // NEW_READ and BAD_READ on one block leave the record marked bad; the mark lasts until a later
    // NEW_READ clears it.
    if (flags & Framework::NEW_READ) record.Clear();
    if (flags & Framework::BAD_READ) {
        record.Clear();
        record.badRead = true;
    }
    // Such blocks produce no summary; RESET_CHANNEL empties every channel's record, but only on
    // this path.
    if ((flags & Framework::NO_DATA) || record.badRead) {
        if (flags & Framework::RESET_CHANNEL)
            for (ChannelData& each : channelData) each.Clear();
        if (forward) CallLink(message, block);
        return;
    }

    const auto piece = extract<std::shared_ptr<std::string>>(block, "sequence");
    // trim drops the stored tail before the piece is appended: stored "ACGTA", trim 2, piece "GG"
    // gives "ACGGG".
    const int trim = extract<int>(block, "trim", 0);
    const int stored = static_cast<int>(record.storedSequence.size());
    if (trim > stored)
        throw std::runtime_error("Received field trim=" + std::to_string(trim) +
                                 ", but currently stored sequence has length " + std::to_string(stored));
    if (trim > 0) record.storedSequence.resize(static_cast<size_t>(stored - trim));
    // A block without a sequence only trims.
    if (piece) record.storedSequence += *piece;

    Framework::DataBlock summary;
    // Every finished read gets read_id in its summary, which is what sends exactly one summary per
    // read below.
    if (flags & Framework::END_OF_READ) {
        if (PreCheck(block, record.storedSequence)) {
            try {
                AlignRead(block, record.storedSequence, summary);
            } catch (const std::exception& e) {
                // Fields AlignRead wrote before the throw stay; genome is overwritten.
                summary["genome"] = std::string("alignment_failed");
                summary["error_message"] = std::string(e.what());
            }
        } else {
            summary["genome"] = std::string("filtered_out");
        }
        summary["channel"] = channel;
        summary["read_id"] = block.at("read_id");
        summary["data_id"] = block.at("data_id");
        record.Clear();
    }
    // The block goes on before its summary, and after PostCheck, so later modules see any flag
    // PostCheck set.
    if (forward) CallLink(message, block);
    if (summary.HasField("read_id") && sendSummary) CallLink("summary", summary);
}

}  // namespace Modules

int _check_unit_aligner() { return 0; }
