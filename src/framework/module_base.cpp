/*
 * Keeps the process-wide registries of module types and their stated interfaces, delivers blocks
 * along output links, and times each module's busy work. CallLink stamps a block with sender,
 * message, time and memory use, pauses the module's timer, and calls each ModuleLink of the output
 * in turn. Each link notes its target as the read's holder and invokes it, moving onto a fresh
 * thread stack when the current one runs low. The timer restarts only after every receiver
 * returns, so their work is not counted as this module's.
 */
#include "framework/module_base.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "common/float_mode.h"
#include "common/out_of_memory.h"
#include "common/text_utils.h"
#include "common/thread_stack.h"

namespace Framework {

ModuleBase::ModuleMap* ModuleBase::moduleList = nullptr;

std::map<std::string, ModuleInterface>& ModuleBase::InterfaceRegistry() {
    static std::map<std::string, ModuleInterface> registry;
    return registry;
}

const ModuleInterface* ModuleBase::RegisteredInterface(const std::string& type) {
    const auto& registry = InterfaceRegistry();
    const auto it = registry.find(type);
    return it == registry.end() ? nullptr : &it->second;
}

std::vector<std::string> ModuleBase::TypesMaking(const std::string& kind) {
    std::vector<std::string> types;
    // any_of stops at the first matching output, so a type is listed once however many of its
    // outputs match.
    for (const auto& [type, stated] : InterfaceRegistry())
        if (std::any_of(stated.outputs.begin(), stated.outputs.end(),
                        [&](const ModuleInterface::Output& output) { return output.kind == kind; }))
            types.push_back(type);
    return types;
}

void ModuleLink::Call(DataBlock& block) {
    try {
        // The holder is noted before the target runs, so it stays noted even if the target throws.
        if (target->readHolders != nullptr) target->readHolders->Took(block, target->nodeIndex);
        // With enough stack left, the chain goes one call deeper on this thread.
        if (Common::StackLeft() >= kStackForNode) {
            target->Invoke(function, block);
            return;
        }
        // Otherwise the rest of the chain runs on a new stack while this thread waits; a nonzero
        // result is read as a system error code.
        const int error = Common::RunOnNewStack(kStackOfContinuation, [&] {
            // The pass's floating-point mode, whatever the new thread starts in.
            const Common::NumericModeScope numericMode;
            target->Invoke(function, block);
        });
        if (error != 0)
            throw std::runtime_error("The stack of the thread that runs the read is nearly used up at module " +
                                     target->Name() + " (input '" + function + "'), and the thread that would "
                                     "take the rest of the chain could not start: " +
                                     std::generic_category().message(error) + ".");
    } catch (const std::bad_alloc&) {
        // Only std::bad_alloc is rewrapped; any other exception, the runtime_error above included,
        // passes out unchanged.
        Common::RethrowOutOfMemory("in module " + target->Name() + ", taking a block on input '" + function + "'");
    }
}

std::string ModuleBase::Name() const { return Common::demangle(typeid(*this).name()); }

void ModuleBase::SwapChannelData(int, int, ModuleBase&) {}

void ModuleBase::AddLink(const std::string& output, ModuleBase& target, const std::string& function) {
    outputLinks[output].push_back(std::make_shared<ModuleLink>(&target, function));
}

void ModuleBase::CallLink(const std::string& output, DataBlock& block) {
    // Set before the lookup, so even a block that cannot be delivered shows them in the logged
    // dump.
    block["sender"] = Name();
    block["message"] = output;
    const auto entry = outputLinks.find(output);
    const bool found = entry != outputLinks.end();
    // Only blocks on the summary output get the work statistics.
    if (output == kSummaryOutput) AddWorkStatistics(block);
    // From here until RestartTimer, stamping and delivery are left out of busy time.
    PauseTimer();
    block["timestamp"] = Common::currentDateTime();
    // Stored as unsigned long, the exact type a reader must extract them as.
    block["curr_mem_usage"] = static_cast<unsigned long>(Common::getCurrentRSS());
    block["max_mem_usage"] = static_cast<unsigned long>(Common::getPeakRSS());
    if (log_intermodule_messages)
        std::cout << (found ? "Sending message:" : "Could not deliver message:") << std::endl
                  << block << std::endl;
    if (!found)
        throw std::runtime_error(Name() + ": Receiver for message '" + output + "' not found in module links.");
    // A receiver may add links to this output while it runs, so the length is
    // read again before every call and links are reached by index.
    const auto& receivers = entry->second;
    for (size_t i = 0; i < receivers.size(); ++i) receivers[i]->Call(block);
    RestartTimer();
}

void ModuleBase::AnnounceStartWorking(const DataBlock&, unsigned long samples, unsigned long events,
                                      unsigned long bases) {
    busyTime = 0.0f;
    startTime = Clock::now();
    samplesInput = samples;
    eventsInput = events;
    basesInput = bases;
}

void ModuleBase::PauseTimer() {
    pauseTime = Clock::now();
    // Whole milliseconds only: the fraction is dropped, truncating toward zero.
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(pauseTime - startTime).count();
    // For example, an interval of 2,700,000 ns adds 2 to busyTime.
    busyTime += static_cast<float>(nanoseconds / 1000000);
}

void ModuleBase::AddWorkStatistics(DataBlock& block) {
    PauseTimer();
    // busyTime is in milliseconds, so the duration is in seconds: 1500 gives 1.5.
    block["work_duration"] = static_cast<float>(busyTime / 1000.0);
    const auto addCount = [&](const char* countName, const char* speedName, unsigned long count) {
        // A zero count adds neither field, so a summary carries only the counts that were
        // announced.
        if (count == 0) return;
        block[countName] = count;
        // No guard against a zero busy time: the speed is then infinite.
        block[speedName] = static_cast<float>(count) / busyTime;
    };
    addCount("samples_input", "speed_ksample_per_sec", samplesInput);
    addCount("events_input", "speed_kevent_per_sec", eventsInput);
    addCount("bases_input", "speed_kbase_per_sec", basesInput);
}

}  // namespace Framework
