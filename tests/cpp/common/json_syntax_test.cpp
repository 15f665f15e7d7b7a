#include <gtest/gtest.h>

#include <string>

#include "common/json_syntax.h"

// Every JSON reader gives the parser's reason and where it stopped, by line
// and column (both from 1) and byte offset.
TEST(JsonSyntax, GivesTheReasonAndWhereTheParserStopped) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "not valid JSON: The document is empty. (line 1, column 1, offset 0)"},
        {"{\n  \"a\": 1,\n}", "not valid JSON: Missing a name for object member. (line 3, column 1, offset 12)"},
        {"[1] [2]", "not valid JSON: The document root must not be followed by other values. (line 1, column 5, "
                    "offset 4)"},
    };
    for (const auto& c : cases) {
        rapidjson::Document doc;
        doc.Parse(c.text.data(), c.text.size());
        ASSERT_TRUE(doc.HasParseError()) << c.text;
        EXPECT_EQ(Common::json_syntax_error(c.text, doc), c.message) << c.text;
    }
}
