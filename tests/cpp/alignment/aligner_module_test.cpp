/*
 * Tests Modules::Aligner and Modules::CalibDetector on their own, with a fake back end in place of
 * a real aligner. FakeBackend copies share one FakeState, so a test can set the answer or force a
 * failure and then see each sequence the module sent. Wired builds a module from Settings and
 * links its "accept_fastq" and "summary" outputs to two Sinks. Piece builds the per-block
 * DataBlocks that are fed in. The later tests call Aligner::MakeAlignCaller directly to check
 * which settings build which back end and which are refused.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/aligner_module.h"
#include "alignment/calib_detector_module.h"
#include "alignment/ext_align_process_caller.h"
#include "alignment/minimap2_caller.h"
#include "alignment_fixture.h"
#include "framework/flags.h"
#include "error_of.h"

using Framework::DataBlock;
using Framework::extract;

namespace {

// What every copy of a fake back end shares: its answer and what it was asked.
struct FakeState {
    // The SAM text returned for every call.
    std::string answer;
    // When set, Call records the request and then throws.
    bool fail = false;
    // Each read sequence sent to any copy of the back end, in call order.
    std::vector<std::string> sequences;
    std::vector<std::string> names;
};

class FakeBackend : public ThirdPartyAlignment::ExtAlignCaller {
public:
    explicit FakeBackend(std::shared_ptr<FakeState> state) : state(std::move(state)) {}
    // The request is recorded before the failure check, so failed calls are counted as well.
    std::string Call(const std::string& sequence, const std::string& name) override {
        state->sequences.push_back(sequence);
        state->names.push_back(name);
        if (state->fail) throw std::runtime_error("aligner is down");
        // The hit below covers six bases; a longer read's rest is clipped.
        std::string answer = state->answer;
        // find points at the tab before "2S4M", and +5 is the tab after it. For an 8-base read
        // "2S" goes in there, giving "2S4M2S", so the CIGAR covers the whole read.
        const size_t cigar = answer.find("\t2S4M\t");
        if (cigar != std::string::npos && sequence.size() > 6)
            answer.insert(cigar + 5, std::to_string(sequence.size() - 6) + "S");
        return answer;
    }
    // The copy shares state, so whatever copy the module keeps still reports to the test.
    std::shared_ptr<ExtAlignCaller> Copy() const override { return std::make_shared<FakeBackend>(state); }
    std::shared_ptr<FakeState> state;
};

// Keeps a copy of each block with the function name it was sent under.
class Sink : public Framework::ModuleBase {
public:
    void Invoke(const std::string& function, DataBlock& block) override { received.emplace_back(function, block); }
    std::vector<std::pair<std::string, DataBlock>> received;
};

// A hit of 4 aligned bases after a 2-base clip, for a 6-base read.
const std::string hitSam = "@SQ\tSN:ref\tLN:1000\nr\t0\tref\t11\t60\t2S4M\t*\t0\t0\tAACCGG\t*\tNM:i:1\tAS:i:7\n";
// Flag 4 with no reference name: the back end answers, but the read matched nothing.
const std::string noHitSam = "@SQ\tSN:ref\tLN:1000\nr\t4\t*\t0\t0\t*\t*\t0\t0\tAACCGG\t*\n";

// A null state leaves "align_caller" out entirely. The default channels {1, 2} are the only ones
// the module accepts.
DataBlock Settings(const std::shared_ptr<FakeState>& state, std::vector<int> channels = {1, 2}) {
    DataBlock s;
    if (state) s["align_caller"] = std::shared_ptr<ThirdPartyAlignment::ExtAlignCaller>(new FakeBackend(state));
    s["channels"] = std::make_shared<std::vector<int>>(channels);
    return s;
}

// Blocks with trim 0 carry no "trim" field at all. Only END_OF_READ blocks carry strand_section,
// data_id and read_id, which is "read-" followed by the channel number.
DataBlock Piece(unsigned int flags, const std::string& sequence, int channel = 1, int trim = 0) {
    DataBlock b;
    b["message"] = std::string("accept_fastq");
    b["channel"] = channel;
    b["flags"] = flags;
    b["sequence"] = std::make_shared<std::string>(sequence);
    if (trim != 0) b["trim"] = trim;
    if (flags & Framework::END_OF_READ) {
        b["strand_section"] = Framework::ONE_D;
        b["read_id"] = std::string("read-") + std::to_string(channel);
        b["data_id"] = std::string("data");
    }
    return b;
}

// reads takes the output "accept_fastq" and summaries takes "summary", both under the function
// "in". Either link can be left out to test a module with fewer outputs.
struct Wired {
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::unique_ptr<Modules::Aligner> module;
    Sink reads, summaries;

    explicit Wired(bool calib = false, bool linkReads = true, bool linkSummary = true, DataBlock extra = {}) {
        state->answer = hitSam;
        DataBlock settings = Settings(state);
        // Keys in extra replace or add to the defaults, such as the CalibDetector length bounds.
        for (auto& [k, v] : extra) settings[k] = v;
        if (calib)
            module = std::make_unique<Modules::CalibDetector>(settings);
        else
            module = std::make_unique<Modules::Aligner>(settings);
        if (linkReads) module->AddLink("accept_fastq", reads, "in");
        if (linkSummary) module->AddLink("summary", summaries, "in");
    }
    // Callers here use "anything" or "x" as the function name, and results do not depend on which.
    void Send(DataBlock block) { module->Invoke("anything", block); }
    // at throws when fewer summaries arrived than asked for, so a missing summary fails the test
    // instead of reading out of range.
    DataBlock& Summary(size_t i = 0) { return summaries.received.at(i).second; }
};

// The back end that the node "al" configures; its warnings go to `warnings`.
std::shared_ptr<ThirdPartyAlignment::ExtAlignCaller> MakeAlignCaller(DataBlock& init,
                                                                     std::vector<std::string>* warnings = nullptr) {
    // Lets callers that do not look at warnings leave the pointer null.
    std::vector<std::string> ignored;
    return Modules::Aligner::MakeAlignCaller(init, "al", warnings != nullptr ? *warnings : ignored);
}

// Short names for the flag bits, OR-ed together in the cases below.
const unsigned NEW = Framework::NEW_READ, END = Framework::END_OF_READ, BAD = Framework::BAD_READ,
               NO_DATA = Framework::NO_DATA, RESET = Framework::RESET_CHANNEL;

}  // namespace

// Trace: "AAAA", then "CC" with trim 2 gives "AACC", then "GG" gives "AACCGG", which is sent to
// the back end in a single call.
TEST(Aligner, JoinsPiecesAndSummarisesTheRead) {
    Wired w;
    w.Send(Piece(NEW, "AAAA"));
    w.Send(Piece(0, "CC", 1, 2));  // replaces the last two bases
    DataBlock last = Piece(END, "GG");
    last["duration"] = 600UL;
    last["sampling_rate"] = 4000.0f;
    w.Send(last);

    ASSERT_EQ(w.state->sequences, std::vector<std::string>{"AACCGG"});
    // The name passed to the back end is this literal text, not the read's id.
    EXPECT_EQ(w.state->names[0], "{identifier}");
    // All three blocks go on to reads, but only one summary comes out, at the end of the read.
    ASSERT_EQ(w.reads.received.size(), 3u);
    ASSERT_EQ(w.summaries.received.size(), 1u);
    DataBlock& s = w.Summary();
    EXPECT_EQ(extract<std::string>(s, "genome"), "ref");
    EXPECT_EQ(extract<int>(s, "genome_start"), 11);
    // 11 plus the 4 bases of 4M gives 15. The 2S clip makes the read side run from 2 to 6.
    EXPECT_EQ(extract<int>(s, "genome_end"), 15);
    EXPECT_EQ(extract<int>(s, "strand_start"), 2);
    EXPECT_EQ(extract<int>(s, "strand_end"), 6);
    // NM:i:1 is one edit in 4 aligned bases, so 3 are correct, and 3 / 4 gives the accuracy of
    // 0.75.
    EXPECT_EQ(extract<int>(s, "num_correct"), 3);
    EXPECT_EQ(extract<int>(s, "score"), 7);
    EXPECT_FLOAT_EQ(extract<float>(s, "accuracy"), 0.75f);
    EXPECT_EQ(*extract<std::shared_ptr<std::string>>(s, "sam_output"), hitSam);
    EXPECT_EQ(extract<Framework::StrandSection>(s, "strand_section"), Framework::ONE_D);
    // 4 of 6 bases took 400 of 600 samples; 4 reference bases at 4000 Hz.
    EXPECT_FLOAT_EQ(extract<float>(s, "aligned_speed_bps"), 40.0f);
    EXPECT_EQ(extract<int>(s, "channel"), 1);
    EXPECT_EQ(extract<std::string>(s, "read_id"), "read-1");
    EXPECT_EQ(extract<unsigned long>(s, "bases_input"), 6UL);
    // These fields are never set on a summary from a successful alignment.
    EXPECT_FALSE(s.HasField("coverage") || s.HasField("seq_length") || s.HasField("error_message"));
    // The read blocks go on unchanged, each under its own name.
    for (auto& [function, block] : w.reads.received) EXPECT_EQ(function, "in");
    EXPECT_EQ(extract<unsigned int>(w.reads.received[2].second, "flags"), END);

    // The channel starts empty again; without a duration there is no speed.
    w.Send(Piece(END, "ACGTAC"));
    EXPECT_EQ(w.state->sequences.back(), "ACGTAC");
    EXPECT_FALSE(w.Summary(1).HasField("aligned_speed_bps"));
}

TEST(Aligner, NoMatchFailureAndMissingLinks) {
    Wired w;
    w.state->answer = noHitSam;
    w.Send(Piece(NEW | END, "AACCGG"));
    // With no hit, start is -1 and sam_output is the empty string, not the SAM text the back end
    // returned.
    EXPECT_EQ(extract<std::string>(w.Summary(0), "genome"), "no_match");
    EXPECT_EQ(extract<int>(w.Summary(0), "genome_start"), -1);
    EXPECT_EQ(*extract<std::shared_ptr<std::string>>(w.Summary(0), "sam_output"), "");

    w.state->fail = true;
    w.Send(Piece(NEW | END, "AACCGG"));
    // A throwing back end still yields a summary, carrying the exception text but no coordinates.
    EXPECT_EQ(extract<std::string>(w.Summary(1), "genome"), "alignment_failed");
    EXPECT_EQ(extract<std::string>(w.Summary(1), "error_message"), "aligner is down");
    EXPECT_EQ(w.Summary(1).count("genome_start"), 0u);
    // Both reads were passed on, whatever the back end answered.
    EXPECT_EQ(w.reads.received.size(), 2u);

    // Summary only: the read is not passed on, its summary is sent.
    Wired summaryOnly(false, false, true);
    summaryOnly.Send(Piece(NEW | END, "AACCGG"));
    EXPECT_EQ(summaryOnly.summaries.received.size(), 1u);
    // Neither link: an error naming the block's link.
    Wired unlinked(false, false, false);
    // With no output at all, even a NEW block that does not end a read is refused.
    EXPECT_EQ(ErrorOf([&] { unlinked.Send(Piece(NEW, "A")); }),
              "Aligner has neither 'summary' nor 'accept_fastq' output registered.");
}

// A read that starts BAD is never joined or aligned, and no summary is sent for it. Its later
// blocks, even without the flag, still count as part of it.
TEST(Aligner, FlagsAndChannelRecords) {
    Wired w;
    // A read that starts bad is only passed on, block by block.
    w.Send(Piece(NEW | BAD, "AAAA"));
    w.Send(Piece(END, "CC"));
    EXPECT_TRUE(w.state->sequences.empty());
    EXPECT_TRUE(w.summaries.received.empty());
    EXPECT_EQ(w.reads.received.size(), 2u);

    // NO_DATA needs no sequence; with RESET_CHANNEL it empties every channel.
    w.Send(Piece(NEW, "TTTT", 2));
    w.Send(Piece(NEW, "GGGG", 1));
    DataBlock reset = Piece(NO_DATA | RESET, "");
    reset.erase("sequence");
    w.Send(reset);
    w.Send(Piece(END, "AC", 1));
    w.Send(Piece(END, "AG", 2));
    // After the reset only the final pieces remain, so each channel's read is just its last block.
    EXPECT_EQ(w.state->sequences, (std::vector<std::string>{"AC", "AG"}));

    // BAD_READ on the last block drops the joined read.
    w.Send(Piece(NEW, "AAAA"));
    // The read is joined but never sent, so the back-end call count and the summary count both
    // stay at 2.
    w.Send(Piece(END | BAD, "CC"));
    EXPECT_EQ(w.state->sequences.size(), 2u);
    EXPECT_EQ(w.summaries.received.size(), 2u);
}

TEST(Aligner, BlockErrors) {
    Wired w;
    w.Send(Piece(NEW, "AAAA"));
    // "AAAA" with trim 4 leaves nothing, then "C" is appended. The next line appends "G", so
    // channel 1 then holds "CG", length 2.
    EXPECT_NO_THROW(w.Send(Piece(0, "C", 1, 4)));  // trim equal to the stored length
    EXPECT_NO_THROW(w.Send(Piece(0, "G", 1, -3)));  // a negative trim removes nothing
    // Counted after the two accepted blocks, so the cases below must each add nothing.
    const size_t passedOn = w.reads.received.size();
    DataBlock noFlags = Piece(0, "C");
    noFlags.erase("flags");
    DataBlock noId = Piece(END, "C");
    noId.erase("read_id");
    // Each faulty block raises its own error and nothing goes out for it.
    const struct {
        DataBlock block;
        std::string error;
    } cases[] = {
        {Piece(0, "C", 1, 3), "Received field trim=3, but currently stored sequence has length 2"},
        {Piece(NEW, "C", 1, 1), "Received field trim=1, but currently stored sequence has length 0"},
        {Piece(NEW, "C", 7), "Channel not recognized by Aligner instance."},
        {noFlags, "Field 'flags' not found in DataBlock object. Fields present are:"},
        {noId, "map::at"},
    };
    for (const auto& c : cases) {
        // Only the start of each message is compared, so the list of present fields after "Fields
        // present are:" does not matter.
        EXPECT_EQ(ErrorOf([&] { w.Send(c.block); }).substr(0, c.error.size()), c.error);
        EXPECT_EQ(w.reads.received.size(), passedOn) << c.error;
        EXPECT_TRUE(w.summaries.received.empty()) << c.error;
    }
}

// With no back end the module only forwards blocks. It needs no channel list, so channel 99
// passes.
TEST(Aligner, ForwardOnlyWithoutBackEnd) {
    DataBlock settings;  // no "align_caller", no "channels"
    Modules::Aligner module(settings);
    Sink reads;
    module.AddLink("accept_fastq", reads, "in");
    // The block's "message" field names the output it goes out on. The second block names one that
    // is not linked.
    DataBlock block = Piece(NEW | END, "AC", 99);
    module.Invoke("x", block);
    DataBlock other = Piece(0, "AC", 99);
    other["message"] = std::string("unlinked");
    module.Invoke("x", other);  // dropped without a word
    ASSERT_EQ(reads.received.size(), 1u);
    EXPECT_EQ(extract<int>(reads.received[0].second, "channel"), 99);

    // A null back end is forward-only as well, and so is a calib detector
    // without one (no length bounds needed).
    DataBlock nullCaller = Settings(nullptr);
    nullCaller["align_caller"] = std::shared_ptr<ThirdPartyAlignment::ExtAlignCaller>();
    // An empty shared_ptr under "align_caller" leaves alignCaller empty, just as a missing key
    // does.
    EXPECT_FALSE(Modules::Aligner(nullCaller).alignCaller);
    EXPECT_FALSE(Modules::CalibDetector(nullCaller).alignCaller);
}

// Both modules share one FakeState, so the recorded sequences show which module aligned which
// content.
TEST(Aligner, SwapChannelData) {
    auto state = std::make_shared<FakeState>();
    state->answer = hitSam;
    DataBlock s1 = Settings(state, {1}), s2 = Settings(state, {2});
    Modules::Aligner a(s1), b(s2);
    Sink sink;
    a.AddLink("summary", sink, "in");
    b.AddLink("summary", sink, "in");
    DataBlock p1 = Piece(NEW, "AAA", 1), p2 = Piece(NEW, "CCC", 2);
    a.Invoke("x", p1);
    b.Invoke("x", p2);
    // After the swap, a holds channel 2 with "CCC" and b holds channel 1 with "AAA". That is why
    // the END on channel 2 gives "CCCT".
    a.SwapChannelData(1, 2, b);
    DataBlock end = Piece(END, "T", 2);
    a.Invoke("x", end);
    EXPECT_EQ(state->sequences, std::vector<std::string>{"CCCT"});
    DataBlock old = Piece(0, "T", 1);
    // a no longer owns channel 1, but b now does, so the same block is accepted there.
    EXPECT_EQ(ErrorOf([&] { a.Invoke("x", old); }), "Channel not recognized by Aligner instance.");
    EXPECT_NO_THROW(b.Invoke("x", old));
    EXPECT_EQ(ErrorOf([&] { a.SwapChannelData(5, 1, b); }), "Channel not recognized by Aligner instance.");
    Sink notAnAligner;
    // The other module is cast to an Aligner reference, so a module of another kind throws
    // std::bad_cast.
    EXPECT_THROW(a.SwapChannelData(2, 1, notAnAligner), std::bad_cast);
}

TEST(Aligner, MakeAlignCaller) {
    DataBlock init;
    // No settings under "al." give no back end at all, not an error.
    EXPECT_FALSE(MakeAlignCaller(init));
    // Switched on only by a reference and a method (the interface's
    // statement): an unknown method without a reference is not looked at.
    init["al.method"] = std::string("bwa");
    EXPECT_FALSE(MakeAlignCaller(init));
    init["al.reference"] = std::string("");
    EXPECT_FALSE(MakeAlignCaller(init));
    alignment_test::TempDir dir;
    const std::string reference = dir.Write("ref.fa", ">r\nACGT\n");
    init["al.reference"] = reference;
    // Once a non-empty reference is there, the method is checked and an unknown one is refused.
    // The message lists the valid values, with '' last.
    EXPECT_EQ(ErrorOf([&] { MakeAlignCaller(init); }),
              "Invalid setting al.method = 'bwa': must be one of 'external_process', 'minimap2_library', ''.");
    init["al.method"] = std::string("");
    EXPECT_FALSE(MakeAlignCaller(init));
    init.erase("al.method");
    EXPECT_FALSE(MakeAlignCaller(init));
    init["al.method"] = std::string("external_process");
    // external_process reads al.executable, so a missing key fails in the DataBlock lookup.
    EXPECT_NE(ErrorOf([&] { MakeAlignCaller(init); }).find("Field 'al.executable' not found"),
              std::string::npos);
    init["al.executable"] = std::string("/usr/bin/minimap2");
    init["al.align_command"] = std::string("{executable} -a {reference} {strand}");
    // The cast shows which back end each method builds. The reference and the template are stored
    // as given.
    auto process = std::dynamic_pointer_cast<ThirdPartyAlignment::ExtAlignProcessCaller>(
        MakeAlignCaller(init));
    ASSERT_TRUE(process);
    EXPECT_EQ(process->reference, reference);
    EXPECT_EQ(process->commandTemplate, "{executable} -a {reference} {strand}");
    // The template and the program it names are checked here, by their keys.
    init["al.align_command"] = std::string("");
    EXPECT_EQ(ErrorOf([&] { MakeAlignCaller(init); }).rfind("Aligner/CalibDetector: al.align_command is empty", 0), 0u);
    init["al.align_command"] = std::string("{executable} '{reference}' {strand}");
    EXPECT_NE(ErrorOf([&] { MakeAlignCaller(init); }).find("{reference} stands inside quotes"),
              std::string::npos);
    init["al.align_command"] = std::string("{executable} -a {reference} {strand}");
    init["al.executable"] = std::string("/nonexistent/aligner");
    EXPECT_EQ(ErrorOf([&] { MakeAlignCaller(init); }),
              "Aligner/CalibDetector: executable '/nonexistent/aligner' (al.executable) does not exist or cannot be run.");
    // A template that does not run "{executable}" does not need it runnable.
    init["al.align_command"] = std::string("/usr/bin/minimap2 -a {reference} {strand}");
    EXPECT_TRUE(MakeAlignCaller(init));
    // The reference the template names must be there to be read.
    const std::string absentReference = dir.File("absent.fa");
    // The template still has {reference} as a word, so the reference path is checked.
    init["al.reference"] = absentReference;
    EXPECT_EQ(ErrorOf([&] { MakeAlignCaller(init); }),
              "Aligner/CalibDetector: reference '" + absentReference + "' (al.reference) names no file or directory, "
              "and no file '" + absentReference + ".<extension>'.");
    // With the reference written into the command, al.reference is no longer checked, and the
    // absent path passes.
    init["al.align_command"] = std::string("/usr/bin/minimap2 -a /data/ref.fa {strand}");
    EXPECT_TRUE(MakeAlignCaller(init));
    // What may be meant is built and said: no {strand}, and a reference that
    // only begins the name of another file.
    std::vector<std::string> warnings;
    init["al.executable"] = std::string("/bin/sh");
    // The template has no {strand}, and "re" is only the start of ref.fa in dir, so both checks
    // warn but the back end is still built.
    init["al.align_command"] = std::string("cat *.fasta | {executable} -a {reference} -");
    init["al.reference"] = dir.File("re");
    EXPECT_TRUE(MakeAlignCaller(init, &warnings));
    // The template warning comes before the reference warning.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("Aligner/CalibDetector: al.align_command 'cat *.fasta | {executable} -a {reference} "
                                "-' does not name the placeholder {strand}.", 0),
              0u);
    EXPECT_EQ(warnings[1], "Aligner/CalibDetector: reference '" + dir.File("re") + "' (al.reference) names no file "
                           "or directory, and no file '" + dir.File("re") + ".<extension>'; '" + reference +
                           "' only begins with the same letters. The program gets the name as it stands.");

    // The library back end needs its reference file before the first read.
    init["al.method"] = std::string("minimap2_library");
    // A relative "ref.fa" and a directory both fail to open, so the library method checks the
    // reference file at build time.
    for (const std::string& absent : {std::string("ref.fa"), dir.path.string()}) {
        init["al.reference"] = absent;
        EXPECT_EQ(ErrorOf([&] { MakeAlignCaller(init); }),
                  "Aligner/CalibDetector: could not open reference file '" + absent + "' (al.reference).");
    }
    const std::string prebuilt = dir.Write("ref.mmi", std::string("MMI\2", 4));
    init["al.reference"] = prebuilt;
    EXPECT_EQ(ErrorOf([&] { MakeAlignCaller(init); }).rfind(
                  "Aligner/CalibDetector: reference file '" + prebuilt + "' (al.reference) is a prebuilt minimap2 index", 0),
              0u);
    const std::string noSequence = dir.Write("empty.fa", "");
    init["al.reference"] = noSequence;
    EXPECT_EQ(ErrorOf([&] { MakeAlignCaller(init); }).rfind(
                  "Aligner/CalibDetector: reference file '" + noSequence + "' (al.reference) holds no sequence", 0),
              0u);
    init["al.reference"] = reference;
    auto library = std::dynamic_pointer_cast<ThirdPartyAlignment::Minimap2Caller>(
        MakeAlignCaller(init));
    ASSERT_TRUE(library);
    EXPECT_EQ(library->reference, reference);
    EXPECT_EQ(library->indexWrapper->index.load(), nullptr);  // loaded on the first read

    init["al.method"] = std::string("");
    // An empty method turns the back end off even when the reference is set, and an unknown one is
    // still refused afterwards.
    EXPECT_FALSE(MakeAlignCaller(init));
    init["al.method"] = std::string("bwa");
    EXPECT_EQ(ErrorOf([&] { MakeAlignCaller(init); }),
              "Invalid setting al.method = 'bwa': must be one of 'external_process', 'minimap2_library', ''.");
}

// Each case builds an external_process back end from fresh settings.
TEST(Aligner, ExternalProcessRefusesOnlyWhatCanNeverWork) {
    // A value standing as a word of the command is refused when it can never
    // work; joined into a longer word it is not checked at all.
    alignment_test::TempDir dir;
    const std::string fasta = dir.Write("ref.fa", ">r\nACGT\n");
    boost::filesystem::create_directories(dir.path / "idx");
    dir.Write("idx/genome.bwt", "");
    dir.Write("idx/genome.pac", "");
    const std::string notRunnable = dir.Write("tool.py", "");
    const std::string prefix = dir.File("idx/genome"), directory = dir.File("idx");
    const std::string run = "{executable} -a {reference} {strand}";
    const struct {
        std::string command, executable, reference, error;
    } cases[] = {
        {run, "/bin/sh", fasta, ""},
        {run, "/bin/sh", prefix, ""},
        {run, "/bin/sh", directory, ""},
        {"{executable} -a /refs/{reference} {strand}", "/bin/sh", "genome.fa", ""},
        {"{executable} --index={reference}.mmi {strand}", "/bin/sh", "/nowhere/genome", ""},
        {"/opt/tools/{executable} {reference} {strand}", "aligner", fasta, ""},
        {"  {executable}\t{reference} {strand}", "sh", fasta, ""},
        {"/usr/bin/python3 {executable} {reference} {strand}", notRunnable, fasta, ""},
        {"nice {executable} {reference} {strand}", "bwa-anywhere", fasta, ""},
        {run, "/bin/sh", "data/genome.fa",
         "reference 'data/genome.fa' (al.reference) is a relative path, but the command runs in a private "
         "directory: give an absolute path."},
        {run, "/bin/sh", dir.File("idx/other"),
         "reference '" + dir.File("idx/other") + "' (al.reference) names no file or directory, and no file '" +
             dir.File("idx/other") + ".<extension>'."},
        {"{executable} {strand} {reference}", "/bin/sh", dir.File("absent/genome"),
         "reference '" + dir.File("absent/genome") + "' (al.reference) names no file or directory, and no file '" +
             dir.File("absent/genome") + ".<extension>'."},
        {run, notRunnable, fasta, "executable '" + notRunnable + "' (al.executable) does not exist or cannot be run."},
        {"nice {executable} {reference} {strand}", "bin/aligner", fasta,
         "executable 'bin/aligner' (al.executable) is a relative path, but the command runs in a private "
         "directory: give an absolute path."},
        {"nice {executable} {reference} {strand}", "/nowhere/aligner", fasta,
         "executable '/nowhere/aligner' (al.executable) names no file or directory, and no file "
         "'/nowhere/aligner.<extension>'."},
    };
    // When a placeholder stands as a later word, its value is checked as a path, not as a program.
    // That is why "bwa-anywhere" passes like a bare reference name, while "bin/aligner" and
    // "/nowhere/aligner" get the path messages. Only {executable} as the first word must be
    // runnable, which is why notRunnable fails only in the plain run template. {reference} is
    // checked wherever it stands as a word, even after {strand}.
    for (const auto& c : cases) {
        DataBlock init;
        init["al.method"] = std::string("external_process");
        init["al.align_command"] = c.command;
        init["al.executable"] = c.executable;
        init["al.reference"] = c.reference;
        const std::string error = ErrorOf([&] { MakeAlignCaller(init); });
        EXPECT_EQ(error, c.error.empty() ? "" : "Aligner/CalibDetector: " + c.error)
            << c.command << " / " << c.executable << " / " << c.reference;
    }
}

TEST(CalibDetector, LengthRangeAndMarking) {
    DataBlock bounds;
    // The bounds are inclusive: 6 and 7 are aligned, 5 and 8 are not.
    bounds["min_sequence_length"] = 6UL;
    bounds["max_sequence_length"] = 7UL;
    Wired w(true, true, true, bounds);
    // Lengths 5 and 8 are filtered without a back-end call; 6 and 7 aligned.
    for (const std::string read : {"AACCG", "AACCGGT", "AACCGGTT", "AACCGG"}) w.Send(Piece(NEW | END, read));
    EXPECT_EQ(w.state->sequences, (std::vector<std::string>{"AACCGGT", "AACCGG"}));
    // Filtered reads still get a summary, with genome "filtered_out", no accuracy, and the read's
    // id.
    const char* genomes[] = {"filtered_out", "ref", "filtered_out", "ref"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(extract<std::string>(w.Summary(i), "genome"), genomes[i]);
    EXPECT_EQ(w.Summary(0).count("accuracy"), 0u);
    EXPECT_EQ(extract<std::string>(w.Summary(0), "read_id"), "read-1");
    // Without the setting discarding is on: hits are marked BAD_READ, the
    // module before keeps its unmarked block.
    const unsigned marked = NEW | END | BAD;
    // Only the two aligned reads with a hit carry BAD_READ going out.
    const unsigned expected[] = {NEW | END, marked, NEW | END, marked};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(extract<unsigned int>(w.reads.received[i].second, "flags"), expected[i]);
    DataBlock original = Piece(NEW | END, "AACCGG");
    // The module marks its own copy, so the block the caller passed in keeps its flags. This block
    // is reads entry 4.
    w.module->Invoke("x", original);
    EXPECT_EQ(extract<unsigned int>(original, "flags"), NEW | END);

    // No match and failures are never marked; discarding off marks nothing.
    w.state->answer = noHitSam;
    w.Send(Piece(NEW | END, "AACCGG"));
    w.state->fail = true;
    w.Send(Piece(NEW | END, "AACCGG"));
    // Entries 5 and 6 are the no-match and the failed read, both left unmarked.
    for (size_t i = 5; i < 7; ++i) EXPECT_EQ(extract<unsigned int>(w.reads.received[i].second, "flags"), NEW | END);
    // With discarding off, even a hit goes on unmarked.
    bounds["discard_data_on_success"] = false;
    Wired keep(true, true, true, bounds);
    keep.Send(Piece(NEW | END, "AACCGG"));
    EXPECT_EQ(extract<std::string>(keep.Summary(), "genome"), "ref");
    EXPECT_EQ(extract<unsigned int>(keep.reads.received[0].second, "flags"), NEW | END);

    // With a back end the bounds are required.
    DataBlock missing = Settings(std::make_shared<FakeState>());
    EXPECT_NE(ErrorOf([&] { Modules::CalibDetector c(missing); }).find("min_sequence_length"), std::string::npos);
}
