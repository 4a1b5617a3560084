/*
 * Checks how loosely typed JSON becomes native values: ValueToInt64 for single numbers, and the
 * tagged-list codec for message arguments. In the tagged form each value is an array of a type
 * letter and, where needed, a payload, so ["i",1] is the integer 1. Decoding, encoding and copying
 * are checked against each other, and malformed text must raise JsArgumentException, whose message
 * texts the last test fixes.
 */
#include "report/framework/core/exceptions.h"
#include "report/framework/core/values.h"

#include <gtest/gtest.h>

using namespace varnik::cef;
using nlohmann::json;

TEST(ValueToInt64, AcceptsAndRefuses) {
    struct Case {
        const char* json;
        bool ok;
        int64_t value;
    } cases[] = {
        {"12", true, 12}, {"12.0", true, 12}, {"\"12\"", true, 12}, {"\"-12\"", true, -12},
        {"-7", true, -7}, {"\"-\"", false, 0}, {"\"\"", false, 0}, {"\"+12\"", false, 0},
        {"\" 12\"", false, 0}, {"\"1e3\"", false, 0}, {"12.5", false, 0}, {"true", false, 0},
        {"null", false, 0}, {"[1]", false, 0}, {"{}", false, 0},
        {"\"9223372036854775807\"", true, INT64_MAX}, {"\"-9223372036854775808\"", true, INT64_MIN},
        {"\"9223372036854775808\"", false, 0}, {"\"99999999999999999999\"", false, 0},
        {"9223372036854775807", true, INT64_MAX}, {"18446744073709551615", false, 0}, {"1e19", false, 0},
    };
    for (const auto& c : cases) {
        // The 42 shows that a refused value leaves the output untouched. Strings need plain
        // decimal digits with at most a leading minus, so "+12" and " 12" fail, while the number
        // 12.0 passes because it is whole.
        int64_t out = 42;
        EXPECT_EQ(ValueToInt64(json::parse(c.json), out), c.ok) << c.json;
        EXPECT_EQ(out, c.ok ? c.value : 42) << c.json;
    }
}

TEST(MessageValues, TaggedDecodeAndLimits) {
    // What the page side writes for [1, "a", true, 2.5, {}, undefined, null, [2]].
    MsgList l = DecodeTaggedList(R"([["l",[["i",1],["s","a"],["b",true],["d",2.5],["o",[]],["n"],["n"],["l",[["i",2]]]]]])");
    ASSERT_EQ(l.size(), 1u);
    // The outer list holds the message's arguments; the page's array is the single argument in it.
    const MsgList& a = l[0].GetList();
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[0], MsgValue::Int(1));
    EXPECT_EQ(a[1], MsgValue::String(u"a"));
    EXPECT_EQ(a[2], MsgValue::Bool(true));
    EXPECT_EQ(a[3], MsgValue::Double(2.5));
    EXPECT_EQ(a[4], MsgValue::Dictionary({}));
    // The undefined at index 5 and the null at index 6 are both written as ["n"], so native code
    // can't tell them apart.
    EXPECT_EQ(a[5].type(), MsgType::Null);
    EXPECT_EQ(a[7], MsgValue::List({MsgValue::Int(2)}));

    // Nesting deeper than the limit stops with null.
    std::string deep = "[\"n\"]";
    // Builds 100 lists around one null, more than the decoder keeps.
    for (int i = 0; i < 100; ++i) deep = "[\"l\",[" + deep + "]]";
    MsgValue v = DecodeTagged(json::parse(deep));
    int depth = 0;
    while (v.type() == MsgType::List) {
        // The element lives inside the list that v holds, so it is copied out before v is
        // replaced.
        v = MsgValue(v.GetList()[0]);
        ++depth;
    }
    EXPECT_EQ(depth, kMaxValueDepth);

    // In order: an object instead of a list, an integer one above the 32-bit maximum, a fraction
    // tagged as integer, an unknown tag, a byte above 255, and text that isn't JSON.
    for (const char* bad : {"{}", "[[\"i\",2147483648]]", "[[\"i\",1.5]]", "[[\"q\",1]]", "[[\"x\",[256]]]", "not json"})
        EXPECT_THROW(DecodeTaggedList(bad), JsArgumentException) << bad;
    // The message text itself: what the page side writes at its depth limit
    // decodes; a text nested 100 000 levels deep is refused as malformed.
    EXPECT_EQ(DecodeTaggedList("[" + deep + "]").size(), 1u);
    EXPECT_THROW(DecodeTaggedList(std::string(100000, '[') + std::string(100000, ']')), JsArgumentException);

    MsgList binary{MsgValue::Binary({0, 255}), MsgValue::Double(1.5), MsgValue::Dictionary({{u"k", MsgValue::Int(-3)}})};
    EXPECT_EQ(EncodeTaggedList(binary), R"([["x",[0,255]],["d",1.5],["o",[["k",["i",-3]]]]])");
    // The double must keep its own tag and the bytes must come back as Binary, not as a list of
    // integers, for this comparison to hold.
    EXPECT_EQ(DecodeTaggedList(EncodeTaggedList(binary)), binary);
    MsgList copy;
    CopyList(copy, binary);
    EXPECT_EQ(copy, binary);
}

TEST(MessageValues, Throwers) {
    try {
        // The detail is appended as given, so the space before it is the caller's to supply.
        ThrowValueInvalid(u"arguments", u" detail");
    } catch (const JsArgumentException& e) {
        EXPECT_EQ(e.message, u"'arguments' value is invalid. detail");
        EXPECT_EQ(e.code, 0);
    }
    try {
        ThrowTypeInvalid(u"id");
    } catch (const JsArgumentException& e) {
        EXPECT_EQ(e.message, u"'id' type is invalid.");
    }
    try {
        ThrowNotFound(u"args");
    } catch (const JsArgumentException& e) {
        EXPECT_EQ(e.message, u"'args' is not found.");
    }
}
