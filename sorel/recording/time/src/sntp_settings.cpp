// Dialog 315: SNTP synchronisation on or off and the server's address, over USB.
#include <cstring>

#include "platform/text/text.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/time/src/time_common.h"
#include "sorel/recording/time/time_dialogs.h"

namespace sorel::recording {

using namespace timeui;
using namespace timedetail;
using qx::ui::DialogContext;
using qx::ui::Notify;

SntpSettings::SntpSettings(int deviceIndex) : DialogProcedure(kDialog), deviceIndex_(deviceIndex) {}

void SntpSettings::exchange(qx::ui::DataExchange& dx) { dx.text(kSntpAddress, address_); }

void SntpSettings::onInit(DialogContext& d) { Receive(d); }

void SntpSettings::Receive(DialogContext& d) {
    if (!BeginLockedCommand(d)) return;
    DeviceFailures failures;
    int enabled = 0;
    char raw[64] = {};  // the library fills 64 bytes; the text is at most 61
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    const int r = UsbRetry_GetSntpInfo(serial, &enabled, raw);
    if (r == 0) {
        d.setChecked(kSyncOn, enabled != 0);
        // Bounded and terminated whatever the logger sent (the 0xFF rule is
        // the time settings dialog's, not this one's).
        char bounded[62] = {};
        std::memcpy(bounded, raw, 61);
        address_ = FromAnsi(bounded);
        lastAccepted_ = address_;
    } else {
        failures.Add(serial, r);
    }
    updateData(d, false);
    ReleaseCommLock();
    failures.ShowIfAny();
    SetPcTime::EnableButtons(d, true);
}

void SntpSettings::OnSend(DialogContext& d) {
    const uint32_t serial = SerialAtIndex(deviceIndex_);
    if (!IsOmvikModel(serial) && !IsLiskarDevice(serial)) {
        InfoText(2700);
        return;
    }
    updateData(d, true);
    // Sent, a character the logger's code page lacks would arrive as "?".
    const std::optional<std::string> ansi = TypedTextToAnsi(address_.toStdU16String());
    if (!ansi) {
        InfoText(kTextSntpCharacter);
        d.focus(kSntpAddress, true);
        return;
    }
    if (!BeginLockedCommand(d)) return;
    const int on = d.checked(kSyncOn) ? 1 : 0;
    char buffer[62] = {};
    const std::string text = qx::text::cutAnsi(*ansi, kMaxAddressBytes);
    std::memcpy(buffer, text.data(), text.size());
    DeviceFailures failures;
    const int r = UsbRetry_SetSntpInfo(serial, on, buffer);
    if (!UsbCommandSucceeded(r)) failures.Add(serial, r);
    ReleaseCommLock();
    if (failures.Empty()) InfoText(2054);
    else failures.ShowIfAny();
    SetPcTime::EnableButtons(d, true);
}

void SntpSettings::onCommand(DialogContext& d, int id, Notify code) {
    if (id == kSntpAddress && code == Notify::EditChange) {
        // The edit takes no more than the logger's field holds.
        const QString now = d.text(kSntpAddress);
        if (ToAnsi(now).size() > size_t(kMaxAddressBytes)) d.setText(kSntpAddress, lastAccepted_);
        else lastAccepted_ = now;
        return;
    }
    if (code != Notify::Clicked) return;
    if (id == kSend) OnSend(d);
    else if (id == kReceive) Receive(d);
}

}  // namespace sorel::recording
