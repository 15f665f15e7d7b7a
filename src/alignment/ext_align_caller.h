#pragma once
// An alignment back end: turns one read into SAM text (Call, per back end),
// which Align parses and filters by coverage.

#include <memory>
#include <string>

#include "alignment/alignment_result.h"
#include "common/debug_output.h"

namespace ThirdPartyAlignment {

class ExtAlignCaller : public Common::LogSource {
public:
    ExtAlignCaller() : Common::LogSource("ExtAlignCaller") {}
    virtual ~ExtAlignCaller() = default;

    /// SAM text (header lines, then alignment lines) for sequence under name.
    virtual std::string Call(const std::string& sequence, const std::string& name) = 0;

    /// A back end of the same kind and settings for another module instance.
    virtual std::shared_ptr<ExtAlignCaller> Copy() const = 0;

    /// Aligns sequence (its characters in reverse order when reverse is set,
    /// not complemented); a result whose coverage does not exceed
    /// min_coverage becomes the no-match value.
    AlignmentResult Align(const std::string& sequence, const std::string& name, float min_coverage, bool reverse);
};

}  // namespace ThirdPartyAlignment
