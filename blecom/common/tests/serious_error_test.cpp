/*
 * Pins the text SeriousError builds from file, line and message, the limit on the length of its
 * location part, and the file name the throwing macro records.
 */
#include "blecom/common/serious_error.h"

#include <gtest/gtest.h>

#include <string>

using corvane::detail::SeriousError;

TEST(SeriousError, MessageFormat) {
    const SeriousError withText("blecom/src/scmd.cpp", 69, "illegal value.");
    EXPECT_STREQ(withText.what(), "serious error:blecom/src/scmd.cpp(69) illegal value.");
    EXPECT_EQ(withText.file, "blecom/src/scmd.cpp");
    EXPECT_EQ(withText.line, 69);
    EXPECT_EQ(withText.message, "illegal value.");

    // With no message the text ends at the bracket, without a trailing space.
    const SeriousError empty("link", 258, "");
    EXPECT_STREQ(empty.what(), "serious error:link(258)");
}

TEST(SeriousError, PrefixIsBoundedButMessageKept) {
    const std::string longFile(2000, 'f');
    const SeriousError e(longFile, 7, "tail");
    const std::string what = e.what();
    // The location part is cut at 1023 characters, of which the label takes 14, so the
    // 2000-character file name cannot fit; the space and "tail" then add 5.
    EXPECT_EQ(what.size(), 1023u + 5u);
    EXPECT_EQ(what.substr(0, 14), "serious error:");
    EXPECT_EQ(what.substr(1023), " tail");
}

TEST(SeriousError, MacroNamesTheSourceBelowTheRoot) {
    try {
        QX_THROW_SERIOUS("boom");
        FAIL();
    } catch (const SeriousError& e) {
        EXPECT_EQ(e.file, "blecom/common/tests/serious_error_test.cpp");
        EXPECT_EQ(e.message, "boom");
        EXPECT_GT(e.line, 0);
    }
}
