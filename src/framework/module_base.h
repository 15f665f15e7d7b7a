#pragma once
// The abstract module: named inputs served by Invoke, named output links with
// synchronous delivery, a busy timer for work statistics, and the process-wide
// registry of module types.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/data_block.h"
#include "framework/flags.h"
#include "framework/module_interface.h"
#include "framework/read_holders.h"

namespace Common {
class Config;
}

namespace Framework {

class ModuleBase;

// A block travels a chain of nodes nested, one call per link, on the stack
// of the thread that passed it in. A delivery that finds less than
// kStackForNode left below it goes on on a new thread with a stack of
// kStackOfContinuation, which the delivering thread waits for: a chain of any
// length runs on a thread of any stack, in the same order. A node's own work
// between two deliveries takes some tens of KiB in the example roads; frames
// in a sanitizer build are several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t kStackForNode = size_t(4) << 20;
inline constexpr size_t kStackOfContinuation = size_t(64) << 20;
#else
inline constexpr size_t kStackForNode = size_t(1) << 20;
inline constexpr size_t kStackOfContinuation = size_t(16) << 20;
#endif

// One receiver of an output: the target module (not owned) and its input name.
class ModuleLink {
public:
    ModuleLink(ModuleBase* target, const std::string& function) : target(target), function(function) {}

    // Delivers the block to the target's input, noting the target as the
    // read's holder in its branch; a failed allocation comes out naming the
    // module and input it failed in.
    void Call(DataBlock& block);

    ModuleBase* target;
    std::string function;
};

class ModuleBase {
public:
    using OptionDeclarer = std::function<void(Common::Config&)>;
    using Factory = std::function<std::shared_ptr<ModuleBase>(DataBlock&)>;
    using ModuleMap = std::map<std::string, std::pair<OptionDeclarer, Factory>>;
    using Clock = std::chrono::system_clock;

    // Registers module class T under a type name; one static instance per
    // module source file. Works in any order of static initialisation. A type
    // registered without its interface is not checked against descriptors.
    template <class T>
    class RegisterModule {
    public:
        explicit RegisterModule(const std::string& name) {
            static ModuleMap trueList;
            if (moduleList == nullptr)
                moduleList = &trueList;
            else if (moduleList->count(name) != 0)
                throw std::runtime_error("Error: Module '" + name + "' registered multiple times.");
            moduleList->emplace(name, std::make_pair(OptionDeclarer(&T::AddOptions), Factory(&MakeModule<T>)));
        }
        RegisterModule(const std::string& name, ModuleInterface stated) : RegisterModule(name) {
            InterfaceRegistry()[name] = std::move(stated);
        }
    };

    // The interface registered for a module type; null when not stated.
    static const ModuleInterface* RegisteredInterface(const std::string& type);
    // The registered module types with an output whose blocks are of `kind`.
    static std::vector<std::string> TypesMaking(const std::string& kind);

    // The factory entered for T: builds T from its settings and applies the
    // optional "log_intermodule_messages" setting.
    template <class T>
    static std::shared_ptr<ModuleBase> MakeModule(DataBlock& settings) {
        std::shared_ptr<ModuleBase> module(new T(settings));
        if (settings.HasField("log_intermodule_messages"))
            module->log_intermodule_messages = extract<bool>(settings, "log_intermodule_messages");
        return module;
    }

    // Null until the first registration; constant-initialised so that
    // registrations may run before any other static initialiser.
    static ModuleMap* moduleList;

    ModuleBase() = default;
    virtual std::string Name() const;
    virtual ~ModuleBase() = default;
    virtual void SwapChannelData(int channel, int otherChannel, ModuleBase& other);
    virtual void Invoke(const std::string& function, DataBlock& block) = 0;

    void AddLink(const std::string& output, ModuleBase& target, const std::string& function);
    bool CheckLink(const std::string& output) const { return outputLinks.count(output) != 0; }

    // Stamps the block and delivers it to every receiver of output, in link
    // order; the receivers' time is not counted as this module's busy time.
    void CallLink(const std::string& output, DataBlock& block);

    // Starts measuring one unit of work with the counts its summary reports.
    void AnnounceStartWorking(const DataBlock& block, unsigned long samples, unsigned long events,
                              unsigned long bases);

    void AddWorkStatistics(DataBlock& block);
    void PauseTimer();
    void RestartTimer() { startTime = Clock::now(); }

    std::map<std::string, std::vector<std::shared_ptr<ModuleLink>>> outputLinks;
    Clock::time_point startTime{};
    Clock::time_point pauseTime{};
    float busyTime = 0.0f;  // milliseconds
    unsigned long samplesInput = 0;
    unsigned long eventsInput = 0;
    unsigned long basesInput = 0;
    bool log_intermodule_messages = false;
    std::string instanceName;
    // The branch's note of each read's holder, and this module's index in the
    // branch; set by the pipeline (a module outside one is not noted).
    ReadHolders* readHolders = nullptr;
    int nodeIndex = -1;

private:
    // A function-local map, so that it exists before any registration runs.
    static std::map<std::string, ModuleInterface>& InterfaceRegistry();
};

}  // namespace Framework
