#include "common/process_launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

extern char** environ;

namespace fs = boost::filesystem;

namespace Common {

namespace {
const char* const namePattern = "%%%%-%%%%-%%%%-%%%%";
const int maxNameAttempts = 100;

// Releases what a launch holds on every way out.
struct SpawnResources {
    posix_spawn_file_actions_t actions;
    bool haveActions = false;
    int readFd = -1, writeFd = -1;
    FILE* stream = nullptr;
    ~SpawnResources() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (stream) fclose(stream);
        else if (readFd >= 0) close(readFd);
        if (writeFd >= 0) close(writeFd);
    }
};

int waitFor(pid_t pid) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return -1;
    }
}
}  // namespace

ProcessLauncher::ProcessLauncher(const std::string& dir)
    : LogSource("ProcessLauncher"), ownsDirectory(dir.empty()), maxOutput(1000000000), bufferSize(1024) {
    directory = dir.empty() ? fs::temp_directory_path() / fs::unique_path(namePattern) : fs::path(dir);
}

ProcessLauncher::~ProcessLauncher() {
    // Only a directory this launcher made itself is removed: an entry that
    // happened to carry the invented name belongs to someone else.
    if (ownsDirectory && created) {
        boost::system::error_code ignored;
        fs::remove_all(directory, ignored);
    }
}

std::string ProcessLauncher::Directory() const { return directory.string(); }

void ProcessLauncher::EnsureDirectory() {
    if (!ownsDirectory) {
        fs::create_directories(directory);
        return;
    }
    // A private directory removed after first use is made again, as at first
    // use (an entry of another kind under its name is not ours: a new name is
    // drawn then).
    if (created && fs::is_directory(fs::symlink_status(directory))) return;
    // Exclusive creation: an existing entry of the drawn name (possibly a
    // planted directory or link) is never used; another name is drawn.
    const fs::path parent = directory.parent_path();
    for (int attempt = 1;; ++attempt) {
        if (::mkdir(directory.c_str(), 0700) == 0) {
            created = true;
            return;
        }
        const int err = errno;
        if (err != EEXIST || attempt >= maxNameAttempts)
            throw fs::filesystem_error("Could not create launcher directory", directory,
                                       boost::system::error_code(err, boost::system::system_category()));
        directory = parent / fs::unique_path(namePattern);
    }
}

std::string ProcessLauncher::NewFilename(std::string extension) {
    std::string candidate;
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        candidate = fs::unique_path(namePattern).string() + extension;
        // symlink_status: a dangling link is an existing entry too.
        if (!fs::exists(fs::symlink_status(directory / candidate))) return candidate;
    }
    throw std::runtime_error("Could not find new unique filename.");
}

std::string ProcessLauncher::WriteFile(const std::string& name, const std::string& content) {
    EnsureDirectory();
    const fs::path full = directory / name;
    if (full.has_parent_path()) fs::create_directories(full.parent_path());
    std::ofstream file(full.string(), std::ios::binary | std::ios::trunc);
    if (file.is_open()) {
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        file.close();
    }
    if (!file) throw std::runtime_error("Could not write file '" + full.string() + "'.");
    return full.string();
}

std::vector<std::string> ProcessLauncher::ReadFile(const std::string& name) {
    std::vector<std::string> lines;
    std::ifstream file((directory / name).string());
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

void ProcessLauncher::DeleteFile(const std::string& name) { fs::remove(directory / name); }

int ProcessLauncher::Launch(const std::string& command, bool throwOnError) {
    EnsureDirectory();
    const std::string pipeError = "Could not open pipe for command '" + command + "'.";
    SpawnResources res;
    int fds[2];
    // Close-on-exec keeps the read end out of children that other threads
    // start meanwhile, so each command sees end of file when it should.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(pipeError);
    res.readFd = fds[0];
    res.writeFd = fds[1];
    if (posix_spawn_file_actions_init(&res.actions) != 0) throw std::runtime_error(pipeError);
    res.haveActions = true;
    const std::string dir = directory.string();
    if (posix_spawn_file_actions_adddup2(&res.actions, res.writeFd, STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addchdir_np(&res.actions, dir.c_str()) != 0)
        throw std::runtime_error(pipeError);

    char shell[] = "/bin/sh", dashC[] = "-c";
    std::vector<char> cmd(command.begin(), command.end());
    cmd.push_back('\0');
    char* argv[] = {shell, dashC, cmd.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", &res.actions, nullptr, argv, environ) != 0) throw std::runtime_error(pipeError);
    close(res.writeFd);
    res.writeFd = -1;
    res.stream = fdopen(res.readFd, "r");
    if (res.stream == nullptr) {
        close(res.readFd);
        res.readFd = -1;
        waitFor(pid);
        throw std::runtime_error(pipeError);
    }

    output.clear();
    std::vector<char> buffer(bufferSize, '\0');
    bool tooLong = false;
    while (fgets(buffer.data(), static_cast<int>(bufferSize), res.stream) != nullptr) {
        const size_t len = strnlen(buffer.data(), bufferSize);  // a NUL ends the piece
        if (output.size() + len > maxOutput) {
            tooLong = true;
            break;
        }
        output.append(buffer.data(), len);
    }
    const bool readFailed = !tooLong && ferror(res.stream);
    fclose(res.stream);  // the command sees a broken pipe if it still writes
    res.stream = nullptr;
    res.readFd = -1;
    const int status = waitFor(pid);

    if (tooLong)
        throw std::runtime_error("Output read from command '" + command + "' is longer than allowed buffer.");
    if (readFailed) throw std::runtime_error("Could not read the output of command '" + command + "'.");
    if (throwOnError && status != 0)
        throw std::runtime_error("Command '" + command + "' finished with error code " + std::to_string(status));
    return status;
}

}  // namespace Common
