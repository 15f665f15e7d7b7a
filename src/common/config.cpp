#include "common/config.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace po = boost::program_options;

namespace Common {

namespace {
constexpr unsigned lineLength = 80;
constexpr unsigned minDescriptionWidth = 40;
}  // namespace

Config::Config()
    : allOptions(lineLength, minDescriptionWidth),
      requiredOptions("Required Parameters", lineLength, minDescriptionWidth),
      optionalOptions("Optional Parameters", lineLength, minDescriptionWidth) {}

void Config::Init(int argc, const char* const argv[]) {
    optionalOptions.add_options()("help,h", "Produce usage message")("config", po::value<std::string>(),
                                                                      "Config file to use");

    po::options_description commandLineSet(lineLength, minDescriptionWidth);
    commandLineSet.add(requiredOptions).add(optionalOptions);
    po::options_description fileSet(lineLength, minDescriptionWidth);
    fileSet.add(optionalOptions).add(requiredOptions);
    allOptions.add(requiredOptions).add(optionalOptions);

    if (argc > 1) po::store(po::parse_command_line(argc, argv, commandLineSet), values);

    // store() keeps the first value of an option, so reading the files last
    // to first lets the file registered last win.
    for (auto it = configFiles.rbegin(); it != configFiles.rend(); ++it) {
        const std::string& path = *it;
        if (path.empty()) continue;
        std::ifstream file(path);
        if (!file.is_open()) throw std::runtime_error("Could not open config file '" + path + "'.");
        po::parsed_options parsed = po::parse_config_file(file, fileSet, true);
        const std::vector<std::string> unknown = po::collect_unrecognized(parsed.options, po::exclude_positional);
        if (!unknown.empty()) {
            std::string warning = "The following unknown options were specified in config file '" + path + "'.";
            for (const std::string& token : unknown) warning += "\n" + token;
            warnings.push_back(warning);
        }
        po::store(parsed, values);
    }
    po::notify(values);

    if (values.count("help")) {
        std::cerr << allOptions << std::endl;
        std::exit(0);
    }
    bool missing = false;
    for (const auto& option : requiredOptions.options()) {
        const std::string& name = option->long_name();
        if (values.count(name) == 0) {
            warnings.push_back("Missing required option '" + name + "'.");
            std::cerr << warnings.back() << "\n";
            missing = true;
        }
    }
    if (missing) {
        std::cerr << allOptions << std::endl;
        std::exit(1);
    }
}

const po::variable_value& Config::Get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) throw std::runtime_error("Parameter '" + key + "' not found in options.");
    return it->second;
}

bool Config::Exists(const std::string& key) const { return values.find(key) != values.end(); }

}  // namespace Common
