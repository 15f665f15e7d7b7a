#pragma once
// The back end that runs an external aligner program per read: the read goes
// to a one-record FASTA file in a private directory, the program is started
// through the shell from a command template, and its standard output is the
// SAM text, its header cut down to the sequences its alignment lines name.
//
// The template is shell text; the values put in for "{executable}",
// "{reference}" and "{strand}" are each quoted for the shell as one word, so
// the placeholders stand unquoted in the template.

#include <memory>
#include <string>

#include "alignment/ext_align_caller.h"
#include "common/process_launcher.h"

namespace ThirdPartyAlignment {

class ExtAlignProcessCaller : public ExtAlignCaller {
public:
    ExtAlignProcessCaller(const std::string& reference, const std::string& executable,
                          const std::string& commandTemplate);

    /// The program's standard output with the header the library back end
    /// gives: one "@SQ" line for each sequence the alignment lines name.
    std::string Call(const std::string& sequence, const std::string& name) override;
    std::shared_ptr<ExtAlignCaller> Copy() const override;

    /// The command for one read file: placeholders replaced by quoted
    /// values, standard error discarded.
    std::string BuildCommand(const std::string& strandFile) const;

    /// value as one single-quoted shell word; NUL and line ends, which no
    /// file name here needs and which could end the command, are refused.
    static std::string QuoteForShell(const std::string& value);

    std::string reference;
    std::string executable;
    std::string commandTemplate;
    Common::ProcessLauncher launcher;

    static constexpr int maxAttempts = 11;
};

}  // namespace ThirdPartyAlignment
