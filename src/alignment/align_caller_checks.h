#pragma once
// Checks of an aligner node's back-end settings, made while the pipeline is
// built: a setting that cannot work would otherwise fail every read (the
// external back end even after eleven launches per read). Each failure is a
// std::runtime_error naming the configuration key.

#include <string>
#include <vector>

namespace ThirdPartyAlignment {

/// The command template of the external back end: not empty, no placeholder
/// inside shell quotes (its value is put in already quoted, so surrounding
/// quotes would become part of the value), and no unquoted name in braces
/// other than the three placeholders (it would reach the aligner literally).
/// Returns a warning when {strand} is missing: the read's file is still
/// written, and the command may find it by itself.
std::vector<std::string> CheckCommandTemplate(const std::string& commandTemplate, const std::string& key);

/// Whether the placeholder stands in the command template as a whole word
/// (blank-separated), so that its value is a word of its own; joined into a
/// longer word (`-a /refs/{reference}`) the value is only part of one.
bool StandsAsWord(const std::string& commandTemplate, const std::string& placeholder);

/// Whether the placeholder is the template's first word: the program it runs.
bool StandsFirst(const std::string& commandTemplate, const std::string& placeholder);

/// The program "{executable}" runs as the command's first word: an absolute
/// path to a file that can be run, or a name found as such on PATH. A
/// relative path is refused: the command runs in the back end's private
/// directory.
void CheckExecutable(const std::string& executable, const std::string& key);

/// A value that stands as a word of the command for a path (the reference,
/// or the executable given to another program): refused only where it can
/// never work, as a relative path (the command runs in a private directory)
/// or as a path that names nothing, where a path names itself or the index
/// files "path.<extension>". Anything else may be what the program takes:
/// an index prefix, a directory, a file of any content, a URL
/// (scheme://...), or a bare name (no '/') that names nothing in the working
/// directory, which the program resolves itself. An absolute path that names
/// nothing but begins the names of other files is taken, with a warning
/// (returned). `what` names the value in the messages.
std::vector<std::string> CheckProcessPath(const std::string& value, const std::string& key, const std::string& what);

/// The reference of the library back end: a readable FASTA or FASTQ file
/// (gzipped or not) with at least one base, not a prebuilt index, which the
/// back end does not load.
void CheckLibraryReference(const std::string& reference, const std::string& key);

}  // namespace ThirdPartyAlignment
