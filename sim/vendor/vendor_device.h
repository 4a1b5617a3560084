#pragma once
// The vendor-USB front end of a simulated logger: 64-byte packets in, packets
// out by phase. The host sends a request (and, for a two-packet write, its second
// packet); the logger then holds its response and any data packets that follow,
// and hands them out one per receive in the order it made them, as a bulk pipe
// does: the response first (phase 0), then the data packets (phase 2, or the
// download's phases 1..n). A new request drops what was still pending.
//
// Adding a command is one handler:
//
//   device.setHandler(0x3A, [model](const usb::Request& rq) {
//       VendorReply r;                      // status ACK, values zero
//       qx::bytes::putLe16(r.values.data(), ...);
//       r.data.push_back(packet);           // a 64-byte data packet, if any
//       return r;
//   });
//
// rq.params holds the 52 parameter bytes, followed by the 64 bytes of the second
// packet of a two-packet write. A handler that throws ModelError gets a refusal
// (0x0F); a command without a handler gets status 0x15.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/frame/usb_packet.h"
#include "sim/frame_log.h"
#include "sim/model/logger_model.h"

namespace qx::sim {

struct VendorReply {
    uint8_t status = usb::kAck;
    uint16_t following = 0;  // response [4..5]
    uint16_t byteCount = 0;  // response [8..9]
    std::array<uint8_t, usb::kValueBytes> values{};
    std::vector<std::vector<uint8_t>> data;  // packets after the response
    static VendorReply withStatus(uint8_t s) {
        VendorReply r;
        r.status = s;
        return r;
    }
};

class VendorDevice {
public:
    using Handler = std::function<VendorReply(const usb::Request&)>;

    explicit VendorDevice(std::shared_ptr<LoggerModel> model, std::shared_ptr<FrameLog> log = nullptr);

    // One packet from the host (normally 64 bytes; others are logged and ignored).
    void send(const uint8_t* packet, size_t n);
    // The packet for this phase; nothing when none is pending (or the logger keeps quiet).
    std::optional<std::vector<uint8_t>> receive(int phase);
    // Request 0 aborts a running multi-packet transfer: pending packets are dropped.
    void vendorRequest(int request);
    // The host let go of the device: a half-sent two-packet write and pending
    // packets are forgotten.
    void reset();

    void setHandler(uint8_t command, Handler h);
    Handler handler(uint8_t command) const;

    FaultPlan& faults() { return faults_; }
    LoggerModel& model() { return *model_; }
    std::shared_ptr<LoggerModel> modelPtr() const { return model_; }
    FrameLog& log() { return *log_; }
    std::shared_ptr<FrameLog> logPtr() const { return log_; }

private:
    struct Pending {
        std::vector<uint8_t> bytes;
        std::string note;
        bool unplugAfter = false;
    };
    void installStandardHandlers();
    void answer(const usb::Request& rq);
    void shapeCounts(uint8_t command, const Fault& fault, VendorReply& reply);
    void queue(std::vector<uint8_t> bytes, const std::optional<Fault>& fault);

    std::shared_ptr<LoggerModel> model_;
    std::shared_ptr<FrameLog> log_;
    FaultPlan faults_;
    mutable std::mutex m_;
    std::map<uint8_t, Handler> handlers_;
    std::optional<usb::Request> firstHalf_;  // of a two-packet write
    std::deque<Pending> pending_;
};

}  // namespace qx::sim
