#include "usbcom/src/checks.h"

#include "platform/text/text.h"

namespace qx::usbcom {

std::string loggerUtf8(const char* ansi, size_t maxBytes) {
    requirePointers(ansi);
    std::string_view in(ansi);
    bool lossy = false;
    std::string utf8 = text::ansiToUtf8(in, &lossy);
    if (utf8.size() > maxBytes) fail(USBCOM_ERR_TOO_LONG);
    // A text that cannot be carried faithfully is refused rather than stored garbled.
    if (!in.empty() && (utf8.empty() || lossy)) fail(USBCOM_ERR_CONVERT);
    return utf8;
}

}  // namespace qx::usbcom
