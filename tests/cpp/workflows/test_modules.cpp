/*
 * Implements the "wf_stage" and "wf_relay" test module types and a process-wide trace of every
 * call into them. Each Invoke first appends a TraceEntry under traceMutex, with the block's
 * channel, flags and data id, whether it carried "callback_name", and the running thread's MXCSR.
 * A test can then read every call back through Trace() after a pipeline has run on its own
 * threads, and reset it with ClearTrace(). Stage keeps one held read per channel and, by the data
 * id's prefix, sends, holds or throws; the exported atomics let a test stall it or fail its
 * passes. Relay records and forwards.
 */
#include "test_modules.h"

#include <xmmintrin.h>

#include <boost/program_options.hpp>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/config.h"
#include "framework/flags.h"

namespace WfTest {

using Framework::DataBlock;
using Framework::extract;

namespace {
// Shared by Record, Trace and ClearTrace. Trace returns a copy, so a caller never reads the vector
// while module threads append to it.
std::mutex traceMutex;
std::vector<TraceEntry> trace;

Framework::ModuleBase::RegisterModule<Stage> registerStage("wf_stage");
Framework::ModuleBase::RegisterModule<Relay> registerRelay("wf_relay");

void Record(const std::string& tag, const std::string& function, const DataBlock& block) {
    std::lock_guard<std::mutex> lock(traceMutex);
    // Absent fields fall back to -1, 0 and an empty id, so a block without them is still traced.
    trace.push_back({tag, function, block.get<int>("channel", -1),
                     block.get<unsigned int>("flags", 0), block.get<std::string>("data_id", ""),
                     block.HasField("callback_name"), _mm_getcsr()});
}

// rfind starting at 0 can only match at position 0: "hold7" with "hold" gives 0, "xhold" gives
// npos.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::atomic<bool> gateOpen{true};
std::atomic<bool> failOnReset{false};
std::atomic<bool> failOnEndOfStream{false};
std::atomic<int> relayOptionDeclarations{0};

std::vector<TraceEntry> Trace() {
    std::lock_guard<std::mutex> lock(traceMutex);
    return trace;
}

void ClearTrace() {
    std::lock_guard<std::mutex> lock(traceMutex);
    trace.clear();
}

Stage::Stage(DataBlock& settings) : tag(extract<std::string>(settings, "tag")) {}

void Stage::AddOptions(Common::Config& config) {
    config.optionalOptions.add_options()("wf_stage.tag", boost::program_options::value<std::string>(),
                                         "Test tag.");
}

void Stage::Emit(const std::string& readId, const std::string& dataId, int channel,
                 unsigned int flags) {
    DataBlock out;
    out["read_id"] = readId;
    out["data_id"] = dataId;
    out["read_start_time"] = (unsigned long)channel;
    out["final_string"] = tag;
    out["final_value"] = channel;
    out["flags"] = flags;
    CallLink("out", out);
}

void Stage::Invoke(const std::string& function, DataBlock& block) {
    Record(tag, function, block);
    const unsigned int flags = extract<unsigned int>(block, "flags");
    const int channel = extract<int>(block, "channel");
    // A reset drops the channel's held read without sending it; with failOnReset set, it throws
    // first and leaves the read held.
    if (flags & Framework::RESET_CHANNEL) {
        if (failOnReset) throw std::runtime_error("reset failed");
        held.erase(channel);
        return;
    }
    // Sends the held read as END_OF_READ and forgets it. At end of stream only untilEnd entries
    // go, so a "keep" read stays held until the next ordinary read.
    auto flush = [&](bool endOfStream) {
        auto it = held.find(channel);
        if (it == held.end() || (endOfStream && !it->second.untilEnd)) return;
        Emit(it->second.readId, it->second.dataId, channel, Framework::END_OF_READ);
        held.erase(it);
    };
    if (flags & Framework::END_OF_STREAM) {
        flush(true);
        if (failOnEndOfStream) throw std::runtime_error("end of stream failed");
        return;
    }
    while (block.HasField("wait") && !gateOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A new read first closes the channel's previous held read, whatever its untilEnd, so that
    // read's END_OF_READ leaves before the new read's blocks.
    flush(false);
    const std::string dataId = extract<std::string>(block, "data_id");
    const std::string readId = block.get<std::string>("read_id", dataId);
    if (StartsWith(dataId, "crash")) throw std::runtime_error("crashed on " + dataId);
    if (StartsWith(dataId, "open")) {
        Emit(readId, dataId, channel, Framework::NEW_READ);
        return;
    }
    if (StartsWith(dataId, "keep")) {
        held[channel] = {readId, dataId, false};
        return;
    }
    // A "fail" read is held and its opening block sent before the throw, so a later read or the
    // end of stream still sends its END_OF_READ.
    if (StartsWith(dataId, "hold") || StartsWith(dataId, "fail")) {
        held[channel] = {readId, dataId, true};
        Emit(readId, dataId, channel, Framework::NEW_READ);
        if (StartsWith(dataId, "fail")) throw std::runtime_error("failed on " + dataId);
        return;
    }
    Emit(readId, dataId, channel, Framework::NEW_READ | Framework::END_OF_READ);
}

Relay::Relay(DataBlock&) {}

void Relay::AddOptions(Common::Config& config) {
    ++relayOptionDeclarations;
    config.optionalOptions.add_options()("wf_relay.gain", boost::program_options::value<int>(),
                                         "Test gain.");
}

void Relay::Invoke(const std::string& function, DataBlock& block) {
    Record("relay", function, block);
    // Without an "out" link the relay only records.
    if (CheckLink("out")) CallLink("out", block);
}

}  // namespace WfTest
