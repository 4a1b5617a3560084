#pragma once
// Bluetooth LE central role: the radio, an advertisement scanner, devices by
// address, GATT services and characteristics, writes and notifications.
//
// Shaped for a message-bus back end: every callback (advertisement,
// notification) may arrive on a thread of the back end, never on the caller's;
// a device's service and characteristic objects belong to one connection and
// go stale when the link drops (their calls then throw Error with
// kErrObjectClosed), so a user re-resolves them after a reconnect.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qx::ble {

// 128-bit identifier of a service or characteristic.
struct Uuid {
    std::array<uint8_t, 16> bytes{};  // in the order of the text form
    // "6E400001-B5A3-F393-E0A9-E50E24DCCA42" (any case); nullopt when malformed.
    static std::optional<Uuid> parse(std::string_view text);
    std::string toString() const;  // upper case, with hyphens
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Failure of a back-end call. The code is a negative 32-bit value in the manner
// of the platform's error results; callers may return it unchanged.
class Error : public std::runtime_error {
public:
    Error(int32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int32_t code() const { return code_; }

private:
    int32_t code_;
};
inline constexpr int32_t kErrObjectClosed = int32_t(0x80000013u);  // the object has gone
inline constexpr int32_t kErrFailed = int32_t(0x80004005u);        // unspecified failure
inline constexpr int32_t kErrCancelled = int32_t(0x800704C7u);     // operation cancelled
inline constexpr int32_t kErrTimeout = int32_t(0x800705B4u);       // the system gave no reply in time
inline constexpr int32_t kErrAccessDenied = int32_t(0x80070005u);  // the system refused the caller

// One manufacturer-specific section of an advertisement.
struct ManufacturerSection {
    uint16_t companyId = 0;
    std::vector<uint8_t> data;  // without the company identifier
};

struct Advertisement {
    uint64_t address = 0;
    int16_t rssi = 0;                 // dBm
    std::u16string localName;         // empty when the packet carries none
    std::vector<ManufacturerSection> manufacturer;  // in packet order (see Scanner::setCompanyOfInterest); empty in a bare scan response
    int64_t receivedSteadyMillis = 0;  // host monotonic time at reception (qx::time steady clock)
};

enum class WriteMode { WithResponse, WithoutResponse };
// Result of a write that reached the back end. A write on a link that is down
// gives Unreachable; a write on a stale object throws kErrObjectClosed.
enum class CommStatus { Success, Unreachable, ProtocolError };

class Characteristic {
public:
    using NotifyHandler = std::function<void(const std::vector<uint8_t>& value)>;
    virtual ~Characteristic() = default;
    virtual Uuid uuid() const = 0;
    virtual CommStatus write(const std::vector<uint8_t>& value, WriteMode mode) = 0;
    // Enables notifications at the peer (client characteristic configuration).
    virtual CommStatus subscribe() = 0;
    // Handlers run on a back-end thread; one notification reaches each handler once.
    virtual uint64_t addNotifyHandler(NotifyHandler handler) = 0;
    virtual void removeNotifyHandler(uint64_t token) = 0;
};

class Service {
public:
    virtual ~Service() = default;
    virtual Uuid uuid() const = 0;
    // The characteristics of this service with that identifier; throws Error.
    virtual std::vector<std::shared_ptr<Characteristic>> characteristics(const Uuid& uuid) = 0;
    // False once the connection it came from has gone.
    virtual bool valid() const = 0;
    virtual void close() = 0;
};

enum class ConnectionStatus { Disconnected, Connected };
enum class ServicesStatus { Success, Unreachable, ProtocolError };

struct ServicesResult {
    ServicesStatus status = ServicesStatus::Unreachable;
    std::vector<std::shared_ptr<Service>> services;
};

class Device {
public:
    virtual ~Device() = default;
    virtual uint64_t address() const = 0;
    virtual ConnectionStatus connectionStatus() = 0;
    // Connects when not connected, then gives the services with that identifier.
    virtual ServicesResult services(const Uuid& uuid) = 0;
    // Drops the connection (if this object made it) and stales its objects.
    virtual void close() = 0;
};

enum class ScannerStatus { Created, Started, Stopping, Stopped, Aborted };

class Scanner {
public:
    using Handler = std::function<void(const Advertisement&)>;
    virtual ~Scanner() = default;
    virtual void setActiveScanning(bool active) = 0;
    // The company whose manufacturer-data section the user reads. A back end
    // that sees the packet keeps the sections in packet order; one that cannot
    // tell their order (BlueZ keeps them by company identifier) puts that
    // company's section first, so it is never hidden behind another's.
    virtual void setCompanyOfInterest(uint16_t companyId) = 0;
    // Handlers run on a back-end thread, one event at a time, never on the thread
    // that delivers notifications.
    virtual void start(Handler handler) = 0;
    // After stop returns no handler call is running or will start.
    virtual void stop() = 0;
    virtual ScannerStatus status() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool hasRadio() = 0;
    virtual std::unique_ptr<Scanner> createScanner() = 0;
    // The device of an address the system knows, or nullptr.
    virtual std::shared_ptr<Device> deviceFromAddress(uint64_t address) = 0;
};

// The process-wide back end: the one set by setBackend; else by the environment
// variable QX_BLE_BACKEND: "sim" is the in-process back end (in_process.h),
// "bluez" or unset the system's (bluez.h, on the bus DBUS_SYSTEM_BUS_ADDRESS
// names), and any other value a back end with no radio.
Backend& backend();
// nullptr restores the default choice. The caller keeps ownership.
void setBackend(Backend* b);

// "AA:BB:CC:DD:EE:FF" for a 48-bit address held in 64 bits.
std::string formatAddress(uint64_t address);

}  // namespace qx::ble
