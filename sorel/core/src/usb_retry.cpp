/*
 * Runs QxSorelCom requests for connection lookup, automatic transmission, network settings and
 * certificates under the shared retry rules. A wrapper packs its arguments into a lambda, hands
 * that to retryBusy or retryCount and returns the int that comes back, so a further attempt
 * repeats the same request with the same pointers. No state is kept here between calls: the caller
 * names the logger by serial, or by index during lookup, and owns the output buffers, which must
 * stay valid until the wrapper returns.
 */
#include "sorel/core/usb_retry.h"

#include "sorel/core/usb_retry_rules.h"
#include "usbcom/QxSorelCom.h"

using namespace sorel::usbretry;

// Lets a caller put its own operation under the same rule as the wrappers, with its own number of
// tries. An empty op is allowed: calling an empty std::function would throw
// std::bad_function_call, so the lambda yields 0 instead.
int RunUsbOperation(std::function<int()> op, int tries) {
    return retryBusy([&] { return op ? op() : 0; }, tries);
}

// The result is a number of loggers rather than a status code, hence retryCount in place of
// retryBusy.
int UsbRetry_IsConnect() { return retryCount([] { return QxSorelCom_IsConnect(); }); }

// Takes an index because the serial is one of the results. UsbRetry_IsConnect gives the count to
// walk through, and GetUsbConnectedSerials skips an index that fails instead of ending the walk.
int UsbRetry_GetConctMachInfo(int index, uint32_t* serial, uint16_t* deviceCode, char* devName, char* groupName) {
    return retryBusy(
        [&] { return QxSorelCom_GetConctMachInfo(index, serial, deviceCode, devName, groupName, kTimeoutSeconds); });
}

// The switches and e1 to e8 are forwarded by position. They share the type int, so a swapped pair
// would still compile.
int UsbRetry_SetAutoTransmitTime(uint32_t serial, int enableRegularUpload, int enableScheduleUpload,
                                 uint32_t interval, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8) {
    return retryBusy([&] {
        return QxSorelCom_SetAutoTransmitTime(serial, enableRegularUpload, enableScheduleUpload, interval, e1, e2, e3,
                                              e4, e5, e6, e7, e8, kTimeoutSeconds);
    });
}

// The interval comes back through an int*, while the setter takes a uint32_t; reading, changing
// and writing it back converts between the two.
int UsbRetry_GetAutoTransmitTime(uint32_t serial, int* enableRegularUpload, int* enableScheduleUpload,
                                 int* interval, int* e1, int* e2, int* e3, int* e4, int* e5, int* e6, int* e7,
                                 int* e8) {
    return retryBusy([&] {
        return QxSorelCom_GetAutoTransmitTime(serial, enableRegularUpload, enableScheduleUpload, interval, e1, e2, e3,
                                              e4, e5, e6, e7, e8, kTimeoutSeconds);
    });
}

int UsbRetry_GetAutoTransmitTime_Liskar(uint32_t serial, int* enableRegularUpload, int* interval,
                                        uint16_t* pauseStart1, uint16_t* pauseEnd1, uint16_t* pauseStart2,
                                        uint16_t* pauseEnd2) {
    return retryBusy([&] {
        return QxSorelCom_GetAutoTransmitTime_Liskar(serial, enableRegularUpload, interval, pauseStart1, pauseEnd1,
                                                     pauseStart2, pauseEnd2, kTimeoutSeconds);
    });
}

int UsbRetry_SetAutoSendAddress(uint32_t serial, const char* address, uint16_t port) {
    return retryBusy([&] { return QxSorelCom_SetAutoSendAddress(serial, address, port, kTimeoutSeconds); });
}

// No buffer size travels with address, so the caller must provide enough room beforehand.
int UsbRetry_GetAutoSendAddress(uint32_t serial, char* address, uint16_t* port) {
    return retryBusy([&] { return QxSorelCom_GetAutoSendAddress(serial, address, port, kTimeoutSeconds); });
}

int UsbRetry_SetAutoSendAddress_Omvik(uint32_t serial, const char* address, uint16_t port, uint16_t num) {
    return retryBusy([&] { return QxSorelCom_SetAutoSendAddress_Omvik(serial, address, port, num, kTimeoutSeconds); });
}

int UsbRetry_GetAutoSendAddress_Omvik(uint32_t serial, char* address, uint16_t* port, uint16_t* num) {
    return retryBusy([&] { return QxSorelCom_GetAutoSendAddress_Omvik(serial, address, port, num, kTimeoutSeconds); });
}

int UsbRetry_SetWirelessLan(uint32_t serial, int set, int enable, const char* ssid, int ch, int security,
                            const char* user, const char* password, int dhcp, const char* ipAddr, const char* subnet,
                            const char* gateway, const char* dns1, const char* dns2, int proxy) {
    return retryBusy([&] {
        return QxSorelCom_SetWirelessLan(serial, set, enable, ssid, ch, security, user, password, dhcp, ipAddr, subnet,
                                         gateway, dns1, dns2, proxy, kTimeoutSeconds);
    });
}

int UsbRetry_SetpimraLanSettings(uint32_t serial, int dhcp, const char* ipAddr, const char* subnet,
                                 const char* gateway, const char* dns1, const char* dns2, int proxy) {
    return retryBusy([&] {
        return QxSorelCom_SetpimraLanSettings(serial, dhcp, ipAddr, subnet, gateway, dns1, dns2, proxy,
                                              kTimeoutSeconds);
    });
}

int UsbRetry_GetpimraLanSettings(uint32_t serial, int* dhcp, char* ipAddr, char* subnet, char* gateway, char* dns1,
                                 char* dns2, int* proxy) {
    return retryBusy([&] {
        return QxSorelCom_GetpimraLanSettings(serial, dhcp, ipAddr, subnet, gateway, dns1, dns2, proxy,
                                              kTimeoutSeconds);
    });
}

int UsbRetry_SetProxy(uint32_t serial, int set, const char* addr, uint16_t port) {
    return retryBusy([&] { return QxSorelCom_SetProxy(serial, set, addr, port, kTimeoutSeconds); });
}

// Here set is an input, as in UsbRetry_SetProxy; the results arrive through addr and port.
int UsbRetry_GetProxy(uint32_t serial, int set, char* addr, uint16_t* port) {
    return retryBusy([&] { return QxSorelCom_GetProxy(serial, set, addr, port, kTimeoutSeconds); });
}

int UsbRetry_StartApScan(uint32_t serial) {
    return retryBusy([&] { return QxSorelCom_StartApScan(serial, kTimeoutSeconds); });
}

// The buffer size is passed on to the library, so bufSize must not exceed the real size of result.
int UsbRetry_GetAPInfo(uint32_t serial, char* result, int bufSize) {
    return retryBusy([&] { return QxSorelCom_GetAPInfo(serial, result, bufSize, kTimeoutSeconds); });
}

int UsbRetry_DeleteCertTable(uint32_t serial) {
    return retryBusy([&] { return QxSorelCom_DeleteCertTable(serial, kTimeoutSeconds); });
}

int UsbRetry_DeleteCertTable_ByNo(uint32_t serial, uint16_t number) {
    return retryBusy([&] { return QxSorelCom_DeleteCertTable_ByNo(serial, number, kTimeoutSeconds); });
}
