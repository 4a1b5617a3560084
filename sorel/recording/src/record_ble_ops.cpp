/*
 * Wraps each Bluetooth logger command in a BleOperation closure that sends nothing until it is run
 * and then returns the library's result code. Results are written through the caller's raw
 * pointers, so those buffers must outlive the run, while inputs are captured by value. The two USB
 * functions pass the same LimitBlock to the retrying USB calls, so both roads share one field
 * order: v[0] to v[5], then f[0] to f[5].
 */
#include "sorel/recording/record_ble_ops.h"

#include "blecom/QxVelkBleCom.h"
#include "sorel/core/usb_retry_device.h"

namespace sorel::recording::recops {

BleOperation GetCurrent(uint32_t serial, uint16_t* ch1, uint16_t* ch2, uint8_t* state) {
    return [serial, ch1, ch2, state] { return QxVelkBleCom_GetCurrent_Omvik(serial, ch1, ch2, state, kBleTimeout); };
}

BleOperation GetBattery(uint32_t serial, uint16_t* value, uint16_t* level) {
    return [serial, value, level] { return QxVelkBleCom_GetBattery(serial, value, level, kBleTimeout); };
}

BleOperation GetLimit(uint32_t serial, LimitBlock* out) {
    return [serial, out] {
        return QxVelkBleCom_GetLimit_Omvik(serial, &out->v[0], &out->v[1], &out->v[2], &out->v[3], &out->v[4],
                                           &out->v[5], &out->f[0], &out->f[1], &out->f[2], &out->f[3], &out->f[4],
                                           &out->f[5], kBleTimeout);
    };
}

// The closure holds its own copy of the block, so the caller may change or drop its block once the
// operation is built.
BleOperation SetLimit(uint32_t serial, const LimitBlock& in) {
    return [serial, in] {
        return QxVelkBleCom_SetLimit_Omvik(serial, in.v[0], in.v[1], in.v[2], in.v[3], in.v[4], in.v[5], in.f[0],
                                           in.f[1], in.f[2], in.f[3], in.f[4], in.f[5], kBleTimeout);
    };
}

BleOperation ClearWarning(uint32_t serial) {
    return [serial] { return QxVelkBleCom_ClearWarning_Omvik(serial, kBleTimeout); };
}

// The strings move into the closure because the library takes plain pointers: c_str() must stay
// valid for as long as the call runs, which may be after the caller's own buffers have changed.
BleOperation SetName(uint32_t serial, std::string device, std::string group, std::string ch1, std::string ch2) {
    return [serial, device = std::move(device), group = std::move(group), ch1 = std::move(ch1),
            ch2 = std::move(ch2)] {
        return QxVelkBleCom_SetName(serial, device.c_str(), group.c_str(), ch1.c_str(), ch2.c_str(), kBleTimeout);
    };
}

BleOperation GetRecTbl(uint32_t serial, uint8_t selector, uint8_t* block128) {
    return [serial, selector, block128] {
        // Cleared when the operation runs, not when it is built, so bytes of an earlier run cannot
        // be taken for part of this reply.
        std::fill(block128, block128 + 128, uint8_t(0));
        return QxVelkBleCom_GetRecTbl_Omvik(serial, block128, selector, kBleTimeout);
    };
}

BleOperation RecStart(uint32_t serial, uint16_t interval, int64_t startTime, uint8_t recordMode, uint8_t startMethod,
                      uint32_t delay, uint8_t ch1Sensor, uint8_t ch2Sensor) {
    return [=] {
        // 255 leaves the logger's display setting as it is.
        return QxVelkBleCom_SetRecTblRecStart_Omvik(serial, interval, startTime, 255, recordMode, startMethod, delay,
                                                    ch1Sensor, ch2Sensor, kBleTimeout);
    };
}

int UsbGetLimit(uint32_t serial, LimitBlock& o) {
    return UsbRetry_GetLimit_Omvik(serial, &o.v[0], &o.v[1], &o.v[2], &o.v[3], &o.v[4], &o.v[5], &o.f[0], &o.f[1],
                                   &o.f[2], &o.f[3], &o.f[4], &o.f[5]);
}

int UsbSetLimit(uint32_t serial, const LimitBlock& i) {
    return UsbRetry_SetLimit_Omvik(serial, i.v[0], i.v[1], i.v[2], i.v[3], i.v[4], i.v[5], i.f[0], i.f[1], i.f[2],
                                   i.f[3], i.f[4], i.f[5]);
}

}  // namespace sorel::recording::recops
