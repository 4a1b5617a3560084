#include "usbcom/src/enumerate.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/model.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/session.h"
#include "usbcom/src/transport.h"
#include "usbcom/src/vendor.h"

#ifndef QX_USB_VID
#define QX_USB_VID 0
#endif
#ifndef QX_USB_PID
#define QX_USB_PID 0
#endif

namespace qx::usbcom {
namespace {

constexpr uint8_t kCmdSerial = 0x58;
constexpr uint8_t kCmdDeviceCode = 0x35;
constexpr uint8_t kCmdNames = 0x57;
constexpr uint8_t kScmdNames = 0x56;
constexpr size_t kSerialIdBytes = 8;     // device code u16 at 0, serial u32 at 4
constexpr size_t kSerialNamesReply = 74;
constexpr size_t kSerialNamesBytes = 42;  // devName 26 bytes, then groupName 16

// A UTF-8 name field (up to its first zero) in the ANSI code page, cut on a
// character boundary to the width and zero-padded.
template <size_t N>
void utf8FieldToAnsi(const uint8_t* field, size_t fieldSize, std::array<uint8_t, N>& out, size_t width) {
    std::string_view s(reinterpret_cast<const char*>(field), fieldSize);
    s = s.substr(0, std::min(s.size(), s.find('\0')));
    std::string ansi = text::cutAnsi(text::utf8ToAnsi(s), width);
    out.fill(0);
    std::copy(ansi.begin(), ansi.end(), out.begin());
}

MachineInfo identifyVendor(VendorDevice& dev, unsigned timeoutSeconds) {
    UsbPacket serialResp = dev.exchange(usbRequest(kCmdSerial, 0), timeoutSeconds);
    UsbPacket codeResp = dev.exchange(usbRequest(kCmdDeviceCode, 1), timeoutSeconds);
    dev.exchange(usbRequest(kCmdNames, 2), timeoutSeconds);
    Block64 names = dev.receiveData(timeoutSeconds);
    dev.close();

    MachineInfo m;
    m.serial = bytes::le32(serialResp.params());
    m.deviceCode = bytes::le16(codeResp.params());
    m.devNameWidth = 16;
    if (hasUtf8Names(m.serial)) {
        utf8FieldToAnsi(names.data(), 16, m.devName, 16);
        utf8FieldToAnsi(names.data() + 16, 16, m.groupName, 16);
    } else {
        std::copy_n(names.begin(), 16, m.devName.begin());
        std::copy_n(names.begin() + 16, 16, m.groupName.begin());
    }
    return m;
}

// Identifies the logger on one port; throws the port's failure. A reply that
// lacks the fields read is a failure of that port, never a serial number.
MachineInfo identifySerialPort(int port, unsigned timeoutSeconds) {
    SerialPort p = SerialPort::open(port);
    const uint8_t zeros[4] = {0, 0, 0, 0};
    uint8_t id[kSerialIdBytes];
    if (size_t(p.exchange(kCmdDeviceCode, 0, zeros, id, timeoutSeconds)) < kSerialIdBytes) fail(USBCOM_ERR_SIZE);
    uint8_t names[kSerialNamesReply];
    if (size_t(p.exchange(kScmdNames, 0, zeros, names, timeoutSeconds)) < kSerialNamesBytes) fail(USBCOM_ERR_SIZE);
    p.close();

    MachineInfo m;
    m.deviceCode = bytes::le16(id);
    m.serial = bytes::le32(id + 4);
    m.devNameWidth = 26;
    utf8FieldToAnsi(names, 26, m.devName, 26);
    utf8FieldToAnsi(names + 26, 16, m.groupName, 16);
    return m;
}

MachineInfo identifySerial(int index, unsigned timeoutSeconds) {
    uint8_t flags[kPortCount] = {};
    if (EnumSerialPorts(flags) == 0) fail(USBCOM_ERR_OPEN);
    // The result is that of the last port tried: 0 with an already registered
    // logger's data, or that port's failure.
    std::optional<MachineInfo> known;
    int last = USBCOM_ERR_OPEN;
    for (int port = 1; port <= kPortCount; ++port) {
        if (!flags[port - 1]) continue;
        try {
            MachineInfo m = identifySerialPort(port, timeoutSeconds);
            if (sessions().registerSerial(m.serial, index, port)) return m;
            known = m;
            last = 0;
        } catch (const ComError& e) {
            last = e.code();
        }
    }
    if (last == 0) return *known;
    fail(last);
}

}  // namespace

const char* makerUsbId() {
    static const std::string id = [] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04x-%04x", unsigned(QX_USB_VID) & 0xFFFF, unsigned(QX_USB_PID) & 0xFFFF);
        return std::string(buf);
    }();
    return id.c_str();
}

int EnumSerialPorts(uint8_t flags[kPortCount]) {
    uint8_t found[kPortCount] = {};
    std::fill_n(flags, kPortCount, uint8_t(0));
    if (serialTransport().checkPort(makerUsbId(), found) != 0) return 0;
    int count = 0;
    for (int port = 1; port <= kPortCount; ++port) {
        if (!found[port - 1]) continue;
        int handle = -1;
        int r = SerialOpen(port, &handle);
        if (r == 0) serialTransport().closeComm(handle);
        // A port another program holds still carries a logger.
        if (r == 0 || r == USBCOM_ERR_BUSY) {
            flags[port - 1] = 1;
            ++count;
        }
    }
    // A tty number can come back with another logger behind it.
    sessions().markSerialPortsGone(flags);
    return count;
}

MachineInfo identifyAt(int index, unsigned timeoutSeconds) {
    if (auto dev = VendorDevice::tryOpen(index)) {
        std::string device;
        if (vendorTransport().deviceId(index, &device) != 0) device.clear();
        MachineInfo m = identifyVendor(*dev, timeoutSeconds);
        sessions().registerVendor(m.serial, index, device);
        return m;
    }
    return identifySerial(index, timeoutSeconds);
}

}  // namespace qx::usbcom
