#include "usbcom/tests/support/fakes.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes/bytes.h"
#include "usbcom/src/scmd.h"

namespace qx::usbcom::fakes {

std::vector<uint8_t> scmdReply(uint8_t command, uint8_t status, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> f{0x01, command, status};
    bytes::appendLe16(f, uint16_t(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    bytes::appendBe16(f, crc16Xmodem(f.data(), f.size()));
    return f;
}

Received vendorResponse(const UsbPacket& request, uint8_t status, const std::vector<uint8_t>& params) {
    Received r;
    r.length = 64;
    r.packet.setCommand(request.command()).setSequence(request.sequence());
    r.packet.bytes[2] = status;
    std::copy(params.begin(), params.end(), r.packet.params());
    return r;
}

FakeVendor::FakeVendor() { setVendorTransport(this); }
FakeVendor::~FakeVendor() { setVendorTransport(nullptr); }

int FakeVendor::getConnectNum() {
    std::lock_guard lock(m_);
    return connectNum ? *connectNum : int(devices.size());
}

int FakeVendor::openDevice(int index) {
    std::lock_guard lock(m_);
    auto it = devices.find(index);
    if (it == devices.end()) return -1;
    ++it->second.opens;
    return it->second.openResult;
}

int FakeVendor::sndData(int index, const uint8_t* packet, int length) {
    std::lock_guard lock(m_);
    FakeVendorDevice& d = devices.at(index);
    Block64 b{};
    std::memcpy(b.data(), packet, size_t(std::min(length, 64)));
    d.sent.push_back(b);
    if (d.sndResult < 0) return d.sndResult;
    if (d.expectSecond) {
        d.expectSecond = false;
        return d.sndResult;
    }
    UsbPacket req;
    req.bytes = b;
    d.expectSecond = req.following() == 1;
    if (d.respond)
        for (auto& r : d.respond(req)) d.pending.push_back(r);
    return d.sndResult;
}

int FakeVendor::rcvData(int index, uint8_t* buffer, int, int* received, int phase) {
    std::lock_guard lock(m_);
    FakeVendorDevice& d = devices.at(index);
    d.phases.push_back(phase);
    if (d.rcvResult < 0) return d.rcvResult;
    if (d.pending.empty()) return -5;  // nothing within the time-out
    Received r = d.pending.front();
    d.pending.pop_front();
    std::memcpy(buffer, r.packet.bytes.data(), 64);
    *received = r.length;
    return 0;
}

int FakeVendor::vendReq(int index, int) {
    std::lock_guard lock(m_);
    ++devices.at(index).vendReqs;
    return 0;
}

int FakeVendor::closeDevice(int index) {
    std::lock_guard lock(m_);
    ++devices.at(index).closes;
    return 0;
}

FakeSerial::FakeSerial() { setSerialTransport(this); }
FakeSerial::~FakeSerial() { setSerialTransport(nullptr); }

int FakeSerial::checkPort(const char* id, uint8_t flags[256]) {
    std::lock_guard lock(m_);
    lastId = id;
    if (checkResult != 0) return checkResult;
    for (auto& [n, p] : ports)
        if (n >= 1 && n <= 256) flags[n - 1] = 1;
    return 0;
}

int FakeSerial::openComm(int port, int, int, int, int* handle) {
    int now = ++opensInProgress;
    int seen = maxOpensInProgress.load();
    while (now > seen && !maxOpensInProgress.compare_exchange_weak(seen, now)) {
    }
    if (duringOpen) duringOpen(port);
    int r;
    {
        std::lock_guard lock(m_);
        auto it = ports.find(port);
        if (it == ports.end()) {
            r = -4;
        } else {
            FakeSerialPort& p = it->second;
            r = p.openResults[std::min(p.openCalls, p.openResults.size() - 1)];
            ++p.openCalls;
            if (r == 0) *handle = port;
        }
    }
    --opensInProgress;
    return r;
}

int FakeSerial::flushComm(int handle, int) {
    std::lock_guard lock(m_);
    return ports.at(handle).flushResult;
}

int FakeSerial::writeComm(int handle, const uint8_t* bytes, int length) {
    std::lock_guard lock(m_);
    FakeSerialPort& p = ports.at(handle);
    std::vector<uint8_t> frame(bytes, bytes + length);
    p.written.push_back(frame);
    if (p.writeResult < 0) return p.writeResult;
    if (length > 1 && p.respond) {
        for (auto& c : p.respond(frame)) p.chunks.push_back(c);
        p.emptyReadsLeft = p.emptyReadsBeforeEachChunk;
    }
    return length;
}

int FakeSerial::readComm(int handle, uint8_t* buffer, int length) {
    std::lock_guard lock(m_);
    FakeSerialPort& p = ports.at(handle);
    ++p.reads;
    if (p.onRead) p.onRead();
    if (p.emptyReadsLeft > 0) {
        --p.emptyReadsLeft;
        return 0;
    }
    if (p.chunks.empty()) return 0;
    std::vector<uint8_t>& c = p.chunks.front();
    size_t n = std::min(c.size(), size_t(length));
    std::memcpy(buffer, c.data(), n);
    c.erase(c.begin(), c.begin() + long(n));
    if (c.empty()) {
        p.chunks.pop_front();
        p.emptyReadsLeft = p.emptyReadsBeforeEachChunk;
    }
    return int(n);
}

int FakeSerial::closeComm(int handle) {
    std::lock_guard lock(m_);
    ++ports.at(handle).closes;
    return 0;
}

namespace {
void putText(std::vector<uint8_t>& v, size_t at, const std::string& s, size_t width) {
    for (size_t i = 0; i < s.size() && i < width; ++i) v[at + i] = uint8_t(s[i]);
}
}  // namespace

std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&)> serialLogger(
    uint32_t serial, uint16_t deviceCode, const std::string& devNameUtf8, const std::string& groupUtf8) {
    return [=](const std::vector<uint8_t>& frame) -> std::vector<std::vector<uint8_t>> {
        uint8_t cmd = frame[1];
        if (cmd == 0x35) {
            std::vector<uint8_t> d(8, 0);
            bytes::putLe16(d.data(), deviceCode);
            bytes::putLe32(d.data() + 4, serial);
            return {scmdReply(cmd, 0x06, d)};
        }
        if (cmd == 0x56) {
            std::vector<uint8_t> d(74, 0);
            putText(d, 0, devNameUtf8, 26);
            putText(d, 26, groupUtf8, 16);
            return {scmdReply(cmd, 0x06, d)};
        }
        return {scmdReply(cmd, 0x06, {})};
    };
}

std::function<std::vector<Received>(const UsbPacket&)> vendorLogger(uint32_t serial, uint16_t deviceCode,
                                                                    const std::string& devName,
                                                                    const std::string& groupName) {
    return [=](const UsbPacket& req) -> std::vector<Received> {
        switch (req.command()) {
        case 0x58: {
            std::vector<uint8_t> p(4);
            bytes::putLe32(p.data(), serial);
            return {vendorResponse(req, 0x06, p)};
        }
        case 0x35: {
            std::vector<uint8_t> p(2);
            bytes::putLe16(p.data(), deviceCode);
            return {vendorResponse(req, 0x06, p)};
        }
        case 0x57: {
            Received names;
            names.length = 64;
            std::vector<uint8_t> b(64, 0);
            putText(b, 0, devName, 16);
            putText(b, 16, groupName, 16);
            std::copy(b.begin(), b.end(), names.packet.bytes.begin());
            return {vendorResponse(req), names};
        }
        default:
            return {vendorResponse(req)};
        }
    };
}

}  // namespace qx::usbcom::fakes
