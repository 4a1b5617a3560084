/*
 * Checks how failures become return codes and texts. One group maps ExecResult values directly,
 * another throws inside a callable and looks at what invokeApi returns, and both must agree, as
 * busy does with -213. The argument checks go the same way, since they report by throwing. A
 * separate test at the end covers conversion between the ANSI code page, UTF-8 and UTF-16, and has
 * to set the code page before it converts.
 */
#include <gtest/gtest.h>

#include "blecom/common/serious_error.h"
#include "blecom/src/invoke.h"
#include "blecom/src/results.h"
#include "platform/ble/ble.h"

using namespace corvane::com;

namespace {

// Types without a code of their own, here 9 and 11, fall to -209. A communication error gives
// -211, except for SCMD_NO_ACK with 9, 15 or 21 as its first code, which these cases pair with
// 2500 as the second.
TEST(ExecResultMapping, EveryTypeAndTheRefusalStatuses) {
    struct Case { ExecResult r; int code; };
    const Case cases[] = {
        {ExecResult::success(), 0},
        {ExecResult::disconnected(5106), -202},
        {ExecResult(PreExecuteError), -223},
        {ExecResult::timeout(), -225},
        {ExecResult::cancel(), -203},
        {ExecResult::communicationError("x", 201), -211},
        {ExecResult::responseTimeout(), -224},
        {ExecResult::connectionError(5101), -210},
        {ExecResult::authError(5110), -212},
        {ExecResult::busy(), -213},
        {ExecResult(9), -209},
        {ExecResult(11), -209},
        {ExecResult::communicationError("SCMD_NO_ACK", 9, 2500), -216},
        {ExecResult::communicationError("SCMD_NO_ACK", 15, 2500), -214},
        {ExecResult::communicationError("SCMD_NO_ACK", 21, 2500), -215},
        {ExecResult::communicationError("SCMD_NO_ACK", 6), -211},
        {ExecResult::communicationError("SCMD_NO_ACK"), -211},
        {ExecResult::communicationError("other", 9), -211},
    };
    for (const Case& c : cases) EXPECT_EQ(c.r.toReturnCode(), c.code) << c.r.type << " " << c.r.message;
}

TEST(ExecResultMapping, ZeroCodesAreNotKept) {
    // The 0 is dropped and 7 moves to the front, so a position in codes does not tell which
    // argument it came from.
    const ExecResult r(CommunicationError, "m", 0, 7);
    EXPECT_EQ(r.codes, std::vector<int>{7});
    EXPECT_EQ(r.m_code, CommunicationError);
    EXPECT_STREQ(r.what(), "m");
}

TEST(Exceptions, MessagesAndTexts) {
    EXPECT_STREQ(ArgException(IllegalValue, "QxVelkBleCom_SetDateTime.year").what(),
                 "IllegalValue \"QxVelkBleCom_SetDateTime.year\"");
    EXPECT_STREQ(ArgException(IllegalValue, "a.b", 7).what(), "IllegalValue \"a.b\" (7)");
    // A type without a name shows its number; the spelling "Unkown" is part of the expected text.
    EXPECT_EQ(ArgException(6, "a.b").toString(), "ArgException m_type=Unkown(6) m_name=a.b m_code=0");
    EXPECT_EQ(ArgException::typeText(NotFound), "NotFound");
    EXPECT_EQ(ArgException::typeText(Logic), "Logic");
    const ComLibException c(40000);
    EXPECT_STREQ(c.what(), "ComLibException (40000)");
    EXPECT_EQ(c.toString(), "ComLibException m_code=40000 m_subcode=0");
    // The functor holds the arguments and builds the exception only when it is called.
    EXPECT_EQ(ArgException::NotFoundFunctor("n", 2)().m_type, NotFound);
}

TEST(InvokeApi, EachKindOfFailureBecomesItsCode) {
    EXPECT_EQ(invokeApi([] {}), 0);
    EXPECT_EQ(invokeApi([] { throw ArgException(IllegalValue, "x"); }), -204);
    EXPECT_EQ(invokeApi([] { throw ExecResult::busy(); }), -213);
    EXPECT_EQ(invokeApi([] { throw qx::ble::Error(qx::ble::kErrFailed, "x"); }), int(0x80004005u));
    // A thrown int is itself the return code and passes through unchanged.
    EXPECT_EQ(invokeApi([] { throw int(-201); }), -201);
    EXPECT_EQ(invokeApi([] { QX_THROW_SERIOUS("x"); }), -209);
    EXPECT_EQ(invokeApi([] { throw ComLibException(40000); }), -209);
    EXPECT_EQ(invokeApi([] { throw std::runtime_error("x"); }), -209);
}

TEST(ArgumentChecks, TimeoutLimitAndVerify) {
    // 180 is the last value accepted, and 0 is accepted too.
    EXPECT_EQ(invokeApi([] { stuff::verifyArgTimeout(181); }), -204);
    EXPECT_EQ(invokeApi([] { stuff::verifyArgTimeout(180); }), 0);
    EXPECT_EQ(invokeApi([] { stuff::verifyArgTimeout(0); }), 0);
    int built = 0;
    auto maker = [&] {
        ++built;
        return ArgException(IllegalValue, "QxVelkBleCom_X.y");
    };
    EXPECT_EQ(invokeApi([&] { stuff::verifyArg(true, maker); }), 0);
    EXPECT_EQ(built, 0);  // the exception is built only for a failed check
    EXPECT_EQ(invokeApi([&] { stuff::verifyArg(false, maker); }), -204);
    EXPECT_EQ(built, 1);
}

}  // namespace

#include "blecom/src/text_convert.h"
#include "platform/text/text.h"

namespace {

TEST(TextConversion, AnsiAndUtf8AtTheLoggerBoundary) {
    // Has to come first: the ANSI conversions below read and write bytes in this code page.
    qx::text::setAnsiCodePage("CP932");
    const std::string aiu = "\x82\xA0\x82\xA2\x82\xA4";  // three double-byte characters
    // The limit counts source bytes: 6 bytes in, 9 bytes of UTF-8 out.
    EXPECT_EQ(acpToUtf8(aiu, 6), "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86");
    // A limit inside a double-byte character keeps the whole characters before it.
    EXPECT_EQ(acpToUtf8(aiu, 3), "\xE3\x81\x82");
    // A NUL ends the text even when the limit and the string go on after it.
    EXPECT_EQ(acpToUtf8(std::string("ab\0cd", 5), 10), "ab");
    EXPECT_EQ(utf8ToAcp("\xE3\x81\x84Z"), "\x82\xA2Z");
    EXPECT_EQ(multiByteToWide("\x82\xA0", CodePage::Ansi), u"\u3042");
    EXPECT_EQ(wideToMultiByte(u"\u3042", CodePage::Utf8), "\xE3\x81\x82");
}

}  // namespace
