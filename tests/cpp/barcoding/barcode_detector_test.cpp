#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "barcoding/barcode_detector_module.h"
#include "barcoding/barcode_fixtures.h"
#include "common/config.h"
#include "framework/flags.h"
#include "error_of.h"

using Framework::DataBlock;
using Framework::extract;
using namespace Framework;

namespace {

// Receives every block sent to it, with the input name it came on.
class Capture : public ModuleBase {
public:
    explicit Capture(DataBlock&) {}
    static void AddOptions(Common::Config&) {}
    void Invoke(const std::string& function, DataBlock& block) override {
        blocks.push_back(block);
        inputs.push_back(function);
    }
    std::vector<DataBlock> blocks;
    std::vector<std::string> inputs;
};

Framework::ModuleBase::RegisterModule<Capture> captureRegistration("barcode_detector_test_capture");

const std::string kFront = "ACGTACGTAC";  // front barcode F
const std::string kRear = "GCGC";         // rear barcode R

DataBlock Settings(std::vector<Barcoding::Arrangement> arrangements, int front = 4, int rear = 10) {
    DataBlock s;
    s["arrangements"] = std::make_shared<std::vector<Barcoding::Arrangement>>(std::move(arrangements));
    s["barcodes"] = std::make_shared<std::map<std::string, std::string>>(
        std::map<std::string, std::string>{{"F", kFront}, {"R", kRear}});
    s["mismatch_scores"] = PlusFiveMinusFour();
    const char* keys[] = {"start_gap1", "end_gap1", "open_gap1", "extend_gap1",
                          "start_gap2", "end_gap2", "open_gap2", "extend_gap2"};
    const std::vector<int> gaps = TestGaps();
    for (int i = 0; i < 8; ++i) s[keys[i]] = gaps[size_t(i)];
    s["min_score"] = 3.0f;
    s["front_window_size"] = front;
    s["rear_window_size"] = rear;
    s["channels"] = std::make_shared<std::vector<int>>(std::vector<int>{1, 2});
    return s;
}

const Barcoding::Arrangement kRearOnly{"rear_var1", "R1", "kit", "", "R", "ADD", "var1"};
const Barcoding::Arrangement kBoth{"both_var1", "B1", "kit", "F", "R", "ADD", "var1"};

struct Harness {
    std::shared_ptr<ModuleBase> module, capture;
    explicit Harness(DataBlock settings, bool summaryLink = true) {
        module = ModuleBase::moduleList->at("barcode_detector").second(settings);
        DataBlock none;
        capture = ModuleBase::moduleList->at("barcode_detector_test_capture").second(none);
        module->AddLink("accept_fastq", *capture, "in");
        if (summaryLink) module->AddLink("summary", *capture, "summary");
    }
    Capture& sink() { return static_cast<Capture&>(*capture); }
    std::vector<DataBlock>& out() { return sink().blocks; }
    void Send(unsigned int flags, const std::string& sequence, int trim = 0, int channel = 1,
              const std::string& message = "accept_fastq") {
        DataBlock b;
        b["message"] = message;
        b["channel"] = channel;
        b["flags"] = flags;
        b["sequence"] = std::make_shared<std::string>(sequence);
        if (trim != 0) b["trim"] = trim;
        b["read_id"] = std::string("read") + std::to_string(channel);
        b["data_id"] = std::string("data");
        module->Invoke("accept_fastq", b);
    }
    std::vector<DataBlock> Summaries() {
        std::vector<DataBlock> s;
        for (size_t i = 0; i < out().size(); ++i)
            if (sink().inputs[i] == "summary") s.push_back(out()[i]);
        return s;
    }
};

}  // namespace

TEST(BarcodeDetector, WithoutArrangementsBlocksPassUnchanged) {
    DataBlock settings;
    Harness h(settings);
    DataBlock b;
    b["message"] = std::string("accept_fastq");
    b["flags"] = 12345u;  // nothing else is read: no channel, no sequence
    h.module->Invoke("any_name", b);
    b["message"] = std::string("accept_2d_call");  // no such output: dropped
    h.module->Invoke("accept_fastq", b);
    ASSERT_EQ(h.out().size(), 1u);
    EXPECT_EQ(h.sink().inputs[0], "in");
    EXPECT_EQ(extract<unsigned int>(h.out()[0], "flags"), 12345u);
    EXPECT_FALSE(h.out()[0].HasField("log"));
    EXPECT_FALSE(b.HasField("sender"));  // the caller's block is left alone
    DataBlock noMessage;
    EXPECT_THROW(h.module->Invoke("x", noMessage), std::runtime_error);
}

TEST(BarcodeDetector, WholeReadInOneBlock) {
    Harness h(Settings({kBoth, kRearOnly}, 14, 10));
    // Front window: the first 14 bases; rear window: the last 10.
    h.Send(NEW_READ | END_OF_READ, "TT" + kFront + "AAAAAAAAAAAAAAAAAAAAAAAAAA" + kRear + "TTT");
    const auto summaries = h.Summaries();
    ASSERT_EQ(summaries.size(), 1u);
    ASSERT_EQ(h.out().size(), 2u);
    EXPECT_EQ(h.sink().inputs[0], "summary");  // the summary goes out before its block
    const DataBlock& s = summaries[0];
    EXPECT_EQ(extract<std::string>(s, "barcode_arrangement"), "B1");
    EXPECT_EQ(extract<std::string>(s, "barcode_full_arrangement"), "both_var1");
    EXPECT_EQ(extract<std::string>(s, "barcode_kit"), "kit");
    EXPECT_EQ(extract<std::string>(s, "barcode_variant"), "var1");
    EXPECT_FLOAT_EQ(extract<float>(s, "barcode_score"), 10.0f);
    EXPECT_EQ(extract<std::string>(s, "barcode_front_id"), "F");
    EXPECT_EQ(extract<std::string>(s, "barcode_front_foundseq"), kFront);
    EXPECT_EQ(extract<int>(s, "barcode_front_foundseq_length"), 10);
    EXPECT_EQ(extract<int>(s, "barcode_front_begin_index"), 2);
    EXPECT_EQ(extract<std::string>(s, "barcode_rear_id"), "R");
    EXPECT_EQ(extract<std::string>(s, "barcode_rear_refseq"), kRear);
    EXPECT_EQ(extract<int>(s, "barcode_rear_end_index"), 3);
    EXPECT_EQ(extract<int>(s, "channel"), 1);
    EXPECT_EQ(extract<std::string>(s, "read_id"), "read1");
    EXPECT_EQ(extract<std::string>(s, "data_id"), "data");
    EXPECT_EQ(extract<unsigned long>(s, "bases_input"), 24ul);
    const std::string log = extract<std::string>(s, "log");
    EXPECT_EQ(log.rfind("10 first results of front barcode detection: \nF scored 5, begin index: 2\n"
                        "first 10 results of front & rear barcode detection: \nID:             both_var1",
                        0),
              0u)
        << log;
    EXPECT_EQ(extract<std::string>(h.out()[1], "log"), log);
}

TEST(BarcodeDetector, ReadOverSeveralBlocksWithTrim) {
    Harness h(Settings({kRearOnly}, 4, 10));
    h.Send(NEW_READ, "AA");  // front window not yet full: no summary
    EXPECT_TRUE(h.Summaries().empty());
    h.Send(0, "AAAAAAAA" + kRear + "AAAAAA");
    // The front window filled on this block: a front record; no front barcodes exist.
    auto summaries = h.Summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(extract<std::string>(summaries[0], "barcode_front_id"), "[none]");
    EXPECT_FALSE(summaries[0].HasField("barcode_front_score"));
    EXPECT_FALSE(summaries[0].HasField("barcode_arrangement"));
    EXPECT_NE(extract<std::string>(summaries[0], "log").find("all barcodes below min_score"), std::string::npos);
    // Rear window GCGCAAAAAA; trim 3 and 2 new bases leave GCGCAAA + TT, 9 bases.
    h.Send(END_OF_READ, "TT", 3);
    summaries = h.Summaries();
    ASSERT_EQ(summaries.size(), 2u);
    const DataBlock& s = summaries[1];
    EXPECT_EQ(extract<std::string>(s, "barcode_arrangement"), "R1");
    EXPECT_EQ(extract<std::string>(s, "barcode_front_id"), "[none]");
    EXPECT_EQ(extract<std::string>(s, "barcode_rear_foundseq"), kRear);
    EXPECT_EQ(extract<int>(s, "barcode_rear_end_index"), 9 - 4 - 0);
    EXPECT_EQ(h.out().size(), 5u);  // three blocks and two summaries

    // Trims beyond what is held, and a negative trim that removes nothing.
    h.Send(NEW_READ, "AC");
    EXPECT_EQ(ErrorOf([&] { h.Send(0, "A", 3); }),
              "Received field trim =3, but currently stored front sequence has length 2");
    h.Send(NEW_READ, "ACGTAC", -2);  // front done, read of 6 bases
    EXPECT_EQ(ErrorOf([&] { h.Send(0, "A", 7); }),
              "Received field trim =7, but the read received so far has length 6");
}

TEST(BarcodeDetector, TrimReachingBeyondTheRearWindow) {
    // The caller's trims reach further back than a small rear window holds:
    // the window loses what it holds of the trim, the read goes on.
    for (const int rear : {0, 10}) {
        SCOPED_TRACE(rear);
        Harness h(Settings({kRearOnly}, 4, rear));
        h.Send(NEW_READ, std::string(30, 'A'));
        h.Send(0, std::string(20, 'C'), 25);  // 5 A and 20 C remain
        h.Send(END_OF_READ, "TT" + kRear + "A", 12);
        const auto summaries = h.Summaries();
        ASSERT_EQ(summaries.size(), 2u);  // front record and end-of-read record
        const DataBlock& s = summaries[1];
        if (rear == 0) {
            EXPECT_EQ(extract<std::string>(s, "barcode_arrangement"), "unclassified");
        } else {
            EXPECT_EQ(extract<std::string>(s, "barcode_arrangement"), "R1");
            EXPECT_EQ(extract<std::string>(s, "barcode_rear_foundseq"), kRear);
            // The window holds TT + R + A: the trim left nothing of the earlier bases in it.
            EXPECT_EQ(extract<int>(s, "barcode_rear_end_index"), 1);
        }
        // A trim beyond the whole read (here 20 bases) is still refused.
        h.Send(NEW_READ, std::string(20, 'A'));
        EXPECT_EQ(ErrorOf([&] { h.Send(END_OF_READ, "A", 21); }),
                  "Received field trim =21, but the read received so far has length 20");
    }
}

TEST(BarcodeDetector, UnclassifiedAndMissingSummaryLink) {
    DataBlock settings = Settings({kRearOnly}, 4, 10);
    settings["min_score"] = 100.0f;
    Harness h(settings, false);
    DataBlock b;
    b["message"] = std::string("accept_fastq");
    b["channel"] = 2;
    b["flags"] = NEW_READ | END_OF_READ;
    b["sequence"] = std::make_shared<std::string>("AAAA" + kRear);
    b["read_id"] = std::string("r");
    b["data_id"] = 7;
    b["log"] = std::string("earlier");
    h.module->Invoke("accept_fastq", b);
    ASSERT_EQ(h.out().size(), 1u);  // no summary without the link; the block still goes on
    const std::string log = extract<std::string>(h.out()[0], "log");
    EXPECT_EQ(log.rfind("earlier\n10 first results of front barcode detection: all barcodes below min_score\n", 0), 0u)
        << log;

    Harness withLink(settings);
    withLink.module->Invoke("accept_fastq", b);
    const DataBlock s = withLink.Summaries().at(0);
    EXPECT_EQ(extract<std::string>(s, "barcode_arrangement"), "unclassified");
    EXPECT_EQ(extract<std::string>(s, "barcode_full_arrangement"), "rear_var1");
    EXPECT_EQ(extract<int>(s, "data_id"), 7);  // copied with its type
    EXPECT_EQ(s.count("barcode_front_score"), 0u);

    // No arrangement result at all.
    Harness empty(Settings({}, 4, 10));
    empty.Send(NEW_READ | END_OF_READ, "ACGTACGT");
    const DataBlock none = empty.Summaries().at(0);
    EXPECT_EQ(extract<std::string>(none, "barcode_arrangement"), "[none]");
    EXPECT_FALSE(none.HasField("barcode_front_id"));
    EXPECT_FALSE(none.HasField("barcode_kit"));
    const std::string noneLog = extract<std::string>(none, "log");
    EXPECT_EQ(noneLog.substr(noneLog.size() - 32), "all arrangements below min_score");
}

TEST(BarcodeDetector, NewReadBadReadAndReset) {
    Harness h(Settings({kRearOnly}, 4, 10));
    h.Send(NEW_READ, "AA");
    h.Send(NEW_READ, "AA");  // the first read is dropped without an end-of-read summary
    const std::string log = extract<std::string>(h.out().back(), "log");
    EXPECT_EQ(
        log.rfind("received NEW_READ flag while data from previous read is stored. Will discard previous read's data.",
                  0),
        0u);

    // A bad read passes its blocks on untouched until the next NEW_READ.
    h.out().clear();
    h.sink().inputs.clear();
    h.Send(BAD_READ, "AAAAAAAA");
    h.Send(END_OF_READ, "AAAAAAAA");
    EXPECT_TRUE(h.Summaries().empty());
    ASSERT_EQ(h.out().size(), 2u);
    EXPECT_FALSE(h.out()[1].HasField("log"));
    h.Send(NEW_READ | END_OF_READ, "AAAA" + kRear);
    EXPECT_EQ(h.Summaries().size(), 1u);

    // NO_DATA alone changes nothing; with RESET_CHANNEL every channel is cleared.
    h.Send(NEW_READ, "AA", 0, 1);
    h.Send(NEW_READ, "AA", 0, 2);
    h.Send(NO_DATA, "", 0, 1);
    h.Send(NEW_READ, "AA", 0, 2);
    EXPECT_NE(extract<std::string>(h.out().back(), "log").find("discard"), std::string::npos);
    h.Send(NO_DATA | RESET_CHANNEL, "", 0, 1);
    h.Send(NEW_READ, "AA", 0, 2);
    EXPECT_FALSE(h.out().back().HasField("log"));

    EXPECT_EQ(ErrorOf([&] { h.Send(NEW_READ, "AA", 0, 3); }), "Channel not recognized by BarcodeDetector instance.");
}

TEST(BarcodeDetector, SwapChannelDataMovesWindows) {
    Harness a(Settings({kRearOnly}, 4, 10)), b(Settings({kRearOnly}, 4, 10));
    a.Send(NEW_READ, "AA", 0, 1);
    a.module->SwapChannelData(1, 2, *b.module);
    // b's record for channel 1 now holds the read; a serves channel 2 only.
    b.Send(0, "AAAAAAAA" + kRear, 0, 1);
    b.Send(END_OF_READ, "", 0, 1);
    EXPECT_EQ(extract<std::string>(b.Summaries().back(), "barcode_arrangement"), "R1");
    EXPECT_EQ(ErrorOf([&] { a.Send(NEW_READ, "AA", 0, 1); }), "Channel not recognized by BarcodeDetector instance.");
    a.Send(NEW_READ, "AA", 0, 2);
}

TEST(BarcodeDetector, SettingsErrors) {
    DataBlock settings = Settings({kRearOnly});
    settings.erase("min_score");
    EXPECT_NE(ErrorOf([&] { Harness h(settings); }).find("min_score"), std::string::npos);
    settings = Settings({kRearOnly}, 4, -1);
    EXPECT_EQ(ErrorOf([&] { Harness h(settings); }),
              "Invalid setting barcode_detector.rear_window_size = -1: must be at least 0.");
}

TEST(BarcodeDetector, WindowsOfAnySizeWithFreeWindowGaps) {
    // Nothing in the sums grows with the window when its gaps cost nothing:
    // windows of INT_MAX search the whole read, and the announced work of
    // both windows passes INT_MAX.
    DataBlock settings = Settings({kBoth, kRearOnly}, INT_MAX, INT_MAX);
    for (const char* key : {"start_gap2", "end_gap2", "open_gap2", "extend_gap2"}) settings[key] = 0;
    Harness h(settings);
    h.Send(NEW_READ, "TT" + kFront);
    h.Send(END_OF_READ, "AAAAAAAAAAAAAAAAAAAAAAAAAA" + kRear + "TTT");
    const auto summaries = h.Summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(extract<std::string>(summaries[0], "barcode_arrangement"), "B1");
    EXPECT_EQ(extract<unsigned long>(summaries[0], "bases_input"), 2ul * INT_MAX);
}

TEST(BarcodeDetector, ReadWindowsBeyondThe32BitSumsAreClassified) {
    // start_gap2 = 4e7 with barcodes of up to 10 bases: windows of up to 24
    // bases keep every 32-bit sum in range (n x 4e7 + 10 x 3 + 10 x 4 < 1e9);
    // longer ones, up to the whole read, are aligned with wider sums. Those
    // beyond 53 bases would wrap 32 bits.
    const std::string read24 = kFront + "AAAAAAAAAA" + kRear;
    struct Case {
        int front, rear;
        std::string read;
    } cases[] = {
        {30, 30, read24},
        {INT_MAX, INT_MAX, read24},
        {30, 5, read24 + "T"},
        {10, 26, read24 + std::string(22, 'T')},
        {INT_MAX, 4, kFront + std::string(100, 'A') + kRear},
    };
    for (const Case& c : cases) {
        DataBlock settings = Settings({kBoth}, c.front, c.rear);
        settings["start_gap2"] = 40000000;
        Harness h(settings);
        h.Send(NEW_READ | END_OF_READ, c.read);
        const auto summaries = h.Summaries();
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(extract<std::string>(summaries[0], "barcode_arrangement"), "B1") << c.front << " " << c.rear;
        EXPECT_EQ(extract<int>(summaries[0], "barcode_front_begin_index"), 0);
        EXPECT_EQ(extract<float>(summaries[0], "barcode_front_score"), 5.0f);
        ASSERT_EQ(h.out().size(), 2u);  // the summary, then the read's block
        EXPECT_EQ(*extract<std::shared_ptr<std::string>>(h.out()[1], "sequence"), c.read);
    }
}
