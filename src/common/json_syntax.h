#pragma once
// The complaint of the JSON parser about a text that is not JSON, for every
// reader of JSON files (descriptors, network models).

#include <string>

#include <rapidjson/document.h>

namespace Common {

/// "not valid JSON: <the parser's reason> (line L, column C, offset N)" for a
/// document whose parse of `text` failed, so that a hand-edited file can be
/// mended where the parser stopped.
std::string json_syntax_error(const std::string& text, const rapidjson::Document& doc);

}  // namespace Common
