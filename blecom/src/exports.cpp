// The flat interface. Each export runs its body through invokeApi, except the
// few that never fail.
#include "blecom/QxVelkBleCom.h"
#include "blecom/src/executor.h"
#include "blecom/src/invoke.h"
#include "blecom/src/registry.h"
#include "blecom/src/watcher.h"
#include "platform/ble/ble.h"

using namespace corvane::com;

extern "C" {

QXVELKBLECOM_API int QxVelkBleCom_Initialize(void) { return 0; }

QXVELKBLECOM_API int QxVelkBleCom_Finalize(void) {
    clearDeviceRegistry();
    return 0;
}

QXVELKBLECOM_API int QxVelkBleCom_IsBluetoothEnable(void) {
    try {
        return qx::ble::backend().hasRadio() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QXVELKBLECOM_API int QxVelkBleCom_Search(QxVelkBleComSearchCallback callback, int seconds, int* cancel) {
    const int r = invokeApi([&] { searchDevices(callback, seconds, cancel); });
    // However the search went, a cancel asked for is what the caller gets.
    if (cancel && std::atomic_ref<int>(*cancel).load() != 0) return CANCEL;
    return r;
}

QXVELKBLECOM_API int QxVelkBleCom_Open(uint32_t serial, uint32_t passcode) {
    const int r = invokeApi([&] { openDevice(serial, passcode); });
    // A failed open leaves the logger disconnected.
    if (r != 0) invokeApi([&] { closeDevice(serial); });
    return r;
}

QXVELKBLECOM_API int QxVelkBleCom_Close(uint32_t serial) {
    return invokeApi([&] { closeDevice(serial); });
}

QXVELKBLECOM_API int QxVelkBleCom_IsOpen(uint32_t serial) { return isDeviceOpen(serial) ? 1 : 0; }

QXVELKBLECOM_API int QxVelkBleCom_Cancel(uint32_t serial) {
    return invokeApi([&] { cancelDevice(serial); });
}

}  // extern "C"
