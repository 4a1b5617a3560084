/*
 * Checks both JSON readers at the edge of the nesting limit, on bracket runs far past it and on
 * ordinary syntax errors, comparing the exact offset where reading stops. The helper nested()
 * wraps arrays in arrays, so the bracket that opens level n sits at offset n - 1 of its result.
 */
#include "platform/json/json_read.h"

#include <gtest/gtest.h>

#include <string>

using nlohmann::json;

namespace {

std::string nested(size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

TEST(JsonRead, NestingUpToTheLimitReadsAndOneMoreStopsAtItsBracket) {
    json v;
    ASSERT_TRUE(qx::json::parse(nested(qx::json::kMaxNesting), v));
    const json* inner = &v;
    for (size_t i = 0; i < qx::json::kMaxNesting; ++i) inner = &(*inner)[0];
    EXPECT_EQ(*inner, 1);

    size_t stop = 0;
    json kept = "kept";
    EXPECT_FALSE(qx::json::parse(nested(qx::json::kMaxNesting + 1), kept, &stop));
    EXPECT_EQ(stop, qx::json::kMaxNesting);
    EXPECT_EQ(kept, "kept");
    // Objects count as levels too, mixed with arrays.
    std::string mixed;
    // Gives {"k":[{"k": with brackets at offsets 0, 5 and 6; under a limit of 2 the one at 6 is
    // too many.
    for (int i = 0; i < 3; ++i) mixed += i % 2 ? "[" : "{\"k\":";
    EXPECT_EQ(qx::json::tooDeepAt(mixed, 2), mixed.rfind('{'));
}

TEST(JsonRead, AHundredThousandLevelsAreRefusedWhereTheyPassTheLimit) {
    // 200 KB of brackets, as a hostile startup file holds them.
    const std::string deep = "{\"autoDelete\":true,\n\"prms\":" + nested(100000) + "}";
    json v;
    size_t stop = 0;
    EXPECT_FALSE(qx::json::parse(deep, v, &stop));
    // The outer brace is level 1 and the first square bracket level 2, so level 257 opens 255
    // characters after that bracket.
    EXPECT_EQ(stop, deep.find('[') + qx::json::kMaxNesting - 1);
    EXPECT_FALSE(qx::json::parseFirstValue(deep, v, &stop));
    EXPECT_EQ(stop, deep.find('[') + qx::json::kMaxNesting - 1);
}

TEST(JsonRead, BracketsInStringsAreNoLevels) {
    const std::string many(5000, '[');
    // The second text has an escaped quote before the brackets in its key and an escaped backslash
    // before the closing quote of its value; misreading either would end a string in the wrong
    // place.
    for (const std::string& text : {"[\"" + many + "\"]", "{\"a\\\"" + many + "\":\"\\\\\"}"}) {
        json v;
        EXPECT_TRUE(qx::json::parse(text, v)) << text.substr(0, 12);
        EXPECT_EQ(qx::json::tooDeepAt(text, 2), std::string::npos);
    }
}

TEST(JsonRead, AnEarlierSyntaxErrorIsReportedWhereItIs) {
    const struct {
        std::string text;
        size_t stop;
    } cases[] = {
        {"[1,,", 3},
        {"[x" + nested(1000), 1},
        {"{\"a\":1} x", 8},          // text after the value, in a whole-text read
        {"[1e999]", 5},              // a number no double holds: at its end
        {"", 0},
        {"[1,", 3},                  // ended early: the stop is the text's length
    };
    for (const auto& c : cases) {
        json v;
        // A preset that no case expects, so a stop that was never written shows up.
        size_t stop = 99;
        EXPECT_FALSE(qx::json::parse(c.text, v, &stop)) << c.text.substr(0, 12);
        EXPECT_EQ(stop, c.stop) << c.text.substr(0, 12);
    }
}

TEST(JsonRead, TheFirstValueIgnoresWhatFollowsHoweverDeep) {
    json v;
    ASSERT_TRUE(qx::json::parseFirstValue("{\"a\":[1]} " + nested(100000), v));
    EXPECT_EQ(v, json::parse("{\"a\":[1]}"));
    ASSERT_TRUE(qx::json::parseFirstValue("[2] # words", v));
    EXPECT_EQ(v, json::parse("[2]"));
    size_t stop = 0;
    EXPECT_FALSE(qx::json::parse("[2] # words", v, &stop));
    EXPECT_EQ(stop, 4u);
}
