#pragma once
// The fields of a read dict that the pipeline's modules read as one fixed
// type or within a range. pass_data checks them around the conversion of the
// dict, so that such a value is refused in the caller's thread, in one line
// naming the field, instead of failing or spoiling the read inside the
// pipeline. Which fields a pipeline reads comes from what the module types
// state where they register; how each is checked follows from its name.

#include <string>
#include <vector>

#include <boost/python.hpp>

#include "framework/data_block.h"

namespace BPTools {

/// The read fields that the steps of a pipeline read, of those a rule
/// checks: the fields of a read passed in that reach, through links that
/// carry something, an input that reads them (PipelineBuilder::CheckFields).
/// Each field's name selects how it is checked (a 1D-squared pair's strand
/// field by the rest of its name after the strand's prefix).
struct FieldsRead {
    std::vector<std::string> fields;
    bool Has(const std::string& field) const;
};

FieldsRead RoadReads(const std::vector<std::string>& fieldsReached);

/// Refuses "read_id" and "data_id" that are not str, a "start_time" that is
/// not an int from -2147483648 to 2147483647, a "raw" that the conversion
/// cannot take as samples (a float64 array, a list) and, where the pipeline
/// reads the fields: a "raw" of integers, a "sampling_rate" that is not a
/// float, a "label_len" that is not an int, a pair's event columns of another
/// element type, a strand read id that is not a str, a strand sampling rate
/// that is not a float and a strand probability that is neither a float nor
/// an int; and a read without "raw", "sampling_rate" or "label_len" where the
/// pipeline reads it.
void CheckReadFields(const boost::python::dict& read, const FieldsRead& fieldsRead);

/// Turns a pair's per-strand probability that the conversion made an int
/// into the float it is, as the 2D caller reads it, and one within a few
/// float32 roundings outside 0 to 1 into that bound.
void TakeProbabilities(Framework::DataBlock& read, const FieldsRead& fieldsRead);

/// Refuses, in the converted read, a float32 "raw" holding a value that is
/// not finite, a float "sampling_rate" (the read's, or a strand's that a step
/// reads) that is not a positive finite number, and a pair field that a step
/// reads holding a value its rule refuses.
void CheckReadValues(const Framework::DataBlock& read, const FieldsRead& fieldsRead);

}  // namespace BPTools
