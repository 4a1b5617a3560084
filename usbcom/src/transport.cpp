/*
 * Forwards transport calls to the outside USB and serial libraries and holds the pointers that
 * decide which implementation is in use. Protocol code asks for the current object when it makes a
 * call, so a replacement takes effect from the next lookup. The built-in adapters keep no state of
 * their own and are the fallback when a setter gets null.
 */
#include "usbcom/src/transport.h"

#include <atomic>

#include "outside/usbserial/QxKobalUsbSerialEx.h"
#include "outside/vendorusb/QxVelkUComEx.h"

namespace qx::usbcom {
namespace {

class OutsideVendor final : public VendorTransport {
public:
    int getConnectNum() override { return QxVelkUComEx_GetConnectNum(); }
    int openDevice(int index) override { return QxVelkUComEx_OpenDevice(index); }
    int sndData(int index, const uint8_t* packet, int length) override {
        return QxVelkUComEx_SndData(index, packet, length);
    }
    int rcvData(int index, uint8_t* buffer, int timeoutSeconds, int* received, int phase) override {
        return QxVelkUComEx_RcvData(index, buffer, timeoutSeconds, received, phase);
    }
    int vendReq(int index, int request) override { return QxVelkUComEx_VendReq(index, request); }
    int closeDevice(int index) override { return QxVelkUComEx_CloseDevice(index); }
    int deviceId(int index, std::string* id) override {
        char buf[QXVELKUCOMEX_ID_SIZE];
        int r = QxVelkUComEx_GetDeviceId(index, buf, int(sizeof buf));
        // Assigned only on success, so a failed lookup leaves the caller's string as it was.
        if (r == 0) *id = buf;
        return r;
    }
};
// The adapter passes the outside library's codes through unchanged and sendOn compares them with
// kVendorDeviceGone, so the build must stop if the two values part.
static_assert(kVendorDeviceGone == QXVELKUCOMEX_ERR_GONE);

class OutsideSerial final : public SerialTransport {
public:
    int checkPort(const char* id, uint8_t flags[256]) override { return QxKobalUsbSerialEx_CheckPort(id, flags); }
    int openComm(int port, int rxSize, int txSize, int baud, int* handle) override {
        return QxKobalUsbSerialEx_OpenComm(port, rxSize, txSize, baud, handle);
    }
    int flushComm(int handle, int what) override { return QxKobalUsbSerialEx_FlushComm(handle, what); }
    int writeComm(int handle, const uint8_t* bytes, int length) override {
        return QxKobalUsbSerialEx_WriteComm(handle, bytes, length);
    }
    int readComm(int handle, uint8_t* buffer, int length) override {
        return QxKobalUsbSerialEx_ReadComm(handle, buffer, length);
    }
    int closeComm(int handle) override { return QxKobalUsbSerialEx_CloseComm(handle); }
};

OutsideVendor g_outsideVendor;
OutsideSerial g_outsideSerial;
// Atomic so that a swap and a lookup on different threads do not race. The object is not owned and
// must outlive the references handed out.
std::atomic<VendorTransport*> g_vendor{&g_outsideVendor};
std::atomic<SerialTransport*> g_serial{&g_outsideSerial};

}  // namespace

VendorTransport& vendorTransport() { return *g_vendor.load(); }
SerialTransport& serialTransport() { return *g_serial.load(); }
void setVendorTransport(VendorTransport* t) { g_vendor.store(t ? t : &g_outsideVendor); }
void setSerialTransport(SerialTransport* t) { g_serial.store(t ? t : &g_outsideSerial); }

}  // namespace qx::usbcom
