#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/out_of_memory.h"
#include "common/thread_stack.h"
#include "error_of.h"
#include "framework/module_base.h"
#include "test_modules.h"

using Framework::DataBlock;
using Framework::extract;
using Framework::ModuleBase;
using Framework::ModuleLink;
using FrameworkTest::Recorder;

namespace FrameworkTest {

// Notes its number in `order` and sends the block on "out" when linked; the
// node numbered `failing` fails with std::bad_alloc instead.
class Numbered : public ModuleBase {
public:
    Numbered(int number, std::vector<int>& order) : number(number), order(&order) {}
    void Invoke(const std::string&, DataBlock& block) override {
        if (number == failing) throw std::bad_alloc();
        order->push_back(number);
        if (CheckLink("out")) CallLink("out", block);
    }
    int number;
    std::vector<int>* order;
    static int failing;
};
int Numbered::failing = -1;

}  // namespace FrameworkTest

using FrameworkTest::Numbered;

namespace {

ModuleBase::RegisterModule<Recorder> registerRecorder("test_recorder");

// Sends whatever it receives on "summary" after waiting in its receivers.
class Sleeper : public ModuleBase {
public:
    explicit Sleeper(DataBlock&) {}
    static void AddOptions(Common::Config&) {}
    void Invoke(const std::string&, DataBlock&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
};


std::shared_ptr<Recorder> makeRecorder(DataBlock settings = DataBlock()) {
    return std::static_pointer_cast<Recorder>(ModuleBase::MakeModule<Recorder>(settings));
}

// A fiber, as a host may make one: a stack of its own, mapped just above the
// stack of the thread that enters it with swapcontext. A page nothing may
// touch lies between the two, so a frame that runs past the fiber's stack
// faults there instead of writing over the thread's.
struct Fiber {
    ucontext_t caller;
    ucontext_t context;
    const std::function<void()>* work;
    std::exception_ptr failure;
};
Fiber* enteredFiber = nullptr;

void FiberMain() {
    try {
        (*enteredFiber->work)();
    } catch (...) {
        enteredFiber->failure = std::current_exception();
    }
}

void* EnterFiber(void* fiber) {
    swapcontext(&static_cast<Fiber*>(fiber)->caller, &static_cast<Fiber*>(fiber)->context);
    return nullptr;
}

// Runs `work` on a fiber stack of `bytes` above a thread stack of 16 MiB,
// and throws what it threw.
void RunOnFiber(size_t bytes, const std::function<void()>& work) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE)), threadBytes = size_t(16) << 20;
    void* mapped = mmap(nullptr, threadBytes + page + bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* base = static_cast<char*>(mapped);
    ASSERT_EQ(mprotect(base + threadBytes, page, PROT_NONE), 0);
    Fiber fiber{};
    fiber.work = &work;
    enteredFiber = &fiber;
    ASSERT_EQ(getcontext(&fiber.context), 0);
    fiber.context.uc_stack.ss_sp = base + threadBytes + page;
    fiber.context.uc_stack.ss_size = bytes;
    fiber.context.uc_link = &fiber.caller;
    makecontext(&fiber.context, &FiberMain, 0);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, base, threadBytes);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, &EnterFiber, &fiber), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    munmap(mapped, threadBytes + page + bytes);
    if (fiber.failure) std::rethrow_exception(fiber.failure);
}

}  // namespace

TEST(ModuleRegistry, RegistersOnceAndRejectsDuplicateNames) {
    ASSERT_NE(ModuleBase::moduleList, nullptr);
    ASSERT_EQ(ModuleBase::moduleList->count("test_recorder"), 1u);

    DataBlock settings;
    settings["threshold"] = 3;
    const auto module = ModuleBase::moduleList->at("test_recorder").second(settings);
    ASSERT_NE(dynamic_cast<Recorder*>(module.get()), nullptr);
    EXPECT_EQ(extract<int>(static_cast<Recorder&>(*module).settings, "threshold"), 3);

    EXPECT_EQ(ErrorOf([] { ModuleBase::RegisterModule<Sleeper> again("test_recorder"); }),
              "Error: Module 'test_recorder' registered multiple times.");
    EXPECT_EQ(ModuleBase::moduleList->count("test_recorder"), 1u);
}

TEST(ModuleBase, NameAndLoggingSetting) {
    EXPECT_EQ(makeRecorder()->Name(), "FrameworkTest::Recorder");
    EXPECT_FALSE(makeRecorder()->log_intermodule_messages);

    DataBlock settings;
    settings["log_intermodule_messages"] = false;
    EXPECT_FALSE(makeRecorder(settings)->log_intermodule_messages);
    settings["log_intermodule_messages"] = true;
    EXPECT_TRUE(makeRecorder(settings)->log_intermodule_messages);
    settings["log_intermodule_messages"] = 1;
    EXPECT_EQ(ErrorOf([&] { makeRecorder(settings); }),
              "Failed to convert DataBlock field 'log_intermodule_messages' using boost::any_cast: requested type "
              "is bool, but actual type is int");
    settings.erase("log_intermodule_messages");
    settings["fail"] = true;
    EXPECT_EQ(ErrorOf([&] { makeRecorder(settings); }), "Recorder refused its settings.");
}

TEST(ModuleBase, CallLinkStampsAndDeliversInLinkOrder) {
    auto source = makeRecorder();
    auto first = makeRecorder();
    auto second = makeRecorder();
    auto third = makeRecorder();
    source->AddLink("out", *first, "accept_a");
    source->AddLink("out", *second, "accept_b");
    source->AddLink("out", *second, "accept_b");  // no check: called twice
    first->AddLink("out", *third, "accept_c");
    EXPECT_TRUE(source->CheckLink("out"));
    EXPECT_FALSE(source->CheckLink("summary"));

    DataBlock block;
    block["read_id"] = std::string("r1");
    block["sender"] = 5;  // replaced, with its type
    source->CallLink("out", block);

    ASSERT_EQ(first->received.size(), 1u);
    EXPECT_EQ(first->received[0].first, "accept_a");
    ASSERT_EQ(second->received.size(), 2u);
    EXPECT_EQ(second->received[0].first, "accept_b");
    ASSERT_EQ(third->received.size(), 1u);

    // The first receiver sent the block on, so later receivers see its stamps.
    const DataBlock& seen = second->received[0].second;
    EXPECT_EQ(extract<std::string>(seen, "sender"), "FrameworkTest::Recorder");
    EXPECT_EQ(extract<std::string>(seen, "message"), "out");
    EXPECT_EQ(extract<std::string>(seen, "timestamp").size(), 23u);
    EXPECT_GT(extract<unsigned long>(seen, "curr_mem_usage"), 0u);
    EXPECT_GT(extract<unsigned long>(seen, "max_mem_usage"), 0u);
    EXPECT_FALSE(seen.HasField("work_duration"));
    EXPECT_EQ(extract<std::string>(block, "message"), "out");
}

TEST(ModuleBase, MessageLog) {
    DataBlock settings;
    settings["log_intermodule_messages"] = true;
    auto source = makeRecorder(settings);
    auto sink = makeRecorder();
    source->AddLink("out", *sink, "accept");

    DataBlock block;
    block["read_id"] = std::string("r1");
    testing::internal::CaptureStdout();
    source->CallLink("out", block);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("Sending message:\n", 0), 0u) << log;
    EXPECT_NE(log.find("\nmessage\tstring = out\nread_id\tstring = r1\nsender\tstring = FrameworkTest::Recorder\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n");

    // No receiver: stamped, logged under "Could not deliver message:", then the error.
    DataBlock lost;
    testing::internal::CaptureStdout();
    const std::string error = ErrorOf([&] { source->CallLink("nowhere", lost); });
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "FrameworkTest::Recorder: Receiver for message 'nowhere' not found in module links.");
    EXPECT_EQ(log.rfind("Could not deliver message:\n", 0), 0u) << log;
    EXPECT_EQ(extract<std::string>(lost, "message"), "nowhere");
    EXPECT_TRUE(lost.HasField("max_mem_usage"));

    // Without the setting nothing is written.
    auto quiet = makeRecorder();
    quiet->AddLink("out", *sink, "accept");
    testing::internal::CaptureStdout();
    quiet->CallLink("out", block);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ModuleBase, SummaryCarriesWorkStatistics) {
    auto module = makeRecorder();
    auto sink = makeRecorder();
    module->AddLink("summary", *sink, "accept");

    // Never announced: the busy time runs from the clock's epoch.
    DataBlock first;
    module->CallLink("summary", first);
    EXPECT_GT(extract<float>(first, "work_duration"), 1e9f);
    EXPECT_FALSE(first.HasField("samples_input"));

    DataBlock block;
    module->AnnounceStartWorking(block, 1000, 0, 250);
    module->startTime -= std::chrono::milliseconds(2500);
    module->CallLink("summary", block);
    const float seconds = extract<float>(block, "work_duration");
    EXPECT_GE(seconds, 2.5f);
    EXPECT_LT(seconds, 3.5f);
    EXPECT_EQ(extract<unsigned long>(block, "samples_input"), 1000u);
    EXPECT_FLOAT_EQ(extract<float>(block, "speed_ksample_per_sec"), 1000.0f / (seconds * 1000.0f));
    EXPECT_FALSE(block.HasField("events_input"));
    EXPECT_FALSE(block.HasField("speed_kevent_per_sec"));
    EXPECT_EQ(extract<unsigned long>(block, "bases_input"), 250u);
    EXPECT_FLOAT_EQ(extract<float>(block, "speed_kbase_per_sec"), 250.0f / (seconds * 1000.0f));
}

TEST(ModuleBase, ReceiversTimeIsNotBusyTime) {
    DataBlock none;
    auto module = makeRecorder();
    Sleeper slow(none);
    auto sink = makeRecorder();
    module->AddLink("out", slow, "accept");
    module->AddLink("summary", *sink, "accept");

    DataBlock block;
    module->AnnounceStartWorking(block, 10, 0, 0);
    module->CallLink("out", block);
    module->CallLink("summary", block);
    EXPECT_LT(extract<float>(block, "work_duration"), 0.03f);
    // The speed follows the busy time in whole milliseconds; a zero busy time
    // (the usual case here) gives an infinite speed rather than an error.
    EXPECT_FLOAT_EQ(extract<float>(block, "speed_ksample_per_sec"),
                    10.0f / (extract<float>(block, "work_duration") * 1000.0f));
}

// A block travels a chain nested, one call per link: where the stack of the
// thread that passed it in runs low, the chain goes on on threads of their
// own, in the same order (each node's block reaches the next node before its
// leaf), whatever the chain's length and the thread's stack. A failed
// allocation comes out naming the module and input it failed in.
TEST(ModuleBase, AChainOfAnyLengthRunsInOrderFromAThreadOfAnyStack) {
    const int length = 30000;
    std::vector<int> order;
    std::vector<std::unique_ptr<Numbered>> chain, leaves;
    for (int i = 0; i < length; ++i) {
        chain.push_back(std::make_unique<Numbered>(i, order));
        leaves.push_back(std::make_unique<Numbered>(length + i, order));
        if (i > 0) chain[i - 1]->AddLink("out", *chain[i], "accept");
    }
    for (int i = 0; i < length; ++i) chain[i]->AddLink("out", *leaves[i], "leaf");
    std::vector<int> expected;
    for (int i = 0; i < length; ++i) expected.push_back(i);
    for (int i = length - 1; i >= 0; --i) expected.push_back(length + i);

    ModuleLink entry(chain[0].get(), "accept");
    for (const size_t stack : {size_t(256) << 10, size_t(1) << 20}) {
        SCOPED_TRACE(stack);
        order.clear();
        DataBlock block;
        ASSERT_EQ(Common::RunOnNewStack(stack, [&] { entry.Call(block); }), 0);
        EXPECT_EQ(order, expected);
    }
    // On a fiber's stack of 256 KiB, above its thread's stack of 16 MiB, the
    // frame lies outside the thread's stack: no room is assumed there, and
    // the chain goes on on a thread of its own at its first node.
    order.clear();
    size_t leftOnFiber = 1;
    RunOnFiber(size_t(256) << 10, [&] {
        leftOnFiber = Common::StackLeft();
        DataBlock block;
        entry.Call(block);
    });
    EXPECT_EQ(leftOnFiber, 0u);
    EXPECT_EQ(order, expected);

    Numbered::failing = length - 1;
    std::string failure;
    Common::RunOnNewStack(size_t(256) << 10, [&] {
        try {
            DataBlock block;
            entry.Call(block);
        } catch (const Common::OutOfMemory& e) {
            failure = e.what();
        }
    });
    Numbered::failing = -1;
    EXPECT_EQ(failure, "Out of memory: in module FrameworkTest::Numbered, taking a block on input 'accept'.");
}
