/*
 * Turns requests to a logger into deferred library calls: nothing is sent until the returned
 * closure is invoked, as RunBleOperation does on its worker thread, and it may invoke the same
 * closure twice. The closures therefore own copies of their input values and texts, and take
 * c_str() only at the moment of the call. The reading ones hold bare pointers instead, so the
 * caller's buffers must outlive the run. ChooseFolder stands apart and asks the UI host for a
 * folder.
 */
#include "sorel/core/ble/ble_operations.h"

#include "blecom/QxVelkBleCom.h"
#include "platform/ui/host.h"

namespace sorel::bleop {

namespace {
constexpr uint32_t T = kBleTimeout;
}

BleOperation RecStop(uint32_t s) {
    return [s] { return QxVelkBleCom_RecStop(s, T); };
}

BleOperation ResetCalibration(uint32_t s) {
    // Writes the pair 1000 and 0 to both channels, in the A1, B1, A2, B2 order in which
    // ReadBleDeviceEntry reads the corrections back.
    return [s] { return QxVelkBleCom_SetCalibration(s, 1000, 0, 1000, 0, T); };
}

BleOperation InitDevSettings(uint32_t s) {
    // Waits with kResetTimeout instead of the T shared by the other operations.
    return [s] { return QxVelkBleCom_InitDevSettings(s, kResetTimeout); };
}

// The texts come by value because the closure may run long after the caller's strings are gone.
// The one dns text fills both DNS slots of the call.
BleOperation SetWirelessLan(uint32_t s, int setNo, int enable, std::string ssid, int channel, int security,
                            std::string user, std::string password, int dhcp, std::string ip, std::string subnet,
                            std::string gateway, std::string dns, int proxy) {
    return [=] {
        return QxVelkBleCom_SetWirelessLan(s, setNo, enable, ssid.c_str(), channel, security, user.c_str(),
                                           password.c_str(), dhcp, ip.c_str(), subnet.c_str(), gateway.c_str(),
                                           dns.c_str(), dns.c_str(), proxy, T);
    };
}

BleOperation SetProxy(uint32_t s, int setNo, std::string address, uint16_t port) {
    return [=] { return QxVelkBleCom_SetProxy(s, setNo, address.c_str(), port, T); };
}

// Spreads one limit and one judge time over both channels: the first three slots are channel 1's
// upper limit, lower limit and judge time, the next three channel 2's. The switches in bits tell
// the bounds apart.
BleOperation SetWarningSettings(uint32_t s, uint16_t limit, uint16_t judge, uint8_t bits, uint8_t battery,
                                uint8_t unit, uint8_t v2, uint8_t v1, uint8_t v0) {
    return [=] {
        return QxVelkBleCom_SetLimit_Omvik(s, limit, limit, judge, limit, limit, judge, bits, battery, unit, v2, v1, v0,
                                           T);
    };
}

BleOperation SetTimeInfo(uint32_t s, int diff, int dayLight, int value) {
    return [=] { return QxVelkBleCom_SetTimeInfo(s, diff, dayLight, value, T); };
}

BleOperation ResetPasscode(uint32_t s) {
    // OpenBleDevice treats a stored passcode of 0 as not known.
    return [s] { return QxVelkBleCom_SetBlePasscode(s, 0, T); };
}

BleOperation GetName(uint32_t s, char* dev, char* group, char* ch1, char* ch2) {
    return [=] { return QxVelkBleCom_GetName(s, dev, group, ch1, ch2, T); };
}

// The single value e fills the eight slots that follow the interval.
BleOperation SetAutoTransmitTime(uint32_t s, int enableInterval, int enableTime, int interval, int e) {
    return [=] {
        return QxVelkBleCom_SetAutoTransmitTime(s, enableInterval, enableTime, interval, e, e, e, e, e, e, e, e, T);
    };
}

BleOperation SetAutoSendAddress(uint32_t s, std::string address, uint16_t port) {
    return [=] { return QxVelkBleCom_SetAutoSendAddress_Omvik(s, address.c_str(), port, 0, T); };
}

BleOperation SetSntpInfo(uint32_t s, int enable, std::string address) {
    return [=] { return QxVelkBleCom_SetSntpInfo(s, enable, address.c_str(), T); };
}

// The timers take hour and minute of the day; the settings hold minutes.
BleOperation SetMaxMinTimer1(uint32_t s, int minutes) {
    // For example, 545 minutes gives hour 9 and minute 5. The seconds slot is 0.
    return [=] { return QxVelkBleCom_SetMaxMinClearTimer(s, 1, 1, minutes / 60, minutes % 60, 0, T); };
}

BleOperation SetMaxMinTimer2(uint32_t s, int minutes) {
    return [=] { return QxVelkBleCom_SetMaxMinClearTimer(s, 2, 0, minutes / 60, minutes % 60, 0, T); };
}

BleOperation DeleteCertTable(uint32_t s) {
    return [s] { return QxVelkBleCom_DeleteCertTable(s, T); };
}

BleOperation DeleteCertTableByNo(uint32_t s, uint16_t certNo) {
    return [=] { return QxVelkBleCom_DeleteCertTable_ByNo(s, certNo, T); };
}

// The lambda captures the array itself, 80 bytes, so data() points into the closure and not at the
// caller's array.
BleOperation SetHistory(uint32_t s, const std::array<uint8_t, 80>& history) {
    return [s, history] { return QxVelkBleCom_SetHistory(s, history.data(), T); };
}

BleOperation SetRecTblRecStart(uint32_t s, uint16_t interval, int64_t startTime, uint8_t lcd, uint8_t mode,
                               uint8_t recStart, uint32_t startSeconds, uint8_t ch1Sensor, uint8_t ch2Sensor) {
    return [=] {
        return QxVelkBleCom_SetRecTblRecStart_Omvik(s, interval, startTime, lcd, mode, recStart, startSeconds, ch1Sensor,
                                                    ch2Sensor, T);
    };
}

BleOperation GetRecTbl(uint32_t s, uint8_t* table) {
    // The 1 selects the recorded-data header. ReadBleDeviceEntry passes 0 in the same place to get
    // the current settings.
    return [=] { return QxVelkBleCom_GetRecTbl_Omvik(s, table, 1, T); };
}

BleOperation SetUnit(uint32_t s, uint8_t unit) {
    return [=] { return QxVelkBleCom_SetUnit(s, unit, T); };
}

BleOperation ClearMaxMin(uint32_t s) {
    return [s] { return QxVelkBleCom_ClearMaxMin(s, T); };
}

BleOperation GetLog(uint32_t s, uint8_t* log) {
    return [=] { return QxVelkBleCom_GetLog(s, log, T); };
}

}  // namespace sorel::bleop

// Returns an empty string when the host yields no folder, so callers test for that before using
// the path.
QString ChooseFolder() {
    const std::optional<QString> chosen = qx::ui::host().browseForFolder(QString(), QString());
    return chosen.value_or(QString());
}
