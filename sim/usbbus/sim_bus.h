#pragma once
// The simulated USB bus below the driver logic: one logger with one vendor
// interface (bulk IN 0x81 and OUT 0x02 of 64 bytes, optional interrupt and
// isochronous endpoints, more pipes on request), its port, and per-endpoint
// behaviour: the simulated logger's vendor-USB front end, echo, short pieces,
// a stall until the pipe is reset, transfers held until released or aborted,
// completion on another thread, and injected failures.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kernel/usb.h"

namespace qx::sim {
class VendorDevice;
}

namespace qx::sim::bus {

namespace k = qx::kernel;
namespace u = qx::kernel::usb;

struct EndpointSpec {
    uint8_t address = 0;
    u::PipeType type = u::UsbdPipeTypeBulk;
    uint16_t maxPacket = 64;
};

struct BusOptions {
    std::vector<EndpointSpec> endpoints{{0x81, u::UsbdPipeTypeBulk, 64}, {0x02, u::UsbdPipeTypeBulk, 64}};
    uint16_t configurationLength = 0;  // 0: as built; larger pads with a vendor descriptor
    bool remoteWake = false;
    uint8_t interfaceClass = 0xFF;
};

enum class Behaviour { Echo, Logger, Sink };

class SimBus {
public:
    explicit SimBus(BusOptions options = {});
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    k::DeviceObject* pdo() { return pdo_.get(); }
    const std::vector<uint8_t>& configurationDescriptor() const { return config_; }

    // Bulk behaviour for the whole device; the logger's front end when given.
    void setBehaviour(Behaviour b) { behaviour_ = b; }
    void attachLogger(std::shared_ptr<qx::sim::VendorDevice> logger) {
        logger_ = std::move(logger);
        behaviour_ = Behaviour::Logger;
    }
    // IN pieces of these sizes come first (then the behaviour's data).
    void queueInPieces(std::vector<uint32_t> sizes);
    // The endpoint fails every transfer with a stall until its pipe is reset.
    void stall(uint8_t address);
    // Transfers on the endpoint stay pending until released or aborted.
    void hold(uint8_t address, bool on);
    void releaseHeld(uint8_t address);
    size_t heldCount(uint8_t address);
    // Completions come from a thread of the bus.
    void completeOnThread(bool on) { async_ = on; }
    // The next n requests of the function fail.
    void failNext(u::UrbFunction f, int n = 1);
    void failPortEnable(bool on) { failEnable_ = on; }
    void setPortStatus(uint32_t s) { portStatus_ = s; }
    // Device-to-host control data (the rest of the asked length is not sent).
    void setControlInData(std::vector<uint8_t> d) { controlIn_ = std::move(d); }
    // The outstanding wait-wake request ends with this status.
    bool completeWaitWake(k::NTSTATUS status);
    bool waitWakePending();

    struct Log {
        std::vector<uint32_t> configReadLengths;
        std::map<uint8_t, std::vector<uint32_t>> pieces;  // per endpoint: bytes per transfer
        std::map<uint8_t, int> resets, aborts;
        int deconfigures = 0;
        int portEnables = 0, portResets = 0, portCycles = 0;
        std::vector<u::Urb> controls;  // copies of class and vendor requests
        std::vector<std::vector<uint8_t>> controlOutData;
        std::vector<int> vendorRequests;  // the logger's vendor requests
        u::Urb lastIsoch;
        std::vector<int> devicePowerStates;
        std::vector<uint8_t> pnpMinors;
    };
    Log log();
    std::vector<uint8_t> outData(uint8_t address);  // every byte sent to the endpoint

private:
    k::NTSTATUS dispatch(k::DeviceObject*, k::Irp* irp);
    k::NTSTATUS urb(k::Irp* irp, u::Urb& urb);
    void transfer(k::Irp* irp, u::Urb& urb, const EndpointSpec& ep);
    void finish(k::Irp* irp, k::NTSTATUS status);
    std::optional<EndpointSpec> endpointOf(uintptr_t handle) const;
    void runThread();

    BusOptions options_;
    std::vector<uint8_t> device_, config_;
    std::unique_ptr<k::DeviceObject> pdo_;
    std::shared_ptr<qx::sim::VendorDevice> logger_;
    Behaviour behaviour_ = Behaviour::Echo;
    bool async_ = false, failEnable_ = false;
    uint32_t portStatus_ = u::USBD_PORT_ENABLED | u::USBD_PORT_CONNECTED;
    std::vector<uint8_t> controlIn_;

    std::mutex m_;
    std::deque<uint32_t> inPieces_;
    std::map<uint8_t, bool> stalled_, holding_;
    std::map<uint8_t, std::deque<k::Irp*>> held_;
    std::map<uint8_t, std::vector<uint8_t>> out_;
    std::deque<uint8_t> echo_;
    std::map<u::UrbFunction, int> failures_;
    k::Irp* waitWake_ = nullptr;
    int loggerPhase_ = 0;
    Log log_;

    std::deque<std::function<void()>> later_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace qx::sim::bus
