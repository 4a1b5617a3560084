#pragma once
// Fakes of the two transports for the unit tests, plus the helpers that build
// logger replies. They sit below the library's transport tables, so everything
// above runs unchanged.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usbcom/src/transport.h"
#include "usbcom/src/vendor.h"

namespace qx::usbcom::fakes {

// A reply frame as a logger sends it: head, data, CRC high byte first.
std::vector<uint8_t> scmdReply(uint8_t command, uint8_t status, const std::vector<uint8_t>& data);

// One vendor-USB device: answers each sent header packet through respond,
// which returns the packets the next receives deliver (with their lengths).
struct FakeVendorDevice {
    int openResult = 0;
    std::function<std::vector<Received>(const UsbPacket& request)> respond;
    // Seen by the test.
    std::vector<Block64> sent;
    int opens = 0, closes = 0, vendReqs = 0;
    std::vector<int> phases;
    int sndResult = 64;
    int rcvResult = 0;  // negative: every receive fails with it
    std::deque<Received> pending;
    bool expectSecond = false;  // the next send is the second packet of a two-packet write
};

// A response that answers request with status and the values in params.
Received vendorResponse(const UsbPacket& request, uint8_t status = 0x06, const std::vector<uint8_t>& params = {});

class FakeVendor final : public VendorTransport {
public:
    FakeVendor();
    ~FakeVendor() override;
    std::map<int, FakeVendorDevice> devices;
    std::optional<int> connectNum;  // unset: the number of devices

    int getConnectNum() override;
    int openDevice(int index) override;
    int sndData(int index, const uint8_t* packet, int length) override;
    int rcvData(int index, uint8_t* buffer, int timeoutSeconds, int* received, int phase) override;
    int vendReq(int index, int request) override;
    int closeDevice(int index) override;

private:
    std::mutex m_;
};

// One COM port: open results in turn (the last repeats), then each written
// frame is answered through respond with the chunks the following reads return.
struct FakeSerialPort {
    std::vector<int> openResults{0};
    size_t openCalls = 0;
    std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& frame)> respond;
    std::vector<std::vector<uint8_t>> written;  // every write, the 0x00 byte included
    std::deque<std::vector<uint8_t>> chunks;   // one chunk per read
    int flushResult = 1;
    int writeResult = 0;  // negative: writes fail
    int closes = 0;
    int emptyReadsBeforeEachChunk = 0;
    int emptyReadsLeft = 0;
    std::function<void()> onRead;  // runs at each read
    int reads = 0;
};

class FakeSerial final : public SerialTransport {
public:
    FakeSerial();
    ~FakeSerial() override;
    std::map<int, FakeSerialPort> ports;
    int checkResult = 0;
    std::string lastId;
    std::function<void(int port)> duringOpen;  // runs inside openComm
    std::atomic<int> opensInProgress{0}, maxOpensInProgress{0};

    int checkPort(const char* id, uint8_t flags[256]) override;
    int openComm(int port, int rxSize, int txSize, int baud, int* handle) override;
    int flushComm(int handle, int what) override;
    int writeComm(int handle, const uint8_t* bytes, int length) override;
    int readComm(int handle, uint8_t* buffer, int length) override;
    int closeComm(int handle) override;

    FakeSerialPort& port(int n) { return ports[n]; }

private:
    std::recursive_mutex m_;
};

// A simple USB-serial logger for a fake port: answers 0x35 (device code,
// serial) and 0x56 (names), and acknowledges everything else without data.
std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&)> serialLogger(
    uint32_t serial, uint16_t deviceCode, const std::string& devNameUtf8, const std::string& groupUtf8);

// A vendor-USB logger for a fake device: answers 0x58, 0x35, 0x57 and its names packet.
std::function<std::vector<Received>(const UsbPacket&)> vendorLogger(uint32_t serial, uint16_t deviceCode,
                                                                    const std::string& devName,
                                                                    const std::string& groupName);

}  // namespace qx::usbcom::fakes
