// The reader's \u escapes: code points as UTF-8, surrogate pairs joined, and a surrogate
// without its partner read as U+FFFD rather than as bytes no UTF-8 reader takes.
#include <gtest/gtest.h>

#include <string>

#include "json.h"

namespace kel {
namespace {

TEST(LspJson, EscapesReadAsUtf8) {
    const struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {R"("\u0041")", "A"},
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("\ud800x")", "\xEF\xBF\xBDx"},
        {R"("\ude00")", "\xEF\xBF\xBD"},
        {R"("\ud800\u0041")",
         "\xEF\xBF\xBD"
         "A"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto value = lsp::ParseJson(c.json, error);
        ASSERT_TRUE(value) << c.json << ": " << error;
        EXPECT_EQ(value->string, c.text) << c.json;
    }
}

}  // namespace
}  // namespace kel
