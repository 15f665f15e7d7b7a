#pragma once
// Configuration of one pipeline construction: options declared by the
// builder and the module types, read from INI-style files (the file
// registered last wins) and, when given, from command-line arguments.

#include <set>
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
    /// The names the files give that no option declares, in file order.
    std::vector<std::string> unknownOptions;
    /// Number options that take inf and -inf besides finite values: the
    /// thresholds a score is compared with, where an infinity switches the
    /// test off or makes it refuse everything. Declarers add their keys.
    std::set<std::string> thresholdOptions;
    /// Number options that are maxima, where inf means no limit; they take
    /// inf besides finite values. Declarers add their keys.
    std::set<std::string> maximumOptions;

    Config();

    /// Reads the command line (when argc > 1) and every registered file.
    /// Raises std::runtime_error for "help" (with the usage text) and for
    /// missing required options (naming them, then the usage text), for a
    /// value that does not convert to its option's type (naming the key, the
    /// value and what the key takes), and for a number option that is not
    /// finite (nan for every key; inf and -inf outside thresholdOptions, but
    /// inf for maximumOptions).
    void Init(int argc, const char* const argv[]);

    /// The stored value of an option; throws when it has none.
    const boost::program_options::variable_value& Get(const std::string& key) const;

    bool Exists(const std::string& key) const;

private:
    // Outside the thresholds no setting means an infinite quantity, and no
    // setting an undefined one; such a value passes most comparisons in silence.
    void RequireFiniteNumbers() const;
};

}  // namespace Common
