/*
 * Puts the selected loggers back to default settings, one after another, over USB or Bluetooth.
 * What to send is held in one table of RestoreStep entries per logger family; RunSteps walks the
 * table, makes each call and, once the result is accepted, copies the new values into the logger's
 * record in the shared device list. A RestoreContext carries the values of one logger from step to
 * step, and a Run gathers successes and failures across loggers. The first failure ends the run
 * and leaves later loggers untouched; EndRun then reports both outcomes.
 */
#include "sorel/shell/factory_restore.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <cstring>
#include <mutex>

#include "blecom/common/model_names.h"
#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_operations.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"

namespace sorel::view {
namespace {

constexpr int kTextConnect = 2216;
constexpr int kTextSelect = 111;
constexpr int kTextConfirm = 108;
constexpr int kTextSucceeded = 109;
constexpr int kTextSensorMissing = 143;
constexpr int kTextDomesticHost = 2696;
constexpr int kTextOverseasHost = 2697;
constexpr int kTextTimeServer = 2698;

constexpr int kUsbRadio = 1696;
constexpr int kBluetoothRadio = 1698;
constexpr int kDeviceSelectButton = 1515;

// These values go both into the calls to the logger and into its list record, so a change here
// reaches the two together.
constexpr uint16_t kInterval = 600;
constexpr uint16_t kJudgeTime = 30;
constexpr uint16_t kSlope = 1000;

bool IsOmvik(int m) { return m >= 29 && m <= 31; }
bool IsLiskar(int m) { return m >= 85 && m <= 87; }
bool IsNewer(int m) { return IsOmvik(m) || IsLiskar(m); }
bool IsGalvo(int m) { return m >= 26 && m <= 28; }
bool IsPimra(int m) { return m == 11 || m == 12 || m == 14; }
// IsVelkis and IsVelkor cut across the groups above: model 12 is in both IsPimra and IsVelkis,
// model 31 in both IsOmvik and IsVelkor. The groups above decide which steps run, these two decide
// values and the handling of a missing sensor.
bool IsVelkis(int m) { return m == 10 || m == 12 || m == 27 || m == 30 || m == 86; }
bool IsVelkor(int m) { return m == 13 || m == 14 || m == 28 || m == 31 || m == 87; }

std::string Narrow(const QString& s) { return WideToCodePage(s.toStdU16String(), kCodePageAnsi); }

// Cuts the text to maxBytes or to one byte less than the field, whichever is smaller, so a zero
// byte is left at the end: a limit of 26 on a 17-byte field becomes 16. The strnlen bound ends the
// read after size bytes if the text has no terminator, and clearing the whole field first leaves
// no tail of a longer old name.
void CopyText(char* field, size_t size, const char* text, size_t maxBytes) {
    const std::string cut = qx::text::cutAnsi(std::string_view(text, strnlen(text, size)), std::min(maxBytes, size - 1));
    std::memset(field, 0, size);
    std::memcpy(field, cut.data(), cut.size());
}

// --- the shared defaults ---------------------------------------------------

const char kIp[] = "192.168.1.99";
const char kMask[] = "255.255.255.0";
const char kGateway[] = "192.168.1.1";
const char kDns[] = "192.168.1.1";

// Records the pair 1000 and 0 for both channels, the same pair that UsbCalibration sends.
void SetCorrection(DeviceEntry& e) {
    for (int ch = 0; ch < 2; ++ch) {
        e.correctionA[ch] = kSlope;
        e.correctionB[ch] = 0;
    }
}

// Upper and lower limit take one shared value, and the enable flags go to 0 with them.
void SetLimits(DeviceEntry& e, uint16_t limit, uint16_t judge) {
    for (int ch = 0; ch < 2; ++ch) {
        e.upperLimit[ch] = limit;
        e.lowerLimit[ch] = limit;
        e.judgeTime[ch] = judge;
        e.upperEnabled[ch] = 0;
        e.lowerEnabled[ch] = 0;
        e.alarmSwitch[ch] = 0;
    }
    e.batteryAlarm = 0;
}

// Reads the name buffers of the context, so the call of the same step must have filled them first.
// The newer loggers keep up to 26 bytes of the device name, the others 16; the remaining names are
// cut to 16 for both.
void SetNamesFrom(const RestoreContext& c, DeviceEntry& e, size_t deviceBytes) {
    e.ClearNames();
    CopyText(e.deviceName, sizeof e.deviceName, c.names[0], deviceBytes);
    CopyText(e.groupName, sizeof e.groupName, c.names[1], 16);
    CopyText(e.ch1Name, sizeof e.ch1Name, c.names[2], 16);
    CopyText(e.ch2Name, sizeof e.ch2Name, c.names[3], 16);
}

// An address longer than the field is cut to one byte less than its size, so the cleared last byte
// still ends the text.
void SetDestination(DeviceEntry& e, const std::string& address, uint16_t port) {
    std::memset(e.destination, 0, sizeof e.destination);
    std::memcpy(e.destination, address.data(), std::min(address.size(), sizeof e.destination - 1));
    e.destinationPort = port;
}

// A setNo other than 1 means the second timer. The restore steps record that one as disabled but
// still with its hour, just as they send it.
void SetTimers(DeviceEntry& e, int setNo, int enable, int hour) {
    int32_t* t = setNo == 1 ? e.maxMinTimer1 : e.maxMinTimer2;
    t[0] = enable;
    t[1] = hour;
    t[2] = 0;
}

// The recording the vendor-USB families get: start time 0, the mode bytes 0.
void SetVendorRecording(const RestoreContext& c, DeviceEntry& e) {
    e.startTime = 0;
    e.interval = kInterval;
    e.recordMode = 0;
    e.startMode = 0;
    e.lcdDisplay = 0;
    // Other models keep the sensor types their record already has.
    if (IsVelkor(c.model)) e.sensorType[0] = e.sensorType[1] = 1;
}

void SetNewerRecording(DeviceEntry& e, int64_t start) {
    e.startTime = start;
    e.interval = kInterval;
    e.lcdDisplay = 0;
    e.recordMode = 0;
    e.startMode = 0;
    e.sensorType[0] = e.sensorType[1] = 0;
}

bool Omvik(const RestoreContext& c) { return IsOmvik(c.model); }
bool Liskar(const RestoreContext& c) { return IsLiskar(c.model); }
bool Pimra(const RestoreContext& c) { return IsPimra(c.model); }
// True for every model outside IsPimra, the newer ones included. It is used only in the table for
// models 9 to 14, where it leaves 9, 10 and 13.
bool Sorel(const RestoreContext& c) { return !IsPimra(c.model); }

std::string VelkAddress(const RestoreContext& c) { return c.host + "/velk/device/"; }
std::string SorelAddress(const RestoreContext& c) { return c.host + "/dev-sorel-1.php"; }

// --- Bluetooth LE: the newer generation --------------------------------------

namespace op = sorel::bleop;

int Ble(const RestoreContext& c, BleOperation operation) { return RunBleOperation(c.serial, std::move(operation)); }

BleOperation BleWifi(const RestoreContext& c, int slot) {
    return op::SetWirelessLan(c.serial, slot, 0, "", 0, 0, "", "", 1, kIp, kMask, kGateway, kDns, 0);
}

// Each entry lists, in order: number, name, test whether the step applies, call, further results
// that count as done, whether any result will do, record update, the result that means a missing
// sensor, and whether to show the details afterwards. An empty test applies to every logger. The
// position in the vector, not the number, decides when a step runs.
std::vector<RestoreStep> MakeBleSteps() {
    std::vector<RestoreStep> s;
    // A stop answered with -214 counts as done and the run goes on, whereas the same code from the
    // calibration after it would end the run.
    s.push_back({1, "stop", {}, [](RestoreContext& c) { return Ble(c, op::RecStop(c.serial)); }, {-214}});
    s.push_back({2, "calibration", {}, [](RestoreContext& c) { return Ble(c, op::ResetCalibration(c.serial)); }, {},
                 false, [](RestoreContext&, DeviceEntry& e) { SetCorrection(e); }, -215});
    s.push_back({3, "reset", {}, [](RestoreContext& c) { return Ble(c, op::InitDevSettings(c.serial)); }});
    // Three slots with two entries each make six steps, all numbered 4. The lambdas capture slot
    // by value because they outlive this loop in the static tables of RestoreSteps.
    for (int slot = 1; slot <= 3; ++slot) {
        s.push_back({4, "wifi", {}, [slot](RestoreContext& c) { return Ble(c, BleWifi(c, slot)); }});
        RestoreStep proxy{4, "proxy", {}, [slot](RestoreContext& c) { return Ble(c, op::SetProxy(c.serial, slot, "", 80)); }};
        // The record shows Wi-Fi as off only after the last of the six steps; if slot 2 fails, the
        // flag keeps its old value.
        if (slot == 3) proxy.update = [](RestoreContext&, DeviceEntry& e) { e.wifiEnabled = 0; };
        s.push_back(proxy);
    }
    s.push_back({5, "limits", {},
                 [](RestoreContext& c) { return Ble(c, op::SetWarningSettings(c.serial, c.limit, kJudgeTime, 0, 0, 0, 1, 1, 1)); },
                 {}, false, [](RestoreContext& c, DeviceEntry& e) {
                     SetLimits(e, c.limit, kJudgeTime);
                     e.warnFlags[0] = e.warnFlags[1] = e.warnFlags[2] = 1;
                 }});
    s.push_back({6, "time zone", {}, [](RestoreContext& c) {
                     return Ble(c, op::SetTimeInfo(c.serial, c.region.timeDiff, c.region.dayLight, c.region.dayLightMinutes));
                 }});
    s.push_back({7, "passcode", {}, [](RestoreContext& c) { return Ble(c, op::ResetPasscode(c.serial)); }});
    // The names are read after the reset, so the record takes what the logger itself now holds.
    // The call clears the buffers first, so nothing from an earlier read remains behind a shorter
    // name.
    s.push_back({8, "names", {},
                 [](RestoreContext& c) {
                     std::memset(c.names, 0, sizeof c.names);
                     return Ble(c, op::GetName(c.serial, c.names[0], c.names[1], c.names[2], c.names[3]));
                 },
                 {}, false, [](RestoreContext& c, DeviceEntry& e) { SetNamesFrom(c, e, 26); }});
    s.push_back({9, "upload schedule", Omvik,
                 [](RestoreContext& c) { return Ble(c, op::SetAutoTransmitTime(c.serial, 1, 0, 3600, 0)); }, {}, false,
                 [](RestoreContext&, DeviceEntry& e) { e.autoSendEnabled = 1; }});
    s.push_back({10, "upload destination", {},
                 [](RestoreContext& c) { return Ble(c, op::SetAutoSendAddress(c.serial, VelkAddress(c), 443)); }, {}, false,
                 [](RestoreContext& c, DeviceEntry& e) { SetDestination(e, VelkAddress(c), 443); }});
    s.push_back({11, "time server", {},
                 [](RestoreContext& c) { return Ble(c, op::SetSntpInfo(c.serial, 1, c.timeServer)); }});
    // Bluetooth takes the time in minutes while the record keeps the hour: hour 15 is sent as 900
    // and stored as 15. The USB call takes the hour as it is.
    s.push_back({12, "max/min timer 1", {},
                 [](RestoreContext& c) { return Ble(c, op::SetMaxMinTimer1(c.serial, c.region.maxMinHour * 60)); }, {},
                 false, [](RestoreContext& c, DeviceEntry& e) { SetTimers(e, 1, 1, c.region.maxMinHour); }});
    s.push_back({12, "max/min timer 2", {},
                 [](RestoreContext& c) { return Ble(c, op::SetMaxMinTimer2(c.serial, c.region.maxMinHour * 60)); }, {},
                 false, [](RestoreContext& c, DeviceEntry& e) { SetTimers(e, 2, 0, c.region.maxMinHour); }});
    s.push_back({13, "certificates", Omvik, [](RestoreContext& c) { return Ble(c, op::DeleteCertTable(c.serial)); }});
    for (uint16_t kind : {7, 11, 12, 13})
        s.push_back({13, "certificate", Liskar,
                     [kind](RestoreContext& c) { return Ble(c, op::DeleteCertTableByNo(c.serial, kind)); }});
    s.push_back({14, "history", {}, [](RestoreContext& c) { return Ble(c, op::SetHistory(c.serial, c.history)); }});
    s.push_back({15, "recording", {}, [](RestoreContext& c) {
                     return Ble(c, op::SetRecTblRecStart(c.serial, kInterval, c.pcTime, 0, 0, 0, 0, 0, 0));
                 }});
    // The result of this step cannot end the run; it only decides which start time is recorded. On
    // 0 the time comes from the four little-endian bytes at offset 0x12 of the table, otherwise it
    // is pcTime, which the step before has sent. The call stores its result in tableResult so that
    // the update can tell the two cases apart.
    s.push_back({16, "recording read-back", {},
                 [](RestoreContext& c) {
                     std::memset(c.table, 0, sizeof c.table);
                     return c.tableResult = Ble(c, op::GetRecTbl(c.serial, c.table));
                 },
                 {}, true,
                 [](RestoreContext& c, DeviceEntry& e) {
                     SetNewerRecording(e, c.tableResult == 0 ? int64_t(qx::bytes::le32(c.table + 0x12)) : c.pcTime);
                 },
                 0, true});
    // Keep this step last: FinishLogger changes the channel types in the record on the strength of
    // it.
    s.push_back({17, "unit", {}, [](RestoreContext& c) { return Ble(c, op::SetUnit(c.serial, 0)); }});
    return s;
}

// --- USB ---------------------------------------------------------------------

int UsbWifi(const RestoreContext& c, int slot) {
    return UsbRetry_SetWirelessLan(c.serial, slot, 0, "", 0, 0, "", "", 1, kIp, kMask, kGateway, kDns, kDns, 0);
}

// The test is copied into all six steps, so a table can leave Wi-Fi out as a whole for some of its
// loggers. As with Bluetooth, the record changes only after the third slot.
void AddUsbWifiSlots(std::vector<RestoreStep>& s, int number, std::function<bool(const RestoreContext&)> applies) {
    for (int slot = 1; slot <= 3; ++slot) {
        s.push_back({number, "wifi", applies, [slot](RestoreContext& c) { return UsbWifi(c, slot); }});
        RestoreStep proxy{number, "proxy", applies,
                          [slot](RestoreContext& c) { return UsbRetry_SetProxy(c.serial, slot, "", 80); }};
        if (slot == 3) proxy.update = [](RestoreContext&, DeviceEntry& e) { e.wifiEnabled = 0; };
        s.push_back(proxy);
    }
}

// The caller chooses which failing codes still count as stopped: the newer loggers let -11 pass,
// the other two tables pass nothing but success.
RestoreStep UsbStop(std::vector<int> accepted) {
    return {0, "stop", {}, [](RestoreContext& c) { return UsbRetry_RecStop(c.serial); }, std::move(accepted)};
}

// Each USB table ends with this step, which FinishLogger relies on. The 99 does not put it there;
// its place in the vector does.
RestoreStep UsbUnit() {
    return {99, "unit", {}, [](RestoreContext& c) { return UsbRetry_SetUnit(c.serial, 0); }};
}

int UsbResetAfterPause(RestoreContext& c) {
    // A plain pause: the logger needs it before its reset, and nothing else may
    // run meanwhile.
    qx::time::sleepMs(2000);
    return UsbRetry_InitDevSettings(c.serial);
}

int UsbHistory(RestoreContext& c) { return UsbRetry_SetHistory(c.serial, c.history.data()); }

int UsbCalibration(RestoreContext& c) { return UsbRetry_SetCalibration(c.serial, kSlope, 0, kSlope, 0); }

int UsbNames(RestoreContext& c) {
    std::memset(c.names, 0, sizeof c.names);
    return UsbRetry_GetName(c.serial, c.names[0], c.names[1], c.names[2], c.names[3]);
}

int UsbTimeInfo(RestoreContext& c) {
    return UsbRetry_SetTimeInfo(c.serial, c.region.timeDiff, c.region.dayLight, c.region.dayLightMinutes);
}

// The channel types are those the record had when the context was made. FinishLogger rewrites the
// record's types only after the last step, so the recording restarts with the earlier ones. Velkor
// models have their own call, which takes three more arguments.
int UsbVendorRecording(RestoreContext& c) {
    if (IsVelkor(c.model))
        return UsbRetry_SetRecTblRecStart_Velkor(c.serial, kInterval, 0, 0, c.ch1Type, c.ch2Type, 0, 0, 0, 0, kSlope, 0,
                                                 kSlope, 0, 1, 1, 1);
    return UsbRetry_SetRecTblRecStart(c.serial, kInterval, 0, 0, c.ch1Type, c.ch2Type, 0, 0, 0, 0, kSlope, 0, kSlope, 0);
}

// Follows the Bluetooth table closely, with differences to keep in mind when changing either: it
// initialises the Bluetooth information where the other resets the passcode, and it records pcTime
// as the start time without reading the table back.
std::vector<RestoreStep> MakeUsbNewerSteps() {
    std::vector<RestoreStep> s;
    s.push_back(UsbStop({-11}));
    // On a Velkis model such as 30 a result of -32 is reported as a missing sensor; on model 29 it
    // is an ordinary failure.
    s.push_back({1, "calibration", {}, UsbCalibration, {}, false,
                 [](RestoreContext&, DeviceEntry& e) { SetCorrection(e); }, -32});
    s.push_back({2, "reset", {}, UsbResetAfterPause});
    AddUsbWifiSlots(s, 3, {});
    s.push_back({4, "limits", {},
                 [](RestoreContext& c) {
                     return UsbRetry_SetLimit_Omvik(c.serial, c.limit, c.limit, kJudgeTime, c.limit, c.limit, kJudgeTime,
                                                    0, 0, 0, 1, 1, 1);
                 },
                 {}, false, [](RestoreContext& c, DeviceEntry& e) {
                     SetLimits(e, c.limit, kJudgeTime);
                     e.warnFlags[0] = e.warnFlags[1] = e.warnFlags[2] = 1;
                 }});
    s.push_back({5, "time zone", {}, UsbTimeInfo});
    s.push_back({6, "bluetooth", {}, [](RestoreContext& c) { return UsbRetry_InitBleInfo(c.serial); }});
    s.push_back({7, "names", {}, UsbNames, {}, false, [](RestoreContext& c, DeviceEntry& e) { SetNamesFrom(c, e, 26); }});
    s.push_back({8, "upload schedule", Omvik,
                 [](RestoreContext& c) { return UsbRetry_SetAutoTransmitTime(c.serial, 1, 0, 3600, 0, 0, 0, 0, 0, 0, 0, 0); },
                 {}, false, [](RestoreContext&, DeviceEntry& e) { e.autoSendEnabled = 1; }});
    s.push_back({9, "upload destination", {},
                 [](RestoreContext& c) { return UsbRetry_SetAutoSendAddress_Omvik(c.serial, VelkAddress(c).c_str(), 443, 0); },
                 {}, false, [](RestoreContext& c, DeviceEntry& e) { SetDestination(e, VelkAddress(c), 443); }});
    s.push_back({10, "time server", {},
                 [](RestoreContext& c) { return UsbRetry_SetSntpInfo(c.serial, 1, c.timeServer.c_str()); }});
    s.push_back({11, "max/min timer 1", {},
                 [](RestoreContext& c) { return UsbRetry_SetMaxMinClearTimer(c.serial, 1, 1, c.region.maxMinHour, 0); }, {},
                 false, [](RestoreContext& c, DeviceEntry& e) { SetTimers(e, 1, 1, c.region.maxMinHour); }});
    s.push_back({11, "max/min timer 2", {},
                 [](RestoreContext& c) { return UsbRetry_SetMaxMinClearTimer(c.serial, 2, 0, c.region.maxMinHour, 0); }, {},
                 false, [](RestoreContext& c, DeviceEntry& e) { SetTimers(e, 2, 0, c.region.maxMinHour); }});
    s.push_back({12, "history", {}, UsbHistory});
    s.push_back({13, "certificates", Omvik, [](RestoreContext& c) { return UsbRetry_DeleteCertTable(c.serial); }});
    for (uint16_t kind : {7, 11, 12, 13})
        s.push_back({13, "certificate", Liskar,
                     [kind](RestoreContext& c) { return UsbRetry_DeleteCertTable_ByNo(c.serial, kind); }});
    s.push_back({14, "recording", {},
                 [](RestoreContext& c) {
                     // The call takes the 64-bit time as two 32-bit halves, the low one first:
                     // 0x100000005 is passed as 5 and 1.
                     const auto t = uint64_t(c.pcTime);
                     return UsbRetry_SetRecTblRecStart_Omvik(c.serial, kInterval, uint32_t(t), uint32_t(t >> 32), 0, 0, 0, 0,
                                                             0, 0);
                 },
                 {}, false, [](RestoreContext& c, DeviceEntry& e) { SetNewerRecording(e, c.pcTime); }, 0, true});
    s.push_back(UsbUnit());
    return s;
}

// Here the history goes out before the reset, and the names are read after it. The second stop
// follows the reset and accepts nothing but success, so a refusal there ends the run before
// calibration and recording.
std::vector<RestoreStep> MakeUsbGalvoSteps() {
    std::vector<RestoreStep> s;
    s.push_back(UsbStop({}));
    s.push_back({1, "history", {}, UsbHistory, {}, false, {}, -11});
    s.push_back({2, "reset", {}, UsbResetAfterPause});
    s.push_back({3, "names", {}, UsbNames, {}, false, [](RestoreContext& c, DeviceEntry& e) {
                     // No Wi-Fi or schedule step exists in this table, so the record's fields for
                     // them are set here, once the logger has answered after its reset.
                     SetNamesFrom(c, e, 16);
                     e.autoSendEnabled = 1;
                     e.autoSendInterval = 0;
                     e.wifiEnabled = 0;
                 }});
    s.push_back({4, "stop again", {}, [](RestoreContext& c) { return UsbRetry_RecStop(c.serial); }});
    s.push_back({5, "calibration", {}, UsbCalibration, {}, false, [](RestoreContext&, DeviceEntry& e) { SetCorrection(e); }});
    s.push_back({6, "recording", {}, UsbVendorRecording, {}, false,
                 [](RestoreContext& c, DeviceEntry& e) {
                     SetVendorRecording(c, e);
                     // This table has no limits step either, so the alarm fields are cleared along
                     // with the recording. The judge time becomes 0, not the 30 that the other
                     // families record.
                     for (int ch = 0; ch < 2; ++ch) {
                         e.upperEnabled[ch] = e.lowerEnabled[ch] = e.alarmSwitch[ch] = 0;
                         e.judgeTime[ch] = 0;
                     }
                     e.batteryAlarm = 0;
                 },
                 0, true});
    s.push_back({7, "time zone", {}, UsbTimeInfo});
    s.push_back({8, "upload destination", {},
                 [](RestoreContext& c) { return UsbRetry_SetAutoSendAddress(c.serial, SorelAddress(c).c_str(), 0); }, {},
                 false, [](RestoreContext& c, DeviceEntry& e) { SetDestination(e, SorelAddress(c), 0); }});
    s.push_back(UsbUnit());
    return s;
}

// There is no reset in this table, so the defaults are written one by one. That includes the
// names, which the other tables read back from the logger instead.
std::vector<RestoreStep> MakeUsbSorelPimraSteps() {
    std::vector<RestoreStep> s;
    s.push_back(UsbStop({}));
    // The code -11 counts as a missing sensor here, but only for Velkis models, which in this
    // family are 10 and 12.
    s.push_back({1, "history", {}, UsbHistory, {}, false, {}, -11});
    // Its result does not matter: loggers without the setting refuse it.
    s.push_back({2, "battery alarm", {}, [](RestoreContext& c) { return UsbRetry_SetBatteryAlarm(c.serial, 0); }, {}, true});
    s.push_back({3, "limits", {},
                 [](RestoreContext& c) {
                     return UsbRetry_SetLimit(c.serial, c.limit, c.limit, kJudgeTime, c.limit, c.limit, kJudgeTime, 0);
                 },
                 {}, false, [](RestoreContext& c, DeviceEntry& e) { SetLimits(e, c.limit, kJudgeTime); }});
    s.push_back({4, "time zone", {}, UsbTimeInfo});
    s.push_back({5, "names", {},
                 [](RestoreContext& c) {
                     std::memset(c.names, 0, sizeof c.names);
                     // snprintf cuts each text to its buffer and ends it with a zero. The update
                     // then reads the same buffers, so the record gets the names that were sent,
                     // cut to 16 bytes.
                     std::snprintf(c.names[0], sizeof c.names[0], "%s", c.deviceName.c_str());
                     std::snprintf(c.names[1], sizeof c.names[1], "GROUP1");
                     std::snprintf(c.names[2], sizeof c.names[2], "Ch.1");
                     std::snprintf(c.names[3], sizeof c.names[3], "Ch.2");
                     return UsbRetry_SetName(c.serial, c.names[0], c.names[1], c.names[2], c.names[3]);
                 },
                 {}, false, [](RestoreContext& c, DeviceEntry& e) { SetNamesFrom(c, e, 16); }});
    s.push_back({6, "calibration", {}, UsbCalibration, {}, false, [](RestoreContext&, DeviceEntry& e) { SetCorrection(e); }});
    s.push_back({7, "recording", {}, UsbVendorRecording, {}, false,
                 [](RestoreContext& c, DeviceEntry& e) { SetVendorRecording(c, e); }});
    // Pimra and Sorel exclude each other, so a logger gets either the wired LAN and one proxy or
    // the three Wi-Fi slots. For Pimra models the wifiEnabled flag in the record is therefore not
    // touched.
    s.push_back({8, "wired lan", Pimra, [](RestoreContext& c) {
                     return UsbRetry_SetpimraLanSettings(c.serial, 1, kIp, kMask, kGateway, kDns, kDns, 0);
                 }});
    s.push_back({8, "proxy", Pimra, [](RestoreContext& c) { return UsbRetry_SetProxy(c.serial, 1, "", 80); }});
    AddUsbWifiSlots(s, 8, Sorel);
    s.push_back({9, "upload schedule", {},
                 [](RestoreContext& c) { return UsbRetry_SetAutoTransmitTime(c.serial, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); },
                 {}, false, [](RestoreContext&, DeviceEntry& e) {
                     e.autoSendEnabled = 1;
                     e.autoSendInterval = 0;
                 }});
    s.push_back({10, "upload destination", {},
                 [](RestoreContext& c) { return UsbRetry_SetAutoSendAddress(c.serial, SorelAddress(c).c_str(), 0); }, {},
                 false, [](RestoreContext& c, DeviceEntry& e) { SetDestination(e, SorelAddress(c), 0); }});
    s.push_back(UsbUnit());
    return s;
}

}  // namespace

// The region is the first of the eight hexadecimal digits of the serial, zero-padded, so
// 0x52000001 gives '5' and a serial below 0x10000000 gives '0'. A digit without a case below keeps
// the time values that RegionDefaults starts with.
RegionDefaults RegionOf(uint32_t serial, bool pimraRule) {
    RegionDefaults r;
    char text[9];
    std::snprintf(text, sizeof text, "%08X", serial);
    r.digit = text[0];
    const bool japan = r.digit == '5' || r.digit == 'E';
    if (japan) {
        r.timeDiff = 540;
        r.dayLight = 0;
        r.dayLightMinutes = 0;
    } else if (r.digit == '3') {
        r.timeDiff = -480;
    }
    // Must follow the block above, since it replaces the -480 set there for region 3 when the rule
    // applies.
    if (pimraRule && !japan) r.timeDiff = 0;
    r.overseas = r.digit == '3' || r.digit == '4' || r.digit == '6';
    // Gives the UTC hour of local midnight, with one hour of summer time counted outside regions 5
    // and E. Region 5: -540 is negative, plus 1440 is 900, so hour 15. Region 3: 480 - 60 is 420,
    // so hour 7. Region 3 under the Pimra rule: 0 - 60 is -60, plus 1440 is 1380, so hour 23.
    int h = -r.timeDiff - (japan ? 0 : 60);
    if (h < 0) h += 1440;
    r.maxMinHour = h / 60;
    return r;
}

QString CloudHost(bool overseas) { return LoadResString(overseas ? kTextOverseasHost : kTextDomesticHost); }
QString DefaultTimeServer() { return LoadResString(kTextTimeServer); }

// The first call builds all four tables, and the returned reference stays valid for later runs.
// Since the tables are shared and constant, whatever differs between loggers has to live in the
// context.
const std::vector<RestoreStep>& RestoreSteps(RestoreFamily family) {
    static const std::vector<RestoreStep> ble = MakeBleSteps();
    static const std::vector<RestoreStep> newer = MakeUsbNewerSteps();
    static const std::vector<RestoreStep> galvo = MakeUsbGalvoSteps();
    static const std::vector<RestoreStep> sorel = MakeUsbSorelPimraSteps();
    switch (family) {
        case RestoreFamily::BleNewer: return ble;
        case RestoreFamily::UsbNewer: return newer;
        case RestoreFamily::UsbGalvo: return galvo;
        case RestoreFamily::UsbSorelPimra: break;
    }
    return sorel;
}

// When it returns false, out has not been written, so the caller must test the result before using
// it. Model 27 gives UsbGalvo, model 12 UsbSorelPimra, and model 15 none.
bool UsbRestoreFamily(int model, RestoreFamily& out) {
    if (IsNewer(model)) out = RestoreFamily::UsbNewer;
    else if (IsGalvo(model)) out = RestoreFamily::UsbGalvo;
    else if (model >= 9 && model <= 14) out = RestoreFamily::UsbSorelPimra;
    else return false;
    return true;
}

// The serials are left out when the one selected logger succeeded, as there is nothing to tell
// apart. With one success out of three selected, or two out of two, they are listed, separated by
// commas.
QString RestoreSuccessText(const std::vector<uint32_t>& succeeded, uint16_t selected) {
    QString text = LoadResString(kTextSucceeded);
    if (succeeded.empty() || (succeeded.size() == selected && selected <= 1)) return text;
    text += QString::asprintf("\n\nSerial No. %08X", succeeded[0]);
    for (size_t i = 1; i < succeeded.size(); ++i) text += QString::asprintf(", %08X", succeeded[i]);
    return text;
}

// ---------------------------------------------------------------------------

void FactoryRestore::OnFactoryReset() {
    // The controls that change the list stay off for the whole run; each gets
    // its own state back, also when something throws.
    struct Guard {
        RestoreWindows& w;
        int id;
        bool was;
        Guard(RestoreWindows& w, int id) : w(w), id(id), was(w.IsControlEnabled(id)) { w.EnableControl(id, false); }
        ~Guard() { w.EnableControl(id, was); }
    };
    Guard usb(w_, kUsbRadio), ble(w_, kBluetoothRadio), select(w_, kDeviceSelectButton);
    if (w_.IsUsbMode()) RestoreFactorySettingsUsb();
    else RestoreFactorySettingsBle();
}

// Nothing is locked or disabled yet at this point, so callers may return on false without EndRun.
// The number of selected loggers is kept in the run because RunSteps and the success text depend
// on it.
bool FactoryRestore::Preamble(Run& run) {
    if (w_.LoggerListItemCount() == 0) {
        qx::ui::messageBoxText(kTextConnect);
        return false;
    }
    int first = 0;
    run.selected = w_.SyncDeviceSelection(first, true);
    if (run.selected == 0) {
        qx::ui::messageBoxText(kTextSelect);
        return false;
    }
    return qx::ui::messageBoxText(kTextConfirm, qx::ui::MB_YESNO | qx::ui::MB_ICONQUESTION) == qx::ui::IDYES;
}

// The lock comes first, so that a busy line leaves the page and the cursor unchanged and there is
// nothing to undo. After true, EndRun must follow with the same usb value, or the lock is not
// matched by its release.
bool FactoryRestore::BeginRun(Run& run, bool usb) {
    if (usb && !AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        return false;
    }
    run.page = w_.ActiveSettingsPage();
    // A negative page number means that no page was disabled; EndRun makes the same test before
    // enabling it again.
    if (run.page >= 0) w_.EnableSettingsPage(run.page, false);
    w_.SetWaitCursor(true);
    return true;
}

// Releases the lock before any message box opens, so the line is not held until the user answers.
// Several boxes may follow one another: if the second of three loggers fails, the failure report
// names the second and the success text the first.
void FactoryRestore::EndRun(Run& run, bool usb) {
    if (usb) ReleaseCommLock();
    if (run.page >= 0) w_.EnableSettingsPage(run.page, true);
    w_.SetWaitCursor(false);
    w_.RefillDeviceList();
    if (run.sensorMissing) qx::ui::messageBoxText(kTextSensorMissing, qx::ui::MB_ICONEXCLAMATION);
    if (!run.failedSerials.empty()) {
        if (usb) ShowDeviceErrorReport(run.failedSerials, run.failedCodes);
        else ShowDeviceErrorReportBrief(run.failedSerials, run.failedCodes);
    }
    if (!run.succeeded.empty())
        qx::ui::messageBox(RestoreSuccessText(run.succeeded, run.selected), qx::ui::MB_ICONINFORMATION, kTextSucceeded);
}

// Both index and serial must still match, because the list may have changed since the indexes were
// collected; otherwise the update is dropped silently. fn runs with the list mutex held, so it
// should do no more than change the entry.
void FactoryRestore::UpdateEntry(const RestoreContext& ctx, const std::function<void(DeviceEntry&)>& fn) {
    std::lock_guard lock(DeviceListMutex());
    if (ctx.index < 0 || size_t(ctx.index) >= g_deviceList.size() || g_deviceList[size_t(ctx.index)].serial != ctx.serial)
        return;
    fn(g_deviceList[size_t(ctx.index)]);
}

namespace {

// Returns a copy, so callers can use the record without holding the mutex and pass it to the
// windows.
std::optional<DeviceEntry> EntryAt(int index) {
    std::lock_guard lock(DeviceListMutex());
    if (index < 0 || size_t(index) >= g_deviceList.size()) return std::nullopt;
    return g_deviceList[size_t(index)];
}

// The selected records' indexes, in list order.
std::vector<int> SelectedIndexes() {
    // The indexes are a snapshot taken before the first logger is handled, which is why later
    // accesses check the range again.
    std::vector<int> out;
    std::lock_guard lock(DeviceListMutex());
    for (size_t i = 0; i < g_deviceList.size(); ++i)
        if (g_deviceList[i].selected) out.push_back(int(i));
    return out;
}

// Collects what the steps need before the first call changes anything on the logger. vendorUsb is
// false for Bluetooth and for the newer models on USB; it selects both the Pimra time rule and the
// limit.
RestoreContext MakeContext(int index, const DeviceEntry& e, bool vendorUsb) {
    RestoreContext c;
    c.index = index;
    c.serial = e.serial;
    c.model = ModelCodeOfSerial(e.serial);
    c.region = RegionOf(e.serial, vendorUsb && IsPimra(c.model));
    // Model 14 over USB gets 32768, model 31 gets 61000, and a model outside IsVelkor gets 0.
    c.limit = IsVelkor(c.model) ? (vendorUsb ? 32768 : 61000) : 0;
    // Read once per logger, so the start time that is sent and the one that is recorded are the
    // same even if the steps between take long.
    c.pcTime = qx::time::clock().wallSeconds();
    c.host = Narrow(CloudHost(c.region.overseas));
    c.timeServer = Narrow(DefaultTimeServer());
    c.ch1Type = e.chType[0];
    c.ch2Type = e.chType[1];
    // The model's name, or its alias on a logger of region E (empty without one).
    initModelNameTable();
    if (const ModelNameEntry* row = findModelNameEntry(c.model)) {
        const char16_t* name = c.region.digit == 'E' ? row->alias : row->name;
        c.deviceName = name ? WideToCodePage(name, kCodePageAnsi) : std::string();
    }
    return c;
}

}  // namespace

// Looks the record up afresh, so the pages show the changes made by the steps, and shows nothing
// if another logger now stands at that index.
void FactoryRestore::ShowRecordOnPages(const RestoreContext& ctx) {
    if (auto e = EntryAt(ctx.index); e && e->serial == ctx.serial) w_.ShowChangedRecord(*e);
}

// Returns false in every case, so that RunSteps can pass it straight on and the loop over the
// loggers stops. A run therefore holds at most one failure.
bool FactoryRestore::Fail(Run& run, const RestoreContext& ctx, const RestoreStep& step, int result) {
    // The steps done so far have changed the logger and its record.
    ShowRecordOnPages(ctx);
    run.failedCodes.push_back(result);
    // A sensorMissingResult of 0 means that the step has no such code. Without the model test, the
    // same code from a logger outside IsVelkis would be shown as a missing sensor.
    if (step.sensorMissingResult != 0 && result == step.sensorMissingResult && IsVelkis(ctx.model)) {
        // The detachable sensor is missing: text 143 says so, no report names it.
        run.sensorMissing = true;
        return false;
    }
    run.failedSerials.push_back(ctx.serial);
    return false;
}

// Returns true only when every step that applies was accepted; steps already done are not taken
// back on a failure. The context is passed on by reference because calls leave names and results
// in it for the updates.
bool FactoryRestore::RunSteps(Run& run, RestoreContext& ctx, const std::vector<RestoreStep>& steps) {
    for (const RestoreStep& step : steps) {
        if (step.applies && !step.applies(ctx)) continue;
        w_.SetWaitCursor(true);
        // Noted before the call, so the trace also holds the step that fails. The serial is
        // written in decimal here: 0x52000001 with the step stop gives "1375731713:stop".
        trace_.push_back(std::to_string(ctx.serial) + ":" + step.name);
        const int r = step.call(ctx);
        const bool ok = UsbCommandSucceeded(r) || step.acceptAny ||
                        std::find(step.accepted.begin(), step.accepted.end(), r) != step.accepted.end();
        if (!ok) return Fail(run, ctx, step, r);
        // Runs for tolerated results as well, not just for success, so an update that depends on
        // the outcome has to look it up in the context.
        if (step.update) UpdateEntry(ctx, [&](DeviceEntry& e) { step.update(ctx, e); });
        // With several loggers selected the details are left alone, as they can show only one.
        if (step.showDetails && run.selected == 1)
            if (auto e = EntryAt(ctx.index)) w_.ShowLoggerDetails(*e);
    }
    FinishLogger(run, ctx);
    return true;
}

// Reached only when no step failed, so being listed in succeeded means that the whole table went
// through.
void FactoryRestore::FinishLogger(Run& run, RestoreContext& ctx) {
    // The last step set the unit to Celsius.
    bool changed = false;
    UpdateEntry(ctx, [&](DeviceEntry& e) {
        // A first channel type of 0 leaves the record as it is, and changed then stays false so
        // that the windows keep their units too.
        if (e.chType[0] == 0) return;
        e.chType[0] = 13;
        // On Velkis models the second channel keeps its own type.
        if (!IsVelkis(ctx.model)) e.chType[1] = 13;
        changed = true;
    });
    // Called after UpdateEntry has released the list mutex, with changed carrying the outcome out
    // of the lambda.
    if (changed) w_.SetChannelUnits(0, IsVelkis(ctx.model) ? 2 : 0, w_.WarningPageExists(), 1);
    run.succeeded.push_back(ctx.serial);
    if (run.selected == 1)
        if (auto e = EntryAt(ctx.index)) w_.ShowLoggerDetails(*e);
    ShowRecordOnPages(ctx);
}

void FactoryRestore::RestoreFactorySettingsBle() {
    Run run;
    // The order matters: BeginRun is not reached unless the user has agreed, and a false from
    // either one means there is nothing to clean up.
    if (!Preamble(run) || !BeginRun(run, false)) return;
    for (int index : SelectedIndexes()) {
        const auto e = EntryAt(index);
        // Leaves the loop, not the method, so that EndRun still enables the page, resets the
        // cursor and reports the loggers already done.
        if (!e) break;
        RestoreContext ctx = MakeContext(index, *e, false);
        if (!RunSteps(run, ctx, RestoreSteps(RestoreFamily::BleNewer))) break;
    }
    EndRun(run, false);
}

void FactoryRestore::RestoreFactorySettingsUsb() {
    Run run;
    if (!Preamble(run) || !BeginRun(run, true)) return;
    for (int index : SelectedIndexes()) {
        const auto e = EntryAt(index);
        if (!e) break;
        RestoreFamily family;
        const int model = ModelCodeOfSerial(e->serial);
        // Decided from the model before the family is known, because the context needs it for the
        // limit and the time rule.
        const bool vendor = !IsNewer(model);
        RestoreContext ctx = MakeContext(index, *e, vendor);
        // A model without a table is reported with code -1 and ends the run like a failed step,
        // though nothing was sent to that logger.
        if (!UsbRestoreFamily(model, family)) {
            run.failedCodes.push_back(-1);
            run.failedSerials.push_back(e->serial);
            break;
        }
        if (!RunSteps(run, ctx, RestoreSteps(family))) break;
    }
    EndRun(run, true);
}

}  // namespace sorel::view
