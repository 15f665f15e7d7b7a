#pragma once
// Configuration of one pipeline construction: options declared by the
// builder and the module types, read from INI-style files (the file
// registered last wins) and, when given, from command-line arguments.

#include <string>
#include <vector>

#include <boost/program_options.hpp>

namespace Common {

class Config {
public:
    boost::program_options::variables_map values;
    boost::program_options::options_description allOptions;
    boost::program_options::options_description requiredOptions;
    boost::program_options::options_description optionalOptions;
    std::vector<std::string> configFiles;
    std::vector<std::string> warnings;

    Config();

    /// Reads the command line (when argc > 1) and every registered file.
    /// Ends the process for "help" (status 0) and for a missing required
    /// option (status 1), after writing the usage text to standard error.
    void Init(int argc, const char* const argv[]);

    /// The stored value of an option; throws when it has none.
    const boost::program_options::variable_value& Get(const std::string& key) const;

    bool Exists(const std::string& key) const;
};

}  // namespace Common
