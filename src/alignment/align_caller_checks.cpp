#include "alignment/align_caller_checks.h"

#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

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

// The length of a word in braces starting at pos ("{threads}") that is not
// one of the placeholders, or 0. "${NAME}" is a shell variable, and braces
// around anything but a name (awk's "{print $1}", "{a,b}") are not meant as
// placeholders.
size_t UnknownPlaceholderAt(const std::string& text, size_t pos) {
    if (text[pos] != '{' || (pos > 0 && text[pos - 1] == '$')) return 0;
    size_t end = pos + 1;
    const auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    if (end == text.size() || std::isdigit(static_cast<unsigned char>(text[end]))) return 0;
    while (end < text.size() && nameChar(text[end])) ++end;
    return end > pos + 1 && end < text.size() && text[end] == '}' ? end + 1 - pos : 0;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether a word of the text ends at pos.
bool EndsWord(const std::string& text, size_t pos) { return pos == text.size() || IsBlank(text[pos]); }

bool IsRunnableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

void RequireReadableFile(const std::string& reference, const std::string& key) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(reference, error) || ::access(reference.c_str(), R_OK) != 0)
        throw std::runtime_error(prefix + "could not open reference file '" + reference + "' (" + key + ").");
}

// Whether a FASTA or FASTQ file (gzipped or not) has a record with at least
// one base, read as minimap2 reads it: the first record starts at the first
// '>' or '@'; after its header line, a line starting with '>', '@' or '+' is
// the next header or a quality separator, and any other line holding more
// than a line end holds bases. Stops at the first base.
bool HoldsSequence(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bool found = false;
    int c;
    while ((c = gzgetc(file)) != -1 && c != '>' && c != '@') {
    }
    while (c != -1 && !found) {
        const bool bases = c != '>' && c != '@' && c != '+';  // c starts a line
        for (; c != -1 && c != '\n' && !found; c = gzgetc(file)) found = bases && c != '\r';
        if (c != -1) c = gzgetc(file);
    }
    gzclose(file);
    return found;
}

// Whether the value starts with a URL scheme ("scheme://"): a location the
// program resolves itself.
bool HasUrlScheme(const std::string& value) {
    const size_t colon = value.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(value[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// What a path (relative ones from the working directory) names exactly:
// the path itself, or else the first index file beside it that the path
// names as a prefix: the path's name, a dot and an extension ("genome" for
// "genome.bwt"). Empty when it names nothing; none when the directory that
// would hold it exists but cannot be listed, which leaves the question open.
std::optional<std::string> NamedEntry(const std::string& value) {
    const std::filesystem::path path(value);
    std::error_code error;
    // A link counts as a name even when what it points to is gone.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) return value;
    const std::string name = path.filename().string();
    if (name.empty()) return std::string();
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::directory_iterator entries(parent, error);
    if (error) return std::filesystem::is_directory(parent, error) ? std::nullopt : std::optional(std::string());
    const std::string indexPrefix = name + ".";
    for (const auto& entry : entries) {
        const std::string file = entry.path().filename().string();
        if (file.size() > indexPrefix.size() && file.compare(0, indexPrefix.size(), indexPrefix) == 0)
            return path.has_parent_path() ? entry.path().string() : file;
    }
    return std::string();
}

// A file beside the path whose name begins with the path's name, or empty.
std::string FileBeginningWith(const std::string& value) {
    const std::filesystem::path path(value);
    const std::string name = path.filename().string();
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    if (name.empty() || error) return {};
    for (const auto& entry : entries)
        if (entry.path().filename().string().compare(0, name.size(), name) == 0) return entry.path().string();
    return {};
}

}  // namespace

std::vector<std::string> CheckCommandTemplate(const std::string& commandTemplate, const std::string& key) {
    if (commandTemplate.find_first_not_of(" \t") == std::string::npos)
        throw std::runtime_error(prefix + key +
                                 " is empty: give the aligner's command with the placeholders {executable}, "
                                 "{reference} and {strand}.");
    // Follows the shell's quoting: single quotes take everything literally up
    // to the next one, double quotes end at an unescaped double quote, and a
    // backslash outside single quotes escapes the next character. Braces
    // inside either kind of quotes reach the program as written.
    enum { unquoted, singleQuoted, doubleQuoted } state = unquoted;
    bool strand = false;
    for (size_t pos = 0; pos < commandTemplate.size(); ++pos) {
        const char c = commandTemplate[pos];
        if (const char* placeholder = PlaceholderAt(commandTemplate, pos)) {
            if (state != unquoted)
                throw std::runtime_error(
                    prefix + key + " '" + commandTemplate + "': the placeholder " + placeholder +
                    " stands inside quotes. Each value is put in already quoted for the shell as one word, so "
                    "quotes around it would become part of the value: write the placeholders unquoted. Values "
                    "are taken literally (~ and $VAR in them are not expanded).");
            strand = strand || std::strcmp(placeholder, "{strand}") == 0;
            pos += std::strlen(placeholder) - 1;
        } else if (const size_t length = UnknownPlaceholderAt(commandTemplate, pos); length != 0 && state == unquoted) {
            throw std::runtime_error(prefix + key + " '" + commandTemplate + "': " + commandTemplate.substr(pos, length) +
                                     " is not a placeholder; the placeholders are {executable}, {reference} and "
                                     "{strand}, and anything else in braces would reach the aligner as it stands.");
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
    if (strand) return {};
    // The read's file is written all the same; a command may find it by
    // itself, as `cat *.fasta | ...` does.
    return {prefix + key + " '" + commandTemplate +
            "' does not name the placeholder {strand}. Each read is still written to a file of its own, a random "
            "name ending in '.fasta', which is the only FASTA file in the command's working directory (a private "
            "directory of the back end) while the command runs: the command must read it from there itself (as "
            "*.fasta does), or the aligner never sees the read."};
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

bool StandsAsWord(const std::string& commandTemplate, const std::string& placeholder) {
    for (size_t pos = commandTemplate.find(placeholder); pos != std::string::npos;
         pos = commandTemplate.find(placeholder, pos + 1))
        if ((pos == 0 || IsBlank(commandTemplate[pos - 1])) && EndsWord(commandTemplate, pos + placeholder.size()))
            return true;
    return false;
}

bool StandsFirst(const std::string& commandTemplate, const std::string& placeholder) {
    size_t start = 0;
    while (start < commandTemplate.size() && IsBlank(commandTemplate[start])) ++start;
    return commandTemplate.compare(start, placeholder.size(), placeholder) == 0 &&
           EndsWord(commandTemplate, start + placeholder.size());
}

std::vector<std::string> CheckProcessPath(const std::string& value, const std::string& key,
                                          const std::string& what) {
    if (HasUrlScheme(value)) return {};
    const std::string named = prefix + what + " '" + value + "' (" + key + ")";
    const std::optional<std::string> entry = NamedEntry(value);
    if (value.empty() || value[0] != '/') {
        const std::string relative = named + " is a relative path";
        const std::string privateDirectory = ", but the command runs in a private directory: give an absolute path.";
        // A bare name that names nothing here is one the program resolves
        // itself (an index or a database it finds through its own settings).
        if (value.empty() || value.find('/') != std::string::npos)
            throw std::runtime_error(relative + privateDirectory);
        if (entry && !entry->empty())
            throw std::runtime_error(relative + ", and '" + *entry + "' in the working directory matches it" +
                                     privateDirectory);
        return {};
    }
    if (!entry || !entry->empty()) return {};
    // Only other files begin with the same letters: no index of this name.
    // The program might still make something of it.
    const std::string similar = FileBeginningWith(value);
    const std::string namesNothing = named + " names no file or directory, and no file '" + value + ".<extension>'";
    if (similar.empty()) throw std::runtime_error(namesNothing + ".");
    return {namesNothing + "; '" + similar + "' only begins with the same letters. The program gets the name as it "
                                             "stands."};
}

void CheckLibraryReference(const std::string& reference, const std::string& key) {
    const std::string what = prefix + "reference file '" + reference + "' (" + key + ")";
    RequireReadableFile(reference, key);
    char magic[4] = {};
    std::ifstream file(reference, std::ios::binary);
    if (file.read(magic, 4) && std::memcmp(magic, "MMI\2", 4) == 0)
        throw std::runtime_error(what +
                                 " is a prebuilt minimap2 index; method minimap2_library builds its own index and "
                                 "needs the FASTA or FASTQ file of the reference.");
    if (!HoldsSequence(reference))
        throw std::runtime_error(what +
                                 " holds no sequence: method minimap2_library needs a FASTA or FASTQ file with at "
                                 "least one base.");
}

}  // namespace ThirdPartyAlignment
