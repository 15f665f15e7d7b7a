/*
 * Turns a failed rapidjson parse into a message: the parser's English reason, then where
 * text_position places the error offset in the text.
 */
#include "common/json_syntax.h"

#include <rapidjson/error/en.h>

#include "common/text_utils.h"

namespace Common {

std::string json_syntax_error(const std::string& text, const rapidjson::Document& doc) {
    return "not valid JSON: " + std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " (" +
           text_position(text, doc.GetErrorOffset()) + ")";
}

}  // namespace Common
