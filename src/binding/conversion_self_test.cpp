// Brennvik.test_conversion_functions(): fixed samples through both
// conversions and through the real result aggregation.

#include <memory>
#include <string>
#include <vector>

#include "binding/brennvik_py.h"
#include "common/float_mode.h"
#include "workflows/aggregated_results.h"

namespace bp = boost::python;

namespace {

// One value of each kind the conversions handle: string, int, shared string, float, double and
// shared int and float vectors; vecint holds 4, 3, 2, 1, 0 and vecfloat holds 0, 0.1, 0.2, 0.3,
// 0.4.
Framework::DataBlock SampleBlock() {
    Framework::DataBlock block;
    block["foo"] = std::string("bar");
    block["five_plus_five"] = 10;
    block["stuff"] = std::make_shared<std::string>("my stuff");
    block["32bit"] = 1.5f;
    block["64bit"] = 3.14159;
    auto vecint = std::make_shared<std::vector<int>>(5);
    auto vecfloat = std::make_shared<std::vector<float>>(5);
    for (int i = 0; i < 5; ++i) {
        (*vecint)[static_cast<size_t>(i)] = 4 - i;
        (*vecfloat)[static_cast<size_t>(i)] = static_cast<float>(i) * 0.1f;
    }
    block["vecint"] = vecint;
    block["vecfloat"] = vecfloat;
    return block;
}

// The fields aggregation groups a record by: its callback name, read and data ids, and the read's
// start time.
Framework::DataBlock SampleRecord(const std::string& callback, const std::string& read, const std::string& data,
                                  unsigned long startTime) {
    Framework::DataBlock block;
    block["callback_name"] = callback;
    block["read_id"] = read;
    block["data_id"] = data;
    block["read_start_time"] = startTime;
    return block;
}

// Two records per read, one per callback, so the aggregated dict has two callback entries per read
// id; "flags" adds an enum-valued field to the output record.
Workflows::ReadResults SampleRead(const std::string& read, const std::string& data, unsigned long startTime,
                                  int strLen, int finalValue, const std::string& finalString) {
    Workflows::ReadResults results;
    Framework::DataBlock summary = SampleRecord("module1_summary", read, data, startTime);
    summary["str_len"] = strLen;
    results.AddData(summary);
    Framework::DataBlock output = SampleRecord("module2_output", read, data, startTime);
    output["final_value"] = finalValue;
    output["final_string"] = finalString;
    output["flags"] = Framework::UNSET;
    results.AddData(output);
    return results;
}

}  // namespace

bp::tuple BrennvikPy::TestConversionFunctions() {
    // The samples are computed and converted as a read's values are, so that
    // they are the same whatever the caller's floating-point mode.
    const Common::NumericModeScope numericMode;
    // `direct` shows the outward conversion alone; `back` goes out, in and out again, so comparing
    // the two shows what a round trip changes.
    bp::dict direct;
    DataBlockToDict(SampleBlock(), direct);

    Framework::DataBlock roundTrip;
    DictToDataBlock(direct, roundTrip);
    bp::dict back;
    DataBlockToDict(roundTrip, back);

    const Workflows::ReadResults read1 = SampleRead("read1", "data1", 25, 6, 7, "foo");
    const Workflows::ReadResults read2 = SampleRead("read2", "data2", 30, 5, 9, "bar");
    // Each result's readId is set before Aggregate, one AggregatedResults per read, as
    // VecAggResultsToDict expects a vector of them.
    std::vector<Workflows::AggregatedResults> aggregated(2);
    aggregated[0].readId = "read1";
    aggregated[1].readId = "read2";
    aggregated[0].Aggregate(read1);
    aggregated[1].Aggregate(read2);

    // The tuple order (out, round trip, aggregated) is the one the help text of
    // test_conversion_functions documents.
    return bp::make_tuple(direct, back, VecAggResultsToDict(aggregated));
}
