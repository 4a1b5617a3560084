#pragma once
// Result codes of the library and the exception that carries them inside it.
// Internal code throws ComError; each export turns it back into its code.
#include <exception>

namespace qx::usbcom {

enum UsbComError : int {
    USBCOM_OK = 0,
    USBCOM_ERR_NO_DEVICE = -1,
    USBCOM_ERR_OPEN = -2,
    USBCOM_ERR_SEND = -3,
    USBCOM_ERR_TIMEOUT = -4,
    USBCOM_ERR_SIZE = -5,
    USBCOM_ERR_COMMAND = -6,
    USBCOM_ERR_BUSY = -7,
    USBCOM_ERR_RECORDING = -10,
    USBCOM_ERR_REFUSED = -11,
    USBCOM_ERR_STATUS = -12,
    USBCOM_ERR_SEQUENCE = -13,
    USBCOM_ERR_UNKNOWN_KEY = -15,
    USBCOM_ERR_CANCELLED = -16,
    USBCOM_ERR_IN_PROGRESS = -17,
    USBCOM_ERR_ARGUMENT = -20,
    USBCOM_ERR_NO_DATA = -21,
    USBCOM_ERR_BUFFER = -22,
    USBCOM_ERR_NOT_RECEIVING = -24,
    USBCOM_ERR_TOO_LONG = -25,
    USBCOM_ERR_CONVERT = -26,
    USBCOM_ERR_FLUSH = -30,
    USBCOM_ERR_SOH = -31,
    USBCOM_ERR_NAK = -32,
    USBCOM_ERR_CRC = -33,
    USBCOM_ERR_AP_LIST = -34,
    USBCOM_ERR_MODEL = -40,
};

// A failure with its result code. Transport results pass through unchanged, so
// the code is any negative int, not only the values above.
class ComError : public std::exception {
public:
    explicit ComError(int code) : code_(code) {}
    int code() const noexcept { return code_; }
    const char* what() const noexcept override { return "QxSorelCom failure"; }

private:
    int code_;
};

[[noreturn]] inline void fail(int code) { throw ComError(code); }
// Throws when r is negative, else returns it.
inline int check(int r) {
    if (r < 0) fail(r);
    return r;
}

// Runs the body of an export: its int result, or the code of the failure that
// ended it. Anything unexpected (memory, a platform fault) reads as "cannot reach".
template <class F>
int runExport(F&& body) noexcept {
    try {
        return body();
    } catch (const ComError& e) {
        return e.code();
    } catch (...) {
        return USBCOM_ERR_OPEN;
    }
}

}  // namespace qx::usbcom
