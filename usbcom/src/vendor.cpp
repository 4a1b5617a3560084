/*
 * Exchanges fixed-size request and response packets with a vendor-USB logger. VendorLink::open
 * finds the session by serial number, takes its busy flag and opens the device; the link then
 * stamps requests with the session's sequence numbers, and closing it gives up device and flag.
 * The exchange steps are free functions on a device index, shared by VendorDevice, which owns the
 * open state, and by UsbReadSettingsBlock, which works on an index its caller has opened. A failed
 * step ends the exchange, so data is fetched only after the response has been accepted.
 */
#include "usbcom/src/vendor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/transport.h"

namespace qx::usbcom {

// Header layout: byte 0 the command, 4-5 following, 6-7 the sequence number, 8-9 the parameter
// length, the 16-bit values little-endian.
uint16_t UsbPacket::following() const { return bytes::le16(bytes.data() + 4); }
uint16_t UsbPacket::sequence() const { return bytes::le16(bytes.data() + 6); }
uint16_t UsbPacket::paramLength() const { return bytes::le16(bytes.data() + 8); }
UsbPacket& UsbPacket::setCommand(uint8_t c) {
    bytes[0] = c;
    return *this;
}
UsbPacket& UsbPacket::setFollowing(uint16_t n) {
    bytes::putLe16(bytes.data() + 4, n);
    return *this;
}
UsbPacket& UsbPacket::setSequence(uint16_t s) {
    bytes::putLe16(bytes.data() + 6, s);
    return *this;
}
UsbPacket& UsbPacket::setParamLength(uint16_t n) {
    bytes::putLe16(bytes.data() + 8, n);
    return *this;
}

UsbPacket usbRequest(uint8_t command, uint16_t sequence) {
    UsbPacket p;
    p.setCommand(command).setSequence(sequence);
    return p;
}

namespace {

std::string formatText(const char* utf8Format, int a, int b = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, utf8Format, a, b);
    return buf;
}

int failTraced(int code, const std::string& text) {
    traceText(text);
    return code;
}

}  // namespace

// The order of the checks decides which code is reported when several things are wrong: sequence,
// size, command, then status. A short answer with an old sequence number is thus a sequence error.
// Only SCMD_ACK gives 0. The code is returned rather than raised; awaitResponse turns it into a
// failure through check.
int CheckUsbResponse(uint8_t sentCommand, uint16_t sentSequence, int receivedLength, const UsbPacket& response) {
    if (response.sequence() != sentSequence)
        return failTraced(USBCOM_ERR_SEQUENCE, formatText("QxSorelCom:データ管理番号エラー(send=%d rcv=%d)",
                                                          sentSequence, response.sequence()));
    if (receivedLength != int(kPacketSize))
        return failTraced(USBCOM_ERR_SIZE, formatText("QxSorelCom:受信データサイズエラー(size=%d)", receivedLength));
    if (response.command() != sentCommand)
        return failTraced(USBCOM_ERR_COMMAND, formatText("QxSorelCom:コマンド種別エラー(cmd=0x%x(0x%x))",
                                                         response.command(), sentCommand));
    switch (response.status()) {
    case SCMD_ACK:
        return 0;
    case SCMD_RECORDING:
        return failTraced(USBCOM_ERR_RECORDING, "QxSorelCom:応答ステータスエラー(記録中)");
    case SCMD_REFUSED:
        return failTraced(USBCOM_ERR_REFUSED, "QxSorelCom:応答ステータスエラー(コマンド受付不可)");
    case SCMD_BUSY:
        return failTraced(USBCOM_ERR_IN_PROGRESS, "QxSorelCom:応答ステータスエラー(通信処理中)");
    default:
        return failTraced(USBCOM_ERR_STATUS, formatText("QxSorelCom:応答ステータス不明(%x)", response.status()));
    }
}

// The exchange steps on a device index that the caller has opened.
namespace {

void traceHeaderPacket(const Block64& p, Secrecy secrecy) {
    traceFrame(p.data(), p.size(), secrecy, p[0], p[1], bytes::le16(p.data() + 8));
}

void sendOn(int index, const Block64& packet, Secrecy secrecy, bool header) {
    int r = vendorTransport().sndData(index, packet.data(), int(packet.size()));
    if (r == kVendorDeviceGone) fail(USBCOM_ERR_OPEN);  // unplugged: not connected, rather than a failed send
    if (r < 0) fail(USBCOM_ERR_SEND);
    // The second packet of a write is plain data. Taking a command and a length out of it would
    // put contents into a trace meant to hide them, so zeros and the packet size are passed
    // instead.
    if (header)
        traceHeaderPacket(packet, secrecy);
    else
        traceFrame(packet.data(), packet.size(), secrecy, 0, 0, packet.size());
}

Received receiveOn(int index, int phase, unsigned timeoutSeconds, Secrecy secrecy) {
    Received r;
    int rc = vendorTransport().rcvData(index, r.packet.bytes.data(), int(timeoutSeconds), &r.length, phase);
    // The transport's own negative code is passed on, so an unplugged device comes out as -2, not
    // connected, without the mapping that sendOn needs.
    if (rc < 0) fail(rc);
    // A length of 0 or beyond the packet falls back to the whole packet, so the dump stays inside
    // the buffer; a length of 10 shows 10 bytes.
    size_t shown = r.length > 0 && size_t(r.length) < kPacketSize ? size_t(r.length) : kPacketSize;
    traceFrame(r.packet.bytes.data(), shown, secrecy, r.packet.bytes[0], r.packet.bytes[2], shown);
    return r;
}

// Phase 0 fetches the response packet; readSettingsOn and exchangeWithData fetch the data after it
// with phase 2.
UsbPacket awaitResponse(int index, const UsbPacket& request, unsigned timeoutSeconds, Secrecy secrecy) {
    Received r = receiveOn(index, 0, timeoutSeconds, secrecy);
    check(CheckUsbResponse(request.command(), request.sequence(), r.length, r.packet));
    return r.packet;
}

UsbPacket exchangeOn(int index, const UsbPacket& request, unsigned timeoutSeconds, const ExchangeOptions& opt) {
    sendOn(index, request.bytes, opt.secrecy, true);
    if (opt.pauseMs > 0) qx::time::sleepMs(opt.pauseMs);
    return awaitResponse(index, request, timeoutSeconds, opt.secrecy);
}

// Both packets go out before the one response is read. That response is checked against the first
// packet, which carries the command and the sequence number. The waits come on top of
// timeoutSeconds, which applies to the receive alone.
UsbPacket exchangeTwoPacketOn(int index, const UsbPacket& first, const Block64& second, int gapMs,
                              unsigned timeoutSeconds, Secrecy secrecy) {
    sendOn(index, first.bytes, secrecy, true);
    qx::time::sleepMs(gapMs);
    sendOn(index, second, secrecy, false);
    qx::time::sleepMs(100);
    return awaitResponse(index, first, timeoutSeconds, secrecy);
}

Block64 receiveDataOn(int index, unsigned timeoutSeconds, int phase, Secrecy secrecy) {
    return receiveOn(index, phase, timeoutSeconds, secrecy).packet.bytes;
}

constexpr uint8_t kCmdPermission = 0x50;
constexpr uint8_t kCmdSettingsWrite = 0x6C;
constexpr uint8_t kCmdSettingsRead = 0x6D;

UsbPacket settingsReadRequest(uint16_t address, uint16_t sequence) {
    UsbPacket p = usbRequest(kCmdSettingsRead, sequence);
    p.setParamLength(2);
    bytes::putLe16(p.params(), address);
    return p;
}

// The secrecy is derived from the address once and covers request, response and data alike, so a
// password window is hidden in all three. The device at index must already be open.
Block64 readSettingsOn(int index, uint16_t address, uint16_t sequence, unsigned timeoutSeconds) {
    Secrecy secrecy = vendorSettingsWindowIsSecret(address) ? Secrecy::Secret : Secrecy::Open;
    exchangeOn(index, settingsReadRequest(address, sequence), timeoutSeconds, {100, secrecy});
    return receiveDataOn(index, timeoutSeconds, 2, secrecy);
}

}  // namespace

// An object is made only after a successful open, so its destructor has something to close; a
// failed open yields nullopt and nothing to undo.
std::optional<VendorDevice> VendorDevice::tryOpen(int index) {
    if (vendorTransport().openDevice(index) != 0) return std::nullopt;
    return VendorDevice(index);
}

// The source gives up its open flag, so one open is closed once, by the object that ends up
// holding it. Otherwise the temporaries moved from in VendorLink::open would close the device
// under the new link.
VendorDevice::VendorDevice(VendorDevice&& o) noexcept : index_(o.index_), open_(std::exchange(o.open_, false)) {}

VendorDevice::~VendorDevice() { close(); }

void VendorDevice::close() {
    // The flag is cleared as it is tested, so the destructor after an explicit close does nothing.
    if (std::exchange(open_, false)) vendorTransport().closeDevice(index_);
}

void VendorDevice::send(const Block64& packet, Secrecy secrecy) { sendOn(index_, packet, secrecy, true); }

Received VendorDevice::receive(int phase, unsigned timeoutSeconds, Secrecy secrecy) {
    return receiveOn(index_, phase, timeoutSeconds, secrecy);
}

UsbPacket VendorDevice::exchange(const UsbPacket& request, unsigned timeoutSeconds, const ExchangeOptions& opt) {
    return exchangeOn(index_, request, timeoutSeconds, opt);
}

UsbPacket VendorDevice::exchangeTwoPacket(const UsbPacket& first, const Block64& second, int gapMs,
                                          unsigned timeoutSeconds, Secrecy secrecy) {
    return exchangeTwoPacketOn(index_, first, second, gapMs, timeoutSeconds, secrecy);
}

Block64 VendorDevice::receiveData(unsigned timeoutSeconds, int phase, Secrecy secrecy) {
    return receiveDataOn(index_, timeoutSeconds, phase, secrecy);
}

VendorLink::VendorLink(SessionPtr s, VendorDevice d) : session_(std::move(s)), device_(std::move(d)) {}

namespace {

// Where the transport has the device now; -1 when it has it no more.
int currentIndexOf(const std::string& deviceId) {
    constexpr int kMostDevices = 1024;
    // Asks index by index until the transport answers -1, the end of its list. Another error skips
    // just that index, and the bound ends the loop if -1 does not come.
    for (int i = 0; i < kMostDevices; ++i) {
        std::string id;
        int r = vendorTransport().deviceId(i, &id);
        if (r == -1) break;
        if (r == 0 && id == deviceId) return i;
    }
    return -1;
}

}  // namespace

// The checks that need no flag come first. Once the busy flag is taken, each failure below must
// release it by hand, because no link exists yet whose destructor would do so. busyCode is what
// the caller wants reported when another export holds the logger.
VendorLink VendorLink::open(uint32_t serial, int busyCode) {
    SessionPtr s = sessions().find(serial);
    if (!s) fail(USBCOM_ERR_NO_DEVICE);
    int index = s->deviceIndex.load();
    // A negative index is itself the error code to report.
    if (index < 0) fail(index);
    if (!s->tryTakeBusy()) fail(busyCode);
    // The device the logger was identified on, wherever the indexes have moved;
    // an unplugged one is not connected, and nothing is sent to another logger.
    if (std::string id = s->vendorDevice(); !id.empty()) {
        index = currentIndexOf(id);
        if (index < 0) {
            s->releaseBusy();
            fail(USBCOM_ERR_OPEN);
        }
        // Stored for code that uses the session's index directly, such as UsbReadSettingsBlock, so
        // it reaches the device opened here.
        s->deviceIndex.store(index);
    }
    auto dev = VendorDevice::tryOpen(index);
    if (!dev) {
        s->releaseBusy();
        fail(USBCOM_ERR_OPEN);
    }
    return VendorLink(std::move(s), std::move(*dev));
}

VendorLink::~VendorLink() { close(); }

// device_ also records whether the link is open, so the flag is released once, even when close
// runs again from the destructor. The device is closed before the flag is released; in the other
// order the next export could open it while this one still had it open.
void VendorLink::close() {
    if (!device_) return;
    device_.reset();
    session_->releaseBusy();
}

void VendorLink::closeAndAbortTransfer() {
    if (!device_) return;
    // Copied first, because close destroys the device object that knows the index.
    int index = device_->index();
    close();
    vendorTransport().vendReq(index, 0);
}

// Each call uses up a sequence number, so build one request per exchange. The number is the
// counter's low 16 bits: 65535 is followed by 0.
UsbPacket VendorLink::request(uint8_t command) { return usbRequest(command, session_->takeSequence()); }

UsbPacket VendorLink::exchangeWithData(const UsbPacket& req, Block64& data, unsigned timeoutSeconds,
                                       const ExchangeOptions& opt) {
    // When this fails, data keeps its old contents.
    UsbPacket resp = exchange(req, timeoutSeconds, opt);
    data = device_->receiveData(timeoutSeconds, 2, opt.secrecy);
    return resp;
}

Block64 VendorLink::readSettingsBlock(uint16_t address, unsigned timeoutSeconds) {
    // Checked before a sequence number is taken, so a rejected timeout uses none up.
    checkTimeout(timeoutSeconds);
    return readSettingsOn(device_->index(), address, session_->takeSequence(), timeoutSeconds);
}

void VendorLink::writeSettingsBlock(uint16_t address, const Block64& block, unsigned timeoutSeconds) {
    UsbPacket first = request(kCmdSettingsWrite);
    // One packet, the block itself, follows this request.
    first.setFollowing(1).setParamLength(116);
    bytes::putLe32(first.params(), address);  // stored as 32 bits: [14..15] stay 0
    Secrecy secrecy = vendorSettingsWindowIsSecret(address) ? Secrecy::Secret : Secrecy::Open;
    exchangeTwoPacket(first, block, 20, timeoutSeconds, secrecy);
}

// Neither opens the device nor takes the busy flag, unlike the VendorLink route: the caller must
// already have the device open at the session's index. block must have room for a whole Block64
// and is written only after a successful read.
int UsbReadSettingsBlock(uint32_t serial, uint16_t address, uint8_t* block, unsigned timeoutSeconds) {
    return runExport([&] {
        checkTimeout(timeoutSeconds);
        SessionPtr s = sessions().find(serial);
        if (!s) fail(USBCOM_ERR_NO_DEVICE);
        int index = s->deviceIndex.load();
        if (index < 0) fail(index);
        Block64 b = readSettingsOn(index, address, s->takeSequence(), timeoutSeconds);
        std::copy(b.begin(), b.end(), block);
        return 0;
    });
}

int UsbSendPermission(uint32_t serial, unsigned timeoutSeconds) {
    return runExport([&] {
        // A logger in use by another export is reported with the same code as one that cannot be
        // opened. The link's destructor closes the device and frees the flag.
        VendorLink link = VendorLink::open(serial, USBCOM_ERR_OPEN);
        link.exchange(link.request(kCmdPermission), timeoutSeconds);
        return 0;
    });
}

// The upper bound is exclusive: for 0x0180 the window is 0x01C0 to 0x01FF, and 0x0200 already
// starts the next set.
bool vendorSettingsWindowIsSecret(uint16_t address) {
    // The second window of each Wi-Fi set (0x0180, 0x0200, 0x0280) holds the password.
    for (uint16_t base : {0x0180, 0x0200, 0x0280})
        if (address >= base + 0x40 && address < base + 0x80) return true;
    return false;
}

// Collects the numbers in a local array, so out is untouched on failure. Blanks may stand before a
// number but not before a dot: "1. 2.3.4" parses, "1 .2.3.4" does not. Parsing ends after the
// fourth number.
int ParseIpv4(const char* text, uint8_t out[4]) {
    if (!text) return -1;
    const char* p = text;
    uint8_t v[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.') return -1;
        // As "%d": blanks, then an optional sign, then at least one digit.
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
        long n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // n is at most 255 when multiplied, so it cannot pass 2559 or overflow: for 99999 it
            // stops at 999, and the remaining digits are only skipped.
            if (n <= 255) n = n * 10 + (*p - '0');  // stops growing once out of range
            ++p;
        }
        // "-0" passes as 0, while "-1" is rejected.
        if (negative && n != 0) return -1;
        if (n > 255) return -1;
        v[i] = uint8_t(n);
    }
    for (int i = 0; i < 4; ++i) out[i] = v[i];
    return 0;
}

}  // namespace qx::usbcom
