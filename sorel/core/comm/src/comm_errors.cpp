/*
 * Turns negative library results into typed exceptions and those exceptions into text for the
 * user. The throw helpers sort a result into busy, Bluetooth or general errors, each carrying a
 * context code that tells which operation failed. Texts travel inside the exceptions as ANSI bytes
 * and become QString again only when the message box is built.
 */
#include "sorel/core/comm/comm_errors.h"

#include <QString>

#include <cstdio>

#include "platform/ui/host.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"

namespace {

struct BleResultName {
    int result;
    const char* name;
    int leadingText;  // resource string, 0 for none
};

const BleResultName kBleResultNames[] = {
    {0, "SUCCESS", 0},
    {-200, "DISABLED", 2803},
    {-201, "PERIPHERAL_NOT_FOUND", 0},
    {-202, "DISCONNECTED", 0},
    {-203, "CANCEL", 0},
    {-204, "ARGUMENT_ERR", 0},
    {-205, "NOT_SUPPORTED", 0},
    {-209, "LOGIC_ERR", 0},
    {-210, "CONNECTION_ERR", 2805},
    {-211, "COMMUNICATION_ERR", 2820},
    {-212, "AUTH_ERR", 0},
    {-213, "BUSY", 2821},
    {-214, "NOT_AVAILABLE", 0},
    {-215, "NAK", 0},
    {-216, "RECORDING", 0},
    {-220, "BUFARIA_ERR", 0},
    {-221, "DATA_ERR", 0},
    {-222, "IDLE_STATUS", 0},
    {-223, "PREEXECUTE_ERR", 0},
    {-224, "RESPONSE_TIMEOUT", 0},
    {-225, "TIMEOUT", 0},
    {-226, "RECSTART_TIME_PASSED", 0},
};

// The pointer leads into the static table, so it stays valid; a result that is not listed gives
// null.
const BleResultName* findName(int result) {
    for (const auto& n : kBleResultNames)
        if (n.result == result) return &n;
    return nullptr;
}

std::string ansiText(int id) { return WideToCodePage(LoadResString(id).toStdU16String(), kCodePageAnsi); }

QString fromAnsi(const std::string& s) { return QString::fromStdU16String(CodePageStringToWide(s, kCodePageAnsi)); }

}  // namespace

std::string BleException::ErrorText() const { return BleErrorText(resultCode, contextCode); }

void ThrowIfUsbError(int result, int contextCode, const std::string& text) {
    // Zero and positive results count as success here, so a caller may still use a positive value
    // after this check.
    if (result >= 0) return;
    if (result == kUsbResultBusy) throw CommBusyException(contextCode, result, text);
    throw CommException(contextCode, result, text);
}

void ThrowIfBleError(int result, int contextCode, const std::string& text) {
    // Unlike the USB check, a positive result is an error too: only 0 passes.
    if (result == 0) return;
    if (result == kBleResultBusy) throw CommBusyException(contextCode, result, text);
    throw BleException(contextCode, result, text);
}

void ThrowCommException(int contextCode, int resultCode) { throw CommException(contextCode, resultCode); }

void ThrowCommExceptionIf(bool condition, int contextCode, int resultCode, const std::string& text) {
    // Throws when condition is false, so pass the state that must hold.
    if (!condition) throw CommException(contextCode, resultCode, text);
}

// With context 5, result -210 gives resource text 2805, a line break and "CONNECTION_ERR(5)"; the
// unlisted -300 gives "BLUETOOTH_ERROR(0xFFFFFED4)(5)".
std::string BleErrorText(int result, int contextCode) {
    const BleResultName* n = findName(result);
    std::string text;
    if (n && n->leadingText) text = ansiText(n->leadingText) + "\n";
    if (n) {
        text += n->name;
    } else {
        char buf[40];
        std::snprintf(buf, sizeof buf, "BLUETOOTH_ERROR(0x%08X)", unsigned(result));
        text += buf;
    }
    char code[24];
    std::snprintf(code, sizeof code, "(%d)", contextCode);
    return text + code;
}

void ShowCommError(const CommException& e, bool showAlways) {
    QString message = e.text.empty() ? LoadResString(2070) : fromAnsi(e.text);
    message += u'\n';
    if (auto* ble = dynamic_cast<const BleException*>(&e)) {
        // Leaves before any box is shown: a cancelled or zero Bluetooth result stays silent unless
        // showAlways is set.
        if (!showAlways && (ble->resultCode == 0 || ble->resultCode == kBleResultCancel)) return;
        message += fromAnsi(ble->ErrorText());
    } else if (dynamic_cast<const CommBusyException*>(&e)) {
        message += LoadResString(2072);
    }
    qx::ui::messageBox(message, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
}
