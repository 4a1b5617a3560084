/*
 * Builds the report program's error texts: a failed verify throws a ReportException, which keeps
 * the UTF-16 text for message() and gives its UTF-8 form to what().
 */
#include "report/app/stuff.h"

#include "platform/text/text.h"

ReportException::ReportException(const std::u16string& message)
    : std::runtime_error(qx::text::utf16ToUtf8(message)), message_(message) {}

namespace stuff {

namespace {
// Widens byte by byte, which is right only for ASCII; digits, signs and brackets are.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }
}  // namespace

std::u16string ErrorCodeText(int stage, int code) {
    std::string s = std::to_string(stage);
    if (code != 0) s += "(" + std::to_string(code) + ")";
    return ascii(s);
}

// The code takes the stage's place in the text: verify(false, 2, 3020) throws "Error : 2(3020)",
// and a sub of 0 leaves the brackets out.
void verify(bool condition, int code, int sub) {
    if (!condition) throw ReportException(u"Error : " + ErrorCodeText(code, sub));
}

}  // namespace stuff
