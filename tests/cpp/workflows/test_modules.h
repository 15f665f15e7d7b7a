#pragma once
// Small registered modules that let the builder and runner tests drive real
// pipelines and observe what reached each module.

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "framework/module_base.h"

namespace WfTest {

struct TraceEntry {
    std::string tag;       // the instance's "tag" setting, or "relay"
    std::string function;  // input name it was invoked with
    int channel;
    unsigned int flags;
    std::string dataId;
    bool sawCallbackName;  // the block already carried "callback_name"
    unsigned int mxcsr;    // the SSE control register of the thread that ran it
};

std::vector<TraceEntry> Trace();
void ClearTrace();

extern std::atomic<bool> gateOpen;          // blocks carrying "wait" spin until set
extern std::atomic<bool> failOnReset;       // the reset pass throws
extern std::atomic<bool> failOnEndOfStream; // the end-of-stream pass throws
extern std::atomic<int> relayOptionDeclarations;

// "wf_stage": per channel, holds back reads whose data id starts with "hold"
// (and "fail", which then throws) until the next read or the end of stream;
// one whose data id starts with "keep" sends nothing and is held past the
// end of the stream, until the next read;
// a read whose data id starts with "crash" throws before sending anything;
// one whose data id starts with "open" sends a first block and never ends;
// other reads are sent on "out" at once as complete reads.
class Stage : public Framework::ModuleBase {
public:
    explicit Stage(Framework::DataBlock& settings);
    static void AddOptions(Common::Config& config);
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

private:
    void Emit(const std::string& readId, const std::string& dataId, int channel, unsigned int flags);

    std::string tag;
    struct Held {
        std::string readId, dataId;
        bool untilEnd;  // sent at the end of the stream too
    };
    std::map<int, Held> held;  // by channel
};

// "wf_relay": records and forwards on "out" when linked.
class Relay : public Framework::ModuleBase {
public:
    explicit Relay(Framework::DataBlock& settings);
    static void AddOptions(Common::Config& config);
    void Invoke(const std::string& function, Framework::DataBlock& block) override;
};

}  // namespace WfTest
