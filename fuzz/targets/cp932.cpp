// Texts in the ANSI code page (CP932) and UTF-8 from loggers, files and the
// user, through every conversion and cut the libraries use.
//   byte 0: the code page of the code-page-numbered conversions
//   byte 1: a byte limit for the cuts and buffers
//   rest:   the text
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "blecom/src/text_convert.h"
#include "fuzz/support/fuzz_input.h"
#include "platform/text/text.h"
#include "sorel/core/textconv.h"
#include "usbcom/src/text_fields.h"

using qx::fuzz::check;

namespace {

constexpr unsigned kCodePages[] = {kCodePageAnsi, 932, kCodePageUtf8, kCodePageUtf7, 1252, 936, 949, 950};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool convertsCleanly(std::string_view ansi) {
    bool lossy = false;
    qx::text::ansiToUtf16(ansi, &lossy);
    return !lossy;
}

bool isUtf8(std::string_view s) {
    bool lossy = false;
    qx::text::utf8ToUtf16(s, &lossy);
    return !lossy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qx::fuzz::FuzzInput in(data, size);
    const unsigned codePage = kCodePages[in.byte() % std::size(kCodePages)];
    const size_t limit = in.byte();
    const std::string text = in.takeText(in.left());

    // The ANSI code page both ways, through UTF-16 and UTF-8.
    const std::u16string wide = qx::text::ansiToUtf16(text);
    const std::string utf8 = qx::text::ansiToUtf8(text);
    qx::text::utf16ToAnsi(wide);
    qx::text::utf8ToAnsi(text);
    const std::u16string fromUtf8 = qx::text::utf8ToUtf16(text);
    qx::text::utf16ToUtf8(fromUtf8);
    qx::text::ansiByteLength(wide);
    qx::text::utf8ByteLength(fromUtf8);
    for (unsigned char c : text) qx::text::isLeadByte(c);

    // Cuts: a prefix within the limit that keeps a clean text clean.
    const std::string cut = qx::text::cutAnsi(text, limit);
    check(cut.size() <= limit && startsWith(text, cut), "cutAnsi gives a prefix within the limit");
    if (convertsCleanly(text)) check(convertsCleanly(cut), "cutAnsi cuts a CP932 text inside a character");
    const std::string cut8 = qx::text::cutUtf8(text, limit);
    check(cut8.size() <= limit && startsWith(text, cut8), "cutUtf8 gives a prefix within the limit");
    if (isUtf8(text)) check(isUtf8(cut8), "cutUtf8 cuts a UTF-8 text inside a character");

    // The main program's code-page-numbered conversions.
    bool used = false;
    WideToCodePage(wide, codePage, nullptr, &used);
    const char zero = 0;
    WideToCodePage(fromUtf8, codePage, &zero, &used);
    WideToUtf8(wide);
    CodePageStringToWide(text, codePage);
    AnsiToWideCString(text);
    FitsUtf8Bytes16(text);
    FitsUtf8Bytes26(text);
    const size_t room = limit % 64 + 1;
    auto buffer = std::make_unique<char16_t[]>(room);
    const int written = AnsiToWideBuffer(text, buffer.get(), room, codePage);
    check(written < int(room), "AnsiToWideBuffer leaves room for its terminator");
    if (written >= 0) check(buffer[size_t(written)] == 0, "AnsiToWideBuffer terminates");

    // The Bluetooth library's texts at the logger boundary.
    corvane::com::utf8ToAcp(text);
    corvane::com::acpToUtf8(text, limit);
    corvane::com::wideToMultiByte(wide, corvane::com::CodePage::Ansi);
    corvane::com::wideToMultiByte(fromUtf8, corvane::com::CodePage::Utf8);
    corvane::com::multiByteToWide(text, corvane::com::CodePage::Ansi);
    corvane::com::multiByteToWide(text, corvane::com::CodePage::Utf8);

    // The USB library's fixed-width fields: a logger's UTF-8 field into a
    // caller's buffer of exactly its width, and a caller's text cut for a field.
    const size_t width = limit % 80 + 1;
    auto field = std::make_unique<char[]>(width);
    qx::usbcom::putAnsiFromUtf8(field.get(), width, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const std::string terminated(text.c_str());  // up to the first NUL, as a C caller passes it
    const std::string forLogger = qx::usbcom::loggerUtf8Cut(terminated.c_str(), limit);
    check(forLogger.size() <= limit, "loggerUtf8Cut stays within its limit");
    return 0;
}
