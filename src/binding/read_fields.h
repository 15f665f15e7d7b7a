#pragma once
// The fields of a read dict that the pipeline's modules read as one fixed
// type or within a range. pass_data checks them around the conversion of the
// dict, so that such a value is refused in the caller's thread, naming the
// field, instead of failing or spoiling the read inside the pipeline.

#include <map>
#include <string>
#include <vector>

#include <boost/python.hpp>

#include "framework/data_block.h"

namespace Common {
class Config;
}

namespace BPTools {

/// Whether a node of the descriptor (node name -> module type) reads the
/// read's "sampling_rate" under the configuration.
bool ReadsSamplingRate(const std::map<std::string, std::string>& nodes, const Common::Config& config);

/// Whether a node of the descriptor reads the read's "raw" as float32 samples
/// under the configuration (the read slicer only where it slices).
bool ReadsSamples(const std::map<std::string, std::string>& nodes, const Common::Config& config);

/// The fields of a 1D-squared pair record that a node of the descriptor
/// reads and that are checked by a rule of their own: each strand's event
/// means and spreads, its stay, step and skip probabilities (from 0 to 1),
/// its sampling rate (by the read's own rule) and its read id.
std::vector<std::string> PairFieldsRead(const std::map<std::string, std::string>& nodes,
                                        const Common::Config& config);

/// The read fields that a step of the pipeline reads and pass_data checks.
struct FieldsRead {
    bool samplingRate = true;
    bool samples = true;
    std::vector<std::string> pairFields;
};

/// Refuses "read_id" and "data_id" that are not str, a "start_time" that is
/// not an int from -2147483648 to 2147483647, a "raw" that the conversion
/// cannot take as samples (a float64 array, a list) or, where a step reads
/// the samples, an integer array, and, where a step reads it, a
/// "sampling_rate" that is not a float, a pair's strand read id that is not
/// a str, a strand's sampling rate that is not a float or a strand's
/// probability that is neither a float nor an int. Absent fields are left to
/// the conversion and the runner.
void CheckReadFields(const boost::python::dict& read, const FieldsRead& fieldsRead);

/// Turns a pair's per-strand probability that the conversion made an int
/// into the float it is, as the 2D caller reads it.
void TakeIntProbabilities(Framework::DataBlock& read, const FieldsRead& fieldsRead);

/// Refuses, in the converted read, a float32 "raw" holding a value that is
/// not finite, a float "sampling_rate" (the read's, or a strand's that a step
/// reads) that is not a positive finite number, and a pair field that a step
/// reads holding a value its rule refuses.
void CheckReadValues(const Framework::DataBlock& read, const FieldsRead& fieldsRead);

}  // namespace BPTools
