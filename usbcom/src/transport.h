#pragma once
// The two byte transports the library drives, behind small tables so that the
// protocol code runs unchanged over the outside libraries or a test's fake.
#include <cstdint>
#include <string>

namespace qx::usbcom {

class VendorTransport {
public:
    virtual ~VendorTransport() = default;
    virtual int getConnectNum() = 0;
    virtual int openDevice(int index) = 0;
    virtual int sndData(int index, const uint8_t* packet, int length) = 0;
    virtual int rcvData(int index, uint8_t* buffer, int timeoutSeconds, int* received, int phase) = 0;
    virtual int vendReq(int index, int request) = 0;
    virtual int closeDevice(int index) = 0;
    // The identity of the device at index (of the last count): 0, or -1 past the
    // last device. Transports that do not name their devices answer -1 always.
    virtual int deviceId(int index, std::string* id) {
        (void)index;
        (void)id;
        return -1;
    }
};

// The vendor transport's result for a device that was unplugged, on any call:
// the library's "not connected".
constexpr int kVendorDeviceGone = -2;

class SerialTransport {
public:
    virtual ~SerialTransport() = default;
    virtual int checkPort(const char* id, uint8_t flags[256]) = 0;
    virtual int openComm(int port, int rxSize, int txSize, int baud, int* handle) = 0;
    virtual int flushComm(int handle, int what) = 0;
    virtual int writeComm(int handle, const uint8_t* bytes, int length) = 0;
    virtual int readComm(int handle, uint8_t* buffer, int length) = 0;
    virtual int closeComm(int handle) = 0;
};

// The transports in use: the outside libraries unless replaced.
VendorTransport& vendorTransport();
SerialTransport& serialTransport();
// Replace them (tests); nullptr restores the outside library. The caller keeps ownership.
void setVendorTransport(VendorTransport* t);
void setSerialTransport(SerialTransport* t);

}  // namespace qx::usbcom
