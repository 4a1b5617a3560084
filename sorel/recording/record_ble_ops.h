#pragma once
// The Bluetooth LE calls of the record-start and warning pages as function
// objects for RunBleOperation. Each captures the serial and its argument
// values when it is built; output buffers are the caller's, kept alive until
// RunBleOperation returns. Time-out 5 s.
#include <array>
#include <cstdint>
#include <string>

#include "sorel/core/ble/ble_runner.h"

namespace sorel::recording::recops {

// The six 16-bit values (upper, lower, judgement time of Ch.1, then of Ch.2)
// and six flag bytes of the newer generation's warning settings.
struct LimitBlock {
    uint16_t v[6] = {};
    uint8_t f[6] = {};
};

BleOperation GetCurrent(uint32_t serial, uint16_t* ch1, uint16_t* ch2, uint8_t* state);
BleOperation GetBattery(uint32_t serial, uint16_t* value, uint16_t* level);
BleOperation GetLimit(uint32_t serial, LimitBlock* out);
BleOperation SetLimit(uint32_t serial, const LimitBlock& in);
BleOperation ClearWarning(uint32_t serial);
// Names in the ANSI code page.
BleOperation SetName(uint32_t serial, std::string device, std::string group, std::string ch1, std::string ch2);
BleOperation GetRecTbl(uint32_t serial, uint8_t selector, uint8_t* block128);
BleOperation RecStart(uint32_t serial, uint16_t interval, int64_t startTime, uint8_t recordMode, uint8_t startMethod,
                      uint32_t delay, uint8_t ch1Sensor, uint8_t ch2Sensor);

// The same reads over USB through the retry wrappers.
int UsbGetLimit(uint32_t serial, LimitBlock& out);
int UsbSetLimit(uint32_t serial, const LimitBlock& in);

}  // namespace sorel::recording::recops
