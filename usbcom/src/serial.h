#pragma once
// The USB-serial path: opening a COM port, one Scmd exchange, and the
// settings memory with its write session (permission frames 0x50 sub 0x1B and
// 0x50 sub 0x00 around the writes).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "usbcom/src/session.h"
#include "usbcom/src/trace.h"

namespace qx::usbcom {

constexpr int kSerialBufferSize = 0x4000;
constexpr int kSerialBitRate = 38400;
constexpr size_t kSettingsBlockSize = 256;
using SettingsBlock = std::array<uint8_t, kSettingsBlockSize>;

// Opens a COM port, pumping the caller's events and sleeping 10 ms before each
// attempt: 0 with *handle set, -2 when absent, -7 when still busy after eleven
// attempts, another transport failure unchanged.
int SerialOpen(int port, int* handle);

// One frame out (request without its CRC) and its reply in. The result is the
// number of reply data bytes placed in reply (never more than replyCapacity;
// longer replies are read whole and checked, the excess is dropped), or a code.
int SerialExchange(int handle, const uint8_t* request, size_t requestLength, uint8_t* reply, size_t replyCapacity,
                   unsigned timeoutSeconds, Secrecy secrecy = Secrecy::Open);

// An open COM port, closed when it goes.
class SerialPort {
public:
    // SerialOpen; a failure is thrown as its code.
    static SerialPort open(int port);
    SerialPort(SerialPort&& o) noexcept;
    SerialPort& operator=(SerialPort&&) = delete;
    ~SerialPort();

    int handle() const { return handle_; }
    // Sends command/sub with data; the reply's data, at most replyCapacity
    // bytes, go to the zeroed reply buffer. Returns the count placed; throws
    // the exchange's code.
    int exchange(uint8_t command, uint8_t sub, std::span<const uint8_t> data, std::span<uint8_t> reply,
                 unsigned timeoutSeconds, Secrecy secrecy = Secrecy::Open);
    // The same, with the reply data returned whole.
    std::vector<uint8_t> exchange(uint8_t command, uint8_t sub, std::span<const uint8_t> data,
                                  unsigned timeoutSeconds, Secrecy secrecy = Secrecy::Open);
    void close();

private:
    explicit SerialPort(int handle) : handle_(handle) {}
    int handle_;
    bool open_ = true;
};

// The port of a USB-serial session: no entry or port 0 -1, a negative port as
// is, then SerialOpen.
SerialPort openSessionPort(uint32_t serial);

// Settings memory over USB-serial: one 256-byte block (0x6D sub block). An
// empty reply reads as zeros; a short one leaves the rest zero.
SettingsBlock readSettingsBlock(SerialPort& port, int block, unsigned timeoutSeconds);
// Whether a range of settings memory carries secrets (the Wi-Fi sets).
bool serialSettingsAreSecret(uint16_t address, size_t length);

// Sends 0x50 sub 0x1B on a port opening of its own: 0 or a code.
int SerialBeginSettings(uint32_t serial, unsigned timeoutSeconds);

// A settings write over USB-serial: the opening permission frame on a port of
// its own, the port opened again for the reads and writes, and the closing
// frame (result ignored) and the port closing on every way out once the port
// is open again. When the begin step fails, the constructor throws its code
// and nothing further is sent; when the second opening fails, one more opening
// tries to send the closing frame, and the constructor throws the code of the
// failed opening.
class SerialSettingsWrite {
public:
    SerialSettingsWrite(uint32_t serial, unsigned timeoutSeconds);
    ~SerialSettingsWrite();
    SerialSettingsWrite(const SerialSettingsWrite&) = delete;
    SerialSettingsWrite& operator=(const SerialSettingsWrite&) = delete;

    SettingsBlock readBlock(int block) { return readSettingsBlock(*port_, block, timeout_); }
    // 0x6C sub 0x1B with [address u16 LE][bytes]: the exchange's result.
    int write(uint16_t address, std::span<const uint8_t> bytes);
    SerialPort& port() { return *port_; }

private:
    unsigned timeout_;
    std::optional<SerialPort> port_;
};

// Frames of the settings protocol.
constexpr uint8_t kScmdPermission = 0x50;
constexpr uint8_t kScmdPermissionOpen = 0x1B;
constexpr uint8_t kScmdPermissionClose = 0x00;
constexpr uint8_t kScmdSettingsWrite = 0x6C;
constexpr uint8_t kScmdSettingsWriteSub = 0x1B;
constexpr uint8_t kScmdSettingsRead = 0x6D;

}  // namespace qx::usbcom
