// Exports of the connection table: counting and identifying the loggers.
#include <algorithm>

#include "usbcom/QxSorelCom.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/enumerate.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/library.h"
#include "usbcom/src/transport.h"

using namespace qx::usbcom;

extern "C" QXSORELCOM_API int QxSorelCom_IsConnect(void) {
    return runExport([] {
        // A vendor transport that cannot count counts no device; the serial
        // loggers are still there.
        int vendor = std::max(0, vendorTransport().getConnectNum());
        uint8_t flags[kPortCount];
        return vendor + EnumSerialPorts(flags);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetConctMachInfo(int index, uint32_t* serial, uint16_t* deviceCode,
                                                          char* devName, char* groupName, uint32_t timeoutSeconds) {
    return runExport([&] {
        EnumerationHold hold;
        checkTimeout(timeoutSeconds);
        requirePointers(serial, deviceCode, devName, groupName);
        MachineInfo m = identifyAt(index, timeoutSeconds);
        *serial = m.serial;
        *deviceCode = m.deviceCode;
        std::copy_n(m.devName.begin(), m.devNameWidth, devName);
        std::copy(m.groupName.begin(), m.groupName.end(), groupName);
        return 0;
    });
}
