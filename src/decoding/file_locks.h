#pragma once
// One mutex per output file path, process-wide, so that writers on different
// threads appending to the same file never interleave their records.

#include <mutex>
#include <string>

namespace BasecallCommon {

/// The lock of a path; equal paths (after making them absolute) share one.
std::mutex& file_lock(const std::string& path);

}  // namespace BasecallCommon
