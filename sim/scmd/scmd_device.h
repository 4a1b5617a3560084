#pragma once
// The Scmd front end of a simulated logger: takes the host's bytes as they come
// (any split; partial frames wait for the rest) and gives back the bytes the
// logger sends, after the faults of its plan.
//
// Adding a command is one handler:
//
//   device.setHandler(0x75, [model](const ScmdRequest& rq) {
//       if (rq.data.size() != 4) return ScmdReply::withStatus(scmd::kNak);
//       ...
//       return ScmdReply::ack({...reply data...});
//   });
//
// A handler sees the decoded request (command, sub-command, data) and returns the
// status and data of the reply; framing, CRC, the frame log and faults are done
// around it. A handler that throws ModelError gets a refusal (0x0F); a command
// without a handler gets a NAK (0x15), as does a request with a bad CRC.
// handler(command) returns the current one, so a wrapping front end (the
// Bluetooth LE one adds passcode authentication) can put its own check in front
// of an existing command.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/frame/scmd_frame.h"
#include "sim/frame_log.h"
#include "sim/model/logger_model.h"

namespace qx::sim {

struct ScmdRequest {
    uint8_t command = 0;
    uint8_t sub = 0;
    std::vector<uint8_t> data;
};

struct ScmdReply {
    uint8_t status = scmd::kAck;
    std::vector<uint8_t> data;
    static ScmdReply ack(std::vector<uint8_t> d = {}) { return {scmd::kAck, std::move(d)}; }
    static ScmdReply withStatus(uint8_t s) { return {s, {}}; }
};

class ScmdDevice {
public:
    using Handler = std::function<ScmdReply(const ScmdRequest&)>;

    // road names the front end in the frame log.
    explicit ScmdDevice(std::shared_ptr<LoggerModel> model, std::shared_ptr<FrameLog> log = nullptr,
                        std::string road = "scmd");

    // Host bytes in, logger bytes out (all pieces of all replies, joined).
    std::vector<uint8_t> receive(const uint8_t* data, size_t n);
    // The same, keeping each piece as the logger would send it (a split reply
    // gives two), for hosts that send the pieces apart.
    std::vector<std::vector<uint8_t>> receiveChunks(const uint8_t* data, size_t n);

    void setHandler(uint8_t command, Handler h);  // an empty h removes the command
    Handler handler(uint8_t command) const;

    // Runs the handler of one request, without framing or faults.
    ScmdReply dispatch(const ScmdRequest& rq) const;

    FaultPlan& faults() { return faults_; }
    LoggerModel& model() { return *model_; }
    std::shared_ptr<LoggerModel> modelPtr() const { return model_; }
    FrameLog& log() { return *log_; }
    std::shared_ptr<FrameLog> logPtr() const { return log_; }

private:
    void installStandardHandlers();
    void answer(const scmd::Frame& request, std::vector<std::vector<uint8_t>>& out);

    std::shared_ptr<LoggerModel> model_;
    std::shared_ptr<FrameLog> log_;
    std::string road_;
    FaultPlan faults_;
    mutable std::mutex m_;  // handlers and the input buffer
    std::map<uint8_t, Handler> handlers_;
    std::vector<uint8_t> in_;
};

}  // namespace qx::sim
