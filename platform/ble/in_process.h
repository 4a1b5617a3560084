#pragma once
// The in-process back end: simulated peripherals hosted in this process behind
// the same interface as a radio. Callbacks run on two threads of the back end
// (one for advertisements, one for GATT and notifications), as a system back end
// delivers them, but deterministically: a write returns only after the peripheral
// has handled it and the notifications it sent have reached their handlers, and a
// scanner's start returns after the first round of advertisements has been
// delivered. No call waits for time to pass.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ble/ble.h"

namespace qx::ble {

struct GattServiceDef {
    Uuid uuid;
    std::vector<Uuid> characteristics;
};

// What a hosted peripheral can do on its current connection.
class PeripheralLink {
public:
    virtual ~PeripheralLink() = default;
    // Sends a notification; it reaches the handlers of subscribed characteristic
    // objects of this connection. May be called from any thread.
    virtual void notify(const Uuid& characteristic, std::vector<uint8_t> value) = 0;
    // Link loss: the connection goes down and its objects go stale.
    virtual void drop() = 0;
};

// A simulated peripheral. Its callbacks run on the back end's GATT thread, one at
// a time (advertise on the advertisement thread).
class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual uint64_t address() const = 0;
    // What it sends in one advertising round (advertisement, scan response);
    // empty while it does not advertise. The back end stamps the reception time.
    virtual std::vector<Advertisement> advertise() = 0;
    // False while it is out of reach: connecting then fails with Unreachable.
    virtual bool acceptsConnection() = 0;
    virtual std::vector<GattServiceDef> gattServices() = 0;
    virtual void onConnect(PeripheralLink& link) = 0;
    virtual void onDisconnect() = 0;
    virtual void onSubscribe(const Uuid& characteristic) = 0;
    virtual void onWrite(const Uuid& characteristic, const std::vector<uint8_t>& value, WriteMode mode,
                         PeripheralLink& link) = 0;
};

// A model of the radio link between the central and a hosted peripheral: writes
// and notifications travel as packets of at most `payloadBytes` in connection
// events `intervalMs` apart, at most `packetsPerInterval` packets in one event.
// A packet that finds the current event full waits for the next one, on the real
// steady clock; the central's first write after a response opens an event at
// once (the link is request/response).
struct LinkModel {
    double intervalMs = 7.5;
    int packetsPerInterval = 6;
    size_t payloadBytes = 20;
};

// What the link carried since the last reset.
struct LinkStats {
    int64_t packets = 0;
    int64_t modelledMicros = 0;   // the waits for later events the model asked for
    int64_t handlerCpuNanos = 0;  // CPU time of the central's notification handlers
};

class InProcessBackend : public Backend {
public:
    InProcessBackend();
    ~InProcessBackend() override;
    InProcessBackend(const InProcessBackend&) = delete;
    InProcessBackend& operator=(const InProcessBackend&) = delete;

    bool hasRadio() override;
    std::unique_ptr<Scanner> createScanner() override;
    std::shared_ptr<Device> deviceFromAddress(uint64_t address) override;

    void setRadioPresent(bool present);
    // Hosts a peripheral (replacing one of the same address); it is dropped and
    // its connection lost by removePeripheral or the back end's end.
    void addPeripheral(std::shared_ptr<Peripheral> p);
    void removePeripheral(uint64_t address);
    // Delivers one more advertising round to every running scanner and returns
    // once it has been handled.
    void advertiseNow();
    // Returns once everything a peripheral sent so far (notifications from a
    // thread of its own too) has reached the handlers.
    void settle();
    // Link loss seen from the central: the peripheral's connection drops.
    void dropConnection(uint64_t address);
    bool isConnected(uint64_t address);
    // The link model; none (the default) carries everything at once, so tests
    // run on virtual time.
    void setLinkModel(std::optional<LinkModel> model);
    LinkStats linkStats();
    void resetLinkStats();

    // Number of notification handlers registered now on the peripheral's
    // current connection (for checks that a user registers exactly one).
    size_t notifyHandlerCount(uint64_t address);

    // The process-wide instance that QX_BLE_BACKEND=sim selects.
    static InProcessBackend& instance();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace qx::ble
