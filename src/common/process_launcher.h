#pragma once
// Runs shell commands in a working directory of the launcher's own and keeps
// their standard output. The directory is either named by the owner (used as
// is, never removed) or a private one under the system temporary directory,
// created at first use and removed with the launcher. Commands are started in
// that directory without changing the process's working directory, so
// launchers on several threads do not disturb each other or the host.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/debug_output.h"

namespace Common {

class ProcessLauncher : public LogSource {
public:
    boost::filesystem::path directory;
    bool ownsDirectory;
    std::string output;
    size_t maxOutput;
    size_t bufferSize;

    /// An empty directory argument makes the launcher invent a private one.
    explicit ProcessLauncher(const std::string& dir);
    ~ProcessLauncher();
    ProcessLauncher(const ProcessLauncher&) = delete;
    ProcessLauncher& operator=(const ProcessLauncher&) = delete;

    std::string Directory() const;

    /// A bare file name with the given extension that names nothing yet.
    std::string NewFilename(std::string extension);

    /// Writes content into name (relative to the working directory) and
    /// returns the full path; throws when the file cannot be written.
    std::string WriteFile(const std::string& name, const std::string& content);

    /// The lines of name; empty when it cannot be opened.
    std::vector<std::string> ReadFile(const std::string& name);

    /// Removes name; a missing name is no error.
    void DeleteFile(const std::string& name);

    /// Runs command through /bin/sh in the working directory, keeps its
    /// standard output in output and returns its wait status.
    int Launch(const std::string& command, bool throwOnError);

private:
    bool created = false;  // the private directory has been made by this launcher
    void EnsureDirectory();
};

}  // namespace Common
