#include "common/config.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/setting_checks.h"

namespace po = boost::program_options;

namespace Common {

namespace {
constexpr unsigned lineLength = 80;
constexpr unsigned minDescriptionWidth = 40;

template <typename T>
bool Takes(const po::option_description& option) {
    return dynamic_cast<const po::typed_value<T>*>(option.semantic().get()) != nullptr;
}

// What an option of the declared value type takes, for a value that does not
// convert.
std::string WhatItTakes(const po::option_description& option) {
    if (Takes<int>(option)) return "must be a whole number from -2147483648 to 2147483647.";
    if (Takes<unsigned long>(option)) return "must be a whole number of at least 0.";
    if (Takes<float>(option) || Takes<double>(option)) return "must be a number.";
    if (Takes<bool>(option)) return "must be true or false (or yes/no, on/off, 1/0).";
    return "is not a value it takes.";
}

// Stores the options of one file; a value that does not convert to its
// option's type is refused naming the key, the value and what the key takes.
void StoreValues(const po::parsed_options& parsed, const po::options_description& declared,
                 po::variables_map& values) {
    try {
        po::store(parsed, values);
    } catch (const po::validation_error& error) {
        const std::string& key = error.get_option_name();
        const po::option_description* option = declared.find_nothrow(key, false);
        if (option == nullptr) throw;
        std::string value;
        for (const auto& given : parsed.options)
            if (given.string_key == key && !given.value.empty()) value = given.value.front();
        throw std::runtime_error("Invalid setting " + key + " = " + value + ": " + WhatItTakes(*option));
    }
}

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
        // A directory opens as a stream but reads nothing.
        if (!file.is_open() || std::filesystem::is_directory(path))
            throw std::runtime_error("Could not open config file '" + path + "'.");
        po::parsed_options parsed = po::parse_config_file(file, fileSet, true);
        for (const auto& given : parsed.options)
            if (given.unregistered) unknownOptions.push_back(given.string_key);
        const std::vector<std::string> unknown = po::collect_unrecognized(parsed.options, po::exclude_positional);
        if (!unknown.empty()) {
            std::string warning = "The following unknown options were specified in config file '" + path + "'.";
            for (const std::string& token : unknown) warning += "\n" + token;
            warnings.push_back(warning);
        }
        StoreValues(parsed, fileSet, values);
    }
    po::notify(values);

    // The configuration is read inside a host program (the Python interpreter),
    // which must go on: asking for usage and missing options raise instead of
    // ending the process.
    // The usage text lists every option: written only when it is shown.
    const auto usage = [this] {
        std::ostringstream text;
        text << allOptions;
        return text.str();
    };
    if (values.count("help")) throw std::runtime_error("Usage:\n" + usage());
    std::string missing;
    for (const auto& option : requiredOptions.options()) {
        const std::string& name = option->long_name();
        if (values.count(name) == 0) {
            warnings.push_back("Missing required option '" + name + "'.");
            missing += warnings.back() + "\n";
        }
    }
    if (!missing.empty()) throw std::runtime_error(missing + "\n" + usage());
    RequireFiniteNumbers();
}

void Config::RequireFiniteNumbers() const {
    for (const auto& [key, stored] : values) {
        const boost::any& value = stored.value();
        double number;
        if (value.type() == typeid(float))
            number = boost::any_cast<float>(value);
        else if (value.type() == typeid(double))
            number = boost::any_cast<double>(value);
        else
            continue;
        if (thresholdOptions.count(key))
            RequireNumber(number, key);
        else if (maximumOptions.count(key))
            RequireMaximum(number, key);
        else
            RequireFinite(number, key);
    }
}

const po::variable_value& Config::Get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) throw std::runtime_error("Parameter '" + key + "' not found in options.");
    return it->second;
}

bool Config::Exists(const std::string& key) const { return values.find(key) != values.end(); }

}  // namespace Common
