#pragma once
// The connection table: one ComSession per logger identified since load, keyed
// by serial number. Exports may run on several threads (a download on a worker,
// progress and cancel from the user interface), so the list is guarded and the
// fields that change under a running export are atomics.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace qx::usbcom {

struct ComSession {
    explicit ComSession(uint32_t s) : serial(s) {}
    const uint32_t serial;
    std::atomic<int> deviceIndex{0};
    std::atomic<int> sequence{0};  // low 16 bits: the next vendor-USB sequence number
    std::atomic<int> busy{0};
    std::atomic<uint32_t> downloadTotal{0};
    std::atomic<uint32_t> downloadReceived{0};
    std::atomic<int> cancel{0};
    std::atomic<int> comPort{0};  // 1-256 for a USB-serial logger, 0 for vendor USB

    // The sequence number for the next packet; the counter moves on whether or
    // not the exchange succeeds, so no number is used twice.
    uint16_t takeSequence() { return uint16_t(sequence.fetch_add(1)); }
    // Marks the logger as in use by one export; false when another holds it.
    bool tryTakeBusy() {
        int expected = 0;
        return busy.compare_exchange_strong(expected, 1);
    }
    void releaseBusy() { busy.store(0); }

    // Vendor USB: the transport's identity of the device the logger was
    // identified on. The device index is then only where that device was last
    // found: an export looks the device up again, and an unplugged one is not
    // connected (-2) rather than whatever logger took its index. Empty when the
    // transport names no devices (the entry is then bound to its index).
    std::string vendorDevice() const {
        std::lock_guard lock(idMutex_);
        return vendorDevice_;
    }
    void setVendorDevice(std::string id) {
        std::lock_guard lock(idMutex_);
        vendorDevice_ = std::move(id);
    }

private:
    mutable std::mutex idMutex_;
    std::string vendorDevice_;
};

using SessionPtr = std::shared_ptr<ComSession>;

class SessionTable {
public:
    // The first entry with the serial, or null.
    SessionPtr find(uint32_t serial) const;
    // The current sequence value of the entry; -1 when there is none.
    int findSequence(uint32_t serial) const;

    // Vendor USB: the logger at index (on the transport's device deviceId, if it
    // names one) has this serial. The entry that held the device goes (a logger
    // that moved leaves no stale entry): the entry bound to the same device, and
    // the entry not bound to a device that held the index. The serial's entry
    // gets the index, the device and sequence 3, or is created so.
    void registerVendor(uint32_t serial, int index, const std::string& deviceId = {});
    // USB-serial: the logger found on port, asked for at enumeration index.
    // A logger new to the table replaces the entry that held the index; one
    // already entered at this index gets the port. Both count as registered
    // here (true). A logger entered at another index is left alone (false),
    // and so is the entry of this index. Another entry that still names the
    // port (its logger left, this one took the number) loses it.
    bool registerSerial(uint32_t serial, int index, int port);
    // USB-serial: the ports that carry a logger now (flags[i]: port i+1). A
    // registered logger whose port is not among them was unplugged: its port
    // becomes kSerialPortGone, so its exports are not connected (-2) and reach
    // no logger that gets the same port number later, until it is identified
    // again (at any index).
    void markSerialPortsGone(const uint8_t flags[256]);
    static constexpr int kSerialPortGone = -2;

    void clear();
    size_t size() const;

private:
    SessionPtr findLocked(uint32_t serial) const;
    // Entries bound to a vendor-USB device, and unplugged USB-serial loggers
    // waiting to be identified again, are not held by an index.
    void removeFirstWithIndexLocked(int index, const ComSession* keep);
    void takePortLocked(int port, const ComSession* owner);
    void removeFirstWithDeviceLocked(const std::string& deviceId, const ComSession* keep);

    mutable std::mutex m_;
    std::list<SessionPtr> list_;  // new entries at the head; lookups take the first match
};

// The process-wide table.
SessionTable& sessions();
// Frees the table with every entry (unload); a later use starts an empty one.
void freeSessions();

// The sequence value of the serial's entry, -1 when there is none; a packet
// built for a serial without entry carries 0xFFFF (the low 16 bits of -1).
inline int FindSessionSeq(uint32_t serial) { return sessions().findSequence(serial); }

}  // namespace qx::usbcom
