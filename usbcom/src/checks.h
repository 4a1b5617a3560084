#pragma once
// The argument checks that open the device exports, in the order they run:
// transport of the model (-40), time-out and serial (-20), the export's own
// values (-20), texts bound for the logger as UTF-8 (-25, -26).
#include <cstddef>
#include <cstdint>
#include <string>

#include "usbcom/src/errors.h"
#include "usbcom/src/model.h"

namespace qx::usbcom {

constexpr unsigned kMaxTimeoutSeconds = 180;

// For an export of one transport only.
inline void requireSerialModel(uint32_t serial) {
    if (!IsSerialModel(serial)) fail(USBCOM_ERR_MODEL);
}
inline void requireVendorModel(uint32_t serial) {
    if (IsSerialModel(serial)) fail(USBCOM_ERR_MODEL);
}
inline void checkTimeout(unsigned timeoutSeconds) {
    if (timeoutSeconds > kMaxTimeoutSeconds) fail(USBCOM_ERR_ARGUMENT);
}
inline void checkSerialAndTimeout(uint32_t serial, unsigned timeoutSeconds) {
    checkTimeout(timeoutSeconds);
    if (serial == 0) fail(USBCOM_ERR_ARGUMENT);
}
inline void requireArgument(bool ok) {
    if (!ok) fail(USBCOM_ERR_ARGUMENT);
}
template <class... P>
void requirePointers(const P*... p) {
    requireArgument(((p != nullptr) && ...));
}

// A caller's ANSI text as the UTF-8 the logger stores: null -20, more than
// maxBytes UTF-8 bytes -25, a non-empty text that does not convert -26.
std::string loggerUtf8(const char* ansi, size_t maxBytes);

}  // namespace qx::usbcom
