/*
 * Holds the help() texts as constexpr C-string constants in a namespace, one for the module, one
 * for the class and one for each bound method. Being constexpr pointers in a header, they need no
 * separate definition and can be included wherever the bindings are declared.
 */
#pragma once
// What help() shows of the module, the class Brennvik and its methods: each
// text starts with the Python signature, then says what the call takes,
// returns and raises.

namespace HelpText {

// The module's docstring: the pipeline's purpose in two lines.
constexpr const char* kModule =
    "Basecalling of raw pore current: the class Brennvik runs a pipeline\n"
    "over reads passed in as dicts and hands back each read's summaries.";

// The class docstring repeats the constructor signature and points to the two calls that move
// reads in and out.
constexpr const char* kClass =
    "Brennvik(desc, config_file, workers)\n"
    "\n"
    "A pipeline built from a descriptor and a configuration file: pass reads\n"
    "with pass_data(), collect their summaries with get_results().";

// The constructor text fixes the accepted forms of desc (a ".jsn" name or JSON text), says that 0
// workers means running in the calling thread, and lists which exception class each fault raises.
constexpr const char* kInit =
    "Brennvik(desc, config_file, workers)\n"
    "\n"
    "desc (str): the pipeline descriptor, a file name ending in \".jsn\" or the\n"
    "    JSON text itself.\n"
    "config_file (str): the path of the INI configuration file.\n"
    "workers (int): worker threads; 0 runs each read in the calling thread,\n"
    "    inside pass_data().\n"
    "The arguments are positional.\n"
    "\n"
    "Reads the configuration, loads every model it names and builds the\n"
    "pipeline. Raises RuntimeError for a fault in the descriptor, the\n"
    "configuration or a model file, naming the file or key; ValueError for a\n"
    "negative worker count; TypeError for arguments of other types.";

// Promises that warnings are handed out once, so a second call returns an empty list.
constexpr const char* kGetWarnings =
    "get_warnings() -> list of str\n"
    "\n"
    "What construction noticed without refusing: unknown configuration\n"
    "options, wiring and settings that likely lose what was meant. Each\n"
    "warning is returned once; a later call returns [].";

// The returned number means two things: a count of idle workers with workers, or a 0/1 ready flag
// without them.
constexpr const char* kWorkersReady =
    "workers_ready() -> int\n"
    "\n"
    "With workers: the number of idle workers. Pass a read while it is above\n"
    "0; a worker counts as idle again once get_results() has harvested its\n"
    "read. Without workers: 1 when the next read may be passed, else 0.";

// Lists the required read fields and separates rejected reads, which never come back, from reads
// failing inside a step, which come back with an "error" record.
constexpr const char* kPassData =
    "pass_data(read) -> None\n"
    "\n"
    "read (dict): \"read_id\" (str), \"data_id\" (str), \"start_time\" (int) and\n"
    "    the fields the pipeline reads, such as \"sampling_rate\" (float) and\n"
    "    \"raw\" (one-dimensional float32 NumPy array, samples in pA).\n"
    "Without workers the read runs inside this call; with workers it goes to\n"
    "an idle worker.\n"
    "\n"
    "A read it cannot take raises RuntimeError, TypeError, ValueError,\n"
    "OverflowError or MemoryError naming the field, and never comes back.\n"
    "Without workers it also raises RuntimeError when the previous read's\n"
    "results have not been collected, and the error of a step that the read\n"
    "failed in (the read then comes back from get_results() with an \"error\"\n"
    "record).";

// Describes the nested result dict and the extra "error" key that only the threaded mode adds.
constexpr const char* kGetResults =
    "get_results() -> dict\n"
    "\n"
    "{read_id: {callback_name: summary dict}} for every read finished since\n"
    "the last call; after finish_all_jobs(), also the reads a step held back.\n"
    "A failed read carries an \"error\" record; with workers the first failed\n"
    "read of a harvest also comes under the read id \"error\". Raises\n"
    "RuntimeError when the results cannot be made; the reads then come back\n"
    "with the next call.";

// finish_all_jobs must follow the last pass_data and come before one more get_results, or
// held-back reads are never returned.
constexpr const char* kFinishAllJobs =
    "finish_all_jobs() -> None\n"
    "\n"
    "Ends the stream of reads: each step finishes what it holds back. Call\n"
    "get_results() once more afterwards. Raises RuntimeError while a worker\n"
    "is still busy.";

// Describes the three dicts in the order TestConversionFunctions builds them, with the fixed
// callback names of its sample records.
constexpr const char* kTestConversionFunctions =
    "test_conversion_functions() -> tuple of three dicts\n"
    "\n"
    "A static self-test of the conversions between Python values and the\n"
    "pipeline's records: fixed values converted out, converted back in, and\n"
    "two fixed reads' results as get_results() gives them (under the\n"
    "callback names module1_summary and module2_output).";

// A fixed answer: the text states the call always returns 0.
constexpr const char* kGetDebugLevel =
    "get_debug_level() -> int\n"
    "\n"
    "Always 0: the library writes no debug log.";

}  // namespace HelpText
