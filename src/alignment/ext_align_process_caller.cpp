/*
 * Runs an external aligner for each read. Call writes the read as a one-record FASTA file through
 * the launcher and fills in the command template in one left-to-right pass with shell-quoted
 * values. It launches the command for up to maxAttempts tries and returns the captured output
 * after WithNamedSequenceHeader. TemporaryFile removes the read's file on each way out of Call,
 * including a throw.
 */
#include "alignment/ext_align_process_caller.h"

#include <stdexcept>
#include <utility>

#include "alignment/sam_header.h"

namespace ThirdPartyAlignment {

namespace {

// Removes a file on every way out of one call.
class TemporaryFile {
public:
    // Holds the launcher by reference, so the launcher must outlive this object.
    TemporaryFile(Common::ProcessLauncher& launcher, const std::string& name) : launcher(launcher), name(name) {}
    ~TemporaryFile() {
        // A destructor must not throw, so a failed deletion is swallowed.
        try {
            launcher.DeleteFile(name);
        } catch (...) {
            // The directory and what is left in it go with the launcher.
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

private:
    Common::ProcessLauncher& launcher;
    const std::string name;
};

}  // namespace

ExtAlignProcessCaller::ExtAlignProcessCaller(const std::string& reference, const std::string& executable,
                                             const std::string& commandTemplate)
    : reference(reference), executable(executable), commandTemplate(commandTemplate), launcher("") {}

std::shared_ptr<ExtAlignCaller> ExtAlignProcessCaller::Copy() const {
    // The copy builds a launcher of its own instead of sharing this one.
    return std::make_shared<ExtAlignProcessCaller>(reference, executable, commandTemplate);
}

std::string ExtAlignProcessCaller::QuoteForShell(const std::string& value) {
    // The value goes inside single quotes; each embedded quote becomes '\'' so that it's turns
    // into 'it'\''s'.
    if (value.find_first_of(std::string("\0\n\r", 3)) != std::string::npos)
        throw std::runtime_error("Value '" + value.substr(0, value.find_first_of(std::string("\0\n\r", 3))) +
                                 "...' for the alignment command holds a NUL or line-end character.");
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string ExtAlignProcessCaller::BuildCommand(const std::string& strandFile) const {
    // One pass over the template: an inserted value is never scanned for
    // placeholders, so no value can reach into another value's quotes.
    const std::pair<std::string, std::string> values[] = {{"{executable}", QuoteForShell(executable)},
                                                          {"{reference}", QuoteForShell(reference)},
                                                          {"{strand}", QuoteForShell(strandFile)}};
    std::string command;
    for (size_t pos = 0; pos < commandTemplate.size();) {
        bool replaced = false;
        for (const auto& [placeholder, value] : values) {
            // Placeholders are tried in array order at each position; text matching none is copied
            // one character at a time.
            if (commandTemplate.compare(pos, placeholder.size(), placeholder) == 0) {
                command += value;
                pos += placeholder.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) command += commandTemplate[pos++];
    }
    // The aligner's error output is discarded; only standard output is captured.
    return command + " 2> /dev/null";
}

std::string ExtAlignProcessCaller::Call(const std::string& sequence, const std::string& name) {
    const std::string file = launcher.NewFilename(".fasta");
    // The command is checked before anything is written.
    const std::string command = BuildCommand(file);
    // Created after BuildCommand, so a refused value throws before any file exists.
    TemporaryFile remover(launcher, file);
    launcher.WriteFile(file, ">" + name + "\n" + sequence + "\n");
    for (int attempt = 1;; ++attempt) {
        try {
            launcher.Launch(command, true);
            break;
        } catch (...) {
            // Every exception is retried until the last attempt, which rethrows it.
            if (attempt == maxAttempts) throw;
        }
    }
    if (launcher.output.empty()) throw std::runtime_error("The aligner's output is empty: it printed nothing.");
    return WithNamedSequenceHeader(launcher.output);
}

}  // namespace ThirdPartyAlignment
