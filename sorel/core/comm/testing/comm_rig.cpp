/*
 * Runs five simulated loggers in one fleet and announces them through two environment variables,
 * which must be set before the library enumerates its devices. Every logger keeps a log of its
 * frames: the rig turns the logged requests into short texts, and watches the same log to plan a
 * fault when a counted request arrives. A reset drops watchers, planned faults and frames
 * together, which keeps one test from leaking into the next. Environment variables belong to the
 * whole process, so only one rig should exist at a time.
 */
#include "sorel/core/comm/testing/comm_rig.h"


#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/bytes/bytes.h"
#include "sorel/core/usb_retry.h"

namespace sorel::testing {
namespace {

constexpr const char* kPortsVariable = "QXKOBAL_SIM_PORTS";
constexpr const char* kDevicesVariable = "QXVELK_SIM_DEVICES";

qx::sim::LoggerSpec spec(uint32_t serial, qx::sim::Transport transport) {
    qx::sim::LoggerSpec s;
    s.config.serial = serial;
    // Bits 17 to 23 of the serial become the high byte and the low byte is 1: kPimraSerial holds
    // 11 there and gives 0x0B01.
    s.config.deviceCode = uint16_t(((serial >> 17) & 0x7F) << 8 | 1);
    s.config.names = {"rig", "", "", ""};
    s.transport = transport;
    return s;
}

// The length checks matter beyond filtering: commandOf and summary index the bytes unchecked, so
// they may only be given frames that passed here.
bool isRequest(const qx::sim::LoggedFrame& f) {
    if (f.direction != qx::sim::Direction::In || f.bytes.empty()) return false;
    if (f.road == "vendor") return f.bytes.size() == 64 && f.note.empty();
    return f.bytes.size() >= 7 && f.bytes[0] == 0x01 && f.note.empty();
}

uint8_t commandOf(const qx::sim::LoggedFrame& f) { return f.road == "vendor" ? f.bytes[0] : f.bytes[1]; }

std::string summary(const qx::sim::LoggedFrame& f) {
    const std::vector<uint8_t>& b = f.bytes;
    char text[32];
    if (f.road == "vendor") {
        // The address is taken from offset 12, low byte first: 80 01 00 00 after a 6D prints as
        // "6D@0180".
        if (b[0] == 0x6C || b[0] == 0x6D)
            std::snprintf(text, sizeof text, "%02X@%04X", b[0], unsigned(qx::bytes::le32(b.data() + 12)));
        else
            std::snprintf(text, sizeof text, "%02X", b[0]);
        return text;
    }
    // Layout: 01, command, sub-command, two length bytes low first, data. So 01 6C 1B 12 00 00 02
    // prints as "6C/1B@0200". With fewer than two data bytes a numbered command shows #0.
    const uint8_t command = b[1], sub = b[2];
    const size_t length = qx::bytes::le16(b.data() + 3);
    const uint8_t* data = b.data() + 5;
    if (command == 0x6C && length >= 2)
        std::snprintf(text, sizeof text, "%02X/%02X@%04X", command, sub, unsigned(qx::bytes::le16(data)));
    else if ((command >= 0xCA && command <= 0xCF) || command == 0x79 || command == 0x7C)
        std::snprintf(text, sizeof text, "%02X/%02X#%u", command, sub, length >= 2 ? unsigned(qx::bytes::le16(data)) : 0u);
    else
        std::snprintf(text, sizeof text, "%02X/%02X", command, sub);
    return text;
}

}  // namespace

CommRig::CommRig() {
    using qx::sim::Transport;
    qx::sim::LaunchOptions o;
    o.loggers = {spec(kPimraSerial, Transport::VendorUsb), spec(kSorelSerial, Transport::VendorUsb),
                 spec(kGalvoSerial, Transport::VendorUsb), spec(kOmvikSerial, Transport::UsbSerial),
                 spec(kLiskarSerial, Transport::UsbSerial)};
    // Indices 3 and 4 are the two USB-serial entries of the list above; reordering it means
    // changing these too.
    o.loggers[3].port = qx::sim::kFirstSimPort;
    o.loggers[4].port = qx::sim::kFirstSimPort + 1;
    fleet_ = std::make_unique<qx::sim::Fleet>(o);
    // Connection-test results carry a time of their own, not the wall clock's.
    for (auto& r : fleet_->loggers()) r.model->network().setClock([] { return kRigTestResultTime; });
    ::setenv(kPortsVariable, fleet_->serialPorts().c_str(), 1);
    ::setenv(kDevicesVariable, fleet_->vendorDevices().c_str(), 1);
    enumerate();
    // Drops whatever the enumeration left in the logs, so the first test starts from none.
    reset();
}

CommRig::~CommRig() {
    // Observers set by failNth hold raw pointers to fault plans in the fleet, so they go before it
    // does.
    for (auto& r : fleet_->loggers()) r.log->setObserver({});
    fleet_.reset();
    ::unsetenv(kPortsVariable);
    ::unsetenv(kDevicesVariable);
}

void CommRig::enumerate() {
    const int n = UsbRetry_IsConnect();
    if (n != int(fleet_->loggers().size())) throw std::runtime_error("the library does not list every rig logger");
    for (int i = 0; i < n; ++i) {
        uint32_t serial = 0;
        uint16_t code = 0;
        char name[65] = {}, group[65] = {};
        if (UsbRetry_GetConctMachInfo(i, &serial, &code, name, group) != 0)
            throw std::runtime_error("a rig logger cannot be identified");
    }
}

qx::sim::RunningLogger& CommRig::logger(uint32_t serial) {
    for (auto& r : fleet_->loggers())
        if (r.model->serial() == serial) return r;
    throw std::runtime_error("no such rig logger");
}

qx::sim::FaultPlan& CommRig::faults(uint32_t serial) {
    qx::sim::RunningLogger& l = logger(serial);
    return l.scmd ? l.scmd->faults() : l.vendor->faults();
}

void CommRig::reset() {
    for (auto& r : fleet_->loggers()) {
        // The observer goes first; one still counting could otherwise plan a new fault after the
        // clear.
        r.log->setObserver({});
        (r.scmd ? r.scmd->faults() : r.vendor->faults()).clear();
        r.log->clear();
    }
}

// An unknown serial yields an empty list here, whereas logger() throws.
std::vector<std::string> CommRig::frames(uint32_t serial) const {
    std::vector<std::string> out;
    for (auto& r : fleet_->loggers()) {
        if (r.model->serial() != serial) continue;
        for (const auto& f : r.log->frames())
            if (isRequest(f)) out.push_back(summary(f));
    }
    return out;
}

void CommRig::failNth(uint32_t serial, uint8_t command, int nth, const std::string& kind) {
    qx::sim::FaultPlan* plan = &faults(serial);
    // Shared, so copies of the observer advance one count; atomic, so counting holds across
    // threads.
    auto seen = std::make_shared<std::atomic<int>>(0);
    char text[64];
    std::snprintf(text, sizeof text, "0x%02X:%s%s", command, kind.c_str(),
                  kind.find('*') == std::string::npos ? "*1" : "");
    const std::string fault = text;
    // The sink runs before the logger answers the request it logged, so a fault
    // planned there applies to that very request.
    logger(serial).log->setObserver([plan, seen, command, nth, fault](const qx::sim::LoggedFrame& f) {
        if (isRequest(f) && commandOf(f) == command && ++*seen == nth) plan->add(fault);
    });
}

}  // namespace sorel::testing
