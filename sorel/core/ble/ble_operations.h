#pragma once
// The main view's Bluetooth LE calls as named function objects for
// RunBleOperation. Each captures the logger's serial and its argument values
// when it is built (the list may change before a rerun; a rerun after -211
// sends exactly the same), and output buffers by reference: the caller keeps
// them alive until RunBleOperation returns. Time-out 5 s, the reset 15 s.
#include <QString>

#include <array>
#include <cstdint>
#include <string>

#include "sorel/core/ble/ble_runner.h"

namespace sorel::bleop {

inline constexpr uint32_t kResetTimeout = 15;

BleOperation RecStop(uint32_t serial);
// Calibration back to slope 1000 and offset 0 on both channels.
BleOperation ResetCalibration(uint32_t serial);
BleOperation InitDevSettings(uint32_t serial);
// One DNS text is sent as DNS 1 and DNS 2.
BleOperation SetWirelessLan(uint32_t serial, int setNo, int enable, std::string ssid, int channel, int security,
                            std::string user, std::string password, int dhcp, std::string ip, std::string subnet,
                            std::string gateway, std::string dns, int proxy);
BleOperation SetProxy(uint32_t serial, int setNo, std::string address, uint16_t port);
// One limit for both limits of both channels, one judgement time for both.
BleOperation SetWarningSettings(uint32_t serial, uint16_t limit, uint16_t judgeTime, uint8_t warnBits,
                                uint8_t warnBattery, uint8_t warnUnit, uint8_t vaccineBit2, uint8_t vaccineBit1,
                                uint8_t vaccineBit0);
BleOperation SetTimeInfo(uint32_t serial, int timeDiff, int dayLight, int dayLightValue);
// The passcode back to none.
BleOperation ResetPasscode(uint32_t serial);
// Outputs: four buffers of at least 27 / 17 / 17 / 17 zeroed bytes.
BleOperation GetName(uint32_t serial, char* deviceName, char* groupName, char* ch1Name, char* ch2Name);
// One event time for all eight.
BleOperation SetAutoTransmitTime(uint32_t serial, int enableInterval, int enableTime, int interval, int eventTime);
BleOperation SetAutoSendAddress(uint32_t serial, std::string address, uint16_t port);
BleOperation SetSntpInfo(uint32_t serial, int enable, std::string address);
// Set 1 on and set 2 off, at the time `minutes` after midnight (hour, minute, second 0).
BleOperation SetMaxMinTimer1(uint32_t serial, int minutes);
BleOperation SetMaxMinTimer2(uint32_t serial, int minutes);
BleOperation DeleteCertTable(uint32_t serial);
BleOperation DeleteCertTableByNo(uint32_t serial, uint16_t certNo);
BleOperation SetHistory(uint32_t serial, const std::array<uint8_t, 80>& history);
BleOperation SetRecTblRecStart(uint32_t serial, uint16_t interval, int64_t startTime, uint8_t lcdDisplay,
                               uint8_t mode, uint8_t recStart, uint32_t startSeconds, uint8_t ch1Sensor,
                               uint8_t ch2Sensor);
// Output: the 128-byte recorded-data header.
BleOperation GetRecTbl(uint32_t serial, uint8_t* table);
BleOperation SetUnit(uint32_t serial, uint8_t unit);
BleOperation ClearMaxMin(uint32_t serial);
// Output: the 2040-byte operation log.
BleOperation GetLog(uint32_t serial, uint8_t* log);

}  // namespace sorel::bleop

// The debug log's folder: the host's folder picker; empty when cancelled or
// when nothing was chosen.
QString ChooseFolder();
