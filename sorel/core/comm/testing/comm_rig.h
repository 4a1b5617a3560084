#pragma once
// Test support: one simulated logger per USB class of the device-settings
// interface, reached through the real USB library and transports: a Pimra, a
// Sorel and a Galvo logger on vendor USB (local sockets), an Omvik and a
// Liskar logger on USB-serial (ptys). The rig lists them in the library's
// connection table and summarises the frames each logger received.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/launch.h"

namespace sorel::testing {

inline constexpr uint32_t kPimraSerial = (11u << 17) | 0x0111;
inline constexpr uint32_t kSorelSerial = (9u << 17) | 0x0222;
inline constexpr uint32_t kGalvoSerial = (26u << 17) | 0x0333;
inline constexpr uint32_t kOmvikSerial = (29u << 17) | 0x0444;
inline constexpr uint32_t kLiskarSerial = (86u << 17) | 0x0555;

// The time the loggers stamp on a connection-test result.
inline constexpr uint32_t kRigTestResultTime = 1750000000;

class CommRig {
public:
    CommRig();
    ~CommRig();
    CommRig(const CommRig&) = delete;
    CommRig& operator=(const CommRig&) = delete;

    // Lists every logger in the library's connection table (done at start).
    void enumerate();
    qx::sim::RunningLogger& logger(uint32_t serial);
    qx::sim::FaultPlan& faults(uint32_t serial);
    // Forgets faults, planned faults and received frames of every logger.
    void reset();

    // The requests a logger received since the last reset, one short text each:
    //   vendor USB  "6D@0180"    command, and the settings address of 0x6C/0x6D
    //               "35"         any other command
    //   USB-serial  "6D/02"      command and sub-command
    //               "6C/1B@0200" with the settings address of a write
    //               "CF/02#13"   with the first data word of the certificate and
    //                            connection-test commands (number, set)
    std::vector<std::string> frames(uint32_t serial) const;

    // From now on, the nth request (1 = the next) carrying `command` is
    // answered with the fault `kind` ("nak", "busy", "silence", ...), once; a
    // kind with a count ("busy*2") answers that many requests of the command.
    void failNth(uint32_t serial, uint8_t command, int nth, const std::string& kind);

private:
    std::unique_ptr<qx::sim::Fleet> fleet_;
};

}  // namespace sorel::testing
