#pragma once
// The exceptions of the device-settings interface and the helpers that raise
// and show them. Every failing library call becomes one of these with a fixed
// context code (which operation, or which step of it, failed); the dialogs
// catch CommException by reference and hand it to ShowCommError.
#include <string>

// Not derived from std::exception: the dialogs catch this family on its own.
class CommException {
public:
    CommException(int contextCode, int resultCode, std::string text = {})
        : contextCode(contextCode), resultCode(resultCode), text(std::move(text)) {}
    CommException(const CommException&) = default;
    CommException& operator=(const CommException&) = default;
    virtual ~CommException() = default;

    int contextCode;   // which operation or step failed
    int resultCode;    // the library's result; 0 when no library call failed
    std::string text;  // the program's own message (ANSI code page); may be empty
};

// The logger is busy (USB -17, Bluetooth -213).
class CommBusyException : public CommException {
public:
    using CommException::CommException;
};

// Any other failing Bluetooth LE result.
class BleException : public CommException {
public:
    using CommException::CommException;
    // BleErrorText of this exception's result and context code.
    std::string ErrorText() const;
};

// The USB library's busy result and the Bluetooth LE library's.
inline constexpr int kUsbResultBusy = -17;
inline constexpr int kBleResultBusy = -213;
inline constexpr int kBleResultCancel = -203;

// Returns for 0 or more (success: some exports return the reply's data length);
// throws CommBusyException for -17 and CommException for any other result.
void ThrowIfUsbError(int result, int contextCode, const std::string& text = {});
// Returns for 0; throws CommBusyException for -213 and BleException otherwise.
void ThrowIfBleError(int result, int contextCode, const std::string& text = {});
// CommException with the code, the result and no text.
[[noreturn]] void ThrowCommException(int contextCode, int resultCode);
// Throws CommException with the code, result and text when `condition` is false.
void ThrowCommExceptionIf(bool condition, int contextCode, int resultCode, const std::string& text = {});

// The text of a Bluetooth LE result for the user (ANSI code page): the leading
// message of the result when it has one and a line break, then its name (or
// "BLUETOOTH_ERROR(0x%08X)"), then the context code as "(%d)".
std::string BleErrorText(int result, int contextCode);

// One information box: the exception's text (or text 2070), a line feed, then
// for a Bluetooth failure its BleErrorText, for a busy logger text 2072. A
// cancelled or successful Bluetooth result shows nothing unless showAlways.
void ShowCommError(const CommException& e, bool showAlways = false);
