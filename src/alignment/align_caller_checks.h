#pragma once
// Checks of an aligner node's back-end settings, made while the pipeline is
// built: a setting that cannot work would otherwise fail every read (the
// external back end even after eleven launches per read). Each failure is a
// std::runtime_error naming the configuration key.

#include <string>

namespace ThirdPartyAlignment {

/// The command template of the external back end: not empty, naming at least
/// one placeholder, and no placeholder inside shell quotes (its value is put
/// in already quoted, so surrounding quotes would become part of the value).
void CheckCommandTemplate(const std::string& commandTemplate, const std::string& key);

/// The program "{executable}" stands for: an absolute path to a file that can
/// be run, or a name found as such on PATH. A relative path is refused: the
/// command runs in the back end's private directory.
void CheckExecutable(const std::string& executable, const std::string& key);

/// The reference "{reference}" stands for: an absolute path (the command runs
/// in a private directory) to a regular file that can be read. Its content is
/// the program's business: it may take an index or any other file.
void CheckProcessReference(const std::string& reference, const std::string& key);

/// The reference of the library back end: a readable FASTA or FASTQ file
/// (gzipped or not) with at least one base, not a prebuilt index, which the
/// back end does not load.
void CheckLibraryReference(const std::string& reference, const std::string& key);

}  // namespace ThirdPartyAlignment
