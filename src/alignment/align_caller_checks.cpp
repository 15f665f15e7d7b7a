#include "alignment/align_caller_checks.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ThirdPartyAlignment {

namespace {

const std::string prefix = "Aligner/CalibDetector: ";
const char* const placeholders[] = {"{executable}", "{reference}", "{strand}"};

// The placeholder that starts at pos, or null.
const char* PlaceholderAt(const std::string& text, size_t pos) {
    for (const char* placeholder : placeholders)
        if (text.compare(pos, std::strlen(placeholder), placeholder) == 0) return placeholder;
    return nullptr;
}

bool IsRunnableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

void CheckCommandTemplate(const std::string& commandTemplate, const std::string& key) {
    if (commandTemplate.find_first_not_of(" \t") == std::string::npos)
        throw std::runtime_error(prefix + key +
                                 " is empty: give the aligner's command with the placeholders {executable}, "
                                 "{reference} and {strand}.");
    // Follows the shell's quoting: single quotes take everything literally up
    // to the next one, double quotes end at an unescaped double quote, and a
    // backslash outside single quotes escapes the next character.
    enum { unquoted, singleQuoted, doubleQuoted } state = unquoted;
    bool named = false;
    for (size_t pos = 0; pos < commandTemplate.size(); ++pos) {
        const char c = commandTemplate[pos];
        if (const char* placeholder = PlaceholderAt(commandTemplate, pos)) {
            if (state != unquoted)
                throw std::runtime_error(
                    prefix + key + " '" + commandTemplate + "': the placeholder " + placeholder +
                    " stands inside quotes. Each value is put in already quoted for the shell as one word, so "
                    "quotes around it would become part of the value: write the placeholders unquoted. Values "
                    "are taken literally (~ and $VAR in them are not expanded).");
            named = true;
            pos += std::strlen(placeholder) - 1;
        } else if (state == singleQuoted) {
            if (c == '\'') state = unquoted;
        } else if (c == '\\') {
            ++pos;
        } else if (c == '"') {
            state = state == doubleQuoted ? unquoted : doubleQuoted;
        } else if (c == '\'' && state == unquoted) {
            state = singleQuoted;
        }
    }
    if (!named)
        throw std::runtime_error(prefix + key + " '" + commandTemplate +
                                 "' names none of the placeholders {executable}, {reference} and {strand}, so the "
                                 "aligner would never see the read.");
}

void CheckExecutable(const std::string& executable, const std::string& key) {
    const std::string what = prefix + "executable '" + executable + "' (" + key + ")";
    if (executable.find('/') == std::string::npos) {
        // A bare name is looked up by the shell on PATH; an empty PATH entry
        // would mean the private directory, which holds no program.
        const char* path = std::getenv("PATH");
        std::istringstream entries(path != nullptr ? path : "/usr/bin:/bin");
        for (std::string dir; !executable.empty() && std::getline(entries, dir, ':');)
            if (!dir.empty() && IsRunnableFile(std::filesystem::path(dir) / executable)) return;
        throw std::runtime_error(what + " is not a program found on PATH.");
    }
    if (executable[0] != '/')
        throw std::runtime_error(what +
                                 " is a relative path, but the command runs in a private directory: give an absolute "
                                 "path or a program name found on PATH.");
    if (!IsRunnableFile(executable)) throw std::runtime_error(what + " does not exist or cannot be run.");
}

void CheckLibraryReference(const std::string& reference, const std::string& key) {
    const std::string what = prefix + "reference file '" + reference + "' (" + key + ")";
    std::error_code error;
    std::ifstream file(reference, std::ios::binary);
    if (!std::filesystem::is_regular_file(reference, error) || !file)
        throw std::runtime_error(prefix + "could not open reference file '" + reference + "' (" + key + ").");
    char magic[4] = {};
    if (file.read(magic, 4) && std::memcmp(magic, "MMI\2", 4) == 0)
        throw std::runtime_error(what +
                                 " is a prebuilt minimap2 index; method minimap2_library builds its own index and "
                                 "needs the FASTA or FASTQ file of the reference.");
}

}  // namespace ThirdPartyAlignment
