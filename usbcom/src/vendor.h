#pragma once
// Vendor-USB exchanges: the 64-byte UsbPacket, the response check, one opened
// device, and the logger link that every vendor-USB export runs on (session,
// busy flag, device), with the write permission and the settings memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "usbcom/src/scmd.h"
#include "usbcom/src/session.h"
#include "usbcom/src/trace.h"

namespace qx::usbcom {

constexpr size_t kPacketSize = 64;
constexpr size_t kParamOffset = 12;
constexpr size_t kParamSize = kPacketSize - kParamOffset;  // 52
using Block64 = std::array<uint8_t, kPacketSize>;

// Request: [0] command, [1] 0 (1 in log reads), [4..5] packets that follow,
// [6..7] sequence, [8..9] parameter length, [12..] parameters. Response: [0]
// command echoed, [2] status, [4..5] packets that follow, [6..7] sequence,
// [8..9] byte count, [12..] values. Little-endian throughout.
struct UsbPacket {
    Block64 bytes{};

    uint8_t command() const { return bytes[0]; }
    uint8_t status() const { return bytes[2]; }
    uint16_t following() const;
    uint16_t sequence() const;
    uint16_t paramLength() const;
    uint8_t* params() { return bytes.data() + kParamOffset; }
    const uint8_t* params() const { return bytes.data() + kParamOffset; }

    UsbPacket& setCommand(uint8_t c);
    UsbPacket& setFollowing(uint16_t n);
    UsbPacket& setSequence(uint16_t s);
    UsbPacket& setParamLength(uint16_t n);
};

// The request for command with the given sequence number and nothing else set.
UsbPacket usbRequest(uint8_t command, uint16_t sequence);

// 0 when the response answers the request, else its code, traced:
// sequence -13, length -5, command -6, status -10/-11/-17/-12.
int CheckUsbResponse(uint8_t sentCommand, uint16_t sentSequence, int receivedLength, const UsbPacket& response);

// How one request-response exchange runs.
struct ExchangeOptions {
    int pauseMs = 100;                   // between the send and the receive
    Secrecy secrecy = Secrecy::Open;     // whether the trace may show the contents
};

struct Received {
    UsbPacket packet;
    int length = 0;
};

// An opened vendor-USB device; closed when it goes.
class VendorDevice {
public:
    // Nullopt when the transport does not open the index.
    static std::optional<VendorDevice> tryOpen(int index);
    VendorDevice(VendorDevice&& o) noexcept;
    VendorDevice& operator=(VendorDevice&&) = delete;
    ~VendorDevice();

    int index() const { return index_; }
    // SndData; a failure is -3.
    void send(const Block64& packet, Secrecy secrecy = Secrecy::Open);
    // One packet of the given phase into a zeroed buffer; a negative transport
    // result is passed up.
    Received receive(int phase, unsigned timeoutSeconds, Secrecy secrecy = Secrecy::Open);
    // Send, pause, receive the response (phase 0) and check it.
    UsbPacket exchange(const UsbPacket& request, unsigned timeoutSeconds, const ExchangeOptions& opt = {});
    // A request whose parameters run on into a second 64-byte packet: gapMs
    // between the two sends, then the response to the first packet's command
    // and sequence.
    UsbPacket exchangeTwoPacket(const UsbPacket& first, const Block64& second, int gapMs, unsigned timeoutSeconds,
                                Secrecy secrecy = Secrecy::Open);
    // The 64-byte data packet that follows a checked response (phase 2 unless told).
    Block64 receiveData(unsigned timeoutSeconds, int phase = 2, Secrecy secrecy = Secrecy::Open);
    void close();

private:
    explicit VendorDevice(int index) : index_(index) {}
    int index_;
    bool open_ = true;
};

// A logger reached over vendor USB for the length of one export: the session
// found by serial, held busy, and its opened device. Closing the device and
// clearing busy happen on every way out.
class VendorLink {
public:
    // Lookup (no entry -1, a negative index is returned as is), busy check
    // (busyCode), open (-2). The write permission answers busy with -2.
    static VendorLink open(uint32_t serial, int busyCode = -7);
    VendorLink(VendorLink&& o) noexcept = default;
    ~VendorLink();

    ComSession& session() { return *session_; }
    VendorDevice& device() { return *device_; }

    // A request for command carrying the session's next sequence number.
    UsbPacket request(uint8_t command);
    UsbPacket exchange(const UsbPacket& req, unsigned timeoutSeconds, const ExchangeOptions& opt = {}) {
        return device_->exchange(req, timeoutSeconds, opt);
    }
    // Exchange, then the data packet (phase 2) into data.
    UsbPacket exchangeWithData(const UsbPacket& req, Block64& data, unsigned timeoutSeconds,
                               const ExchangeOptions& opt = {});
    UsbPacket exchangeTwoPacket(const UsbPacket& first, const Block64& second, int gapMs, unsigned timeoutSeconds,
                                Secrecy secrecy = Secrecy::Open) {
        return device_->exchangeTwoPacket(first, second, gapMs, timeoutSeconds, secrecy);
    }

    // Settings memory in 64-byte windows (0x6D read, 0x6C write of 116 bytes).
    // Windows that hold credentials are traced without their contents.
    Block64 readSettingsBlock(uint16_t address, unsigned timeoutSeconds);
    void writeSettingsBlock(uint16_t address, const Block64& block, unsigned timeoutSeconds);

    // Ends the link now: device closed, busy cleared.
    void close();
    // A cancelled download: the link ends as close() does, then the transport
    // is told to abort the multi-packet transfer on the device's index.
    void closeAndAbortTransfer();

private:
    VendorLink(SessionPtr s, VendorDevice d);
    SessionPtr session_;
    std::optional<VendorDevice> device_;
};

// The write permission (command 0x50) as a complete exchange of its own;
// 0 or a code.
int UsbSendPermission(uint32_t serial, unsigned timeoutSeconds);

// The settings read inside an export that has opened the logger's device and
// holds its busy flag (neither is touched): 0 or a code; block gets 64 bytes.
int UsbReadSettingsBlock(uint32_t serial, uint16_t address, uint8_t* block, unsigned timeoutSeconds);

// Whether a settings window carries secrets (the credentials of a Wi-Fi set).
bool vendorSettingsWindowIsSecret(uint16_t address);

// Four dotted decimal numbers 0-255 ("%d.%d.%d.%d", text after the fourth is
// ignored) into four bytes in text order; 0, or -1 when malformed.
int ParseIpv4(const char* text, uint8_t out[4]);

}  // namespace qx::usbcom
