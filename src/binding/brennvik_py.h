#pragma once
// BrennvikPy, the native class behind the Python class `Brennvik`: builds a
// pipeline from a descriptor, a configuration file and a worker count, takes
// reads as dicts and hands back per-read summaries as dicts.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/any.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/python.hpp>

#include "binding/loaded_tables.h"
#include "binding/network_fit.h"
#include "binding/read_fields.h"
#include "framework/data_block.h"
#include "framework/flags.h"

namespace Workflows {
class AggregatedResults;
class PipelineRunner;
}  // namespace Workflows

class BrennvikPy {
public:
    BrennvikPy(const std::string& desc, const std::string& configFile, int workers);

    boost::python::list GetWarnings();
    int WorkersReady() const;
    void PassData(const boost::python::dict& read);
    boost::python::dict GetResults();
    void FinishAllJobs();
    static boost::python::tuple TestConversionFunctions();

    // Input conversion: every item of the dict becomes one field of the block.
    static void DictToDataBlock(const boost::python::dict& dict, Framework::DataBlock& block);
    static boost::any PyValToBoostAny(boost::python::api::object value);
    // Whether PyValToBoostAny takes a value of this class (and, for an
    // array, element type and number of dimensions); an int may still be
    // out of range.
    static bool ConvertsClassOf(PyObject* value);

    // Output conversion: {read id: {callback name: summary dict}}.
    static boost::python::dict VecAggResultsToDict(const std::vector<Workflows::AggregatedResults>& results);
    static void DataBlockToDict(const Framework::DataBlock& block, boost::python::dict& dict);

    // Model and matrix loading for the pipeline's init record.
    /// The model's k-mer length and its raw samples per output row; what
    /// loading warns of goes to `warnings`, naming the setting and file. A
    /// model that would fail every read where `use` says reads meet it is
    /// refused (CheckNetworkFit).
    static std::pair<int, int> LoadRnnModel(const std::string& modelPath, const std::string& node,
                                            Framework::StrandSection section, Framework::DataBlock& init, bool for2d,
                                            const NetworkUse& use, std::vector<std::string>& warnings);
    /// The k-mer length of the node's table, read once per file (`loaded`).
    static int LoadHmmModel(const std::string& modelPath, const std::string& node,
                            Framework::StrandSection section, Framework::DataBlock& init, LoadedTables& loaded);
    static std::vector<int> LoadMismatchMatrix(const std::string& path);
    static boost::numeric::ublas::matrix<int> Load4x4MismatchMatrix(const std::string& path);

private:
    std::shared_ptr<Workflows::PipelineRunner> runner;
    std::vector<std::string> warnings;
    // The read fields a node of the pipeline reads as one fixed type.
    BPTools::FieldsRead fieldsRead;
};
