#pragma once
// The fields of a read dict that the pipeline's modules read as one fixed
// type. pass_data checks them before converting the dict, so that a value
// of another type is refused in the caller's thread, naming the field and
// the type it takes, instead of failing the read inside the pipeline.

#include <map>
#include <string>
#include <vector>

#include <boost/python.hpp>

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

/// The event columns of a 1D-squared pair (float arrays: "template_mean",
/// "template_stdv", "complement_mean", "complement_stdv") that a node of the
/// descriptor reads.
std::vector<std::string> PairColumnsRead(const std::map<std::string, std::string>& nodes,
                                         const Common::Config& config);

/// The read fields that a step of the pipeline reads as one fixed type.
struct FieldsRead {
    bool samplingRate = true;
    bool samples = true;
    std::vector<std::string> pairColumns;
};

/// Refuses "read_id" and "data_id" that are not str, a "start_time" that is
/// not an int from -2147483648 to 2147483647, a "raw" that the conversion
/// cannot take as samples (a float64 array, a list) or, where a step reads
/// the samples, an integer array, and, where a step reads it, a
/// "sampling_rate" that is not a float, and a float32 pair column that a step
/// reads holding a value that is not finite. Absent fields are left to the
/// conversion and the runner.
void CheckReadFields(const boost::python::dict& read, const FieldsRead& fieldsRead);

}  // namespace BPTools
