/*
 * Connects the logger interface to the USB library, mostly through the UsbRetry_ functions, and
 * returns their result codes unchanged. Where the library has separate functions for different
 * models, the velkor or newer argument chooses between them. Outputs that the interface does not
 * offer go into local variables and are dropped.
 */
#include <cstring>

#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/shell/view_host.h"
#include "usbcom/QxSorelCom.h"

namespace {

// Goes to the record table reads and to GetWirelessLan; the other functions are called without a
// timeout.
constexpr uint32_t kTimeoutSeconds = 2;

class LibraryCalls : public UsbLoggerLibrary {
public:
    // Called directly, without a UsbRetry_ function. RunPoll takes the result as the device count
    // and treats anything below 1 as nothing to enumerate.
    int IsConnect() override { return QxSorelCom_IsConnect(); }
    int GetConctMachInfo(int index, uint32_t* serial, uint16_t* deviceCode, char* devName,
                         char* groupName) override {
        return UsbRetry_GetConctMachInfo(index, serial, deviceCode, devName, groupName);
    }
    // No buffer sizes are passed on, so the caller must bring arrays large enough for any name;
    // ReadNewLogger uses 65 bytes for each.
    int GetName(uint32_t serial, char* devName, char* groupName, char* ch1Name, char* ch2Name) override {
        return UsbRetry_GetName(serial, devName, groupName, ch1Name, ch2Name);
    }
    int GetRecTbl_Omvik(uint32_t serial, uint16_t* interval, int64_t* startTime, uint8_t* ch1Type, uint8_t* ch2Type,
                        uint8_t* recordMode, uint8_t* startMode, uint32_t* tableValue, uint8_t* display,
                        uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* readingCount,
                        uint8_t* recordingState) override {
        return UsbRetry_GetRecTbl_Omvik(serial, interval, startTime, ch1Type, ch2Type, recordMode, startMode,
                                        tableValue, display, ch1Sensor, ch2Sensor, readingCount, recordingState,
                                        kTimeoutSeconds);
    }
    // Needed for newer models because GetRecTbl_Omvik delivers no calibration, while both variants
    // behind GetRecTbl do.
    int GetCalibration(uint32_t serial, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4) override {
        return UsbRetry_GetCalibration(serial, cal1, cal2, cal3, cal4);
    }
    int GetRecTbl(uint32_t serial, bool velkor, uint16_t* interval, uint8_t* startTime8, uint8_t* ch1Type,
                  uint8_t* ch2Type, uint8_t* recordMode, uint8_t* startMode, uint32_t* tableValue, uint8_t* display,
                  uint16_t cal[4], uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* wordA, uint16_t* wordB,
                  uint16_t* wordC) override {
        // Only this variant fills ch1Sensor and ch2Sensor. The other one leaves them untouched, so
        // the caller must initialise them and use them only when velkor is set.
        if (velkor)
            return UsbRetry_GetRecTbl_Velkor(serial, interval, startTime8, ch1Type, ch2Type, recordMode, startMode,
                                             tableValue, display, &cal[0], &cal[1], &cal[2], &cal[3], ch1Sensor,
                                             ch2Sensor, wordA, wordB, wordC, kTimeoutSeconds);
        return UsbRetry_GetRecTbl(serial, interval, startTime8, ch1Type, ch2Type, recordMode, startMode, tableValue,
                                  display, &cal[0], &cal[1], &cal[2], &cal[3], wordA, wordB, wordC, kTimeoutSeconds);
    }
    int GetLimit_Omvik(uint32_t serial, uint16_t v[6], uint8_t f[6]) override {
        // The flags arrive as six separate bytes here but as a single packed byte in GetLimit, so
        // ReadNewLogger decodes the two results differently.
        return UsbRetry_GetLimit_Omvik(serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &f[0], &f[1], &f[2], &f[3],
                                       &f[4], &f[5]);
    }
    int GetLimit(uint32_t serial, uint16_t v[6], uint8_t* flags) override {
        return UsbRetry_GetLimit(serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], flags);
    }
    int GetBatteryAlarm(uint32_t serial, int* on) override { return UsbRetry_GetBatteryAlarm(serial, on); }
    int GetBattery(uint32_t serial, uint16_t* value, uint16_t* level) override {
        return UsbRetry_GetBattery(serial, value, level);
    }
    int GetRegiCode(uint32_t serial, uint32_t* code) override { return UsbRetry_GetRegiCode(serial, code); }
    int GetWirelessLan(uint32_t serial, int slot, int* enabled) override {
        // The texts are written without a terminator; 65 zeroed bytes hold any.
        char ssid[65] = {}, ip[65] = {}, mask[65] = {}, gateway[65] = {}, dns1[65] = {}, dns2[65] = {};
        int ch = 0, security = 0, pwLength = 0, dhcp = 0, proxy = 0;
        // Only enabled reaches the caller; the texts and numbers are there because the function
        // wants a place for each output. This call also bypasses the UsbRetry_ functions, so a
        // failure is returned after one attempt.
        return QxSorelCom_GetWirelessLan(serial, slot, enabled, ssid, &ch, &security, &pwLength, &dhcp, ip, mask,
                                         gateway, dns1, dns2, &proxy, kTimeoutSeconds);
    }
    int GetAutoTransmitTime(uint32_t serial, int* enabled, int* interval) override {
        // Receives the scheduled flag and eight more values that the interface leaves out.
        int scheduled = 0, e[8] = {};
        return UsbRetry_GetAutoTransmitTime(serial, enabled, &scheduled, interval, &e[0], &e[1], &e[2], &e[3], &e[4],
                                            &e[5], &e[6], &e[7]);
    }
    // Unlike the plain variant, this one hands its four extra values to the caller, who stores
    // them as the pause window.
    int GetAutoTransmitTime_Liskar(uint32_t serial, int* enabled, int* interval, uint16_t pause[4]) override {
        return UsbRetry_GetAutoTransmitTime_Liskar(serial, enabled, interval, &pause[0], &pause[1], &pause[2],
                                                   &pause[3]);
    }
    int GetMacAddr(uint32_t serial, uint8_t mac[6]) override { return UsbRetry_GetMacAddr(serial, mac); }
    int GetRomRevision(uint32_t serial, bool newer, uint16_t* revision) override {
        if (!newer) return UsbRetry_GetRomRevision(serial, revision);
        // The variant for newer models has one more output, which is not passed on.
        uint16_t third = 0;
        return UsbRetry_GetRomRevision_Omvik(serial, revision, &third);
    }
    // The length of address is not passed either; ReadNewLogger supplies 160 zeroed bytes.
    int GetAutoSendAddress(uint32_t serial, bool newer, char* address, uint16_t* port) override {
        if (!newer) return UsbRetry_GetAutoSendAddress(serial, address, port);
        uint16_t num = 0;
        return UsbRetry_GetAutoSendAddress_Omvik(serial, address, port, &num);
    }
    // kind selects one of two timers; ReadNewLogger asks for 1 and 2, and only on newer models.
    int GetMaxMinClearTimer(uint32_t serial, int kind, int* enabled, int* hour, int* minute) override {
        return UsbRetry_GetMaxMinClearTimer(serial, kind, enabled, hour, minute);
    }
};

}  // namespace

// The object has no data members, so separate instances behave alike. Shared ownership lets a
// detached poll thread keep it alive after the PollWorker is gone.
std::shared_ptr<UsbLoggerLibrary> MakeUsbLoggerLibrary() { return std::make_shared<LibraryCalls>(); }
